// The write step through its plug-in: blocks, padding, verification by
// read-back and by checksum, HDB files, texts and codes.
#include <cl/cl_string.h>
#include <cl/cl_string_array.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <os/debug_output.h>
#include <stepbase/command_block.h>
#include <stepcontract/step_codes.h>
#include <stepcontract/step_option.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "hdb_builder.h"
#include "rw_test_support.h"

namespace {

using namespace rwtest;

// Relative to the test's work folder. The tests join it to folder.Root() to see whether a
// read-back copy was kept or deleted.
constexpr const char* kReadBackName = "log/ReadVerify_Hub1Port3.bin";

// Files of this name in the steps' private temporary folders.
std::size_t TemporaryFilesNamed(const std::string& name) {
    // Looks one level down only: for each entry of the temporary directory whose name starts with
    // the prefix, it adds one if the file lies directly inside.
    std::size_t count = 0;
    // With an error code, a temporary directory that cannot be opened gives an empty loop and a
    // count of 0, and a failed exists() adds 0, where the overloads without it would throw.
    std::error_code error;
    for (const auto& folder : fs::directory_iterator(fs::temp_directory_path(), error))
        if (folder.path().filename().string().rfind("fabrino-steps-", 0) == 0)
            count += fs::exists(folder.path() / name, error);
    return count;
}

// Each test gets its own work folder, loaded step, fake channel and progress recorder. A test puts
// files in the folder, sets up the channel, runs a record through Run() and then reads what the
// channel and the recorder collected. Nothing is reset between two runs within one test, so a test
// that runs twice must clear what it counts or look only at the last entries.
class ScrivoTest : public ::testing::Test {
protected:
    ScrivoTest() { step->SetToolInfo(hdbtest::kToolVersion, hdbtest::kToolId); }

    int Run(S_USBSTEPCONTAIN* record) { return step->ExecuteStep(record, &channel, &progress); }
    // Counts by the first two bytes of the command, its command word, over every block sent since
    // the list was last cleared.
    int CountBlocks(std::uint8_t word0, std::uint8_t word1) const {
        int count = 0;
        for (const SentBlock& b : channel.blocks) count += b.block[0] == word0 && b.block[1] == word1;
        return count;
    }
    // Matches a whole text, not a part of one, anywhere among those recorded so far.
    bool Shows(const std::string& text) const {
        for (const std::string& shown : progress.Texts())
            if (shown == text) return true;
        return false;
    }
    // A plain-packed HDB file of the image for this program's tool.
    fs::path WriteHdb(const std::string& name, const std::vector<std::uint8_t>& image,
                      std::uint16_t toolId = hdbtest::kToolId) {
        hdbtest::Bytes header = hdbtest::PlainHeader(image, kHdbPackPlain);
        // The tool ID goes in low byte first: 0x1234 is stored as 34 12. It is patched in after
        // the header is built, so a caller can make a file for a foreign tool.
        header[32] = toolId & 0xFF;
        header[33] = toolId >> 8;
        return folder.WriteFile(
            name, hdbtest::Riff({{"hdr ", header}, {"ver ", hdbtest::VersionText("1.0")}, {"bin ", image}}));
    }

    // Declared first, so it is built before the step and destroyed after it. The step's files
    // therefore have a folder for as long as the step is loaded.
    WorkFolder folder;
    LoadedStep step{"Scrivo.so"};
    FakeDeviceChannel channel;
    RecordingProgress progress;
};

struct WriteCase {
    const char* name;
    std::size_t size;
    std::uint32_t unitsPerTransfer;
    std::uint32_t memoryType;
    // Counted in bytes or in units of 512 bytes, depending on the memory type. The same holds for
    // the addresses in blocks.
    std::uint32_t startAddress;
    // Unit counts are 16 bits wide, as in the command. An empty list means that no block may be
    // sent.
    std::vector<std::pair<std::uint32_t, std::uint16_t>> blocks;  // (address, units)
};

// A case shows as its name, in test names and failure messages alike.
void PrintTo(const WriteCase& c, std::ostream* out) {
    *out << c.name;
}

class ScrivoWriteTest : public ScrivoTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ScrivoWriteTest, WritesTheImageInBlocksAndPadsTheLastUnitWithZeros) {
    const WriteCase& c = GetParam();
    const std::uint8_t code = CodeOf(c.memoryType);
    const std::vector<std::uint8_t> image = Pattern(c.size, 3);
    folder.WriteFile("image.bin", image);
    auto record = StepRecord("Write", "image.bin", 0, c.unitsPerTransfer, c.startAddress, c.memoryType);

    ASSERT_EQ(Run(record.get()), kStepSuccess);

    // Rounds up to whole units: 1000 bytes give 2, 2557 give 5, 70000 give 137 and 0 gives 0.
    const std::uint32_t units = static_cast<std::uint32_t>((c.size + 511) / 512);
    ASSERT_EQ(channel.blocks.size(), c.blocks.size());
    // The size check above is an ASSERT, so indexing both lists with i stays in range.
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
        const auto [address, n] = c.blocks[i];
        // Address and n change from block to block, while the last argument is the unit count of
        // the whole image and is the same in each.
        const S_ZVCOMMANDBLOCK expected = MakeWriteBlock(0xFF2A, address, code, n, units);
        EXPECT_TRUE(std::equal(expected.bytes, expected.bytes + 16, channel.blocks[i].block.begin())) << i;
        EXPECT_EQ(channel.blocks[i].direction, kDirectionOut);
        EXPECT_EQ(channel.blocks[i].length, n * 512u);
    }
    const bool bytes = stepui::FindMemoryType(c.memoryType)->byteAddressed;
    // Turns the start address into a byte offset in the fake device: 0x200 stays 0x200 for a
    // byte-addressed type, while 100 becomes 51200 for a unit-addressed one. The widening comes
    // before the multiplication so that the product is not cut to 32 bits.
    const std::size_t offset = bytes ? c.startAddress : std::size_t{c.startAddress} * 512;
    std::vector<std::uint8_t> expected = image;
    // The device must hold whole units: an image of 1000 bytes is expected as 1024, the last 24 of
    // them zero.
    expected.resize(std::size_t{units} * 512, 0);
    EXPECT_EQ(channel.Area(code, offset, expected.size()), expected);
    // Write progress is counted in units. For the empty image both updates are (0, 0), so the step
    // has to report progress even when it sends no block.
    EXPECT_EQ(progress.updates.front(), std::make_pair(units, 0u));
    EXPECT_EQ(progress.updates.back(), std::make_pair(units, units));
    C_CLString text;
    text.FormatText("Writing File \"image.bin\" to 0x%08x memory type 0x%02x", c.startAddress, code);
    // Compares the full list, so any further text shown during a good write fails the test.
    EXPECT_EQ(progress.Texts(), std::vector<std::string>{text});
}

// With 2 units per transfer, the address moves by 2 where it counts units (100, 102, 104) and by
// 0x400 where it counts bytes (0x200, 0x600, 0xA00). The last case allows 1024 units per transfer
// but has only 137, so a single short block carries everything.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScrivoWriteTest,
    ::testing::Values(WriteCase{"Empty", 0, 128, 0, 0, {}},
                      // The buffer is reused: the second block must not carry the first one's tail.
                      WriteCase{"PartialLastUnit", 1000, 1, 0, 2, {{2, 1}, {3, 1}}},
                      WriteCase{"UnitAddresses", 5 * 512, 2, 7, 100, {{100, 2}, {102, 2}, {104, 1}}},
                      WriteCase{
                          "ByteAddresses", 5 * 512 - 3, 2, 14, 0x200, {{0x200, 2}, {0x600, 2}, {0xA00, 1}}},
                      WriteCase{"OneBlock", 70000, 1024, 5, 0, {{0, 137}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScrivoTest, ReadBackVerifyComparesThroughTheReadStepAndDeletesAGoodCopy) {
    folder.WriteFile("image.bin", Pattern(3000));
    auto record = StepRecord("Write", "image.bin", 0, 4);
    record->ReadBackVerify = 1;
    ASSERT_EQ(Run(record.get()), kStepSuccess) << ::testing::PrintToString(progress.Texts());
    // 3000 bytes are 6 units. At 4 per transfer that makes a block of 4 and a block of 2, both for
    // writing and for reading back.
    EXPECT_EQ(CountBlocks(0xFF, 0x2A), 2);
    EXPECT_EQ(CountBlocks(0xFF, 0x28), 2);
    // Only the file is deleted after a good comparison; the folder made for it stays.
    EXPECT_TRUE(fs::is_directory(folder.Root() / "log"));
    EXPECT_FALSE(fs::exists(folder.Root() / kReadBackName));
}

TEST_F(ScrivoTest, ADifferentReadBackFailsWith0x105AndKeepsTheCopy) {
    folder.WriteFile("image.bin", Pattern(3000));
    auto record = StepRecord("Write", "image.bin", 0, 4);
    record->ReadBackVerify = 1;
    channel.corruptReads = true;
    EXPECT_EQ(Run(record.get()), kStepFileTransferFailed);
    EXPECT_TRUE(Shows("The two file is different."));
    EXPECT_EQ(progress.Texts().back(), "Source File Path:image.bin");
    EXPECT_EQ(progress.shown.back().level, kMessageError);
    // The copy is as long as the image, 3000 bytes, and not the 3072 of the whole units read.
    EXPECT_EQ(fs::file_size(folder.Root() / kReadBackName), 3000u);
}

TEST_F(ScrivoTest, TheReadBackFileIsNamedRelativeToTheCurrentFolder) {
    folder.WriteFile("image.bin", Pattern(1000));
    auto record = StepRecord("Write", "image.bin", 0, 4);
    record->ReadBackVerify = 1;
    channel.corruptReads = true;  // keeps the file
    EXPECT_EQ(Run(record.get()), kStepFileTransferFailed);
    // The size in the text is the image's length in bytes: 0x3e8 is 1000, not the 1024 that the
    // device transfers.
    EXPECT_TRUE(
        Shows("Read address 0x00000000 size 0x000003e8 memory type 0x40 to file "
              "\"log/ReadVerify_Hub1Port3.bin\""))
        << ::testing::PrintToString(progress.Texts());
    EXPECT_TRUE(fs::is_regular_file(folder.Root() / kReadBackName));
}

// The read-back is compared as its blocks arrive; whatever happens to the
// device or the files, the step ends with the texts and result of a
// comparison of the two files once the read step is done.
TEST_F(ScrivoTest, AReadBackComparedOnArrivalEndsAsAFileComparisonWould) {
    // The cases with kPass + 1000 bytes use 3 units, 1536 bytes, per transfer, which does not
    // divide the pass. After 2730 blocks 4193280 bytes have arrived, so the next block has 1024
    // bytes in the first pass and 512 in the second. This tests a block that straddles the edge.
    constexpr std::size_t kPass = std::size_t{4} << 20;  // the comparison's pass over the source
    struct Case {
        const char* what;
        std::size_t size;
        std::uint32_t unitsPerTransfer;
        // Changes the record after its common settings are made and before the step runs.
        std::function<void(S_USBSTEPCONTAIN&)> prepare;
        std::function<void()> atFirstRead;  // before the device answers its first read block
        std::vector<std::string> texts;     // the last ones shown; none for a success
    };
    const std::vector<std::string> different = {"The two file is different.", "Source File Path:image.bin"};
    const auto corruptAt = [this](std::size_t offset) {
        // The offset is captured by value because the returned function runs long after corruptAt
        // has returned.
        return [this, offset] { channel.Corrupt(0x40, offset); };
    };
    const auto none = [] {};
    const auto plain = [](S_USBSTEPCONTAIN&) {};
    // The offsets sit on the edges of what is compared. An image of 3000 bytes fills 6 units, 3072
    // bytes, so 2999 is its last byte and 3000 is the first padding byte, where a difference must
    // not count. Likewise kPass - 1 and kPass are the two sides of the edge between passes.
    const Case cases[] = {
        {"the same", 3000, 4, plain, none, {}},
        {"first byte differs", 3000, 4, plain, corruptAt(0), different},
        {"last byte of the image differs", 3000, 4, plain, corruptAt(2999), different},
        {"only the last unit's bytes beyond the image differ", 3000, 4, plain, corruptAt(3000), {}},
        {"the same over several passes", kPass + 1000, 3, plain, none, {}},
        {"last byte of a pass differs", kPass + 1000, 3, plain, corruptAt(kPass - 1), different},
        {"first byte after a pass differs", kPass + 1000, 3, plain, corruptAt(kPass), different},
        {"source grows during the read-back",
         3000,
         4,
         plain,
         [this] { std::ofstream(folder.Root() / "image.bin", std::ios::app) << "more"; },
         {"Stop the file comparsion!!! Target file is smaller \t\t\t\t\t\tthan source file. Please make sure "
          "the 'source file' is correct",
          "Source File Path:image.bin"}},
        {"source removed during the read-back",
         3000,
         4,
         plain,
         [this] { fs::remove(folder.Root() / "image.bin"); },
         {"An error 1 occurred during open file 'image.bin'!", "Source File Path:image.bin"}},
        // The read step then writes to another name; the plain one is not found.
        {"the record appends hub and port",
         3000,
         4,
         [](S_USBSTEPCONTAIN& record) { SetStepDataWord(record, kStepDataAppendHubPort, 1); },
         none,
         {"An error 1 occurred during open file 'log/ReadVerify_Hub1Port3.bin'!",
          "Source File Path:image.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The device, texts and log folder are cleared because a failing case leaves its copy
        // behind, which would break the next success case. The blocks and progress updates pile up
        // over the cases, so the code below looks only at the last of each.
        channel.areas.clear();
        progress.shown.clear();
        fs::remove_all(folder.Root() / "log");
        // Written anew for each case, since a case may have lengthened or removed it.
        folder.WriteFile("image.bin", Pattern(c.size, 7));
        auto record = StepRecord("Write", "image.bin", 0, c.unitsPerTransfer);
        record->ReadBackVerify = 1;
        c.prepare(*record);
        bool reading = false;
        channel.onSend = [&] {
            // The block being sent is already in the list when onSend is called, so back() is the
            // current one. A second byte of 0x28 marks a read.
            const bool read = channel.blocks.back().block[1] == 0x28;
            // Runs the case's action once, at the first read block. By then reading is still
            // false; the line below sets it for the rest of the run.
            if (read && !reading) c.atFirstRead();
            reading = reading || read;
        };
        const int result = Run(record.get());
        // The function refers to locals of this loop pass, so it must not stay in the channel,
        // which outlives them.
        channel.onSend = nullptr;
        const std::vector<std::string> texts = progress.Texts();
        if (c.texts.empty()) {
            EXPECT_EQ(result, kStepSuccess) << ::testing::PrintToString(texts);
            EXPECT_FALSE(fs::exists(folder.Root() / kReadBackName));
            // The last progress comes from the comparison and is counted in bytes, (3000, 3000)
            // for the small image, unlike the units reported while writing.
            EXPECT_EQ(progress.updates.back(), std::make_pair(std::uint32_t(c.size), std::uint32_t(c.size)));
            continue;
        }
        EXPECT_EQ(result, kStepFileTransferFailed);
        // An ASSERT, since the subtraction below would step before the start of the list if too
        // few texts were shown.
        ASSERT_GE(texts.size(), c.texts.size());
        // Only the tail is compared; the texts of the write and read steps come before it.
        EXPECT_EQ(
            std::vector<std::string>(texts.end() - static_cast<std::ptrdiff_t>(c.texts.size()), texts.end()),
            c.texts);
        // The read-back file holds what the device sent, as the read step wrote it.
        if (GetStepDataWord(*record, kStepDataAppendHubPort) == 0) {
            // The expected bytes come from the device and not from the image, so a corrupted byte
            // must appear in the copy too.
            EXPECT_EQ(ReadFile(folder.Root() / kReadBackName), channel.Area(0x40, 0, c.size));
        }
    }
}

TEST_F(ScrivoTest, ASourceThatShrinksWhileItIsWrittenFailsWith0x105) {
    folder.WriteFile("image.bin", Pattern(4 * 512));
    auto record = StepRecord("Write", "image.bin", 0, 1);
    // Cut inside the third block while the first is sent: the second may be read already, the third not.
    channel.onSend = [&] {
        // Leaves 1034 bytes: two full units and 10 bytes of the third. The size check makes the
        // cut happen once, at the first block.
        if (channel.blocks.size() == 1) fs::resize_file(folder.Root() / "image.bin", 2 * 512 + 10);
    };
    EXPECT_EQ(Run(record.get()), kStepFileTransferFailed);
    // The incomplete third block is not padded and sent as if it were the end of the image; the
    // step stops after the two full ones.
    EXPECT_EQ(channel.blocks.size(), 2u);
    // The size shown is the 512 bytes asked for, not the 10 that were left.
    EXPECT_EQ(progress.Texts().back(), "An error occurred during read file! Data Size: 512");
    EXPECT_EQ(progress.shown.back().level, kMessageError);
}

TEST_F(ScrivoTest, ChecksumVerifyPassesOnlyForASealedImage) {
    folder.WriteFile("sealed.bin", SealedImage(1000));
    auto record = StepRecord("Write", "sealed.bin", 0, 1);
    record->ReadBackVerify = 1;
    record->CheckSumVerify = 1;
    // The image is 2 units at 1 per transfer, so each read-back takes 2 read blocks and the two
    // verifications together take 4.
    ASSERT_EQ(Run(record.get()), kStepSuccess) << ::testing::PrintToString(progress.Texts());
    // Read back twice: compared (then deleted), and summed (then kept).
    EXPECT_EQ(CountBlocks(0xFF, 0x28), 4);
    EXPECT_EQ(fs::file_size(folder.Root() / kReadBackName), 1000u);

    folder.WriteFile("plain.bin", Pattern(1000));
    auto plain = StepRecord("Write", "plain.bin", 0, 1);
    // Without ReadBackVerify, so the failure can only come from the checksum.
    plain->CheckSumVerify = 1;
    EXPECT_EQ(Run(plain.get()), kStepFileTransferFailed);
    EXPECT_TRUE(Shows("Check sum CRC failed!"));
    EXPECT_EQ(progress.Texts().back(), "Source File Path:plain.bin");
}

TEST_F(ScrivoTest, VerifyOnlyOptionSendsNoWriteBlock) {
    const std::vector<std::uint8_t> image = Pattern(2048);
    folder.WriteFile("image.bin", image);
    // The device is filled by hand, as nothing will be written and the read-back must still match.
    channel.areas[0x40] = image;
    const StepOptionTag tag = MakeStepOptionTag(kOptionBootHeaderVerify);
    EXPECT_EQ(step->SetStepOption(tag.bytes, kStepOptionSize), 1);
    auto record = StepRecord("Write", "image.bin", 0, 4);
    record->ReadBackVerify = 1;
    ASSERT_EQ(Run(record.get()), kStepSuccess) << ::testing::PrintToString(progress.Texts());
    EXPECT_EQ(CountBlocks(0xF8, 0x10), 0);
    // 2048 bytes are 4 units, which fit in one read block.
    EXPECT_EQ(CountBlocks(0xFF, 0x28), 1);
    for (const std::string& text : progress.Texts()) EXPECT_EQ(text.find("Writing File"), std::string::npos);
}

TEST_F(ScrivoTest, TheOptionsCommandWordGoesIntoEveryWriteBlock) {
    folder.WriteFile("image.bin", Pattern(2048));
    const StepOptionTag tag = MakeStepOptionTag(kOptionBootLoaderWrite | 0x0100);  // byte 1 means nothing
    step->SetStepOption(tag.bytes, kStepOptionSize);
    // The action name is in capitals here and still starts the write step.
    auto record = StepRecord("WRITE", "image.bin", 0, 1);
    ASSERT_EQ(Run(record.get()), kStepSuccess);
    EXPECT_EQ(CountBlocks(0xF8, 0x12), 4);
    // As many blocks in all as carry the option's word, so none went out with the usual FF 2A.
    EXPECT_EQ(channel.blocks.size(), 4u);
}

TEST_F(ScrivoTest, AFailedBlockShowsItsBytesAndTheChannelsLastError) {
    folder.WriteFile("image.bin", Pattern(4096));
    auto record = StepRecord("Write", "image.bin", 0, 2, 0x10);
    // With 2 units per transfer from 0x10, the blocks go to 0x10, 0x12 and 0x14, and the third one
    // fails.
    channel.failAt = 3;
    channel.failResult = 0x2005;
    channel.lastError = 0x2004;
    os::DebugCapture debug;
    EXPECT_EQ(Run(record.get()), kStepCommandFailed);
    // Loop counts from 0, so the third block is loop 2. In the command, 00 00 00 14 is the
    // address, 40 the memory code, 00 02 the units of this block and 00 00 00 08 those of the
    // whole image. The pair at the end is the result of the send, then the channel's last error.
    const std::string expected =
        "An error occurred during write data! Loop: 2 Command: [FF 2A 00 00 00 14 40 00 02 00 00 00 08 00 5A "
        "56 ] "
        "Address: 0x0014, Length: 1024 (0x2005-->0x2004)";
    EXPECT_EQ(progress.Texts().back(), expected);
    EXPECT_EQ(progress.shown.back().level, kMessageError);
    EXPECT_EQ(progress.shown.back().sinks, kSinkAll);
    // Nothing is sent after the failed block, although the image has a fourth.
    EXPECT_EQ(channel.blocks.size(), 3u);

    // A channel that cannot tell its last error.
    RecordingProgress second;
    // The second run starts with an empty block list and its own recorder, so only its texts are
    // checked below.
    channel.blocks.clear();
    channel.failAt = 1;
    channel.lastErrorResult = 17;
    EXPECT_EQ(step->ExecuteStep(record.get(), &channel, &second), kStepCommandFailed);
    // Guards the index size() - 2 below, which would wrap around with fewer than two texts.
    ASSERT_GE(second.shown.size(), 2u);
    EXPECT_EQ(second.shown[second.shown.size() - 2].text, "Failed to get last error code!!");
    EXPECT_NE(second.shown.back().text.find("(0x2005-->0xffffffff)"), std::string::npos);
}

TEST_F(ScrivoTest, AMissingImageFailsTheCheckAndTheRun) {
    auto record = StepRecord("Write", "none.bin");
    C_CLString message;
    EXPECT_EQ(step->CheckStep(record.get(), &message), kCheckCodeFileMissing);
    EXPECT_EQ(message, "Can not found file : \"none.bin\" ");
    // The check and the run each find the missing file on their own, with different codes and
    // texts.
    EXPECT_EQ(Run(record.get()), kStepFileOpenFailed);
    EXPECT_EQ(progress.Texts(), std::vector<std::string>{"An error occurred during open file 'none.bin'!"});
    EXPECT_TRUE(channel.blocks.empty());
}

TEST_F(ScrivoTest, UnitsPerTransferOutsideSixteenBitsIsRefusedBeforeAnyBlock) {
    folder.WriteFile("image.bin", Pattern(1024));
    // The values just outside 1 to 65535. The command has two bytes for a block's units, where
    // 65536 would turn into 0.
    for (std::uint32_t units : {0u, 65536u}) {
        auto record = StepRecord("Write", "image.bin", 0, units);
        C_CLString message;
        // The check reports its own code, and a run that ignores the check must refuse the record
        // too.
        EXPECT_EQ(step->CheckStep(record.get(), &message), 0x1105);
        EXPECT_EQ(Run(record.get()), kStepCommandFailed);
    }
    EXPECT_TRUE(channel.blocks.empty());
}

TEST_F(ScrivoTest, ImagesOf4GiBOrMoreAreRefused) {
    const fs::path big = folder.Root() / "big.bin";
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Exactly 4 GiB, the smallest length that no longer fits in 32 bits.
    ASSERT_EQ(::ftruncate(fd, 0x100000000LL), 0);  // sparse: takes no room
    ::close(fd);
    auto record = StepRecord("Write", "big.bin");
    EXPECT_EQ(Run(record.get()), kStepFileOpenFailed);
    EXPECT_EQ(progress.Texts(),
              std::vector<std::string>{"The image of 'big.bin' is 4 GiB or larger and cannot be written!"});
    EXPECT_TRUE(channel.blocks.empty());
}

TEST_F(ScrivoTest, WritesTheImageOfAnHdbFileAndRemovesTheExtractedCopy) {
    const std::vector<std::uint8_t> image = Pattern(1500, 9);
    WriteHdb("image.hdb", image);
    auto record = StepRecord("Write", "image.hdb", 0, 2);
    record->ReadBackVerify = 1;
    // A name of this process alone, as tests run side by side.
    channel.deviceName = "Dev" + std::to_string(getpid());
    // The extracted copy is named after the HDB file without its extension, followed by the device
    // name.
    const std::string copy = "image" + channel.deviceName + ".bin";
    std::size_t copiesDuringWrite = 0;
    // Keeps the highest count seen at any block, because the copy exists only while the step runs
    // and cannot be looked for afterwards.
    channel.onSend = [&] { copiesDuringWrite = std::max(copiesDuringWrite, TemporaryFilesNamed(copy)); };
    ASSERT_EQ(Run(record.get()), kStepSuccess) << ::testing::PrintToString(progress.Texts());
    EXPECT_EQ(copiesDuringWrite, 1u);
    EXPECT_EQ(TemporaryFilesNamed(copy), 0u);
    std::vector<std::uint8_t> expected = image;
    // 1500 bytes fill 3 units, so the device holds 1536 with 36 zeros at the end.
    expected.resize(1536, 0);
    EXPECT_EQ(channel.Area(0x40, 0, 1536), expected);
    // The block count comes from the image, not from the HDB file.
    EXPECT_EQ(channel.blocks[0].block[12], 3);
}

TEST_F(ScrivoTest, ACorruptHdbFileFailsWith0x103) {
    const std::vector<std::uint8_t> image = Pattern(1500, 9);
    // The extension is in capitals, which must still lead to the HDB path: a plain write would
    // send the damaged bytes without complaint.
    fs::path path = WriteHdb("image.HDB", image);
    std::vector<std::uint8_t> bytes = ReadFile(path);
    bytes.back() ^= 0xFF;  // the image no longer matches the header's sums
    folder.WriteFile("image.HDB", bytes);
    auto record = StepRecord("Write", "image.HDB");
    EXPECT_EQ(Run(record.get()), kStepFileOpenFailed);
    EXPECT_EQ(progress.Texts(),
              std::vector<std::string>{"An error occurred during extract file 'image.HDB'!"});
    EXPECT_TRUE(channel.blocks.empty());
}

TEST_F(ScrivoTest, CheckComparesTheHdbFilesToolWithTheProgram) {
    WriteHdb("same.hdb", Pattern(100));
    WriteHdb("other.hdb", Pattern(100), 0x1234);
    // Has the RIFF mark and nothing after it, so no header can be read from it.
    folder.WriteFile("broken.hdb", {'R', 'I', 'F', 'F'});
    folder.WriteFile("plain.bin", Pattern(100));

    C_CLString message;
    auto same = StepRecord("Write", "same.hdb");
    EXPECT_EQ(step->CheckStep(same.get(), &message), kCheckPassed);

    auto other = StepRecord("Write", "other.hdb");
    EXPECT_EQ(step->CheckStep(other.get(), &message), kCheckToolIdMismatch);
    EXPECT_EQ(
        message,
        "HDB file other.hdb verify Failed!\nSWTool ID of HDB file : 0x1234 \nSWTool ID of Fab Tool: 0x0A51");

    step->SetToolInfo(0x01020304, hdbtest::kToolId);
    EXPECT_EQ(step->CheckStep(same.get(), &message), kCheckToolVersionWarning);
    EXPECT_EQ(message,
              "HDB file same.hdb verify Failed!\nSWTool Ver of HDB file : 2.3.4.5 \nSWTool Ver of Fab Tool: "
              "1.2.3.4");

    // An unreadable HDB file passes the check; the run reports it.
    auto broken = StepRecord("Write", "broken.hdb");
    EXPECT_EQ(step->CheckStep(broken.get(), &message), kCheckPassed);
    auto plain = StepRecord("Write", "plain.bin");
    EXPECT_EQ(step->CheckStep(plain.get(), &message), kCheckPassed);
}

TEST_F(ScrivoTest, ActionNamesAndDispatch) {
    C_CLStringArray names;
    EXPECT_EQ(step->GetActionNames(&names), 1);
    ASSERT_EQ(names.GetCount(), 1);
    EXPECT_STREQ(names.GetAt(0), "Write");
    // The image does not exist, so an attempt to handle this action would show an error. The step
    // must leave actions it does not name alone: result 0 and no text.
    auto other = StepRecord("Read", "image.bin");
    EXPECT_EQ(Run(other.get()), 0);
    EXPECT_TRUE(progress.shown.empty());
}

}  // namespace
