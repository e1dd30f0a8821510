/*
 * Checks the scoped locks and the lock object through the debug text they write, which
 * DebugCapture collects. FixedLocalTime pins the clock where whole lines are compared, so the
 * expected text can be spelled out. Three tests run on one thread and cover nesting, wording and
 * silence. The last runs two threads, then replays their trace as a small state machine to show
 * that ownership never overlapped.
 */
#include "cl/cri_section.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "os/debug_output.h"
#include "os/local_time.h"
#include "os/thread.h"

namespace {

// Hour 13 is traced as "PM 01" and the milliseconds as 123; the third field, 0, does not appear in
// the text.
constexpr os::SystemTime kOnePm{2012, 3, 0, 4, 13, 0, 0, 123};

std::string Hex(uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", id);
    return text;
}

TEST(ThreadLock, TracesEachTakeAndRelease) {
    const os::FixedLocalTime fixed(kOnePm);
    const os::DebugCapture capture;
    const std::string id = Hex(os::CurrentThreadId());
    { C_FabDeviceMapperThreadLock lock; }
    const std::string at = ") lock at 2012/03/04 PM 01:00:00:123\r\n ";
    const std::string un = ") Unlock at 2012/03/04 PM 01:00:00:123\r\n ";
    // The order matters: the release pair follows the take pair because the lock's scope closes
    // before the texts are read.
    EXPECT_EQ(capture.Texts(), std::vector<std::string>({
                                   "Try C_FabDeviceMapperThreadLock(" + id + at,
                                   "C_FabDeviceMapperThreadLock(" + id + at,
                                   "Try C_FabDeviceMapperThreadLock(" + id + un,
                                   "C_FabDeviceMapperThreadLock(" + id + un,
                               }));
}

TEST(CriSection, NestsAndTracesWithItsOwnWords) {
    const os::FixedLocalTime fixed(kOnePm);
    const os::DebugCapture capture;
    const std::string id = Hex(os::CurrentThreadId());
    C_ZVCriSection section;
    EXPECT_EQ(section.Lock(), 1);
    EXPECT_EQ(section.Lock(), 1);  // the owner enters again without blocking
    EXPECT_EQ(section.Unlock(), 1);
    EXPECT_EQ(section.Unlock(), 1);
    const std::string tail = " at 2012/03/04 PM 01:00:00:123\r\n ";
    const std::string lock = "Try EXE C_ZVCriSection(" + id + ") lock" + tail;
    const std::string locked = "EXE C_ZVCriSection(" + id + ") lock" + tail;
    const std::string unlock = "Try EXE C_ZVCriSection(" + id + ") unlock" + tail;
    const std::string unlocked = "EXE C_ZVCriSection(" + id + ") unlock" + tail;
    // A nested take is traced in full although it does not block, so two takes and two releases
    // give eight lines.
    EXPECT_EQ(capture.Texts(),
              std::vector<std::string>({lock, locked, lock, locked, unlock, unlocked, unlock, unlocked}));
}

TEST(DeviceAgentLock, NestsAndWritesNoTrace) {
    const os::DebugCapture capture;
    {
        C_ZVUsbDeviceAgentWrapperThreadLock outer;
        // If a thread could not take this lock twice, the test would hang here.
        C_ZVUsbDeviceAgentWrapperThreadLock inner;
    }
    EXPECT_TRUE(capture.Texts().empty());
}

// Two threads take one lock class in nested scopes. Replaying the trace must
// show one owner at a time: a taken line only while no other thread holds the
// lock, and a thread's "Try ... Unlock" (written inside) only while it does.
TEST(ThreadLock, TwoThreadsNeverHoldTheLockAtOnce) {
    const os::DebugCapture capture;
    constexpr int kRounds = 200;
    int shared = 0;  // guarded by the lock alone
    auto body = [&shared] {
        for (int i = 0; i < kRounds; ++i) {
            C_FabUsbStepContainerThreadLock outer;
            C_FabUsbStepContainerThreadLock inner;
            // Reading and storing are separate steps so that an overlap loses a count: if both
            // threads see 5, both store 6 and the total falls short of 400.
            const int seen = shared;
            shared = seen + 1;
        }
        return 0u;
    };
    std::unique_ptr<os::Thread> threads[] = {os::Thread::Create(body), os::Thread::Create(body)};
    for (auto& thread : threads) ASSERT_NE(thread, nullptr);
    for (auto& thread : threads) thread->Start();
    for (auto& thread : threads) ASSERT_TRUE(thread->Join(os::kInfinite));
    EXPECT_EQ(shared, 2 * kRounds);

    const std::regex line(R"((Try )?C_FabUsbStepContainerThreadLock\(([0-9a-f]+)\) (lock|Unlock) at )"
                          R"(\d{4}/\d{2}/\d{2} [AP]M \d{2}:\d{2}:\d{2}:\d{2,3}\r\n )");
    std::string owner;
    int depth = 0;
    std::map<std::string, int> lines_per_thread;
    for (const std::string& text : capture.Texts()) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(text, parts, line)) << text;
        const bool attempt = parts[1].matched;
        const std::string id = parts[2];
        const bool take = parts[3] == "lock";
        ++lines_per_thread[id];
        // The "Try ... lock" and the final "Unlock" lines are skipped because they are written
        // outside the lock and may mix with the other thread's lines. One round moves depth 1, 2,
        // 1, 0, and the owner is cleared at 0.
        if (take && !attempt) {
            ASSERT_TRUE(owner.empty() || owner == id) << id << " took the lock held by " << owner;
            owner = id;
            ++depth;
        } else if (!take && attempt) {
            ASSERT_EQ(owner, id) << "released by a thread that does not hold it";
            if (--depth == 0) owner.clear();
        }
    }
    EXPECT_EQ(depth, 0);
    ASSERT_EQ(lines_per_thread.size(), 2u);
    // Two nested locks with four lines apiece make 8 lines a round, so 1600 for each thread.
    for (const auto& [id, count] : lines_per_thread) EXPECT_EQ(count, kRounds * 8) << id;
}

}  // namespace
