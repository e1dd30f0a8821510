#include "os/debug_output.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"EXE C_ZVCriSection(1a) lock at t\r\n ",
                                                          "GetExitCodeThread code: 4098\r\n", "100% literal"}));
    {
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
  os::DebugPrintf("[%s]", long_text.c_str());
  ASSERT_EQ(capture.Texts().size(), 1u);
  EXPECT_EQ(capture.Texts()[0], "[" + long_text + "]");
}

}  // namespace
