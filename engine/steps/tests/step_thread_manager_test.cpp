// The step thread manager: exit codes to final statuses, the hand-over of a
// rebooted device to a new thread, the stop, and that the UI's questions
// never wait behind a hand-over. Real step threads run steps of a fake step
// manager; the waiting interval is shrunk except where a test says.
#include <cl/cl_string.h>
#include <gtest/gtest.h>
#include <os/local_time.h>
#include <steps/step_thread_manager.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../../device/tests/sim_library.h"
#include "run_fakes.h"
#include "step_test_support.h"

namespace {

using ThreadRef = C_ZVUSBStepThreadManager::ThreadRef;
using runfake::StepRun;

// Records the statuses written into the port list.
class RecordingPorts final : public I_ZVUSBToolPortStatusList {
public:
    int GetPortStatus(int, std::int16_t*, std::int16_t*, eDeviceStatus*) override { return 0; }
    // A status written twice in a row (the list writes the port, then the
    // device, which writes it again) is kept once.
    int SetPortStatus(std::int16_t hub, std::int16_t port, eDeviceStatus status) override {
        // Statuses are written by the test when it adds a device and later from the manager's side
        // while the test is still running, so writing and reading share this lock.
        std::lock_guard lock(m_mutex);
        std::vector<eDeviceStatus>& written = m_written[{hub, port}];
        // Only neighbours are merged: Downloading, None, None, Finish is kept as Downloading,
        // None, Finish, while a status that returns after another one is recorded again.
        if (written.empty() || written.back() != status) written.push_back(status);
        return 1;
    }
    int GetCount() override { return 0; }
    int GetStatusAt(int, eDeviceStatus*) override { return 0; }
    int RemoveAt(int) override { return 0; }
    int FindPort(std::int16_t, std::int16_t) override { return -1; }

    std::vector<eDeviceStatus> Written(std::int16_t hub, std::int16_t port) {
        std::lock_guard lock(m_mutex);
        // The copy is made under the lock, so the caller can compare it at leisure. A port that
        // was never written gives an empty list.
        return m_written[{hub, port}];
    }

private:
    std::mutex m_mutex;
    std::map<std::pair<std::int16_t, std::int16_t>, std::vector<eDeviceStatus>> m_written;
};

using runfake::Await;

class ManagerTest : public ::testing::Test {
protected:
    // The interval belongs to the class and not to one manager, so it outlasts this fixture. The
    // destructor sets it back to 200, the value that ManagerRealIntervalTest asserts.
    ManagerTest() { C_ZVUSBStepThreadManager::SetWaitIntervalMs(2); }
    ~ManagerTest() override {
        // The step threads use steps until they have ended, so the stop has to come before the
        // release.
        manager.StopAndWait(1);
        steps->Release();
        C_ZVUSBStepThreadManager::SetWaitIntervalMs(200);
    }
    // Declared after the locals that the steps use: the threads end before
    // those go, however the test ends.
    runfake::ThreadsEnd ThreadsEndFirst() {
        return runfake::ThreadsEnd([this] { manager.StopAndWait(1); });
    }

    void AddDevice(const char* name, std::uint16_t port) {
        S_ZVUSBDeviceInfo info{};
        std::snprintf(info.DeviceName, sizeof info.DeviceName, "%s", name);
        info.HubNumber = 1;
        info.PortNumber = port;
        devices.AddToolDevice(&info, nullptr);
        // This is the first status recorded for the port, which is why the expected lists begin
        // with Downloading.
        devices.SetDeviceStatusByPort(1, port, eDeviceStatus_Downloading);
    }

    // A step thread for the device on hub 1, created but not yet running.
    ThreadRef Make(const char* name, std::uint16_t port) {
        // Everything the thread works with is set before it is created, and nothing runs until
        // Resume. A test can use that gap to add the thread to the manager or to look at it first.
        auto thread = std::make_shared<C_ZVUSBStepThread>();
        thread->SetDevice(1, std::int16_t(port), name);
        thread->Progress().AttachDevice(nullptr, name);
        thread->Bind(nullptr, &core, steps);
        // An ASSERT would need a function that returns void, so a failure is noted here and the
        // thread is returned all the same.
        EXPECT_TRUE(thread->Create());
        return thread;
    }
    ThreadRef Run(const char* name, std::uint16_t port) {
        ThreadRef thread = Make(name, port);
        // The thread is added before it is resumed, so it cannot end before the manager knows it.
        EXPECT_EQ(manager.AddThread(thread), 1);
        thread->Resume();
        return thread;
    }

    eDeviceStatus Status(const char* name, std::uint16_t port) {
        // If the lookup writes nothing, the caller sees Downloading, which no test here waits for,
        // so a missing device cannot pass for a finished one.
        eDeviceStatus status = eDeviceStatus_Downloading;
        devices.GetDeviceStatus(devices.FindDeviceByKey(name, 1, port), &status);
        return status;
    }
    static std::string Track(const ThreadRef& thread) { return thread->Progress().GetTrackText(); }

    steptest::TempProgramFolder folder;
    // The order of the members matters, as they are destroyed from the last to the first: the
    // manager goes before the core and the device list it works with, and the list goes before the
    // ports it reports to.
    RecordingPorts ports;
    C_ZVUSBToolDeviceList devices;
    // The script consists of the single step "Result", and the tests decide what it does through
    // steps->On.
    runfake::FakeCore core{{runfake::ScriptStep("Result")}};
    // A plain pointer, because the object is given back with Release in the fixture's destructor.
    runfake::FakeStepManager* steps = new runfake::FakeStepManager;
    C_ZVUSBStepThreadManager manager;

    void SetUp() override { devices.SetPortStatusListener(&ports); }
};

TEST_F(ManagerTest, EachExitCodeGivesItsFinalStatusAfterNone) {
    struct Case {
        std::uint32_t exitCode;
        eDeviceStatus final;
    };
    // Port n uses entry n - 1. The code 5 stands for any code without a meaning of its own and
    // gives Fail, just like a forced quit.
    const Case cases[] = {{0, eDeviceStatus_Finish},
                          {kStepCancelled, eDeviceStatus_Ready},
                          {kStepForcedQuit, eDeviceStatus_Fail},
                          {5, eDeviceStatus_Fail},
                          {kStepDropThread, eDeviceStatus_None}};
    manager.BeginRun();
    ASSERT_EQ(manager.StartWaiting(&devices), 1);
    std::vector<ThreadRef> threads;
    for (std::uint16_t port = 1; port <= 5; ++port) {
        const std::string name = "D" + std::to_string(port);
        AddDevice(name.c_str(), port);
        const std::uint32_t code = cases[port - 1].exitCode;
        // The code is captured by value, since the step runs on its own thread after this pass of
        // the loop may be over.
        steps->On(1, port, "Result", [code](StepRun&) { return int(code); });
        threads.push_back(Run(name.c_str(), port));
    }
    // The final statuses; the thread that ended with 2 leaves the list once its device is None.
    Await([&] {
        const std::vector<ThreadRef> listed = manager.Threads();
        // None also comes just before every final status, so it cannot show that port 5 is done.
        // Leaving the list can.
        if (std::count(listed.begin(), listed.end(), threads[4]) != 0) return false;
        for (std::uint16_t port = 1; port <= 4; ++port)
            if (Status(("D" + std::to_string(port)).c_str(), port) != cases[port - 1].final) return false;
        return true;
    });
    for (std::uint16_t port = 1; port <= 5; ++port) {
        SCOPED_TRACE(port);
        const std::string name = "D" + std::to_string(port);
        EXPECT_EQ(Status(name.c_str(), port), cases[port - 1].final);
        // Each device passes through None on its way to the final status. For port 5 None is the
        // final status, so its list ends there with two entries instead of three.
        std::vector<eDeviceStatus> expected = {eDeviceStatus_Downloading, eDeviceStatus_None};
        if (cases[port - 1].final != eDeviceStatus_None) expected.push_back(cases[port - 1].final);
        EXPECT_EQ(ports.Written(1, std::int16_t(port)), expected);
    }
    // The thread that ended with 2 has left the list; the others stay until the next start.
    const std::vector<ThreadRef> listed = manager.Threads();
    EXPECT_EQ(listed.size(), 4u);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), threads[4]), 0);
    EXPECT_EQ(manager.IsDownloading(), 1);  // until the operator stops, even with every device done
    EXPECT_EQ(manager.StopAndWait(0), 1);
    EXPECT_EQ(manager.IsDownloading(), 0);
    EXPECT_TRUE(manager.Threads().empty());
}

TEST_F(ManagerTest, ARebootedDeviceIsHandedToItsNewThread) {
    AddDevice("D1", 1);
    // Counted by two step threads, the old one and the new one, hence atomic.
    std::atomic<int> runs{0};
    const runfake::ThreadsEnd threadsEnd = ThreadsEndFirst();
    steps->On("Result", [&](StepRun& run) { return runs++ == 0 ? runfake::WaitForReboot(run) : 0; });
    manager.BeginRun();
    manager.StartWaiting(&devices);
    const ThreadRef old = Run("D1", 1);
    // A notice shows that the first run has reached its wait for the reboot. Adding the new thread
    // earlier would not test the hand-over.
    Await([&] {
        std::lock_guard lock(core.mutex);
        return !core.notices.empty();
    });
    EXPECT_EQ(core.notices.front().status, eDeviceStatus_ISPBoot);

    const ThreadRef added = Make("D1", 1);
    // AddThread returns only after the old thread has ended, so the checks below need no Await.
    ASSERT_EQ(manager.AddThread(added), 1);
    // The old thread was told, has ended and is gone; nobody took its exit code.
    EXPECT_EQ(old->IsRebootNotified(), 1);
    EXPECT_TRUE(old->GetThreadHandle()->IsFinished());
    EXPECT_EQ(manager.Threads(), std::vector<ThreadRef>{added});
    EXPECT_EQ(added->IsRebootNotified(), 0);
    const std::string track = Track(added);
    // Both ids stand in the line, n for the new thread and o for the old one, and the track is
    // that of the new thread.
    EXPECT_NE(track.find(
                  CLFormatText("Inform Reboot OK Time(n%x,o%x): ", added->GetThreadId(), old->GetThreadId())),
              std::string::npos)
        << track;
    EXPECT_NE(track.find(CLFormatText("DevInfo(%x): Hub1, Port1\r\n", old->GetThreadId())),
              std::string::npos);

    added->Resume();
    Await([&] { return Status("D1", 1) == eDeviceStatus_Finish; });
    // Two threads ran, yet there is only one None and one final status. Had the exit code of the
    // old thread been taken as well, a second pair would stand here.
    EXPECT_EQ(ports.Written(1, 1), (std::vector<eDeviceStatus>{eDeviceStatus_Downloading, eDeviceStatus_None,
                                                               eDeviceStatus_Finish}));
}

TEST_F(ManagerTest, AnEndedThreadStaysBesideItsSuccessorUntilAPassTakesIt) {
    AddDevice("D1", 1);
    manager.BeginRun();
    manager.StartWaiting(&devices);
    const ThreadRef old = Run("D1", 1);
    Await([&] { return old->IsAlive() == 0; });
    old->Progress().ShowMessage("first run", 0, kSinkLog);
    // The waiting must be over before the second thread is added, because a running pass could
    // drop the ended thread before the list is compared.
    manager.StopAll(0);
    Await([&] { return manager.IsDownloading() == 0; });

    // Not alive: nothing is handed over, both are listed, the first answers.
    const ThreadRef added = Make("D1", 1);
    ASSERT_EQ(manager.AddThread(added), 1);
    EXPECT_EQ(old->IsRebootNotified(), 0);
    EXPECT_EQ(manager.Threads(), (std::vector<ThreadRef>{old, added}));
    C_CLString track;
    // The track is asked for by device name, which both threads share, so the line "first run"
    // tells which of them answered.
    ASSERT_EQ(manager.GetTrackInfo("D1", &track), 1);
    EXPECT_NE(track.find("first run"), std::string::npos);

    // The next pass drops the ended one: the track is the newest run's.
    manager.BeginRun();
    manager.StartWaiting(&devices);
    Await([&] { return manager.Threads().size() == 1; });
    EXPECT_EQ(manager.Threads(), std::vector<ThreadRef>{added});
    ASSERT_EQ(manager.GetTrackInfo("D1", &track), 1);
    EXPECT_EQ(track.find("first run"), std::string::npos);
    // This thread has not run yet; resumed, it can come to its end while the fixture stops the
    // manager.
    added->Resume();
}

TEST_F(ManagerTest, StopQuestionsAndTracksNeverWaitBehindAHandOver) {
    AddDevice("D1", 1);
    runfake::Gate gate;
    std::atomic<int> runs{0};
    const runfake::ThreadsEnd threadsEnd = ThreadsEndFirst();
    // The first run ignores the reboot notice until the gate opens.
    steps->On("Result", [&](StepRun& run) {
        // Only the first run waits at the gate. The second, on the new thread, returns 0 at once.
        if (runs++ == 0) gate.Wait(run.thread());
        return 0;
    });
    manager.BeginRun();
    manager.StartWaiting(&devices);
    const ThreadRef old = Run("D1", 1);
    // The first run must be at the gate before the hand-over starts, otherwise the old thread
    // might end without holding up AddThread.
    gate.AwaitWaiting(1);

    const ThreadRef added = Make("D1", 1);
    std::atomic<bool> addDone{false};
    // AddThread will not return until the gate opens, so it needs a thread of its own while the
    // test goes on asking.
    std::thread adder([&] {
        manager.AddThread(added);
        addDone = true;
    });
    // The notice is given inside AddThread, so once it is seen the hand-over is under way.
    Await([&] { return old->IsRebootNotified() != 0; });
    // AddThread holds the pass lock and waits without a limit; these answer.
    EXPECT_EQ(manager.IsDownloading(), 1);
    C_CLString track;
    EXPECT_EQ(manager.GetTrackInfo("D1", &track), 1);
    EXPECT_EQ(manager.WriteTrackInfo("D1", "operator note"), 1);
    EXPECT_EQ(manager.StopAll(0), 1);
    // Stopping and not yet stopped, as the old thread is still held at the gate.
    EXPECT_EQ(manager.GetState(), C_ZVUSBStepThreadManager::State::Stopping);
    // Checked after all the questions: the hand-over was still waiting, so none of the answers
    // above came merely because it had finished.
    EXPECT_FALSE(addDone);

    gate.Open();
    adder.join();
    // Added after the stop: it starts cancelled and ends with 4098 after its step.
    EXPECT_EQ(added->IsCancelled(), 1);
    added->Resume();
    Await([&] { return manager.IsDownloading() == 0; });
    // The step itself returned 0, but the cancelled thread ends with kStepCancelled, and that code
    // turns into Ready.
    EXPECT_EQ(added->GetThreadHandle()->ExitCode(), std::optional<std::uint32_t>(kStepCancelled));
    EXPECT_EQ(Status("D1", 1), eDeviceStatus_Ready);
}

TEST_F(ManagerTest, StopAllBeforeAnyWaitingGivesZeroAndAddThreadRefusesNull) {
    devicetest::RecordingMessageBox boxes;
    // Nothing was started, so there is nothing to stop: the call gives 0, and the manager counts
    // as stopped all the same.
    EXPECT_EQ(manager.StopAll(0), 0);
    EXPECT_EQ(manager.IsStopped(), 1);
    EXPECT_EQ(manager.IsDownloading(), 0);
    EXPECT_EQ(manager.AddThread(nullptr), 0);
    // Comparing the whole list also shows that the calls to StopAll and the two questions before
    // it opened no box.
    EXPECT_EQ(boxes.shown, (std::vector<devicetest::RecordingMessageBox::Shown>{
                               {"Invalid thread pointer!!!", "AddThread", false}}));
    // A null name is refused with 0, and so is a name that no thread has.
    EXPECT_EQ(manager.GetTrackInfo(nullptr, nullptr), 0);
    EXPECT_EQ(manager.WriteTrackInfo("nobody", "text"), 0);
}

TEST_F(ManagerTest, TheLinesOfAddingAndWatchingAThread) {
    // With the clock standing still, each line carries the same time stamp, so the expected texts
    // can be built in advance.
    os::FixedLocalTime clock({2026, 3, 2, 17, 9, 8, 7, 6});
    const std::string time = C_CLTime::CurrentLocalTime().GetTimeStringMs();
    AddDevice("D1", 2);
    manager.BeginRun();
    manager.StartWaiting(&devices);
    const ThreadRef thread = Run("D1", 2);
    // The thread must end by itself before the stop, otherwise it could be cancelled and the line
    // with exit code 0 would not appear.
    Await([&] { return thread->IsAlive() == 0; });
    manager.StopAndWait(0);
    const std::uint32_t id = thread->GetThreadId();
    const std::string track = Track(thread);
    // Thread ids are printed in hexadecimal. The id after c is that of the calling thread, which
    // is this one, because Run adds the thread directly from the test.
    for (const C_CLString& line : {CLFormatText("Add Thread Start Time(c%x,%x,[1,2],0): %s\r\n",
                                                os::CurrentThreadId(), id, time.c_str()),
                                   CLFormatText("Add Thread End Time(n%x,1,2,D1): %s\r\n", id, time.c_str()),
                                   CLFormatText("Waiting Info: AtiveCount 1, alive 1\r\n"),
                                   CLFormatText("GetExitCodeThread Time(%x): %s\r\n", id, time.c_str()),
                                   CLFormatText("GetExitCodeThread code: 0\r\n")})
        EXPECT_NE(track.find(line), std::string::npos) << line << "\nin\n" << track;
    // Only the end of this line is compared; what stands before ",chk" is left open.
    EXPECT_NE(track.find(CLFormatText(",chk%x): %s\r\n", id, time.c_str())), std::string::npos);
}

// Whether the process holds the file open.
bool IsOpen(const std::filesystem::path& file) {
    // On Linux each entry here is a link to what the descriptor has open. The link holds an
    // absolute path, so the caller has to pass a resolved one.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // A descriptor can be closed between listing and reading. The error code keeps that from
        // throwing, and the empty path that results matches no file.
        if (std::filesystem::read_symlink(entry.path(), error) == file) return true;
    }
    return false;
}

TEST_F(ManagerTest, AnEndedThreadClosesItsLogAndLaterLinesAreAppended) {
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::create_directories(folder.Program() / "log");
    // The log is opened by its bare name and is expected in "log" below the current folder, so the
    // test moves into the program folder for its duration.
    std::filesystem::current_path(folder.Program());
    AddDevice("D1", 1);
    const ThreadRef thread = Make("D1", 1);
    ASSERT_EQ(thread->Progress().OpenDeviceLog("Hub1_Port1.log"), 1);
    // canonical needs an existing file, so it can only be called after the log was opened. It also
    // resolves links in the temporary path, which IsOpen could not match otherwise.
    const std::filesystem::path log = std::filesystem::canonical(folder.Program() / "log" / "Hub1_Port1.log");
    manager.BeginRun();
    manager.StartWaiting(&devices);
    manager.AddThread(thread);
    EXPECT_TRUE(IsOpen(log));
    thread->Resume();
    // The close follows the end of the thread at a moment the test cannot know, so it is polled.
    Await([&] { return !IsOpen(log); });
    EXPECT_EQ(manager.WriteTrackInfo("D1", "written after the end"), 1);
    // The late line is written without leaving the file open again.
    EXPECT_FALSE(IsOpen(log));
    std::stringstream content;
    content << std::ifstream(log).rdbuf();
    // The earlier line must still be there next to the late one; reopening the log for writing
    // from the start would have lost it.
    EXPECT_NE(content.str().find("GetExitCodeThread code: 0"), std::string::npos);
    EXPECT_NE(content.str().find("written after the end"), std::string::npos);
    std::filesystem::current_path(previous);
}

// The waits at their real length: 200 ms.
TEST(ManagerRealIntervalTest, AFinishedThreadGetsItsStatus) {
    steptest::TempProgramFolder folder;
    C_ZVUSBToolDeviceList devices;
    S_ZVUSBDeviceInfo info{};
    std::snprintf(info.DeviceName, sizeof info.DeviceName, "D1");
    info.HubNumber = 1;
    info.PortNumber = 1;
    devices.AddToolDevice(&info, nullptr);
    runfake::FakeCore core;
    auto* steps = new runfake::FakeStepManager;
    {
        C_ZVUSBStepThreadManager manager;
        // Holds after other tests in the same process only because the fixture puts the interval
        // back.
        ASSERT_EQ(C_ZVUSBStepThreadManager::WaitIntervalMs(), 200u);
        auto thread = std::make_shared<C_ZVUSBStepThread>();
        thread->SetDevice(1, 1, "D1");
        thread->Bind(nullptr, &core, steps);
        ASSERT_TRUE(thread->Create());
        manager.BeginRun();
        manager.StartWaiting(&devices);
        manager.AddThread(thread);
        thread->Resume();
        Await([&] {
            eDeviceStatus status = eDeviceStatus_None;
            devices.GetDeviceStatus(0, &status);
            return status == eDeviceStatus_Finish;
        });
        // A finished device does not end the run; the state changes only with the stop below.
        EXPECT_EQ(manager.IsDownloading(), 1);
        manager.StopAndWait(0);
        EXPECT_EQ(manager.IsDownloading(), 0);
    }
    steps->Release();
}

}  // namespace
