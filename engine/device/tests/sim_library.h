// A private copy of the USB device library in a temporary folder, running
// simulated devices in virtual time, loaded through the engine's loader. Each
// copy is a fresh instance of the library, so every test starts from the
// topology it asks for.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "device/message_box.h"

namespace devicetest {

struct SimDevice {
    int hub;
    int port;
    std::string serial;
    std::uint16_t vendorId = 0x3F2A;  // the ids the tests enumerate with
    std::uint16_t productId = 0x0C01;
};

struct SimHub {
    int number;
    int parentHub = 0;  // 0: a root hub
    int parentPort = 0;
    int ports = 4;
    std::string name = {};  // empty: "Hub_<number>"
    std::string description = "test hub";
};

// `count` devices "D1".."Dn" on ports 1..n of hub 1.
std::vector<SimDevice> DevicesOnOneHub(int count);

// The name the library gives a device of DevicesOnOneHub: "D3_1-3".
std::string DeviceName(int number);

// A unique empty folder, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

class SimLibrary {
public:
    // The devices on one root hub, number 1, of at least 4 ports.
    explicit SimLibrary(const std::vector<SimDevice>& devices);
    // Hubs in the order given (a parent before its children); `simSettings`
    // lines ("clock = real") override the [sim] defaults.
    SimLibrary(const std::vector<SimHub>& hubs, const std::vector<SimDevice>& devices,
               const std::string& simSettings = {});
    ~SimLibrary();
    SimLibrary(const SimLibrary&) = delete;
    SimLibrary& operator=(const SimLibrary&) = delete;

    const std::filesystem::path& Folder() const { return folder_.Path(); }
    // Runs a control command of the simulated devices; fails the test when it is refused.
    void Control(const std::string& command);

private:
    TempFolder folder_;
};

// Records every message box instead of showing it; worker threads' boxes
// are recorded as not waited for. Read `shown` once those threads are done.
class RecordingMessageBox final : public I_MessageBoxService {
public:
    struct Shown {
        std::string text, caption;
        bool waited = true;
        bool operator==(const Shown&) const = default;
    };
    RecordingMessageBox() { previous_ = SetMessageBoxService(this); }
    ~RecordingMessageBox() { SetMessageBoxService(previous_); }
    void Show(const char* text, const char* caption, MessageBoxIcon) override {
        std::lock_guard lock(mutex_);
        shown.push_back({text, caption});
    }
    void Post(const char* text, const char* caption, MessageBoxIcon) override {
        std::lock_guard lock(mutex_);
        shown.push_back({text, caption, false});
    }

    std::vector<Shown> shown;

private:
    std::mutex mutex_;
    I_MessageBoxService* previous_ = nullptr;
};

}  // namespace devicetest
