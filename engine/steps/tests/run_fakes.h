// Fakes of the engine's step side for tests of downloads without plug-ins:
// a step manager whose steps do what each test tells them per hub and port,
// a gate that steps wait at, and the tool core's step callback; and the
// waits of a test for its threads, each with a bound.
#pragma once

#include <cl/cl_string.h>
#include <cl/cl_string_array.h>
#include <gtest/gtest.h>
#include <stepcontract/step_codes.h>
#include <steps/step_contain_callback.h>
#include <steps/step_manager.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <source_location>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace runfake {

// How long a test waits for its threads before it fails: a bound that only
// keeps a broken test from hanging, never a timing.
inline constexpr std::chrono::seconds kAwaitBound{60};

inline std::string AwaitFailure(const char* what, std::chrono::seconds bound, std::source_location where) {
    return "waited " + std::to_string(bound.count()) + " s for " + what + " (" + where.file_name() + ":" +
           std::to_string(where.line()) + ")";
}

// Until `done` holds; false, with a failure naming what was awaited, once
// the bound has passed.
template <class Predicate>
bool Await(Predicate done, const char* what = "the condition",
           std::source_location where = std::source_location::current()) {
    const auto deadline = std::chrono::steady_clock::now() + kAwaitBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << AwaitFailure(what, kAwaitBound, where);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs `end` when the scope it is declared in is left, however it is left:
// declared after the locals that a test's threads use, it ends the threads
// before those go.
class ThreadsEnd {
public:
    explicit ThreadsEnd(std::function<void()> end) : m_end(std::move(end)) {}
    ~ThreadsEnd() { m_end(); }
    ThreadsEnd(const ThreadsEnd&) = delete;
    ThreadsEnd& operator=(const ThreadsEnd&) = delete;

private:
    std::function<void()> m_end;
};

// Steps wait here until the test opens it (or the engine ends their thread).
class Gate {
public:
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // True when opened, false when the thread was asked to end first.
    bool Wait(I_ZVUSBStepThread* thread) {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        while (!m_open) {
            if (thread != nullptr && thread->IsTerminateRequested() != 0) return false;
            m_changed.wait_for(lock, std::chrono::milliseconds(1));
        }
        return true;
    }
    // Until `count` steps have reached the gate; false, with a failure, once
    // the bound has passed.
    bool AwaitWaiting(int count, std::source_location where = std::source_location::current()) {
        std::unique_lock lock(m_mutex);
        if (m_changed.wait_for(lock, kAwaitBound, [&] { return m_waiting >= count; })) return true;
        ADD_FAILURE() << AwaitFailure((std::to_string(count) + " steps at the gate").c_str(), kAwaitBound,
                                      where);
        return false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_waiting = 0;
};

// What a step sees when it runs.
struct StepRun {
    S_USBSTEPCONTAIN* step;
    I_ZVUSBCommandInterface* channel;
    I_ZVUSBUSBStepProgress* progress;
    S_USBSTEPSTATUS* status;
    I_ZVUSBStepThread* thread() const { return status->piThread; }
};
using StepBehaviour = std::function<int(StepRun&)>;

// The host step's wait for a reboot: tells the engine the device is awaited
// on its port, then polls until a new thread took the device over (the run
// ends after this step) or the engine ends the thread.
inline int WaitForReboot(StepRun& run) {
    I_ZVUSBStepThread* thread = run.thread();
    std::uint16_t hub = 0, port = 0;
    thread->GetHubPort(&hub, &port);
    thread->NotifyThreadInWaitingConnect(hub, port, eDeviceStatus_ISPBoot);
    while (thread->IsRebootNotified() == 0) {
        if (thread->IsTerminateRequested() != 0) return kStepDeviceNotBack;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread->SetThreadAlive(0);
    return kStepSuccess;
}

// Each run of a step is decided by the behaviour given for its action on its
// hub and port, else for its action anywhere, else it gives Length.
class FakeStepManager final : public I_ZVUSBStepManager {
public:
    struct Ran {
        std::uint16_t hub, port;
        std::uint32_t threadId;
        std::string action;
    };

    void On(const std::string& action, StepBehaviour behaviour) {
        std::lock_guard lock(m_mutex);
        m_anywhere[action] = std::move(behaviour);
    }
    void On(std::uint16_t hub, std::uint16_t port, const std::string& action, StepBehaviour behaviour) {
        std::lock_guard lock(m_mutex);
        m_onPort[{hub, port, action}] = std::move(behaviour);
    }
    // The check code of an action (0 otherwise).
    void CheckCode(const std::string& action, int code) {
        std::lock_guard lock(m_mutex);
        m_checkCodes[action] = code;
    }
    std::vector<Ran> Runs() {
        std::lock_guard lock(m_mutex);
        return m_runs;
    }

    int Release() override {
        delete this;
        return 1;
    }
    int LoadStepLibraries(I_CLStringArray*) override {
        ++loads;
        return 1;
    }
    int GetActionList(I_CLStringArray* names) override {
        names->Add("Result");
        return 1;
    }
    int ExecuteStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                    I_ZVUSBUSBStepProgress* progress, S_USBSTEPSTATUS* status) override {
        StepBehaviour behaviour;
        {
            std::lock_guard lock(m_mutex);
            m_runs.push_back({status->Hub, status->Port, status->piThread->GetThreadId(), step->ActionName});
            const auto onPort = m_onPort.find({status->Hub, status->Port, step->ActionName});
            const auto anywhere = m_anywhere.find(step->ActionName);
            if (onPort != m_onPort.end())
                behaviour = onPort->second;
            else if (anywhere != m_anywhere.end())
                behaviour = anywhere->second;
        }
        StepRun run{step, channel, progress, status};
        return behaviour ? behaviour(run) : int(step->Length);
    }
    int CreateNewStepUI(std::uint32_t, const char*, QWidget**) override { return 1; }
    int CreateStepUI(S_USBSTEPCONTAIN*, QWidget**) override { return 1; }
    // Any action but "Unknown" has a settings page, which names it.
    int GetStepSetting(const char* actionName, S_USBSTEPCONTAIN* step) override {
        if (std::strcmp(actionName, "Unknown") == 0) return 0;
        std::snprintf(step->ActionName, sizeof step->ActionName, "%s", actionName);
        return 1;
    }
    int SetToolInfo(std::uint32_t version, std::uint16_t id) override {
        toolVersion = version;
        toolId = id;
        return 1;
    }
    int CheckStep(S_USBSTEPCONTAIN* step, I_CLString* message) override {
        std::lock_guard lock(m_mutex);
        ++checks;
        message->SetString((std::string("checked ") + step->ActionName).c_str());
        const auto code = m_checkCodes.find(step->ActionName);
        return code != m_checkCodes.end() ? code->second : 0;
    }

    std::atomic<int> loads{0};
    std::atomic<int> checks{0};
    std::uint32_t toolVersion = 0;
    std::uint16_t toolId = 0;

private:
    ~FakeStepManager() override = default;

    std::mutex m_mutex;
    std::map<std::string, StepBehaviour> m_anywhere;
    std::map<std::tuple<std::uint16_t, std::uint16_t, std::string>, StepBehaviour> m_onPort;
    std::map<std::string, int> m_checkCodes;
    std::vector<Ran> m_runs;
};

inline S_USBSTEPCONTAIN ScriptStep(const char* action, std::uint32_t length = 0, const char* alias = "") {
    S_USBSTEPCONTAIN step;
    std::memset(&step, 0, sizeof step);
    std::snprintf(step.ActionName, sizeof step.ActionName, "%s", action);
    std::snprintf(step.AliasName, sizeof step.AliasName, "%s", alias);
    step.Length = length;
    return step;
}

// The tool core's step side: a fixed script; reports are counted.
class FakeCore final : public I_ZVUSBStepContainCallBack {
public:
    explicit FakeCore(std::vector<S_USBSTEPCONTAIN> script = {ScriptStep("Result")})
        : script(std::move(script)) {}
    int GetStepCount() override { return int(script.size()); }
    int GetStep(int index, S_USBSTEPCONTAIN* step) override {
        if (index < 0 || index >= GetStepCount()) return 0;
        *step = script[std::size_t(index)];
        return 1;
    }
    int NotifyThreadInWaitingConnect(std::uint16_t hub, std::uint16_t port, eDeviceStatus status) override {
        std::lock_guard lock(mutex);
        notices.push_back({hub, port, status});
        return 1;
    }
    int SetISPModeFinish() override { return ++ispFinished; }

    struct Notice {
        std::uint16_t hub, port;
        eDeviceStatus status;
    };
    std::vector<S_USBSTEPCONTAIN> script;
    std::mutex mutex;
    std::vector<Notice> notices;
    std::atomic<int> ispFinished{0};
};

}  // namespace runfake
