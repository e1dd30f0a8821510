// The read step through its plug-in: blocks, output files, texts and codes.
#include <cl/cl_string.h>
#include <cl/cl_string_array.h>
#include <gtest/gtest.h>
#include <stepbase/command_block.h>
#include <stepcontract/step_codes.h>
#include <stepcontract/step_option.h>
#include <sys/resource.h>

#include <csignal>

#include "rw_test_support.h"

namespace {

using namespace rwtest;

// The folder is declared first, so it is there before the plug-in is loaded and is removed after
// the plug-in is gone. Relative names such as "out.bin" end up in it.
class LectrinTest : public ::testing::Test {
protected:
    WorkFolder folder;
    LoadedStep step{"Lectrin.so"};
    FakeDeviceChannel channel;
    RecordingProgress progress;
};

// One read and the blocks it must send. The length is in bytes, while the start address is in
// units or bytes depending on the memory type.
struct ReadCase {
    const char* name;
    std::uint32_t length;
    std::uint32_t unitsPerTransfer;
    std::uint32_t memoryType;
    std::uint32_t startAddress;
    // (address, units) of each block, in order.
    std::vector<std::pair<std::uint32_t, std::uint16_t>> blocks;
};

// A case shows as its name, in test names and failure messages alike.
void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

class LectrinReadTest : public LectrinTest, public ::testing::WithParamInterface<ReadCase> {};

// Checks one read from end to end: the command blocks, the file's bytes, the first and last
// progress and the one message shown.
TEST_P(LectrinReadTest, ReadsTheAreaInBlocksIntoExactlyLengthBytes) {
    const ReadCase& c = GetParam();
    const std::uint8_t code = CodeOf(c.memoryType);
    // 64 KiB is more than any case reads; the largest takes 40000 bytes from address 0.
    const std::vector<std::uint8_t> device = Pattern(64 * 1024, 7);
    channel.areas[code] = device;
    auto record = StepRecord("Read", "out.bin", c.length, c.unitsPerTransfer, c.startAddress, c.memoryType);

    ASSERT_EQ(step->ExecuteStep(record.get(), &channel, &progress), kStepSuccess);

    ASSERT_EQ(channel.blocks.size(), c.blocks.size());
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
        const auto [address, units] = c.blocks[i];
        // 0xFF28 is the command word in use when SetStepOption has not been called.
        const S_ZVCOMMANDBLOCK expected = MakeReadBlock(0xFF28, address, code, units);
        EXPECT_TRUE(std::equal(expected.bytes, expected.bytes + 16, channel.blocks[i].block.begin())) << i;
        EXPECT_EQ(channel.blocks[i].direction, kDirectionIn);
        // The device is asked for whole units even where the file needs less: 1000 bytes are
        // fetched as two blocks of 512.
        EXPECT_EQ(channel.blocks[i].length, units * 512u);
    }
    // Start address 4 of a unit-addressed type is byte 2048 of the area; 0x100 of a byte-addressed
    // type is byte 256.
    const std::size_t byteOffset = stepui::FindMemoryType(c.memoryType)->byteAddressed
                                       ? c.startAddress
                                       : std::size_t{c.startAddress} * 512;
    // Comparing whole vectors also checks the size, so padding from the last unit would fail here:
    // 1000 bytes are expected, not 1024.
    EXPECT_EQ(ReadFile(folder.Root() / "out.bin"),
              std::vector<std::uint8_t>(device.begin() + byteOffset, device.begin() + byteOffset + c.length));
    // Rounded up as the read does it: (1000 + 511) / 512 is 2.
    const std::uint32_t units = (c.length + 511) / 512;
    ASSERT_FALSE(progress.updates.empty());
    // In the empty case the only update is (0, 0), which is both the first and the last.
    EXPECT_EQ(progress.updates.front(), std::make_pair(units, 0u));
    EXPECT_EQ(progress.updates.back(), std::make_pair(units, units));
    ASSERT_EQ(progress.shown.size(), 1u);
    C_CLString text;
    text.FormatText("Read address 0x%08x size 0x%08x memory type 0x%02x to file \"out.bin\"", c.startAddress,
                    c.length, code);
    EXPECT_EQ(progress.shown[0].text, text);
    EXPECT_EQ(progress.shown[0].level, kMessageNormal);
    EXPECT_EQ(progress.shown[0].sinks, kSinkAll);
}

// Second addresses show the step per unit: 10 + 2 is 12 for unit addresses, 0x100 + 2 * 512 is
// 0x500 for byte addresses, and 3 * 512 is 1536 in BootLoaderBytes. In OneBlock, 40000 bytes round
// up to 79 units, which fit in one block of up to 128.
INSTANTIATE_TEST_SUITE_P(
    Cases, LectrinReadTest,
    ::testing::Values(ReadCase{"Empty", 0, 128, 0, 0, {}},
                      ReadCase{"PartialLastUnit", 1000, 1, 0, 4, {{4, 1}, {5, 1}}},
                      ReadCase{"UnitAddresses", 3 * 512, 2, 0, 10, {{10, 2}, {12, 1}}},
                      ReadCase{"ByteAddresses", 3 * 512, 2, 3, 0x100, {{0x100, 2}, {0x500, 1}}},
                      ReadCase{"BootLoaderBytes", 2048, 3, 14, 0, {{0, 3}, {1536, 1}}},
                      ReadCase{"OneBlock", 40000, 128, 13, 0, {{0, 79}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LectrinTest, AppendsHubAndPortAfterTheWholeName) {
    auto record = StepRecord("Read", "x.bin", 512);
    SetStepDataWord(*record, kStepDataAppendHubPort, 1);
    ASSERT_EQ(step->ExecuteStep(record.get(), &channel, &progress), kStepSuccess);
    EXPECT_TRUE(fs::exists(folder.Root() / "x.binH1P3"));
    // The plain name must not appear as well, as the suffix changes the name the file is opened
    // with.
    EXPECT_FALSE(fs::exists(folder.Root() / "x.bin"));
}

TEST_F(LectrinTest, TwoDevicesReadingToOneNameNeverMixTheirData) {
    // While device A is between its blocks, device B reads the same area to the same name.
    FakeDeviceChannel other(1, 4);
    channel.areas[0x40] = Pattern(4096, 1);
    other.areas[0x40] = Pattern(4096, 2);
    LoadedStep second("Lectrin.so");
    RecordingProgress secondProgress;
    auto record = StepRecord("Read", "same.bin", 4096, 2);
    channel.onSend = [&] {
        // Device A reads four blocks of 1024 bytes. The hook acts once, when two are on record, so
        // device B's whole read falls inside A's.
        if (channel.blocks.size() != 2) return;
        auto copy = StepRecord("Read", "same.bin", 4096, 2);
        EXPECT_EQ(second->ExecuteStep(copy.get(), &other, &secondProgress), kStepSuccess);
        // B has closed its file by now, so the name holds B's data although A is still reading
        // into its own temporary file.
        EXPECT_EQ(ReadFile(folder.Root() / "same.bin"), other.areas[0x40]);
    };
    ASSERT_EQ(step->ExecuteStep(record.get(), &channel, &progress), kStepSuccess);
    // A closes last, and its rename replaces B's file as a whole.
    EXPECT_EQ(ReadFile(folder.Root() / "same.bin"), channel.areas[0x40]);
}

TEST_F(LectrinTest, AFailedBlockShowsItsBytesAndLeavesWhatWasRead) {
    channel.areas[0x40] = Pattern(4096);
    // The second command fails. It starts at address 8 + 2 = 0x0A, and the message calls it loop 1
    // because loops count from 0.
    channel.failAt = 2;
    auto record = StepRecord("Read", "out.bin", 2048, 2, 8);
    EXPECT_EQ(step->ExecuteStep(record.get(), &channel, &progress), kStepCommandFailed);
    ASSERT_EQ(progress.shown.size(), 2u);
    EXPECT_EQ(progress.shown[1].text,
              "An error occurred during write data! Loop: 1 Command: [FF 28 00 00 00 0A 40 00 02 00 00 00 00 "
              "00 5A 56 ] "
              "Address: 0x000A, Length: 1024");
    EXPECT_EQ(progress.shown[1].level, kMessageError);
    EXPECT_EQ(progress.shown[1].sinks, kSinkAll);
    // What was read before the failure stays, under its own name, and nothing else is left behind.
    EXPECT_EQ(ReadFile(folder.Root() / "out.bin"), channel.Area(0x40, 8 * 512, 1024));
    // One entry in the folder means that the temporary file was renamed, not left beside the
    // output.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Root()), fs::directory_iterator()), 1);
}

// Files of this process cannot grow beyond the given size while it lives: a
// write beyond it fails (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    // The signal is ignored before the limit is lowered, since its default action would end the
    // test process.
    explicit FileSizeLimit(rlim_t bytes) : m_handler(std::signal(SIGXFSZ, SIG_IGN)) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit limit = m_saved;
        // Just the soft limit is lowered. The hard limit stays, so the destructor may raise the
        // soft one again without special rights.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit goes back first, so the old handler is not in force while files are still
        // capped.
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_handler)(int);
};

// Lets the file system refuse a write at a chosen byte and checks that the read stops at that
// block, with its size in the message.
TEST_F(LectrinTest, AFailedFileWriteEndsTheReadAtThatBlockWithItsSize) {
    // Blocks of 1024, 1024, 1024 and 300 bytes (2, 2, 2 and 1 units).
    constexpr std::uint32_t kLength = 3 * 1024 + 300;
    // Blocks count from 0. With a limit of 1034 bytes, block 0 fits and block 1 gets 10 bytes in
    // before it fails; the size reported is still the 1024 bytes handed over, not the 10 written.
    // In the third case the next read fails too, and the earlier write failure must win.
    const struct {
        const char* name;
        rlim_t fileLimit;
        int failAt;  // a read command that fails as well
        int failedBlock;
        int failedSize;
    } cases[] = {
        {"first block", 500, 0, 0, 1024},
        {"second block", 1024 + 10, 0, 1, 1024},
        {"second block, and the third block's read fails", 1024 + 10, 3, 1, 1024},
        {"last block, at its first byte", 3 * 1024, 0, 3, 300},
        {"last block", 3 * 1024 + 1, 0, 3, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The device and progress are new for each case, while the loaded step is used again, so a
        // failed read must not disturb the next one.
        FakeDeviceChannel device;
        device.areas[0x40] = Pattern(kLength, 3);
        device.failAt = c.failAt;
        RecordingProgress shown;
        auto record = StepRecord("Read", "out.bin", kLength, 2);
        int result = 0;
        {
            // The limit covers the read alone and is lifted before the checks, so the test's own
            // output is not capped.
            const FileSizeLimit limit(c.fileLimit);
            result = step->ExecuteStep(record.get(), &device, &shown);
        }
        EXPECT_EQ(result, kStepFileTransferFailed);
        // Exactly two texts are expected, so a read command that fails in the same round must not
        // add a message of its own.
        EXPECT_EQ(shown.Texts(),
                  (std::vector<std::string>{
                      "Read address 0x00000000 size 0x00000d2c memory type 0x40 to file \"out.bin\"",
                      "An error occurred during write file! Data Size: " + std::to_string(c.failedSize)}));
        EXPECT_EQ(shown.shown.back().level, kMessageError);
        // The progress counts the blocks before the failed one, as each was read and written.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> updates;
        // 3372 bytes make 7 units. If block 1 fails, the updates are (7, 0) and (7, 2); if block 3
        // fails, they end at (7, 6), and the closing (7, 7) must not come.
        for (std::uint32_t block = 0; block <= static_cast<std::uint32_t>(c.failedBlock); ++block)
            updates.push_back({7u, 2 * block});
        EXPECT_EQ(shown.updates, updates);
        // What could be written stays under the file's own name, and nothing else is left behind.
        EXPECT_EQ(ReadFile(folder.Root() / "out.bin"), device.Area(0x40, 0, c.fileLimit));
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.Root()), fs::directory_iterator()), 1);
        // The device may have been asked for one block beyond the failed one, never more.
        EXPECT_LE(device.blocks.size(), static_cast<std::size_t>(c.failedBlock) + 2);
        // Removed so that the next case's file and folder count come from its own read.
        fs::remove(folder.Root() / "out.bin");
    }
}

// The read is run without CheckStep, which would have created the folder. The open fails before
// the first command, so the device sees no block.
TEST_F(LectrinTest, AnOutputThatCannotBeOpenedGives0x103) {
    auto record = StepRecord("Read", "missing/out.bin", 512);
    EXPECT_EQ(step->ExecuteStep(record.get(), &channel, &progress), kStepFileOpenFailed);
    EXPECT_TRUE(channel.blocks.empty());
    ASSERT_EQ(progress.Texts(),
              std::vector<std::string>{"An error occurred during open file 'missing/out.bin'!"});
    EXPECT_EQ(progress.shown[0].level, kMessageError);
}

TEST_F(LectrinTest, UnitsPerTransferOutsideSixteenBitsIsRefusedBeforeAnyBlock) {
    // 0 is just below the range and 65536 just above it, where 16 bits would hold 0; the last
    // value is the largest a word can take.
    for (std::uint32_t units : {0u, 65536u, 0xFFFFFFFFu}) {
        auto record = StepRecord("Read", "out.bin", 4096, units);
        C_CLString message;
        EXPECT_EQ(step->CheckStep(record.get(), &message), 0x1105) << units;
        EXPECT_EQ(message, "UnitsPerTransfer " + std::to_string(units) + " is out of range (1 to 65535)!");
        // Running the step must refuse the value by itself too, with its own code instead of the
        // check code.
        EXPECT_EQ(step->ExecuteStep(record.get(), &channel, &progress), kStepCommandFailed);
    }
    EXPECT_TRUE(channel.blocks.empty());
    EXPECT_FALSE(fs::exists(folder.Root() / "out.bin"));

    // The upper edge is accepted, and one unit of data is enough to show it.
    auto largest = StepRecord("Read", "out.bin", 512, 65535);
    C_CLString message;
    EXPECT_EQ(step->CheckStep(largest.get(), &message), kCheckPassed);
    EXPECT_EQ(step->ExecuteStep(largest.get(), &channel, &progress), kStepSuccess);
}

TEST_F(LectrinTest, CheckMakesTheOutputFolderWithItsParents) {
    // The name resolves to a\c\out.bin before any folder is made, so a and c are created and b is
    // not.
    auto record = StepRecord("Read", "a\\b\\..\\c\\out.bin", 512);
    C_CLString message;
    EXPECT_EQ(step->CheckStep(record.get(), &message), kCheckPassed);
    EXPECT_TRUE(fs::is_directory(folder.Root() / "a" / "c"));
    EXPECT_FALSE(fs::exists(folder.Root() / "a" / "b"));
    EXPECT_EQ(step->ExecuteStep(record.get(), &channel, &progress), kStepSuccess);
    EXPECT_EQ(fs::file_size(folder.Root() / "a" / "c" / "out.bin"), 512u);

    // A plain file stands where a folder is needed, so "sub" cannot be created below it.
    folder.WriteFile("blocker", {1});
    auto blocked = StepRecord("Read", "blocker\\sub\\out.bin", 512);
    EXPECT_EQ(step->CheckStep(blocked.get(), &message), kCheckOutputFolderFailed);
    std::string stored = (folder.Root() / "blocker" / "sub").string();
    // The message shows the folder in its stored form, with backslashes.
    std::replace(stored.begin(), stored.end(), '/', '\\');
    EXPECT_EQ(message, "Can not create folder \"" + stored + "\" for reading");
}

TEST_F(LectrinTest, ActionsMatchWithoutCaseAndTheOptionSetsTheCommandWord) {
    C_CLStringArray names;
    EXPECT_EQ(step->GetActionNames(&names), 1);
    ASSERT_EQ(names.GetCount(), 1);
    EXPECT_STREQ(names.GetAt(0), "Read");

    // An action without a row gives 0 and sends nothing to the device.
    auto other = StepRecord("Write", "out.bin", 512);
    EXPECT_EQ(step->ExecuteStep(other.get(), &channel, &progress), 0);
    EXPECT_TRUE(channel.blocks.empty());

    // The upper half, 0xF810, becomes the command word, and its bytes F8 and 10 open the block
    // sent below.
    const StepOptionTag tag = MakeStepOptionTag(0xF8100001);  // the verify flag means nothing here
    EXPECT_EQ(step->SetStepOption(tag.bytes, kStepOptionSize), 1);
    // The odd spelling must still find the "Read" row.
    auto record = StepRecord("rEAD", "out.bin", 512);
    EXPECT_EQ(step->ExecuteStep(record.get(), &channel, &progress), kStepSuccess);
    ASSERT_EQ(channel.blocks.size(), 1u);
    EXPECT_EQ(channel.blocks[0].block[0], 0xF8);
    EXPECT_EQ(channel.blocks[0].block[1], 0x10);
    EXPECT_EQ(step->GetStepErrorCode(), 1);
}

}  // namespace
