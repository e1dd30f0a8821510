// The write step's read-back on four simulated devices at once, compared as
// it arrives: a device whose data comes back changed, one that refuses a read
// block and one that goes away mid-read each end with the texts and result
// of the verification, while the fourth finishes.
#include <gtest/gtest.h>
#include <stepcontract/step_codes.h>

#include <string>
#include <vector>

#include "download_harness.h"
#include "rw_test_support.h"

namespace {

using download::kNand;

namespace fs = std::filesystem;

constexpr std::uint32_t kStart = 0x100;

TEST(ReadBackDownloadTest, FailedReadBacksEndWithTheirTextsWhileOthersFinish) {
    download::RunFolder folder(FABRINO_DIST_DIR, download::SimulatedDevices(4, true));
    const std::vector<std::uint8_t> image =
        rwtest::Pattern(300 * 1024 + 123, 4);  // 5 blocks of up to 128 units
    folder.Write("images/plain.bin", image);
    const std::vector<S_USBSTEPCONTAIN> script = {
        download::WriteStep("images\\plain.bin", kNand, kStart, 128, true, false)};
    download::Download run(folder.Root());
    ASSERT_EQ(run.DeviceCount(), 4);
    // Commands 1-5 write, 6-10 read back.
    ASSERT_TRUE(run.Control("fault " + run.DeviceName(0) + " echo 7"));  // byte 6 of the 2nd read block flips
    ASSERT_TRUE(run.Control("fault " + run.DeviceName(1) + " sense 8 0x031100"));
    ASSERT_TRUE(run.Control("fault " + run.DeviceName(2) + " unplug 9"));
    const std::vector<download::DeviceResult> results = run.Run(script);

    for (const download::DeviceResult& result : results) {
        SCOPED_TRACE(result.name);
        const std::string readBack = "log/ReadVerify_Hub1Port" + std::to_string(result.port) + ".bin";
        EXPECT_NE(result.track.find("Read address 0x00000100 size 0x0004b07b memory type 0x40 to file \"" +
                                    readBack + "\""),
                  std::string::npos)
            << result.track;
        if (result.port == 4) {
            EXPECT_EQ(result.exitCode, 0u) << result.track;
            EXPECT_EQ(result.statusText, "Download Completed!");
            EXPECT_FALSE(fs::exists(folder.Root() / readBack));
            continue;
        }
        EXPECT_EQ(result.exitCode, std::uint32_t(kStepFileTransferFailed)) << result.track;
        EXPECT_NE(result.track.find("Source File Path:images\\plain.bin"), std::string::npos) << result.track;
    }

    // The changed block: compared unequal, and the read-back file keeps what came.
    EXPECT_NE(results[0].track.find("The two file is different."), std::string::npos);
    std::vector<std::uint8_t> changed = image;
    changed[64 * 1024 + 6] ^= 0x01;
    EXPECT_EQ(rwtest::ReadFile(folder.Root() / "log/ReadVerify_Hub1Port1.bin"), changed);

    // The refused read block: the read step says which, and the read-back fails.
    EXPECT_NE(results[1].track.find(
                  "An error occurred during write data! Loop: 2 Command: [FF 28 00 00 02 00 40 00 "
                  "80 00 00 00 00 00 5A 56 ] Address: 0x0200, Length: 65536"),
              std::string::npos)
        << results[1].track;
    EXPECT_NE(results[1].track.find("Read back data failed!"), std::string::npos);
    EXPECT_EQ(results[1].track.find("The two file is different."), std::string::npos);

    EXPECT_NE(results[2].track.find("Read back data failed!"), std::string::npos) << results[2].track;
    EXPECT_EQ(results[2].track.find("The two file is different."), std::string::npos);
}

}  // namespace
