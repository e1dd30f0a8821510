// What the tests of the read and write steps share: a program folder with the
// built plug-ins, a command channel in front of a device held in memory, a
// progress sink that records, and step records.
#pragma once

#include <cl/cl_string.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <os/dynamic_library.h>
#include <os/program_folder.h>
#include <stdlib.h>
#include <stepcontract/step_data.h>
#include <stepcontract/step_interface.h>
#include <stepui/memory_type_codes.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "test_images.h"

namespace rwtest {

namespace fs = std::filesystem;

// The step UI provider loses a few bytes of its own each time it is unloaded;
// kept loaded for the whole test process, the plug-ins' own leaks still show.
inline void KeepStepUIProviderLoaded() {
    dlopen((os::ProgramFolder() + "StepDll/ZADaziRIVuruduru.so").c_str(), RTLD_NOW | RTLD_NODELETE);
}

// A plug-in takes the running program's folder as its program folder, so the
// tests' own folder holds the program folder's StepDll and conf (see the
// CMakeLists). Files of a test go into a temporary folder that is the current
// folder while the object lives (each test runs in a process of its own).
class WorkFolder {
public:
    WorkFolder() {
        std::string pattern = (fs::temp_directory_path() / "rwsteps-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        KeepStepUIProviderLoaded();
        previous_ = fs::current_path();
        fs::current_path(root_);
    }
    ~WorkFolder() {
        std::error_code ignored;
        fs::current_path(previous_, ignored);
        fs::remove_all(root_, ignored);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const fs::path& Root() const { return root_; }
    fs::path WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const fs::path path = root_ / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

private:
    fs::path root_;
    fs::path previous_;
};

inline std::vector<std::uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A loaded plug-in and one step object of it.
class LoadedStep {
public:
    explicit LoadedStep(const char* name) {
        library_ = os::LoadLibrary(os::ProgramFolder() + "StepDll/" + name);
        if (library_ == nullptr) return;
        auto factory = os::FindFunction<CreateStepInterFaceFunction>(library_, kStepFactoryExport);
        if (factory != nullptr) factory(&step_);
    }
    ~LoadedStep() {
        if (step_ != nullptr) step_->Release();
        if (library_ != nullptr) os::FreeLibrary(library_);
    }
    LoadedStep(const LoadedStep&) = delete;
    LoadedStep& operator=(const LoadedStep&) = delete;

    I_ZVUSBStep* operator->() const { return step_; }
    I_ZVUSBStep* get() const { return step_; }

private:
    os::LibraryHandle library_ = nullptr;
    I_ZVUSBStep* step_ = nullptr;
};

struct SentBlock {
    std::array<std::uint8_t, 16> block;
    int direction;
    std::uint32_t length;
};

// A device held in memory behind the channel interface: write blocks store
// their data by memory-type code, read blocks give it back (0xFF where nothing
// was written), and one chosen command can be made to fail.
class FakeDeviceChannel final : public I_ZVUSBCommandInterface {
public:
    FakeDeviceChannel(std::uint16_t hub = 1, std::uint16_t port = 3) : hub_(hub), port_(port) {}

    int Release() override { return 1; }
    int SendCommand(const std::uint8_t block[kCommandBlockSize], int direction, void* buffer,
                    std::uint32_t length, int timeout, int flag) override {
        SentBlock sent;
        std::memcpy(sent.block.data(), block, 16);
        sent.direction = direction;
        sent.length = length;
        blocks.push_back(sent);
        if (onSend) onSend();
        if (static_cast<int>(blocks.size()) == failAt) return failResult;
        const std::uint32_t address = std::uint32_t{block[2]} << 24 | std::uint32_t{block[3]} << 16 |
                                      std::uint32_t{block[4]} << 8 | block[5];
        const auto* type = stepui::FindMemoryTypeByCode(block[6]);
        const std::uint64_t offset =
            type != nullptr && type->byteAddressed ? address : std::uint64_t{address} * 512;
        std::vector<std::uint8_t>& area = areas[block[6]];
        if (area.size() < offset + length) area.resize(offset + length, 0xFF);
        auto* data = static_cast<std::uint8_t*>(buffer);
        if (direction == kDirectionOut)
            std::copy(data, data + length, area.begin() + static_cast<std::ptrdiff_t>(offset));
        else
            std::copy(area.begin() + static_cast<std::ptrdiff_t>(offset),
                      area.begin() + static_cast<std::ptrdiff_t>(offset + length), data);
        if (direction == kDirectionIn && corruptReads && length > 0) data[0] ^= 0x01;
        return 0;
    }
    int GetLastCommand(std::uint16_t* command) override { return 1; }
    int GetLastErrorCode(std::uint32_t* code) override {
        *code = lastError;
        return lastErrorResult;
    }
    int GetSenseCode(std::uint32_t* code) override { return 0; }
    int GetDeviceName(I_CLString* name) override {
        name->SetString(deviceName.c_str());
        return 1;
    }
    int GetHubPort(std::uint16_t* hub, std::uint16_t* port) override {
        *hub = hub_;
        *port = port_;
        return 1;
    }
    int LockDevice() override { return 1; }
    int UnlockDevice() override { return 1; }

    std::vector<std::uint8_t> Area(std::uint8_t code, std::size_t offset, std::size_t length) {
        std::vector<std::uint8_t>& area = areas[code];
        if (area.size() < offset + length) area.resize(offset + length, 0xFF);
        return {area.begin() + static_cast<std::ptrdiff_t>(offset),
                area.begin() + static_cast<std::ptrdiff_t>(offset + length)};
    }
    // Corrupts one byte of what the device holds, as a bad flash cell would.
    void Corrupt(std::uint8_t code, std::size_t offset) { areas[code].at(offset) ^= 0x01; }

    std::vector<SentBlock> blocks;
    std::map<std::uint8_t, std::vector<std::uint8_t>> areas;
    std::string deviceName = "D3_1-3";
    std::function<void()> onSend;  // called as each block arrives
    bool corruptReads = false;     // the first byte of every read comes back changed
    int failAt = 0;                // 1-based number of the command that fails; 0: none
    int failResult = 0x2005;
    std::uint32_t lastError = 0x2005;
    int lastErrorResult = 0;

private:
    std::uint16_t hub_;
    std::uint16_t port_;
};

struct Shown {
    std::string text;
    int level;
    int sinks;
};

class RecordingProgress final : public I_ZVUSBUSBStepProgress {
public:
    int UpdateProgress(std::uint32_t range, std::uint32_t position, const char*, int) override {
        updates.push_back({range, position});
        return 1;
    }
    int ShowDeviceStatus(eDeviceStatus, std::uint16_t, std::uint16_t, int, int, const char*, int) override {
        return 1;
    }
    int ShowMessage(const char* text, int level, int sinks) override {
        shown.push_back({text, level, sinks});
        return 1;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const Shown& s : shown) texts.push_back(s.text);
        return texts;
    }

    std::vector<std::pair<std::uint32_t, std::uint32_t>> updates;
    std::vector<Shown> shown;
};

// Memory type 0 (code 0x40, unit addresses) unless the test says otherwise.
inline std::unique_ptr<S_USBSTEPCONTAIN> StepRecord(const char* action, const std::string& codeFile,
                                                    std::uint32_t length = 0,
                                                    std::uint32_t unitsPerTransfer = 128,
                                                    std::uint32_t startAddress = 0,
                                                    std::uint32_t memoryType = 0) {
    auto step = std::make_unique<S_USBSTEPCONTAIN>();
    std::memset(step.get(), 0, sizeof *step);
    std::snprintf(step->ActionName, sizeof step->ActionName, "%s", action);
    std::snprintf(step->CodeFile, sizeof step->CodeFile, "%s", codeFile.c_str());
    step->Length = length;
    step->ChipType = memoryType;
    step->DataLength = kStepDataUsedLength;
    SetStepDataWord(*step, kStepDataStartAddress, startAddress);
    SetStepDataWord(*step, kStepDataUnitsPerTransfer, unitsPerTransfer);
    return step;
}

inline std::uint8_t CodeOf(std::uint32_t memoryType) {
    return stepui::MemoryTypeToCode(memoryType);
}

}  // namespace rwtest
