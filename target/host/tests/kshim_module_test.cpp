// Loading module images: parameters, exports, entry points, fresh state per
// load and the leak report at unload.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kshim/session.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace {

// The tests judge the loader by insmod's result, the collected log, functions fetched by name with
// fn, and the list rmmod returns, which is empty once the probe has released what it took. insmod
// has to succeed before fn is used, hence the ASSERTs ahead of those calls. One test loads no
// image and calls kmalloc directly.
TEST(KshimModule, ParametersReachTheImageBeforeItsInit) {
    kshim::Session s;
    ASSERT_EQ(s.insmod(KSHIM_PROBE_PATH, "probe_value=-12"), 0);
    EXPECT_EQ(s.fn<int()>("probe_param")(), -12);
    EXPECT_THAT(s.log(), HasSubstr("<6>probe in value[-12]\n"));
    EXPECT_THAT(s.rmmod(), IsEmpty());
    EXPECT_THAT(s.log(), HasSubstr("<6>probe out\n"));
}

// An unknown name gives -ENOENT; a known one gives -EINVAL when its value is no number, empty,
// absent or, like 99999999999, beyond an int's 2147483647.
TEST(KshimModule, BadParametersAreRefusedAndNothingIsLoaded) {
    struct Case {
        const char* params;
        int result;
    };
    for (const Case& c :
         {Case{"no_such=1", -ENOENT}, Case{"probe_value=abc", -EINVAL}, Case{"probe_value=", -EINVAL},
          Case{"probe_value", -EINVAL}, Case{"probe_value=99999999999", -EINVAL}}) {
        // A new session per case keeps one case's log and load state out of the next.
        kshim::Session s;
        EXPECT_EQ(s.insmod(KSHIM_PROBE_PATH, c.params), c.result) << c.params;
        EXPECT_FALSE(s.loaded()) << c.params;
        EXPECT_THAT(s.log(), ::testing::Not(HasSubstr("probe in"))) << c.params;
    }
}

// Here probe_init does run, and its own return value comes back as insmod's result.
TEST(KshimModule, FailingInitUnloadsTheImage) {
    kshim::Session s;
    EXPECT_EQ(s.insmod(KSHIM_PROBE_PATH, "probe_init_result=-12"), -12);
    EXPECT_FALSE(s.loaded());
}

// The first load leaves counter at 2 and probe_value at 3; the second must see 0 and 7 again, so
// its first bump gives 1.
TEST(KshimModule, EveryLoadStartsFromTheInitialisers) {
    kshim::Session s;
    ASSERT_EQ(s.insmod(KSHIM_PROBE_PATH, "probe_value=3"), 0);
    EXPECT_EQ(s.fn<int()>("probe_bump")(), 1);
    EXPECT_EQ(s.fn<int()>("probe_bump")(), 2);
    s.rmmod();
    ASSERT_EQ(s.insmod(KSHIM_PROBE_PATH), 0);
    EXPECT_EQ(s.fn<int()>("probe_bump")(), 1);
    EXPECT_EQ(s.fn<int()>("probe_param")(), 7);
}

TEST(KshimModule, ExportTableListsExportedSymbols) {
    kshim::Session s;
    ASSERT_EQ(s.insmod(KSHIM_PROBE_PATH), 0);
    // In the order the compiler placed them, which optimisation may change.
    EXPECT_THAT(s.exports(), UnorderedElementsAre("probe_bump", "probe_param"));
}

TEST(KshimModule, UnloadReportsWhatTheModuleLeft) {
    kshim::Session s;
    ASSERT_EQ(s.insmod(KSHIM_PROBE_PATH), 0);
    // The probe never frees this block, and probe_irq_teardown is deliberately not called, so the
    // window and the interrupt stay held too.
    s.fn<void(size_t)>("probe_keep_memory")(100);
    ASSERT_EQ(s.fn<int()>("probe_irq_setup")(), 0);
    EXPECT_THAT(s.rmmod(), ElementsAre("1 memory block(s) not freed", "1 ioremap window(s) not unmapped",
                                       "interrupt 47 still requested"));
}

TEST(KshimModule, MemoryFailureInjection) {
    kshim::Session s;
    // One allocation passes, the next one fails, and the third works again.
    s.fail_kmalloc_after(1, 1);
    void* first = kmalloc(16, GFP_KERNEL);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(kmalloc(16, GFP_KERNEL), nullptr);
    void* third = kmalloc(16, GFP_KERNEL);
    EXPECT_NE(third, nullptr);
    kfree(first);
    kfree(third);
    EXPECT_THAT(s.soc().faults.list(), IsEmpty());
}

TEST(KshimModuleDeathTest, SleepingWithInterruptsOffAborts) {
    // The threadsafe style runs the test afresh in a child process, where the session is built and
    // dies.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            kshim::Session s;
            if (s.insmod(KSHIM_PROBE_PATH) == 0) s.fn<void()>("probe_sleep_in_atomic")();
        },
        "msleep would sleep in atomic context");
}

}  // namespace
