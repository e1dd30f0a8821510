/*
 * Checks that the owner of a critical section can enter it again, and that other threads stay out
 * until each enter has had its leave. The first test moves an owner thread and the test thread in
 * turn through two Steppers, one for each direction; the second lets two threads compete for a
 * plain counter.
 */
#include "os/critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "os/thread.h"

namespace {

// Steps the owner thread through its enters and leaves under the test's
// control, so every check sees a known state.
class Stepper {
public:
    void Go(int step) {
        std::lock_guard lock(mutex_);
        step_ = step;
        changed_.notify_all();
    }
    void Await(int step) {
        std::unique_lock lock(mutex_);
        // Compares with >=, so a step announced before the wait begins is not missed. Steps must
        // therefore only rise.
        changed_.wait(lock, [&] { return step_ >= step; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int step_ = 0;
};

TEST(CriticalSection, IsRecursiveForItsOwnerAndClosedToOthersUntilFullyLeft) {
    os::CriticalSection section;
    Stepper to_owner, to_test;
    auto owner = os::Thread::Create([&] {
        section.Enter();
        section.Enter();  // nested: must not block
        // A successful try counts as a third hold, so three leaves are needed: two before step 2
        // and one before step 3.
        EXPECT_TRUE(section.TryEnter());
        to_test.Go(1);
        to_owner.Await(1);
        section.Leave();
        section.Leave();
        to_test.Go(2);
        to_owner.Await(2);
        section.Leave();
        to_test.Go(3);
        return 0u;
    });
    ASSERT_NE(owner, nullptr);
    owner->Start();

    to_test.Await(1);
    EXPECT_FALSE(section.TryEnter()) << "held three times by the owner";
    to_owner.Go(1);
    to_test.Await(2);
    EXPECT_FALSE(section.TryEnter()) << "still held once";
    to_owner.Go(2);
    to_test.Await(3);
    EXPECT_TRUE(section.TryEnter());
    section.Leave();
    ASSERT_TRUE(owner->Join(os::kInfinite));
}

TEST(CriticalSection, KeepsTwoThreadsOutOfEachOther) {
    os::CriticalSection section;
    long counter = 0;  // guarded by the section only
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            section.Enter();
            section.Enter();
            ++counter;
            section.Leave();
            section.Leave();
        }
        return 0u;
    };
    auto a = os::Thread::Create(work);
    auto b = os::Thread::Create(work);
    a->Start();
    b->Start();
    ASSERT_TRUE(a->Join(os::kInfinite));
    ASSERT_TRUE(b->Join(os::kInfinite));
    // Two threads add 20000 each; an increment lost between them would make the sum smaller.
    EXPECT_EQ(counter, 40000);
}

}  // namespace
