// The module's worker: one start, jobs taken from its queue one at a time and
// reported through the semaphore, erase-all while the script polls, driver
// modules loaded once and removed only when loaded here, and a queue left by
// an earlier process never running its message.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <unistd.h>

#include <regex>

#include "lua_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tools_test::LuaNand;
using Results = std::vector<std::string>;

// The process id makes the name differ per process. The stale-queue test relies on the module
// opening exactly this name.
std::string queue_name() {
    return "/nand_thread_msgQ." + std::to_string(getpid());
}

TEST_F(LuaNand, WorkerStartsOnceAndReportsOnlyFinishedJobs) {
    EXPECT_EQ(run("return nand.ispSendMsg(3)"), Results{"-1"});  // no queue yet
    EXPECT_EQ(run("return nand.ispThreadInit()"), Results{"0"});
    EXPECT_EQ(run("return nand.ispThreadInit()"), Results{"nil"});
    // The whole output must match, so the order counts: the task prints that it has entered before
    // the init call prints success, and the second init adds only its refusal.
    EXPECT_TRUE(std::regex_match(
        output(), std::regex(R"(\[nandOperationTask:\d+\], enter\n)"
                             R"(\[luaNAND_ispThreadInit:\d+\], success\.\n)"
                             R"(\[luaNAND_ispThreadInit:\d+\], Oops!!! Nand thread had been created\.\n)")));
    EXPECT_EQ(run("return nand.ispTryWait()"), Results{"-1"});
    // An unknown type reports nothing; the job after it does, once.
    EXPECT_EQ(run("return nand.ispSendMsg(7)"), Results{"0"});
    EXPECT_EQ(run("return nand.ispSendMsg(nand.NAND_MSG_LOAD_MODULE)"), Results{"0"});
    wait_for_job();
    // wait_for_job has used up the load job's report, so one given for type 7 would show here.
    EXPECT_EQ(run("return nand.ispTryWait()"), Results{"-1"});
    EXPECT_TRUE(std::regex_search(
        output(), std::regex(R"(\[nandOperationTask:\d+\], Check\. Unknown msg type \(7\)\n)")));
}

TEST_F(LuaNand, EraseRunsInTheWorkerWhileTheScriptPolls) {
    connect();
    int continues = 0;
    // Runs in the worker under the node's lock, which also guards continues. It must not call the
    // node's own methods: they take the same lock, and one thread cannot take a std::mutex twice.
    node->answer([&continues](unsigned long code, std::uint8_t* record) {
        if (code != NAND_IOCTL_ISP_ERASE_ALL) return 0;
        auto& r = *reinterpret_cast<hal_nand_isp_erase_all_t*>(record);
        if (r.action == 1) r.total_blk = 100;
        if (r.action == 2) {
            // The counter is read here before it goes up, so the second continue reports the bad
            // block. The fourth raises it to 4 and gets ret -75. The ioctl still returns 0, so the
            // failure travels only in the record.
            r.acc_bad_blk = continues == 1 ? 1 : 0;
            r.ret = ++continues <= 3 ? 0 : -75;
        }
        if (r.action == 3) r.total_bad_blk = 1;
        return 0;
    });
    EXPECT_EQ(run("return nand.ispThreadInit()"), Results{"0"});
    // Drops the start-up lines, because the match below has to cover everything printed from here
    // on.
    output();
    EXPECT_EQ(run("return nand.ispSendMsg(nand.NAND_MSG_ERASE_SMART)"), Results{"0"});
    wait_for_job();
    std::string printed = output();
    EXPECT_TRUE(std::regex_match(
        printed,
        std::regex(R"(-------------------\[nandOperationTask:\d+\], Erase Option------------------- \(1\)\n)"
                   "now\\[32\\], total\\[100\\], bad\\[0\\], later_bad\\[0\\], ret\\[0\\]\n"
                   "now\\[64\\], total\\[100\\], bad\\[1\\], later_bad\\[0\\], ret\\[0\\]\n"
                   "now\\[96\\], total\\[100\\], bad\\[0\\], later_bad\\[0\\], ret\\[0\\]\n"
                   "now\\[96\\], total\\[100\\], bad\\[0\\], later_bad\\[0\\], ret\\[-75\\]\n"
                   "summary:erased\\[96\\], total\\[100\\], bad\\[1\\], later_bad\\[0\\], ret\\[0\\]\n")))
        << printed;
    std::vector<tools_test::RecordingNode::Call> calls = node->calls();
    // One call with action 1, four with action 2 and one with action 3: the failing continue ends
    // the loop but not the closing summary.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].as<hal_nand_isp_erase_all_t>().erase_option, 1u);
    EXPECT_EQ(calls[0].fd, node->opens().at(0));  // on the script's connection
}

TEST_F(LuaNand, ModulesLoadOncePerProcessAndOnlyThoseLoadedHereAreRemoved) {
    const std::string dir = "/lib/modules/6.1.0-fabrino/kernel/arch/arm/mach-torvik/zv_nand/";
    const std::vector<std::string> insmod_core{"/sbin/insmod", dir + "zv_nand_module_core.ko"},
        insmod{"/sbin/insmod", dir + "zv_nand_module.ko"}, rmmod_core{"/sbin/rmmod", "zv_nand_module_core"},
        rmmod{"/sbin/rmmod", "zv_nand_module"};
    struct Case {
        int core_status, module_status;
        std::vector<std::vector<std::string>> runs;
    };
    // A nonzero status makes that insmod fail. A failed core module does not stop the second
    // insmod, and only modules whose insmod gave 0 are removed, in reverse order of loading.
    const Case cases[] = {
        {0, 0, {insmod_core, insmod, rmmod, rmmod_core}},
        {1, 0, {insmod_core, insmod, rmmod}},
        {0, 3, {insmod_core, insmod, rmmod_core}},
    };
    EXPECT_EQ(run("return nand.ispThreadInit()"), Results{"0"});
    EXPECT_EQ(run("nand.ispUnloadZvNandModule()"), Results{});  // nothing loaded: no command
    EXPECT_TRUE(board_io::command_runs().empty());
    for (const Case& c : cases) {
        board_io::reset_commands();
        // Only the core module's file and name contain the word core, so argv[1] tells the two
        // apart for insmod and rmmod alike.
        board_io::set_command_status([&c](const std::vector<std::string>& argv) {
            return argv[1].find("core") != std::string::npos ? c.core_status : c.module_status;
        });
        // The second message must run no command, even when an insmod failed the first time.
        // Unloading twice likewise removes once, and after it the next case can load again.
        for (int twice = 0; twice < 2; ++twice) {
            EXPECT_EQ(run("return nand.ispSendMsg(nand.NAND_MSG_LOAD_MODULE)"), Results{"0"});
            wait_for_job();
        }
        EXPECT_EQ(run("nand.ispUnloadZvNandModule() nand.ispUnloadZvNandModule()"), Results{});
        EXPECT_EQ(board_io::command_runs(), c.runs);
    }

    // A release text that would cut the module path short loads nothing.
    board_io::reset_commands();
    board_io::set_kernel_release(std::string(200, 'r'));
    EXPECT_EQ(run("return nand.ispSendMsg(nand.NAND_MSG_LOAD_MODULE)"), Results{"0"});
    wait_for_job();
    EXPECT_EQ(run("nand.ispUnloadZvNandModule()"), Results{});
    EXPECT_TRUE(board_io::command_runs().empty());
}

TEST_F(LuaNand, AMessageLeftInAStaleQueueIsNeverRun) {
    connect();
    // An earlier process's queue of the same name, holding an erase.
    mq_attr attr{};
    attr.mq_maxmsg = 1;
    attr.mq_msgsize = 4;
    mqd_t stale = mq_open(queue_name().c_str(), O_RDWR | O_CREAT, 0600, &attr);
    ASSERT_NE(stale, static_cast<mqd_t>(-1));
    std::int32_t erase = 0;
    ASSERT_EQ(mq_send(stale, reinterpret_cast<const char*>(&erase), sizeof erase, 0), 0);
    // Closing a POSIX queue leaves it and its messages in place until it is unlinked, so the erase
    // is still there when the module starts.
    mq_close(stale);

    EXPECT_EQ(run("return nand.ispThreadInit()"), Results{"0"});
    EXPECT_EQ(run("return nand.ispSendMsg(nand.NAND_MSG_LOAD_MODULE)"), Results{"0"});
    wait_for_job();
    // The script is connected, so a stale erase that ran would have been recorded by the node.
    EXPECT_TRUE(node->calls().empty());
    EXPECT_THAT(output(), Not(HasSubstr("Erase Option")));
    EXPECT_EQ(run("return nand.ispTryWait()"), Results{"-1"});
}

}  // namespace
