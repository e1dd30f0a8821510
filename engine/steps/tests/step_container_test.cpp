// The step container: forwarding to the step manager, checks of disabled
// steps, and downloads started on its start thread over a tool device list:
// which devices start, the operator's restart, the starts of device events,
// devices without a channel, the hand-over order, and the shut-down.
#include <cl/cl_string.h>
#include <cl/cl_string_array.h>
#include <cl/cl_time.h>
#include <gtest/gtest.h>
#include <os/local_time.h>
#include <steps/step_container.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../../device/tests/sim_library.h"
#include "run_fakes.h"
#include "step_test_support.h"

namespace {

using runfake::StepRun;

using runfake::Await;

// A channel whose sends answer 0 and are counted.
class CountingChannel final : public I_ZVUSBCommandInterface {
public:
    explicit CountingChannel(std::atomic<int>& released) : m_released(released) {}
    int Release() override {
        ++m_released;
        delete this;
        return 1;
    }
    int SendCommand(const std::uint8_t*, int, void*, std::uint32_t, int, int) override { return 0; }
    int GetLastCommand(std::uint16_t*) override { return 1; }
    int GetLastErrorCode(std::uint32_t*) override { return 0; }
    int GetSenseCode(std::uint32_t*) override { return 1; }
    int GetDeviceName(I_CLString*) override { return 1; }
    int GetHubPort(std::uint16_t*, std::uint16_t*) override { return 1; }
    int LockDevice() override { return 1; }
    int UnlockDevice() override { return 1; }

private:
    std::atomic<int>& m_released;
};

class ContainerTest : public ::testing::Test {
protected:
    ContainerTest() {
        C_ZVUSBStepThreadManager::SetWaitIntervalMs(2);
        std::filesystem::create_directories(folder.Program() / "log");
        std::filesystem::current_path(folder.Program());
        container = new C_ZVUSBStepContainer(steps);
        container->SetStepContainCallBack(&core);
    }
    ~ContainerTest() override {
        ReleaseContainer();
        std::filesystem::current_path(previousFolder);
        C_ZVUSBStepThreadManager::SetWaitIntervalMs(200);
    }
    // Ends every thread of the container.
    void ReleaseContainer() {
        if (container != nullptr) container->Release();
        container = nullptr;
    }
    // Declared after the locals that the steps use: the threads end before
    // those go, however the test ends.
    runfake::ThreadsEnd ThreadsEndFirst() {
        return runfake::ThreadsEnd([this] { ReleaseContainer(); });
    }

    // A device on hub 1 with the status given and a counting channel.
    void AddDevice(const char* name, std::uint16_t port, eDeviceStatus status, bool channel = true) {
        S_ZVUSBDeviceInfo info{};
        std::snprintf(info.DeviceName, sizeof info.DeviceName, "%s", name);
        info.HubNumber = 1;
        info.PortNumber = port;
        devices.AddToolDevice(&info, channel ? new CountingChannel(channelsReleased) : nullptr);
        devices.SetDeviceStatusByPort(1, port, status);
    }
    eDeviceStatus Status(std::uint16_t port) {
        eDeviceStatus status = eDeviceStatus_Downloading;
        devices.GetDeviceStatus(devices.FindDeviceByPort(1, port), &status);
        return status;
    }
    // Until the port's device has its final status.
    eDeviceStatus FinalStatus(std::uint16_t port) {
        Await([&] {
            const eDeviceStatus status = Status(port);
            return status != eDeviceStatus_Downloading && status != eDeviceStatus_None;
        });
        return Status(port);
    }
    std::string ContainerLog() {
        std::stringstream text;
        text << std::ifstream(folder.Program() / "log" / kStepContainerLogName).rdbuf();
        return text.str();
    }
    // The Ready device on `port` starts, and its step waits at `gate`.
    void StartHeldAt(runfake::Gate& gate, const char* name, std::uint16_t port) {
        steps->On(1, port, "Result", [&gate](StepRun& run) { return gate.Wait(run.thread()) ? 0 : 1; });
        AddDevice(name, port, eDeviceStatus_Ready);
        container->StartDownload(&devices, nullptr, 0);
        container->AwaitStartThreads();
        gate.AwaitWaiting(1);
    }
    int RunsOn(std::uint16_t port) {
        const auto runs = steps->Runs();
        return int(
            std::count_if(runs.begin(), runs.end(), [&](const auto& run) { return run.port == port; }));
    }

    std::filesystem::path previousFolder = std::filesystem::current_path();
    steptest::TempProgramFolder folder;
    C_ZVUSBToolDeviceList devices;
    std::atomic<int> channelsReleased{0};
    runfake::FakeCore core;
    runfake::FakeStepManager* steps = new runfake::FakeStepManager;
    C_ZVUSBStepContainer* container = nullptr;
};

TEST_F(ContainerTest, ForwardsToTheStepManagerAndPassesDisabledStepsUnasked) {
    S_USBSTEPCONTAIN step = runfake::ScriptStep("Unknown");
    C_CLString message;
    step.Disabled = 1;
    EXPECT_EQ(container->CheckStep(&step, &message), 0);
    EXPECT_EQ(steps->checks, 0);
    steps->CheckCode("Unknown", kCheckActionNotFound);
    step.Disabled = 0;
    EXPECT_EQ(container->CheckStep(&step, &message), kCheckActionNotFound);
    EXPECT_EQ(message, "checked Unknown");

    EXPECT_EQ(container->GetStepSetting("Write", &step), 1);
    EXPECT_STREQ(step.ActionName, "Write");
    C_CLStringArray names;
    EXPECT_EQ(container->GetActionList(&names), 1);
    EXPECT_EQ(names.GetCount(), 1);
    EXPECT_EQ(container->LoadStepLibraries(&names), 1);
    EXPECT_EQ(steps->loads, 1);
    EXPECT_EQ(container->SetToolInfo(0x01020304, 0x0A51), 1);
    EXPECT_EQ(steps->toolId, 0x0A51);
    EXPECT_EQ(container->SetTimeStampOption(nullptr), 0);
}

TEST_F(ContainerTest, AnOperatorsStartRunsTheReadyDevicesOnly) {
    AddDevice("D1", 1, eDeviceStatus_Ready);
    AddDevice("D2", 2, eDeviceStatus_Finish);
    AddDevice("D3", 3, eDeviceStatus_Ready);
    steps->On(1, 3, "Result", [](StepRun&) { return 5; });
    EXPECT_EQ(container->StartDownload(&devices, nullptr, 1), 1);
    container->AwaitStartThreads();
    EXPECT_EQ(FinalStatus(1), eDeviceStatus_Finish);
    EXPECT_EQ(FinalStatus(3), eDeviceStatus_Fail);
    EXPECT_EQ(Status(2), eDeviceStatus_Finish);
    EXPECT_EQ(RunsOn(2), 0);
    EXPECT_EQ(container->IsDownloading(), 1);
    EXPECT_EQ(container->StopDownload(), 1);
    Await([&] { return container->IsDownloading() == 0; });

    const std::string log = ContainerLog();
    EXPECT_NE(log.find(CLFormatText("CreateThread: ThreadStartDownload(%x)\r\n \r\n", os::CurrentThreadId())),
              std::string::npos)
        << log;
    for (const char* line : {"Device Total Cnt(", ": 3, Device 0, SN:D1, Status: 1 (",
                             ": 3, Device 1, SN:D2, Status: 3 (", ": 3, Device 2, SN:D3, Status: 1 ("})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // The device logs were made in the program folder's log folder.
    EXPECT_TRUE(std::filesystem::exists(folder.Program() / "log" / "Hub1_Port1.log"));
}

TEST_F(ContainerTest, TheStartTextAndTimeStampsFollowTheStartDownloadSwitch) {
    os::FixedLocalTime clock({2026, 5, 5, 1, 12, 0, 0, 250});
    const std::string time = C_CLTime::CurrentLocalTime().GetTimeStringMs();
    AddDevice("D1", 1, eDeviceStatus_Ready);
    const int on[3] = {1, 1, 1};
    ASSERT_EQ(container->SetTimeStampOption(on), 1);
    container->StartDownload(&devices, nullptr, 1);
    container->AwaitStartThreads();
    FinalStatus(1);
    C_CLString track;
    ASSERT_EQ(container->GetTrackInfo("D1", &track), 1);
    EXPECT_NE(track.find("Start Download Time: " + time), std::string::npos) << track;
    EXPECT_NE(track.find("Begin All Step Time : "), std::string::npos);

    // Off: no thread gets any switch, whatever the others say.
    const int eachAndAll[3] = {0, 1, 1};
    container->SetTimeStampOption(eachAndAll);
    devices.SetDeviceStatusByPort(1, 1, eDeviceStatus_Ready);
    container->StartDownload(&devices, nullptr, 1);
    container->AwaitStartThreads();
    Await([&] { return RunsOn(1) == 2; });
    FinalStatus(1);
    ASSERT_EQ(container->GetTrackInfo("D1", &track), 1);
    EXPECT_EQ(track.find("Start Download Time"), std::string::npos) << track;
    EXPECT_EQ(track.find("Begin All Step Time"), std::string::npos);
    EXPECT_EQ(track.find("Begin Action Name"), std::string::npos);
}

TEST_F(ContainerTest, AnOperatorsRestartWaitsForTheRunningStepThenStartsAfresh) {
    AddDevice("D1", 1, eDeviceStatus_Ready);
    runfake::Gate gate;
    std::atomic<int> runs{0};
    const runfake::ThreadsEnd threadsEnd = ThreadsEndFirst();
    steps->On("Result", [&](StepRun& run) {
        if (runs++ == 0) gate.Wait(run.thread());
        return 0;
    });
    container->StartDownload(&devices, nullptr, 1);
    container->AwaitStartThreads();
    gate.AwaitWaiting(1);
    container->StartDownload(&devices, nullptr, 1);
    // The restart cancels the running thread but its step is not interrupted.
    Await([&] { return container->ThreadManager().Threads().front()->IsCancelled() != 0; });
    EXPECT_EQ(RunsOn(1), 1);
    gate.Open();
    // Cancelled (4098) it is Ready again and a fresh thread runs it.
    Await([&] { return RunsOn(1) == 2; });
    EXPECT_EQ(FinalStatus(1), eDeviceStatus_Finish);
    const auto ran = steps->Runs();
    EXPECT_NE(ran[0].threadId, ran[1].threadId);
}

TEST_F(ContainerTest, AnOperatorsStopBeforeTheRestartedRunBeganHolds) {
    AddDevice("D1", 1, eDeviceStatus_Ready);
    runfake::Gate gate;
    std::atomic<int> runs{0};
    const runfake::ThreadsEnd threadsEnd = ThreadsEndFirst();
    steps->On("Result", [&](StepRun& run) {
        if (runs++ == 0) gate.Wait(run.thread());
        return 0;
    });
    container->StartDownload(&devices, nullptr, 1);
    container->AwaitStartThreads();
    gate.AwaitWaiting(1);
    // The restart waits for the running step; the operator stops meanwhile.
    container->StartDownload(&devices, nullptr, 1);
    Await([&] { return container->ThreadManager().Threads().front()->IsCancelled() != 0; });
    container->StopDownload();
    gate.Open();
    container->AwaitStartThreads();
    // The restart's thread is cancelled after its step, and the run ends.
    Await([&] { return RunsOn(1) == 2; });
    ASSERT_EQ(FinalStatus(1), eDeviceStatus_Ready);
    Await([&] { return container->IsDownloading() == 0; });
}

TEST_F(ContainerTest, ADeviceStartBeginsARunOnlyWhileNoStopHolds) {
    // No waiting thread runs (say the operator's start was refused): one starts.
    AddDevice("D1", 1, eDeviceStatus_Ready);
    container->StartDownload(&devices, nullptr, 0);
    container->AwaitStartThreads();
    EXPECT_EQ(FinalStatus(1), eDeviceStatus_Finish);
    EXPECT_EQ(container->IsDownloading(), 1);

    // A device's start joins the watched run.
    runfake::Gate gate;
    const runfake::ThreadsEnd threadsEnd = ThreadsEndFirst();
    StartHeldAt(gate, "D2", 2);
    // While the operator's stop takes effect, a device's start adds nothing.
    container->StopDownload();
    AddDevice("D3", 3, eDeviceStatus_Ready);
    container->StartDownload(&devices, nullptr, 0);
    container->AwaitStartThreads();
    EXPECT_EQ(Status(3), eDeviceStatus_Ready);
    gate.Open();
    Await([&] { return container->IsDownloading() == 0; });
    EXPECT_EQ(Status(2), eDeviceStatus_Ready);  // cancelled after its step
    EXPECT_EQ(Status(3), eDeviceStatus_Ready);
    EXPECT_EQ(RunsOn(3), 0);

    // Once the stop has taken effect, the devices that are Ready again are
    // not started by a device's start either: the stop holds ...
    container->StartDownload(&devices, nullptr, 0);
    container->AwaitStartThreads();
    EXPECT_EQ(container->IsDownloading(), 0);
    EXPECT_EQ(RunsOn(3), 0);
    // ... until the operator asks for a start, even one refused for the count.
    container->OperatorStartAsked();
    container->StartDownload(&devices, nullptr, 0);
    container->AwaitStartThreads();
    EXPECT_EQ(FinalStatus(2), eDeviceStatus_Finish);
    EXPECT_EQ(FinalStatus(3), eDeviceStatus_Finish);
    EXPECT_EQ(container->IsDownloading(), 1);
}

// A device's start asked while the run was watched, whose start thread gets
// its turn only after the operator's stop has ended that run, begins no run:
// the stop holds for it too (the run it began was never stopped again, and
// the download never ended).
TEST_F(ContainerTest, ADeviceStartThatWaitedThroughTheStopBeginsNoRun) {
    runfake::Gate gate;
    const runfake::ThreadsEnd threadsEnd = ThreadsEndFirst();
    StartHeldAt(gate, "D1", 1);
    {
        // The device's start waits for its turn while the stop takes effect.
        C_ZVCriSectionHold turn(container->StartLock());
        container->StartDownload(&devices, nullptr, 0);
        container->StopDownload();
        gate.Open();
        Await([&] { return container->ThreadManager().GetState() == C_ZVUSBStepThreadManager::State::Idle; });
        AddDevice("D2", 2, eDeviceStatus_Ready);
    }
    container->AwaitStartThreads();
    EXPECT_EQ(RunsOn(2), 0);
    EXPECT_EQ(Status(2), eDeviceStatus_Ready);
    EXPECT_EQ(container->IsDownloading(), 0);
}

TEST_F(ContainerTest, ADeviceWithoutAChannelGetsOneThatAnswersNine) {
    AddDevice("D1", 1, eDeviceStatus_Ready, false);
    std::atomic<int> sent{-1};
    const runfake::ThreadsEnd threadsEnd = ThreadsEndFirst();
    steps->On("Result", [&](StepRun& run) {
        const std::uint8_t block[16] = {};
        sent = run.channel->SendCommand(block, kDirectionOut, nullptr, 0, 1, 0);
        return sent.load();
    });
    container->StartDownload(&devices, nullptr, 1);
    container->AwaitStartThreads();
    EXPECT_EQ(FinalStatus(1), eDeviceStatus_Fail);
    EXPECT_EQ(sent, kChannelNoCommandInterface);
}

TEST_F(ContainerTest, ANewThreadRunsNoStepBeforeTheOldOneOfItsPortHasEnded) {
    AddDevice("D1", 1, eDeviceStatus_Ready);
    std::atomic<int> runs{0};
    std::atomic<bool> oldReturned{false};
    std::atomic<bool> oldReturnedAtNewStart{false};
    const runfake::ThreadsEnd threadsEnd = ThreadsEndFirst();
    steps->On("Result", [&](StepRun& run) {
        if (runs++ == 0) {
            const int result = runfake::WaitForReboot(run);
            // Still busy for a while after the notice.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            oldReturned = true;
            return result;
        }
        oldReturnedAtNewStart = oldReturned.load();
        return 0;
    });
    container->StartDownload(&devices, nullptr, 1);
    container->AwaitStartThreads();
    Await([&] {
        std::lock_guard lock(core.mutex);
        return !core.notices.empty();
    });
    // The rebooted device is Ready again on its port; a device event starts it.
    devices.SetDeviceStatusByPort(1, 1, eDeviceStatus_Ready);
    container->StartDownload(&devices, nullptr, 0);
    container->AwaitStartThreads();
    Await([&] { return runs == 2; });
    EXPECT_TRUE(oldReturnedAtNewStart)
        << container->ThreadManager().Threads().back()->Progress().GetTrackText();
    EXPECT_EQ(FinalStatus(1), eDeviceStatus_Finish);
    EXPECT_EQ(container->ThreadManager().Threads().size(), 1u);
}

TEST_F(ContainerTest, ReleaseEndsEveryThreadCooperativelyWithTheCancelCode) {
    AddDevice("D1", 1, eDeviceStatus_Ready);
    AddDevice("D2", 2, eDeviceStatus_Ready);
    runfake::Gate gate;  // never opened: only the end of the thread gets them out
    const runfake::ThreadsEnd threadsEnd = ThreadsEndFirst();
    steps->On("Result", [&](StepRun& run) { return gate.Wait(run.thread()) ? 0 : 5; });
    container->StartDownload(&devices, nullptr, 1);
    container->AwaitStartThreads();
    gate.AwaitWaiting(2);
    std::vector<C_ZVUSBStepThreadManager::ThreadRef> threads = container->ThreadManager().Threads();
    ReleaseContainer();
    for (const auto& thread : threads) {
        ASSERT_TRUE(thread->GetThreadHandle()->IsFinished());
        EXPECT_EQ(thread->GetThreadHandle()->ExitCode(), std::optional<std::uint32_t>(kStepCancelled));
    }
    // The threads let go of their channels; the list still holds one reference each.
    threads.clear();
    EXPECT_EQ(channelsReleased, 0);
    devices.RemoveAllDevices();
    EXPECT_EQ(channelsReleased, 2);
}

}  // namespace
