/*
 * Checks that debug texts reach the installed sink whole, and that output is off without one.
 * DebugCapture is the sink here: it collects texts while it lives and puts the earlier sink back
 * when it ends. The first test expects no sink at its start, so it needs a run whose environment
 * has not turned the output on.
 */
#include "os/debug_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "os/thread.h"

namespace {

TEST(DebugOutput, IsOffUntilASinkIsInstalled) {
    EXPECT_FALSE(os::DebugOutputOn());
    os::DebugOutput("dropped");  // nowhere to go: must be harmless
    os::DebugPrintf("dropped %d", 1);
}

TEST(DebugOutput, CaptureCollectsEachTextWholeAndRestoresOnEnd) {
    {
        os::DebugCapture capture;
        EXPECT_TRUE(os::DebugOutputOn());
        os::DebugOutput("EXE C_ZVCriSection(1a) lock at t\r\n ");
        os::DebugPrintf("GetExitCodeThread code: %d\r\n", 4098);
        os::DebugPrintf("%s", "100% literal");
        EXPECT_EQ(capture.Texts(),
                  (std::vector<std::string>{"EXE C_ZVCriSection(1a) lock at t\r\n ",
                                            "GetExitCodeThread code: 4098\r\n", "100% literal"}));
        {
            // Replaces the outer capture as the sink, so "inner" never reaches it. The outer one
            // therefore holds four texts below, three from before and one from after.
            os::DebugCapture inner;
            os::DebugOutput("inner");
            EXPECT_EQ(inner.Texts().size(), 1u);
        }
        os::DebugOutput("outer again");
        EXPECT_EQ(capture.Texts().back(), "outer again");
        EXPECT_EQ(capture.Texts().size(), 4u);
        capture.Clear();
        EXPECT_TRUE(capture.Texts().empty());
    }
    EXPECT_FALSE(os::DebugOutputOn());
}

TEST(DebugOutput, LongFormattedTextsArriveWhole) {
    os::DebugCapture capture;
    const std::string long_text(50000, 'x');
    // The two brackets make 50002 characters, which must arrive as one text and not in pieces.
    os::DebugPrintf("[%s]", long_text.c_str());
    ASSERT_EQ(capture.Texts().size(), 1u);
    EXPECT_EQ(capture.Texts()[0], "[" + long_text + "]");
}

TEST(DebugOutput, TextsFromManyThreadsArriveWholeAndNoneIsLost) {
    os::DebugCapture capture;
    std::vector<std::unique_ptr<os::Thread>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.push_back(os::Thread::Create([t] {
            for (int i = 0; i < 500; ++i) os::DebugPrintf("thread %d line %d\r\n ", t, i);
            return 0u;
        }));
    }
    for (auto& thread : threads) thread->Start();
    for (auto& thread : threads) ASSERT_TRUE(thread->Join(os::kInfinite));
    const std::vector<std::string> texts = capture.Texts();
    ASSERT_EQ(texts.size(), 2000u);
    // Holds the next line number expected from each thread. Threads may mix freely, but each one's
    // own numbers must run from 0 to 499.
    std::vector<int> next(4, 0);
    for (const std::string& text : texts) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(text.c_str(), "thread %d line %d", &t, &i), 2) << text;
        EXPECT_EQ(i, next[t]++) << "each thread's texts keep their order";
        EXPECT_EQ(text.substr(text.size() - 3), "\r\n ");
    }
}

}  // namespace
