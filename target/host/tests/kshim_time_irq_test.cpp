// Virtual time, interrupt delivery and wait queues with time-outs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kshim/session.h"

using simnand::kMs;
using simnand::kUs;
using ::testing::IsEmpty;

namespace {

// The fixture loads the probe, installs its handler and enables one interrupt, then drives
// everything through the simulated clock, which moves on only when a delay or a wait runs.
// complete_in schedules a status bit; when it is due, probe_isr acknowledges it, adds it to seen
// and wakes the queue that probe_wait sleeps on. Each fixture test must end with no interrupt
// pending and no fault listed.
class KshimIrq : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(s.insmod(KSHIM_PROBE_PATH), 0);
        ASSERT_EQ(s.fn<int()>("probe_irq_setup")(), 0);
        // The value 2 is also what complete_in raises and what wait asks for, so the three have to
        // change together.
        s.soc().bus.write32(simnand::Nfc::kBase + simnand::Nfc::INTRMSK, 2);
    }
    void TearDown() override {
        // The interrupt and the window must go before rmmod, or its report would list them.
        s.fn<void()>("probe_irq_teardown")();
        EXPECT_THAT(s.rmmod(), IsEmpty());
        EXPECT_THAT(s.soc().faults.list(), IsEmpty());
    }
    void complete_in(simnand::Ns delay) {
        s.soc().clock.schedule_in(delay, [this] { s.soc().nfc.raise_status(2); });
    }
    long wait(long ticks) { return s.fn<long(u32, long)>("probe_wait")(2, ticks); }

    kshim::Session s;
};

TEST(KshimTime, DelaysAdvanceTheClockAndRunDueEventsInOrder) {
    kshim::Session s;
    std::vector<int> order;
    s.soc().clock.schedule_in(3 * kMs, [&] { order.push_back(3); });
    s.soc().clock.schedule_in(1 * kMs, [&] { order.push_back(1); });
    s.soc().clock.schedule_in(25 * kMs, [&] { order.push_back(25); });
    EXPECT_EQ(jiffies, 0u);
    // Both events are due within 3 ms and run by due time, 1 before 3, although they were
    // scheduled the other way round.
    udelay(3000);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    msleep(20);
    EXPECT_EQ(jiffies, 2u);  // 23 ms at 100 ticks a second
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    // The clock reaches exactly 25 ms, which shows that an event due at the very end of a delay
    // still runs.
    mdelay(2);
    EXPECT_EQ(order, (std::vector<int>{1, 3, 25}));
    EXPECT_EQ(s.now_ns(), 25 * kMs);
}

TEST_F(KshimIrq, WaitReturnsTicksLeftWhenTheInterruptComes) {
    complete_in(35 * kMs);
    EXPECT_EQ(wait(10), 7);  // woken in tick 3 of a 10-tick wait
    EXPECT_EQ(s.fn<int()>("probe_isr_calls")(), 1);
    EXPECT_TRUE(s.fn<int()>("probe_isr_context_ok")());
    EXPECT_EQ(s.soc().nfc.reg(simnand::Nfc::INTR_STS), 0u);  // the handler cleared it
}

// Ten ticks of 10 ms end at 100 ms, before the completion at 150 ms. The second wait starts at
// tick 10 and is woken at tick 15, leaving 5.
TEST_F(KshimIrq, WaitTimesOutAtItsDeadlineWhenNothingComes) {
    complete_in(150 * kMs);
    EXPECT_EQ(wait(10), 0);
    EXPECT_EQ(jiffies, 10u);
    EXPECT_EQ(s.fn<int()>("probe_isr_calls")(), 0);
    EXPECT_EQ(wait(10), 5);  // the late completion still arrives later
}

TEST_F(KshimIrq, HandlerWaitsWhileInterruptsAreOff) {
    complete_in(10 * kUs);
    // The completion falls due inside the 100 us delay, yet the count the probe takes before
    // restoring interrupts is still 0.
    EXPECT_EQ(s.fn<int(unsigned long)>("probe_delay_with_irqs_off")(100), 0);
    EXPECT_EQ(s.fn<int()>("probe_isr_calls")(), 1);  // delivered at the restore
}

TEST_F(KshimIrq, ConditionAlreadyTrueDoesNotWait) {
    complete_in(1 * kMs);
    // The handler runs during this delay and sets seen, so the wait finds its condition true,
    // returns all 10 ticks and leaves the clock alone.
    udelay(2000);
    simnand::Ns before = s.now_ns();
    EXPECT_EQ(wait(10), 10);
    EXPECT_EQ(s.now_ns(), before);
}

TEST_F(KshimIrq, InterruptThatCannotBeClearedIsReportedNotLoopedForever) {
    s.soc().nfc.knobs.ignore_w1c_writes = 100000;
    complete_in(1 * kMs);
    udelay(2000);
    EXPECT_TRUE(s.soc().faults.contains("interrupt 47 stays raised"));
    // TearDown expects an empty fault list, so the expected fault is removed here. The knob has to
    // be reset before the last write, or that write would be ignored as well.
    s.soc().faults.clear();
    s.soc().nfc.knobs.ignore_w1c_writes = 0;
    s.soc().bus.write32(simnand::Nfc::kBase + simnand::Nfc::INTR_STS, 0xFFFF);
}

}  // namespace
