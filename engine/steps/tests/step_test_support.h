// Program folders, step records and fakes of the engine's side for the tests
// of the step manager and of the plug-in contract.
#pragma once

#include <gtest/gtest.h>
#include <os/program_folder.h>
#include <stdlib.h>
#include <stepcontract/step_interface.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace steptest {

namespace fs = std::filesystem;

// The name is given without its extension: "AlphaSteps" becomes AlphaSteps.so in the folder that
// the build passes as TEST_PLUGIN_DIR.
inline fs::path BuiltPlugin(const std::string& name) {
    return fs::path(TEST_PLUGIN_DIR) / (name + ".so");
}

// A temporary folder with a program folder in it ("Program/", with its
// StepDll) that os::ProgramFolder() answers while the object lives.
class TempProgramFolder {
public:
    TempProgramFolder() {
        // mkdtemp writes the unique name over the X's in place, so it needs a writable string and
        // not the path's own text.
        std::string pattern = (fs::temp_directory_path() / "stepmanager-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        fs::create_directories(Program() / "StepDll");
        os::SetProgramPathOverride((Program() / "Fabrino").string());
    }
    ~TempProgramFolder() {
        os::SetProgramPathOverride("");
        // With an error code remove_all reports a failure instead of throwing, and an exception
        // must not leave a destructor.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // A copy would remove the same folder a second time and reset the override while the other
    // object still lives.
    TempProgramFolder(const TempProgramFolder&) = delete;
    TempProgramFolder& operator=(const TempProgramFolder&) = delete;

    fs::path Root() const { return root_; }
    fs::path Program() const { return root_ / "Program"; }

    // Copies a built test plug-in to a path below the root.
    void AddPlugin(const std::string& built, const fs::path& relative) const {
        // Missing parents are created, so a test can name folders such as Outside or Work without
        // preparing them.
        fs::create_directories((root_ / relative).parent_path());
        fs::copy_file(BuiltPlugin(built), root_ / relative, fs::copy_options::overwrite_existing);
    }

    void AddFile(const fs::path& relative, const std::string& content) const {
        fs::create_directories((root_ / relative).parent_path());
        // The stream is a temporary and closes at the end of the statement, so the content is in
        // the file when the method returns.
        std::ofstream(root_ / relative) << content;
    }

private:
    fs::path root_;
};

// The test plug-ins read their orders from this record: codeFile carries a command such as
// "throw-std:disk gone", and length is the code that a check or run gives back, 0x3000 for
// instance.
inline S_USBSTEPCONTAIN Step(const char* action, const char* codeFile = "", std::uint32_t length = 0) {
    S_USBSTEPCONTAIN step;
    std::memset(&step, 0, sizeof step);
    // snprintf cuts a text that is too long and still ends it with a zero, so the fixed arrays
    // cannot overflow.
    std::snprintf(step.ActionName, sizeof step.ActionName, "%s", action);
    std::snprintf(step.CodeFile, sizeof step.CodeFile, "%s", codeFile);
    step.Length = length;
    return step;
}

struct Message {
    std::string text;
    int level;
    int sinks;
};

// Plug-in reports and the manager's own messages both arrive through ShowMessage and are told
// apart by their sinks alone. The other two methods just answer 1 and record nothing.
class FakeProgress final : public I_ZVUSBUSBStepProgress {
public:
    int UpdateProgress(std::uint32_t, std::uint32_t, const char*, int) override { return 1; }
    int ShowDeviceStatus(eDeviceStatus, std::uint16_t, std::uint16_t, int, int, const char*, int) override {
        return 1;
    }
    int ShowMessage(const char* text, int level, int sinks) override {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back({text, level, sinks});
        return 1;
    }

    // The plug-in's call reports (log sink) without its "Name#serial " part.
    std::vector<std::string> Calls() const {
        // Call this when the writing threads have ended, as it does not take the mutex.
        // "AlphaSteps#3 Release" becomes "Release"; a text without a blank stays whole, because
        // npos + 1 is 0.
        std::vector<std::string> calls;
        for (const Message& m : messages_)
            if (m.sinks == kSinkLog) calls.push_back(m.text.substr(m.text.find(' ') + 1));
        return calls;
    }
    // "Name#serial" of the object that reported.
    std::string Reporter() const {
        // The first report decides, which is enough as long as one sink serves one run; a sink
        // used for several runs names only the first object.
        for (const Message& m : messages_)
            if (m.sinks == kSinkLog) return m.text.substr(0, m.text.find(' '));
        return "";
    }
    // The manager's own messages (both sinks).
    std::vector<Message> Shown() const {
        std::vector<Message> shown;
        for (const Message& m : messages_)
            if (m.sinks != kSinkLog) shown.push_back(m);
        return shown;
    }

private:
    std::mutex mutex_;
    std::vector<Message> messages_;
};

// Has no real thread behind it. The id is fixed so that a test can expect it in the reported text
// "SetCurrentThreadStatus(0x1234)".
class FakeThread final : public I_ZVUSBStepThread {
public:
    os::Thread* GetThreadHandle() override { return nullptr; }
    std::uint32_t GetThreadId() override { return 0x1234; }
    int GetThreadNumber(int* number) override {
        *number = 1;
        return 1;
    }
    int GetThreadDeviceInfo(std::uint16_t*, std::uint16_t*, char*) override { return 1; }
    int GetHubPort(std::uint16_t*, std::uint16_t*) override { return 1; }
    int SetThreadAlive(int) override { return 1; }
    int IsRebootNotified() override { return 0; }
    int NotifyThreadInWaitingConnect(std::uint16_t, std::uint16_t, eDeviceStatus) override { return 1; }
};

inline S_USBSTEPSTATUS Status(I_ZVUSBStepThread* thread) {
    S_USBSTEPSTATUS status;
    std::memset(&status, 0, sizeof status);
    std::snprintf(status.StepText, sizeof status.StepText, "Step 2 [Alpha] (1234)");
    status.piThread = thread;
    // The four numbers differ from one another, so swapped arguments would show in the reported
    // "SetStepLocation(2,3,5,1)".
    status.StepCount = 5;
    status.StepIndex = 1;
    status.Hub = 2;
    status.Port = 3;
    return status;
}

}  // namespace steptest
