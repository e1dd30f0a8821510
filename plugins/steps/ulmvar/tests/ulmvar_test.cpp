// The host steps with a fake step thread and a clock of the test's own: the
// waits, the reboot notice, the hand-over and time-out paths, and every text
// and trace line.
#include <cl/cl_string.h>
#include <cl/cl_string_array.h>
#include <cl/cl_time.h>
#include <gtest/gtest.h>
#include <os/debug_output.h>
#include <os/local_time.h>
#include <os/thread.h>
#include <stepcontract/step_codes.h>
#include <stepcontract/step_data.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ulmvar/ulmvar_step.h"

namespace {

// Stands in for the engine's step thread: the public fields set its answers, and the two vectors
// keep what the step told it, in order.
class FakeStepThread final : public I_ZVUSBStepThread {
public:
    os::Thread* GetThreadHandle() override { return nullptr; }
    std::uint32_t GetThreadId() override { return id; }
    int GetThreadNumber(int* number) override {
        *number = 1;
        return 1;
    }
    int GetThreadDeviceInfo(std::uint16_t* h, std::uint16_t* p, char* name) override {
        std::strcpy(name, "SIM_2-3");
        return GetHubPort(h, p);
    }
    int GetHubPort(std::uint16_t* h, std::uint16_t* p) override {
        *h = hub;
        *p = port;
        return 1;
    }
    int SetThreadAlive(int alive) override {
        aliveSet.push_back(alive);
        return 1;
    }
    // The count goes up before the comparison, so checks are counted even when no notice is due.
    // Once the chosen check is reached, later checks see the notice too.
    int IsRebootNotified() override { return ++noticeChecks >= noticeAtCheck && noticeAtCheck > 0; }
    int NotifyThreadInWaitingConnect(std::uint16_t h, std::uint16_t p, eDeviceStatus status) override {
        // Recorded before the answer is chosen, so a refused notice is in the list as well.
        notices.push_back({h, p, status});
        // The start and the end of the wait can be refused separately; a status other than ISPBoot
        // gets the answer for the end.
        return status == eDeviceStatus_ISPBoot ? acceptWaiting : acceptEnd;
    }
    int IsTerminateRequested() override { return terminate; }

    struct Notice {
        std::uint16_t hub, port;
        eDeviceStatus status;
        bool operator==(const Notice&) const = default;
    };
    // The calling thread by default, so the thread check in WaitConnection passes unless a test
    // changes it.
    std::uint32_t id = os::CurrentThreadId();
    std::uint16_t hub = 2, port = 3;
    int noticeAtCheck = 0;  // 1-based check that sees the notice; 0: never
    int noticeChecks = 0;
    int acceptWaiting = 1, acceptEnd = 1;
    int terminate = 0;
    std::vector<int> aliveSet;
    std::vector<Notice> notices;
};

struct Shown {
    std::string text;
    int sinks;
};

// One ShowDeviceStatus call. The text is copied and the defaulted comparison covers every field,
// so a test can compare whole rows.
struct Status {
    eDeviceStatus status;
    std::uint16_t hub, port;
    int count, index;
    std::string text;
    int result;
    bool operator==(const Status&) const = default;
};

// Keeps messages and status rows in separate lists, so the order within each list is known but not
// the order between them. Progress updates are accepted and not recorded.
class RecordingProgress final : public I_ZVUSBUSBStepProgress {
public:
    int UpdateProgress(std::uint32_t, std::uint32_t, const char*, int) override { return 1; }
    int ShowDeviceStatus(eDeviceStatus status, std::uint16_t hub, std::uint16_t port, int count, int index,
                         const char* text, int result) override {
        statuses.push_back({status, hub, port, count, index, text, result});
        return 1;
    }
    int ShowMessage(const char* text, int level, int sinks) override {
        // Checked for each message, so a test fails on another level without looking for it.
        EXPECT_EQ(level, kMessageNormal);
        shown.push_back({text, sinks});
        return 1;
    }
    std::vector<std::string> Texts(int sinks) const {
        std::vector<std::string> texts;
        for (const Shown& s : shown)
            if (s.sinks == sinks) texts.push_back(s.text);
        return texts;
    }

    std::vector<Status> statuses;
    std::vector<Shown> shown;
};

// The destructor of C_Ulmvar is protected, so the default deleter of unique_ptr would not compile;
// the object is given up through Release instead.
struct ReleaseStep {
    void operator()(C_Ulmvar* step) const { step->Release(); }
};

class UlmvarTest : public ::testing::Test {
protected:
    UlmvarTest() {
        // Time passes only as entries in slept, so long waits finish at once. When the total
        // reaches terminateAfterMs, the fake thread asks for the end and the step sees it at its
        // next look; 0 switches this off.
        step->SetSleepFunction([this](std::uint32_t ms) {
            slept.push_back(ms);
            if (terminateAfterMs > 0 && Slept() >= terminateAfterMs) thread.terminate = 1;
        });
        // These values come back in the status rows as hub 2, port 3, count 7 and index 4.
        step->SetStepLocation(2, 3, 7, 4);
    }

    // Builds a record and runs it through ExecuteStep, so the table lookup is tested as well.
    // Calling it again keeps the recorded sleeps, messages and notices; a test that counts them
    // anew clears them itself.
    int Run(const char* action, std::uint32_t seconds, std::uint32_t ms, bool withThread = true) {
        std::memset(&record, 0, sizeof record);
        std::snprintf(record.ActionName, sizeof record.ActionName, "%s", action);
        record.Length = ms;
        record.DataLength = kStepDataUsedLength;
        SetStepDataWord(record, kStepDataStartAddress, seconds);
        // Passing false only skips setting the thread. A step that was given one in an earlier run
        // still has it.
        if (withThread) {
            step->SetCurrentThreadStatus(&thread);
            debug.Clear();  // the step base's own line
        }
        return step->ExecuteStep(&record, nullptr, &progress);
    }
    std::uint64_t Slept() const {
        std::uint64_t total = 0;
        for (std::uint32_t ms : slept) total += ms;
        return total;
    }
    std::size_t WaitingTexts() const {
        std::size_t count = 0;
        for (const std::string& text : progress.Texts(kSinkAll))
            count += text == "Reboot with ISP mode, Please wait...";
        return count;
    }
    // "(c%x,%x)": the calling thread and the step thread.
    std::string Ids() const {
        // Uses the id of the fake thread. It also fits a step without a thread as long as that id
        // is left at the calling thread's.
        C_CLString text;
        text.FormatText("(c%x,%x)", os::CurrentThreadId(), thread.id);
        return text;
    }
    // A trace line that ends with the test's time.
    std::string Stamp(const std::string& what) const { return what + Ids() + ": " + time + "\r\n"; }
    std::string EndOfWaiting(const std::string& counter) const {
        return "End of waiting connection Time" + Ids() + ": Counter(" + counter + ")\r\n";
    }
    // Fits the texts numbered 2 to 4, which name hub and port. Text 1 has the thread id instead
    // and is built in its own test.
    std::string Sorry(int number) const {
        C_CLString text;
        text.FormatText(
            "%d:We are sorry to force quitting the download job!\nPlease power on/off device on "
            "hub%x/port%x and restart download code again!",
            number, thread.hub, thread.port);
        return text;
    }

    // Has to be declared before time, which is read from the clock fixed here. The steps then
    // print the same stamp.
    os::FixedLocalTime fixed{os::SystemTime{2026, 3, 2, 10, 9, 8, 7, 654}};
    const std::string time = C_CLTime::CurrentLocalTime().GetTimeStringMs();
    os::DebugCapture debug;
    std::unique_ptr<C_Ulmvar, ReleaseStep> step{new C_Ulmvar};
    FakeStepThread thread;
    RecordingProgress progress;
    S_USBSTEPCONTAIN record;
    std::vector<std::uint32_t> slept;
    std::uint64_t terminateAfterMs = 0;
};

TEST_F(UlmvarTest, DelayStepSleepsTheSecondsAndMillisecondsInShortSlices) {
    EXPECT_EQ(Run("DelayStep", 2, 500), kStepSuccess);
    EXPECT_EQ(Slept(), 2500u);
    // 2,500 ms in slices of 20 ms.
    EXPECT_EQ(slept.size(), 125u);
    EXPECT_TRUE(progress.shown.empty());
    slept.clear();
    // The lower-case name finds its row too, and the last slice holds just the 5 ms that are left.
    EXPECT_EQ(Run("delaystep", 0, 45), kStepSuccess);
    EXPECT_EQ(slept, (std::vector<std::uint32_t>{20, 20, 5}));
}

TEST_F(UlmvarTest, WaitsAreComputedIn64Bits) {
    // The notice comes at the first poll, so the huge budget is computed and traced but not waited
    // for.
    thread.noticeAtCheck = 1;
    ASSERT_EQ(Run("WaitConnection", 0xFFFFFFFF, 0xFFFFFFFF), kStepSuccess);
    // 4,294,967,295 s and 4,294,967,295 ms: 214,963,113,115 polls of 20 ms.
    EXPECT_EQ(debug.Texts().back(), EndOfWaiting("1,214963113115"));
    // Reached after 3,000 slices of 20 ms; the look before the next slice then cancels the delay.
    terminateAfterMs = 60'000;
    slept.clear();
    EXPECT_EQ(Run("DelayStep", 0xFFFFFFFF, 0), kStepCancelled);  // ends only because the thread is ended
    EXPECT_EQ(Slept(), 60'000u);
}

TEST_F(UlmvarTest, OnlyTheEngineEndingTheThreadCutsAWaitShort) {
    // Five slices of 20 ms, far below the 2 s asked for.
    terminateAfterMs = 100;
    EXPECT_EQ(Run("DelayStep", 2, 0), kStepCancelled);
    EXPECT_EQ(Slept(), 100u);

    // Both have to be reset: an old total would reach the limit at the first sleep, and a set flag
    // would cancel before the first poll.
    slept.clear();
    thread.terminate = 0;
    EXPECT_EQ(Run("WaitConnection", 2, 0), kStepCancelled);
    EXPECT_EQ(Slept(), 100u);
    EXPECT_EQ(WaitingTexts(), 5u);
    // A cancelled wait leaves the alive flag alone, unlike the notice and time-out paths.
    EXPECT_TRUE(thread.aliveSet.empty());
    EXPECT_EQ(thread.notices.size(), 1u);  // no end of the wait is reported
    // The sixth round sees the request before it counts, so 5 of the 100 polls are reported.
    EXPECT_EQ(debug.Texts().back(), EndOfWaiting("5,100"));
}

// Checks the complete record of the shortest successful wait: texts, status rows, thread calls and
// traces.
TEST_F(UlmvarTest, ANoticeAtTheFirstPollEndsTheWaitAndTheThread) {
    thread.noticeAtCheck = 1;
    ASSERT_EQ(Run("WaitConnection", 2, 500), kStepSuccess);
    EXPECT_EQ(progress.Texts(kSinkAll), std::vector<std::string>{"Reboot with ISP mode, Please wait..."});
    // The notice is checked before the first sleep, so no time passes.
    EXPECT_TRUE(slept.empty());
    EXPECT_EQ(thread.aliveSet, std::vector<int>{0});
    EXPECT_EQ(thread.notices, (std::vector<FakeStepThread::Notice>{{2, 3, eDeviceStatus_ISPBoot}}));
    const Status waiting{eDeviceStatus_ISPBoot, 2, 3, 7, 4, "Reboot with ISP mode, Please wait...", 0};
    // One row comes from the poll itself and an equal one follows when the notice is seen.
    EXPECT_EQ(progress.statuses, (std::vector<Status>{waiting, waiting}));

    C_CLString start;
    start.FormatText("Reboot Start Time(c%x,%x): %s (Step pointer %p, pthread point %p)\r\n",
                     os::CurrentThreadId(), thread.id, time.c_str(), static_cast<void*>(step.get()),
                     static_cast<void*>(&thread));
    C_CLString devInfo;
    devInfo.FormatText("DevInfo(%x): Hub2, Port3\r\n", thread.id);
    C_CLString newDevInfo;
    // Status5 is eDeviceStatus_ISPBoot as the trace prints it.
    newDevInfo.FormatText("DevInfo(%x): Hub2, Port3, Status5\r\n", thread.id);
    const std::vector<std::string> traces = {
        start,
        devInfo,
        Stamp("Check wait status- Start Time"),
        Stamp("Recieve Reboot Notification Time"),
        newDevInfo,
        Stamp("Check wait status- End Time"),
        EndOfWaiting("1,125"),
    };
    // The log and the debugger output must hold the same lines in the same order. The waiting text
    // is in neither list, because it goes to kSinkAll.
    EXPECT_EQ(progress.Texts(kSinkLog), traces);
    EXPECT_EQ(debug.Texts(), traces);
}

TEST_F(UlmvarTest, ANoticeLaterEndsTheWaitAfterThatManyPolls) {
    thread.noticeAtCheck = 40;
    ASSERT_EQ(Run("WaitConnection", 2, 500), kStepSuccess);
    EXPECT_EQ(WaitingTexts(), 40u);
    // No sleep follows the poll that sees the notice, hence 39 and not 40.
    EXPECT_EQ(Slept(), 39u * 20);
    // One row for each of the 40 polls and one more for the notice.
    EXPECT_EQ(progress.statuses.size(), 41u);
    EXPECT_EQ(debug.Texts().back(), EndOfWaiting("40,125"));
}

TEST_F(UlmvarTest, AWaitThatRunsOutReportsTheDeviceEndAndAsksForAPowerCycle) {
    ASSERT_EQ(Run("WaitConnection", 2, 500), kStepDeviceNotBack);
    EXPECT_EQ(WaitingTexts(), 125u);
    // Here each of the 125 polls is followed by a sleep, so the whole budget is used.
    EXPECT_EQ(Slept(), 2500u);
    EXPECT_EQ(thread.noticeChecks, 125);
    // The end is reported after the start and for the same hub and port.
    EXPECT_EQ(thread.notices, (std::vector<FakeStepThread::Notice>{{2, 3, eDeviceStatus_ISPBoot},
                                                                   {2, 3, eDeviceStatus_Finish}}));
    EXPECT_EQ(progress.statuses.back(),
              (Status{eDeviceStatus_Finish, 2, 3, 7, 4, "Wait Connection Fail...\r\n", 1}));
    EXPECT_EQ(thread.aliveSet, std::vector<int>{0});
    EXPECT_EQ(progress.Texts(kSinkAll).back(), Sorry(4));
    // A time-out that the engine accepts still writes the closing trace, with both counters equal.
    EXPECT_EQ(debug.Texts().back(), EndOfWaiting("125,125"));
}

// With no polls the loop body is not entered, so the thread is not asked for a notice. The
// operator still gets the time-out text and the log its closing trace.
TEST_F(UlmvarTest, ABudgetOfZeroTakesTheTimeOutPathAtOnce) {
    ASSERT_EQ(Run("WaitConnection", 0, 0), kStepDeviceNotBack);
    EXPECT_EQ(WaitingTexts(), 0u);
    EXPECT_EQ(thread.noticeChecks, 0);
    EXPECT_EQ(progress.Texts(kSinkAll), std::vector<std::string>{Sorry(4)});
    EXPECT_EQ(debug.Texts().back(), EndOfWaiting("0,0"));
}

// One early way out of WaitConnection: how the thread is set up, and which text and how many log
// lines must result.
struct RefusalCase {
    const char* name;
    bool withThread;
    std::uint32_t threadId;  // 0: the calling thread's
    int acceptWaiting, acceptEnd;
    int sorry;  // the numbered text shown; 0: none
    std::size_t traces;
};

// Lets the test library print a case by its name in failure messages.
void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class UlmvarRefusalTest : public UlmvarTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(UlmvarRefusalTest, EndsTheWaitWithItsTextAndAPowerCycle) {
    const RefusalCase& c = GetParam();
    // Set before the run, so the step meets a thread id that is not the caller's. Stamp picks up
    // the same id below.
    if (c.threadId != 0) thread.id = c.threadId;
    thread.acceptWaiting = c.acceptWaiting;
    thread.acceptEnd = c.acceptEnd;
    // The budget is zero, so the case with a refused end reaches the time-out path without a poll.
    EXPECT_EQ(Run("WaitConnection", 0, 0, c.withThread), kStepDeviceNotBack);
    std::vector<std::string> shown;
    if (c.sorry == 1) {
        C_CLString text;
        text.FormatText(
            "1(0x%x):We are sorry to force quitting the download job!\nPlease power on/off device and "
            "restart "
            "download code again!",
            os::CurrentThreadId());
        shown.push_back(text);
    } else if (c.sorry != 0) {
        shown.push_back(Sorry(c.sorry));
    }
    EXPECT_EQ(progress.Texts(kSinkAll), shown);
    EXPECT_EQ(progress.Texts(kSinkLog).size(), c.traces);
    // Holds for all four cases: even the refused end returns before the thread's alive flag is
    // set.
    EXPECT_TRUE(thread.aliveSet.empty());
    if (c.threadId != 0) {
        EXPECT_EQ(debug.Texts(),
                  std::vector<std::string>{Stamp("[WaitConnection]: Thread ID error Start Time")});
    }
}

// The last number counts log lines. No thread gives 0 and a foreign thread its one error line. A
// refused wait has the start and device lines, 2; a refused end adds the line that opens the
// polling, 3, and has no closing line.
INSTANTIATE_TEST_SUITE_P(Cases, UlmvarRefusalTest,
                         ::testing::Values(RefusalCase{"NoThread", false, 0, 1, 1, 1, 0},
                                           RefusalCase{"OtherThread", true, 0x4242, 1, 1, 0, 1},
                                           RefusalCase{"WaitRefused", true, 0, 0, 1, 2, 2},
                                           RefusalCase{"EndRefused", true, 0, 1, 0, 3, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UlmvarTest, SetDevicePlugLockOnlyTracesToTheDebuggerOutput) {
    const std::vector<std::string> expected = {Stamp("Begin SetDevicePlugLock"),
                                               Stamp("End SetDevicePlugLock")};
    // The 5 s and 5 ms are there to show that this step ignores them: nothing is slept below.
    EXPECT_EQ(Run("SetDevicePlugLock", 5, 5), kStepSuccess);
    EXPECT_EQ(debug.Texts(), expected);
    EXPECT_TRUE(progress.shown.empty());
    EXPECT_TRUE(slept.empty());

    // Without a step thread the calling thread stands in for it in both places.
    debug.Clear();
    // A new object is needed, because the fixture's step already got its thread in the run above.
    // The expected lines stay the same, since the fake thread's id is the calling thread's.
    std::unique_ptr<C_Ulmvar, ReleaseStep> fresh{new C_Ulmvar};
    std::memset(&record, 0, sizeof record);
    std::strcpy(record.ActionName, "SetDevicePlugLock");
    EXPECT_EQ(fresh->ExecuteStep(&record, nullptr, &progress), kStepSuccess);
    EXPECT_EQ(debug.Texts(), expected);
}

// The names come out in table order.
TEST_F(UlmvarTest, ListsItsThreeRows) {
    C_CLStringArray names;
    EXPECT_EQ(step->GetActionNames(&names), 1);
    ASSERT_EQ(names.GetCount(), 3);
    EXPECT_STREQ(names.GetAt(0), "DelayStep");
    EXPECT_STREQ(names.GetAt(1), "WaitConnection");
    EXPECT_STREQ(names.GetAt(2), "SetDevicePlugLock");
    // The added space makes the name unknown: the lookup returns 0, and no handler runs or shows a
    // text.
    EXPECT_EQ(Run("Wait Connection", 1, 0), 0);
    EXPECT_TRUE(progress.shown.empty());
}

}  // namespace
