// The Quellan write step through its plug-in, on a simulated device: byte 13
// of the write blocks, the flush block after them, verification, and the
// failures of a block and of the flush.
#include <cl/cl_string_array.h>
#include <gtest/gtest.h>
#include <os/debug_output.h>
#include <os/program_folder.h>
#include <stepbase/command_block.h>
#include <stepcontract/step_codes.h>
#include <stepcontract/step_option.h>

#include "brevant/brevant_step.h"
#include "rw_test_support.h"
#include "sim_device_channel.h"

namespace {

using namespace rwtest;
using simtest::ChannelBlock;
using Block = std::array<std::uint8_t, 16>;

constexpr std::uint8_t Z = 'Z', V = 'V';

// Drives the step through the built plug-in. Step, channel and progress live for one test, so a
// second Run adds to the blocks, device state and messages of the first.
class BrevantTest : public ::testing::Test {
protected:
    int Run(S_USBSTEPCONTAIN* record) { return step->ExecuteStep(record, &channel, &progress); }
    // Keeps the 16 bytes alone, so a whole sequence compares in one expectation; direction, length
    // and timeout need their own checks.
    std::vector<Block> Blocks() const {
        std::vector<Block> blocks;
        for (const ChannelBlock& sent : channel.blocks) blocks.push_back(sent.block);
        return blocks;
    }

    WorkFolder folder;
    LoadedStep step{"Brevant.so"};
    simtest::SimDeviceChannel channel;
    RecordingProgress progress;
};

// 2500 bytes fill four 512-byte units and 452 bytes of a fifth. At two units per block they go out
// as 2, 2 and 1, at 0x10, 0x12 and 0x14, while byte 12 holds the total of 5 in each write block.
TEST_F(BrevantTest, EveryWriteBlockCarriesTheLengthsLowByteAndAFlushEndsTheWrite) {
    const std::vector<std::uint8_t> image = Pattern(2500, 4);
    folder.WriteFile("image.bin", image);
    auto record = StepRecord("QuellanWrite", "image.bin", 0x1234, 2, 0x10, 7);
    ASSERT_EQ(Run(record.get()), kStepSuccess) << ::testing::PrintToString(progress.Texts());

    const std::uint8_t code = CodeOf(7);
    EXPECT_EQ(Blocks(), (std::vector<Block>{
                            {0xFF, 0x2A, 0, 0, 0, 0x10, code, 0, 2, 0, 0, 0, 5, 0x34, Z, V},
                            {0xFF, 0x2A, 0, 0, 0, 0x12, code, 0, 2, 0, 0, 0, 5, 0x34, Z, V},
                            {0xFF, 0x2A, 0, 0, 0, 0x14, code, 0, 1, 0, 0, 0, 5, 0x34, Z, V},
                            {0xFF, 0x29, 0x01, 0x02, 0x03, 0x04, code, 0, 1, 0, 0, 0, 0, 0, Z, V},
                        }));
    // The flush carries no data, hence length 0 although its byte 8 is 1.
    const ChannelBlock& flush = channel.blocks.back();
    EXPECT_EQ(flush.direction, kDirectionOut);
    EXPECT_EQ(flush.length, 0u);
    EXPECT_EQ(flush.timeout, 10);
    EXPECT_EQ(channel.device.FlushCount(), 1u);
    // The last unit goes out whole: 5 * 512 is 2560, so 60 zero bytes must follow the image on the
    // device.
    std::vector<std::uint8_t> padded = image;
    padded.resize(5 * 512, 0);
    EXPECT_EQ(channel.device.ReadArea(code, 0x10 * 512, padded.size()), padded);
    // Progress counts units, not blocks: 5 of 5 after three write blocks.
    EXPECT_EQ(progress.updates.back(), std::make_pair(5u, 5u));
}

// With no data there is no write block, yet the flush still goes out. The lower-case action name
// also shows that the row is found without regard to case.
TEST_F(BrevantTest, AnEmptyImageSendsTheFlushOnly) {
    folder.WriteFile("empty.bin", {});
    auto record = StepRecord("quellanwrite", "empty.bin", 0xFF);
    ASSERT_EQ(Run(record.get()), kStepSuccess);
    ASSERT_EQ(channel.blocks.size(), 1u);
    EXPECT_EQ(channel.blocks[0].block[1], 0x29);
    EXPECT_EQ(channel.blocks[0].block[6], CodeOf(0));
}

TEST_F(BrevantTest, VerifyOnlySendsNeitherWritesNorTheFlush) {
    const std::vector<std::uint8_t> image = SealedImage(3000, 8);
    folder.WriteFile("image.bin", image);
    auto record = StepRecord("QuellanWrite", "image.bin", 0x77, 4);
    // This run puts the image on the device for the second run to verify, and accounts for the one
    // flush counted at the end.
    ASSERT_EQ(Run(record.get()), kStepSuccess);  // written once
    channel.blocks.clear();

    // The value 0x0001 becomes the bytes 01 00 00 00: byte 0 turns on verify-only and the command
    // word stays 0.
    const StepOptionTag verifyOnly = MakeStepOptionTag(0x0001);
    step->SetStepOption(verifyOnly.bytes, kStepOptionSize);
    record->ReadBackVerify = 1;
    record->CheckSumVerify = 1;
    ASSERT_EQ(Run(record.get()), kStepSuccess) << ::testing::PrintToString(progress.Texts());
    // Without this check the loop below would also pass if nothing had been sent.
    ASSERT_FALSE(channel.blocks.empty());
    for (const ChannelBlock& sent : channel.blocks) EXPECT_EQ(sent.block[1], 0x28);  // reads only
    // Clearing the channel's blocks does not reset the device's count, so 1 means the second run
    // added no flush.
    EXPECT_EQ(channel.device.FlushCount(), 1u);
}

TEST_F(BrevantTest, AFailedFlushEndsTheStepWithTheChannelsCodeBeforeAnyVerification) {
    folder.WriteFile("image.bin", SealedImage(1024));
    auto record = StepRecord("QuellanWrite", "image.bin", 1, 1);
    record->ReadBackVerify = 1;
    // 1024 bytes at one unit per block make two writes, so the third block is the flush. Read-back
    // is requested, and a total of exactly three blocks proves that it never began.
    channel.device.ArmFault(usbdev::FaultKind::Sense, 3);  // two write blocks, then the flush
    // A failed flush hands on the channel's own code, whereas a failed write block ends in
    // kStepCommandFailed.
    EXPECT_EQ(Run(record.get()), kZVUsbErrCheckCondition);
    EXPECT_EQ(channel.blocks.size(), 3u);
    ASSERT_FALSE(progress.shown.empty());
    EXPECT_EQ(progress.shown.back().text, "0xFF29: Nand flush command failed!");
    EXPECT_EQ(progress.shown.back().level, kMessageNormal);
    EXPECT_EQ(progress.shown.back().sinks, kSinkAll);
    EXPECT_NE(progress.updates.back(), std::make_pair(2u, 2u));  // the write is not reported done
}

TEST_F(BrevantTest, AFailedBlockIsReportedBrieflyAndNotOnTheDebuggerOutput) {
    // Must exist before the run to catch what the step would print.
    os::DebugCapture debug;
    folder.WriteFile("image.bin", Pattern(2048));
    auto record = StepRecord("QuellanWrite", "image.bin", 0x12, 2, 0x200);
    channel.device.ArmFault(usbdev::FaultKind::Sense, 2);
    EXPECT_EQ(Run(record.get()), kStepCommandFailed);
    // 2048 bytes make four units in two blocks, and the second one fails: address 0x200 + 2, two
    // units of four, byte 13 0x12. The text counts loops from 0, hence "Loop: 1", and gives the
    // length in bytes, 2 * 512.
    const std::string block = BlockBytesText(MakeWriteBlock(0xFF2A, 0x202, CodeOf(0), 2, 4, 0x12));
    EXPECT_EQ(progress.Texts().back(), "An error occurred during write data! Loop: 1 Command: [" + block +
                                           "] Address: 0x0202, Length: 1024");
    EXPECT_EQ(progress.shown.back().level, kMessageError);
    EXPECT_TRUE(debug.Texts().empty());
    // A failed write block ends the step before the flush.
    EXPECT_EQ(channel.device.FlushCount(), 0u);
}

TEST_F(BrevantTest, ListsItsOneRow) {
    C_CLStringArray names;
    EXPECT_EQ(step->GetActionNames(&names), 1);
    ASSERT_EQ(names.GetCount(), 1);
    EXPECT_STREQ(names.GetAt(0), "QuellanWrite");
    // An unlisted name yields 0, the same value as kStepSuccess, so the empty block list is what
    // shows that nothing ran.
    auto record = StepRecord("Write", "image.bin");
    EXPECT_EQ(Run(record.get()), 0);
    EXPECT_TRUE(channel.blocks.empty());
}

// The step's destructor is protected, so unique_ptr's default deleter would not compile; the
// object ends through Release.
struct ReleaseStep {
    void operator()(C_Brevant* step) const { step->Release(); }
};

// Without the step UI provider no block can name its memory type.
TEST(BrevantWithoutProvider, FailsTheStepWithATextBeforeAnyBlock) {
    WorkFolder folder;
    os::SetProgramPathOverride((folder.Root() / "Fabrino").string());  // a program folder without StepDll
    std::unique_ptr<C_Brevant, ReleaseStep> step(new C_Brevant);
    folder.WriteFile("image.bin", Pattern(600));
    simtest::SimDeviceChannel channel;
    RecordingProgress progress;
    auto record = StepRecord("QuellanWrite", "image.bin", 5);
    EXPECT_EQ(step->ExecuteStep(record.get(), &channel, &progress), kStepCommandFailed);
    EXPECT_TRUE(channel.blocks.empty());
    // Comparing the whole list also shows that the failure is reported just once.
    EXPECT_EQ(progress.Texts(),
              std::vector<std::string>{
                  "The step UI provider 'StepDll\\ZADaziRIVuruduru.dll' could not be loaded!"});
    // Starts as null so that the last check can tell that neither window call stored anything.
    QWidget* window = nullptr;
    EXPECT_EQ(step->CreateNewStepUI(kCPUTypeCodeOther, "QuellanWrite", &window), 0);
    EXPECT_EQ(step->CreateStepUI(record.get(), &window), 0);
    EXPECT_EQ(window, nullptr);
    os::SetProgramPathOverride("");
}

}  // namespace
