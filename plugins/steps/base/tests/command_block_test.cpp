/*
 * Pins down the bytes of the command blocks, the decoding of phase answers, the failure texts and
 * what the command builders send. Blocks are compared with expected values written out by hand, or
 * with blocks from the Make functions whose layout the first test checks. Sends go to a channel
 * that only records them, so the tests need no device.
 */
#include <gtest/gtest.h>
#include <stepbase/command_block.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// As vectors, two blocks are compared by content and a mismatch prints their bytes.
Bytes Of(const S_ZVCOMMANDBLOCK& block) {
    return Bytes(block.bytes, block.bytes + kCommandBlockSize);
}

// Records every send and answers with a preset code.
class RecordingChannel final : public I_ZVUSBCommandInterface {
public:
    // The block is copied because its pointer need not outlive the call. For the data buffer only
    // the address is kept, and its content is never read.
    struct Sent {
        Bytes block;
        int direction;
        void* buffer;
        std::uint32_t length;
        int timeout;
        int flag;
    };
    int Release() override { return 0; }
    int SendCommand(const std::uint8_t block[kCommandBlockSize], int direction, void* buffer,
                    std::uint32_t length, int timeout, int flag) override {
        sent.push_back({Bytes(block, block + kCommandBlockSize), direction, buffer, length, timeout, flag});
        return result;
    }
    int GetLastCommand(std::uint16_t*) override { return 0; }
    int GetLastErrorCode(std::uint32_t*) override { return 0; }
    int GetSenseCode(std::uint32_t*) override { return 0; }
    int GetDeviceName(I_CLString*) override { return 0; }
    int GetHubPort(std::uint16_t*, std::uint16_t*) override { return 0; }
    int LockDevice() override { return 0; }
    int UnlockDevice() override { return 0; }

    std::vector<Sent> sent;
    // Set before a send to choose the answer it gets; it stays in force until changed.
    int result = 0;
};

// Multi-byte fields go high byte first. In a write block the command word is in bytes 0-1, the
// address in 2-5, the memory code in 6, the sector count in 7-8 and a 32-bit value in 9-12, and
// the block ends in 'Z', 'V'. The wide fields case uses different bytes throughout, so a swapped
// or cut field shows. A phase block carries its last argument twice, in bytes 7-8 and 11-12.
TEST(CommandBlocks, LayoutsByteByByte) {
    const struct {
        const char* name;
        S_ZVCOMMANDBLOCK block;
        Bytes expected;
    } cases[] = {
        {"phase",
         MakePhaseBlock(0xF811, 1, 0x0123),
         {0xF8, 0x11, 0, 0, 0, 0, 0x01, 0x01, 0x23, 0, 0, 0x01, 0x23, 0, 'Z', 'V'}},
        {"write",
         MakeWriteBlock(0xFF2A, 0x00012345, 0x05, 3, 10),
         {0xFF, 0x2A, 0x00, 0x01, 0x23, 0x45, 0x05, 0x00, 0x03, 0, 0, 0, 0x0A, 0, 'Z', 'V'}},
        {"write, Quellan byte 13, wide fields",
         MakeWriteBlock(0xF812, 0xA1B2C3D4, 0x0E, 0x1234, 0x89ABCDEF, 0x7F),
         {0xF8, 0x12, 0xA1, 0xB2, 0xC3, 0xD4, 0x0E, 0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF, 0x7F, 'Z', 'V'}},
        {"read",
         MakeReadBlock(0xFF28, 0x01020304, 0x03, 0x0100),
         {0xFF, 0x28, 0x01, 0x02, 0x03, 0x04, 0x03, 0x01, 0x00, 0, 0, 0, 0, 0, 'Z', 'V'}},
        {"flush", MakeFlushBlock(0x0E), {0xFF, 0x29, 1, 2, 3, 4, 0x0E, 0x00, 0x01, 0, 0, 0, 0, 0, 'Z', 'V'}},
        {"DRAM parameters",
         MakeDramParameterBlock(),
         {0xF8, 0x20, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 0, 'Z', 'V'}},
    };
    // The case name is added to the message, since the loop reports the same source line for each
    // case.
    for (const auto& c : cases) EXPECT_EQ(Of(c.block), c.expected) << c.name;
}

// Answers are low byte first, unlike the command blocks: 05 00 is a poll count of 5, and E8 03 is
// 0x03E8, or 1000 ms per poll. Byte 6 echoes the index; an empty text means that it matches.
TEST(CommandBlocks, PhaseAnswersAndTheirEcho) {
    const std::uint8_t wrongEcho[] = {0x05, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x02, 0x00};
    S_ZVPhaseAnswer answer = ParsePhaseAnswer(wrongEcho);
    EXPECT_EQ(CheckPhaseEcho(answer, 0xF811, 1),
              "Command 0xf811 Failed!! Unexpected response index 0x2 (should be 0x1)");
    // Each byte of the code in hexadecimal without leading zeros.
    EXPECT_EQ(CheckPhaseEcho(answer, 0xF805, 3),
              "Command 0xf85 Failed!! Unexpected response index 0x2 (should be 0x3)");

    const std::uint8_t good[] = {0x05, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x01, 0x00};
    answer = ParsePhaseAnswer(good);
    EXPECT_EQ(CheckPhaseEcho(answer, 0xF811, 1), "");
    EXPECT_EQ(answer.pollCount, 5);
    EXPECT_EQ(answer.msPerPoll, 1000);
    EXPECT_EQ(PollTimeoutSeconds(answer.msPerPoll), 1);
    EXPECT_FALSE(answer.finished);

    // E9 03 is 1001 ms, which must round up to 2 seconds, while exactly 1000 ms gives 1. The count
    // 00 01 reads as 0x100, which would be 1 with the bytes swapped.
    const std::uint8_t done[] = {0x00, 0x01, 0xE9, 0x03, 0xE0, 0xE0, 0x02, 0x00};
    answer = ParsePhaseAnswer(done);
    EXPECT_TRUE(answer.finished);
    EXPECT_EQ(answer.pollCount, 0x100);
    EXPECT_EQ(PollTimeoutSeconds(answer.msPerPoll), 2);
    // Both bytes 4 and 5 must be 0xE0 for a finished phase; one is not enough.
    const std::uint8_t halfDone[] = {0, 0, 0, 0, 0xE0, 0x00, 0x02, 0x00};
    EXPECT_FALSE(ParsePhaseAnswer(halfDone).finished);
}

// The number after the dash is byte 6 of the block: 2 for this phase block, 0 for the DRAM
// parameters. The byte dump ends with a space, and its 5A 56 is the 'Z', 'V' ending.
TEST(CommandBlocks, TextsOfAFailedSend) {
    EXPECT_EQ(PhaseSendFailedText(MakePhaseBlock(0xF813, 2, 7)), "0xF813 - 0x02 : Command failed!");
    EXPECT_EQ(PhaseSendFailedText(MakeDramParameterBlock()), "0xF820 - 0x00 : Command failed!");
    EXPECT_EQ(BlockBytesText(MakeReadBlock(0xFF28, 0x0A, 0x03, 1)),
              "FF 28 00 00 00 0A 03 00 01 00 00 00 00 00 5A 56 ");
    EXPECT_STREQ(kFlushFailedText, "0xFF29: Nand flush command failed!");
}

// Checks three builder classes and the plain send function against one channel, whose sent list
// keeps the order of the calls. The sector count sets both the block field and the buffer length:
// 3 sectors give 3 * 512 bytes.
TEST(CommandBlocks, BuildersSendAndKeepTheirLastBlock) {
    RecordingChannel channel;
    std::vector<std::uint8_t> data(3 * 512);

    C_ZVUSBWriteCommand write;
    write.m_memoryCode = 0x05;
    EXPECT_EQ(write.Send(&channel, 0x00012345, 10, 3, data.data()), 0);
    C_ZVUSBQuellanWriteCommand quellan;
    quellan.m_commandWord = 0xF812;
    quellan.m_byte13 = 0x40;
    // A nonzero answer has to come back from Send unchanged; it is reset to 0 before the read.
    channel.result = 0x22;
    EXPECT_EQ(quellan.Send(&channel, 0, 1, 1, data.data()), 0x22);
    S_ZVUSBReadCommand read;
    read.m_memoryCode = 0x03;
    channel.result = 0;
    EXPECT_EQ(read.Send(&channel, 7, 2, data.data()), 0);
    std::uint8_t answer[kPhaseAnswerSize];
    EXPECT_EQ(
        SendCommandBlock(&channel, MakePhaseBlock(0xF811, 2, 0), kDirectionIn, answer, kPhaseAnswerSize, 3),
        0);

    // Stops the test here when a send is missing, because the lines below index up to sent[3].
    ASSERT_EQ(channel.sent.size(), 4u);
    EXPECT_EQ(channel.sent[0].block, Of(write.m_lastBlock));
    EXPECT_EQ(Of(write.m_lastBlock), Of(MakeWriteBlock(0xFF2A, 0x00012345, 0x05, 3, 10)));
    EXPECT_EQ(channel.sent[0].direction, kDirectionOut);
    EXPECT_EQ(channel.sent[0].length, 3u * 512);
    EXPECT_EQ(channel.sent[0].timeout, 10);
    EXPECT_EQ(channel.sent[0].flag, 1);
    // The last block is kept also when the send fails, for the error text.
    EXPECT_EQ(Of(quellan.m_lastBlock), Of(MakeWriteBlock(0xF812, 0, 0, 1, 1, 0x40)));
    EXPECT_EQ(channel.sent[2].block, Of(MakeReadBlock(0xFF28, 7, 0x03, 2)));
    EXPECT_EQ(channel.sent[2].direction, kDirectionIn);
    EXPECT_EQ(channel.sent[2].length, 2u * 512);
    EXPECT_EQ(channel.sent[3].direction, kDirectionIn);
    EXPECT_EQ(channel.sent[3].length, kPhaseAnswerSize);
    EXPECT_EQ(channel.sent[3].timeout, 3);
}

}  // namespace
