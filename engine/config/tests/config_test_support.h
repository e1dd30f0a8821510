// A work folder that is the current folder (and the program folder) while a
// test runs, with conf\Script and conf\Body in it; a port status list fake;
// step records; and the parser made through its factory.
#pragma once

#include <config/script_file_parser.h>
#include <core/port_status_list.h>
#include <gtest/gtest.h>
#include <os/program_folder.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace configtest {

namespace fs = std::filesystem;

inline std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void WriteBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The stored form of an OS path: '\' separators.
inline std::string Stored(const fs::path& path) {
    std::string text = path.string();
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

class WorkFolder {
public:
    WorkFolder() {
        std::string pattern = (fs::temp_directory_path() / "config-test-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        fs::create_directories(root_ / "conf" / "Script");
        fs::create_directories(root_ / "conf" / "Body");
        previous_ = fs::current_path();
        fs::current_path(root_);
        os::SetProgramPathOverride((root_ / "Fabrino").string());
    }
    ~WorkFolder() {
        os::SetProgramPathOverride("");
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const fs::path& Root() const { return root_; }
    fs::path Path(const std::string& relative) const { return root_ / relative; }
    // The folder as GetCurrentDir gives it: stored form with a trailing '\'.
    std::string StoredRoot() const { return Stored(root_) + "\\"; }

private:
    fs::path root_;
    fs::path previous_;
};

// One entry per hub port, in the order first named, as the tool device list
// keeps them.
class FakePortStatusList final : public I_ZVUSBToolPortStatusList {
public:
    struct Entry {
        std::int16_t hub;
        std::int16_t port;
        eDeviceStatus status;
        bool operator==(const Entry&) const = default;
    };

    int GetPortStatus(int index, std::int16_t* hub, std::int16_t* port, eDeviceStatus* status) override {
        if (index < 0 || index >= GetCount()) return 0;
        const Entry& entry = entries[static_cast<std::size_t>(index)];
        *hub = entry.hub;
        *port = entry.port;
        *status = entry.status;
        return 1;
    }
    int SetPortStatus(std::int16_t hub, std::int16_t port, eDeviceStatus status) override {
        const int index = FindPort(hub, port);
        if (index >= 0)
            entries[static_cast<std::size_t>(index)].status = status;
        else
            entries.push_back({hub, port, status});
        return 1;
    }
    int GetCount() override { return static_cast<int>(entries.size()); }
    int GetStatusAt(int index, eDeviceStatus* status) override {
        if (index < 0 || index >= GetCount()) return 0;
        *status = entries[static_cast<std::size_t>(index)].status;
        return 1;
    }
    int RemoveAt(int index) override {
        if (index < 0 || index >= GetCount()) return 0;
        entries.erase(entries.begin() + index);
        return 1;
    }
    int FindPort(std::int16_t hub, std::int16_t port) override {
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].hub == hub && entries[i].port == port) return static_cast<int>(i);
        return -1;
    }

    std::vector<Entry> entries;
};

struct ReleaseParser {
    void operator()(I_ZVUSBScriptFileParser* parser) const { parser->Release(); }
};
using ParserPtr = std::unique_ptr<I_ZVUSBScriptFileParser, ReleaseParser>;

inline ParserPtr MakeParser() {
    I_ZVUSBScriptFileParser* parser = nullptr;
    EXPECT_EQ(CreateUSBScriptFileParser(&parser), 1);
    return ParserPtr(parser);
}

inline S_USBSTEPCONTAIN Step(const char* action, const char* codeFile = "", const char* lengthText = "") {
    S_USBSTEPCONTAIN step;
    std::memset(&step, 0, sizeof step);
    std::snprintf(step.ActionName, sizeof step.ActionName, "%s", action);
    std::snprintf(step.CodeFile, sizeof step.CodeFile, "%s", codeFile);
    std::snprintf(step.LengthText, sizeof step.LengthText, "%s", lengthText);
    return step;
}

// A document of the dialect from lines of text: CR LF line ends.
inline std::string Document(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// A chip-information file of that type in the work folder.
inline void WriteChipInfo(const WorkFolder& folder, const std::string& type, const std::string& content) {
    WriteBytes(folder.Path("conf/Body/" + type + "_ChipInfo.conf"), content);
}

}  // namespace configtest
