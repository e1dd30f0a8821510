/*
 * Checks that a thread from os::Thread::Create stays idle until Start, ends with its body's return
 * value as exit code, and is waited for by its destructor once started. Bodies report through
 * atomics, and a Gate holds one at a known point while the test looks at it. The last test uses a
 * second thread to show that the last error is kept per thread.
 */
#include "os/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "os/last_error.h"

namespace {

// A gate the test opens to let a thread body finish.
class Gate {
public:
    void Open() {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so a waiter that has just found it false cannot miss the
        // notification before it sleeps.
        open_ = true;
        changed_.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        // The predicate covers a gate opened before the wait and a wake-up without cause.
        changed_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

TEST(Thread, RunsOnlyAfterStartAndEndsWithTheBodysExitCode) {
    std::atomic<bool> ran{false};
    // Declared before the thread, so it is destroyed after it; the body uses it by reference.
    Gate finish;
    auto thread = os::Thread::Create([&] {
        ran = true;
        finish.Wait();
        return 4098u;
    });
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(thread->Join(0));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(thread->ExitCode().has_value());

    thread->Start();
    EXPECT_FALSE(thread->Join(5)) << "the body waits for the test";
    EXPECT_FALSE(thread->IsFinished());
    finish.Open();
    EXPECT_TRUE(thread->Join(os::kInfinite));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(thread->IsFinished());
    // 4098 needs more than one byte; cut to eight bits it would read 2.
    EXPECT_EQ(thread->ExitCode(), 4098u);
    EXPECT_TRUE(thread->Join(0)) << "an ended thread stays ended";
}

TEST(Thread, HasItsKernelIdentifierBeforeItStarts) {
    // Starts at 0, which the identifier is checked not to be, so a body that never ran cannot
    // pass.
    std::atomic<uint32_t> seen{0};
    auto thread = os::Thread::Create([&] {
        seen = os::CurrentThreadId();
        return 0u;
    });
    ASSERT_NE(thread, nullptr);
    const uint32_t id = thread->Id();
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, os::CurrentThreadId());
    thread->Start();
    ASSERT_TRUE(thread->Join(os::kInfinite));
    EXPECT_EQ(seen, id);
    EXPECT_EQ(thread->ExitCode(), 0u);
}

TEST(Thread, DestroyingAThreadNeverStartedDoesNotRunItsBody) {
    std::atomic<bool> ran{false};
    {
        auto thread = os::Thread::Create([&] {
            ran = true;
            return 1u;
        });
        ASSERT_NE(thread, nullptr);
    }
    EXPECT_FALSE(ran);
}

TEST(Thread, DestroyingAStartedThreadWaitsForItsBody) {
    std::atomic<bool> done{false};
    {
        auto thread = os::Thread::Create([&] {
            done = true;
            return 2u;
        });
        thread->Start();
        thread->Start();  // a second start changes nothing
    }
    // No Join was called, so only the destructor's wait can make this certain.
    EXPECT_TRUE(done);
}

TEST(Thread, RefusesAnEmptyBody) {
    EXPECT_EQ(os::Thread::Create({}), nullptr);
    EXPECT_EQ(os::GetLastError(), os::kErrorInvalidParameter);
}

TEST(LastError, BelongsToTheCallingThread) {
    os::SetLastError(os::kErrorFileNotFound);
    std::atomic<uint32_t> seen{1};
    auto thread = os::Thread::Create([&] {
        seen = os::GetLastError();
        os::SetLastError(os::kErrorModNotFound);
        return os::GetLastError();
    });
    thread->Start();
    ASSERT_TRUE(thread->Join(os::kInfinite));
    // The new thread starts with success, not with its creator's error, and what it sets stays its
    // own.
    EXPECT_EQ(seen, os::kErrorSuccess);
    EXPECT_EQ(thread->ExitCode(), os::kErrorModNotFound);
    EXPECT_EQ(os::GetLastError(), os::kErrorFileNotFound);
}

}  // namespace
