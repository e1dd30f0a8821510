// The command steps through their plug-in, on a simulated device: the phase
// blocks of every row, polling, time-outs, answers that go wrong, and the boot
// rows' write and verification through the write step; and the calls the
// step UI provider gets.
#include <cl/cl_string.h>
#include <cl/cl_string_array.h>
#include <gtest/gtest.h>
#include <os/dynamic_library.h>
#include <os/program_folder.h>
#include <stepbase/command_block.h>
#include <stepcontract/step_codes.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "hdb_builder.h"
#include "koldra/koldra_step.h"
#include "rw_test_support.h"
#include "sim_device_channel.h"

namespace {

using namespace rwtest;
using simtest::ChannelBlock;
using Block = std::array<std::uint8_t, 16>;

// The last two bytes of each block expected below.
constexpr std::uint8_t Z = 'Z', V = 'V';

// Gives each test a work folder, the plug-in loaded as a library, a simulated device and a sink
// that keeps the messages. Tests set the device's timings, run a record and then compare what the
// channel and the sink recorded.
class KoldraTest : public ::testing::Test {
protected:
    // CheckStep passes these values on to the write step, which compares them with the ones in an
    // HDB file.
    KoldraTest() { step->SetToolInfo(hdbtest::kToolVersion, hdbtest::kToolId); }

    int Run(S_USBSTEPCONTAIN* record) { return step->ExecuteStep(record, &channel, &progress); }
    // These are the values the device answers with: how many polls it allows, the time for each in
    // milliseconds, and the poll at which it reports that it is done. With 4, 1500 and 2 the
    // second of four possible polls is the last.
    void SetTimings(std::uint16_t pollCount, std::uint16_t pollMs, std::uint16_t pollsUntilDone) {
        usbdev::SimDeviceTimings timings;
        timings.pollCount = pollCount;
        timings.pollMs = pollMs;
        timings.pollsUntilDone = pollsUntilDone;
        channel.device.SetTimings(timings);
    }
    // Keeps only the 16 command bytes, so that a whole run compares with one list and a missing,
    // extra or misplaced block fails the test.
    std::vector<Block> Blocks() const {
        std::vector<Block> blocks;
        for (const ChannelBlock& sent : channel.blocks) blocks.push_back(sent.block);
        return blocks;
    }
    // Time-outs are in seconds, in the order the blocks were sent, for one command word only.
    std::vector<int> Timeouts(std::uint16_t word) const {
        std::vector<int> timeouts;
        for (const ChannelBlock& sent : channel.BlocksOf(word)) timeouts.push_back(sent.timeout);
        return timeouts;
    }
    // Picks the messages that went to the log and nowhere else; an error shown with kSinkAll is
    // not among them.
    std::vector<Shown> Logged() const {
        std::vector<Shown> logged;
        for (const Shown& s : progress.shown)
            if (s.sinks == kSinkLog) logged.push_back(s);
        return logged;
    }

    WorkFolder folder;
    LoadedStep step{"Koldra.so"};
    simtest::SimDeviceChannel channel;
    RecordingProgress progress;
};

// Phase blocks of code F814: phases 1, 2, 3.
constexpr Block kAppFormat1 = {0xF8, 0x14, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, Z, V};
// Byte 6 is the phase number, and bytes 7 and 8 hold the parameter in phase 1, zero for an area
// row. This block is sent once for every poll.
constexpr Block kAppFormat2 = {0xF8, 0x14, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, Z, V};
constexpr Block kAppFormat3 = {0xF8, 0x14, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, Z, V};

// The record names a file that does not exist and carries 0x1234, and neither has any effect: the
// run succeeds and the blocks hold only the code and the phase.
TEST_F(KoldraTest, AnAreaRowSendsItsThreePhasesAndIgnoresTheCodeFile) {
    SetTimings(4, 1500, 2);
    auto record = StepRecord("App Area Format", "no-such-file.bin", 0x1234);
    ASSERT_EQ(Run(record.get()), kStepSuccess);
    // Phase 2 appears twice because the device is done at the second poll; the other two polls it
    // allowed are not used.
    EXPECT_EQ(Blocks(), (std::vector<Block>{kAppFormat1, kAppFormat2, kAppFormat2, kAppFormat3}));
    for (const ChannelBlock& sent : channel.blocks) {
        EXPECT_EQ(sent.direction, kDirectionIn);
        EXPECT_EQ(sent.length, 8u);
    }
    // The 1,500 ms the device answered become 2 seconds for each poll, while phases 1 and 3 have a
    // fixed 10.
    EXPECT_EQ(Timeouts(0xF814), (std::vector<int>{10, 2, 2, 10}));
    EXPECT_TRUE(progress.shown.empty());
}

// One area row and what it should leave on the device. The action names are written in differing
// case on purpose, to show that the lookup ignores it.
struct AreaRow {
    const char* action;
    std::uint8_t codeLow;
    std::uint32_t memoryType;
    // Tells the two kinds of row apart: both leave the area erased, but only the "Inital" rows
    // also mark it as initialised.
    bool initialised;
};

void PrintTo(const AreaRow& c, std::ostream* out) {
    *out << c.action;
}

class KoldraAreaRowTest : public KoldraTest, public ::testing::WithParamInterface<AreaRow> {};

TEST_P(KoldraAreaRowTest, RunsTheRowsCommandOnTheDevice) {
    const AreaRow& row = GetParam();
    SetTimings(3, 100, 1);
    const std::uint8_t area = CodeOf(row.memoryType);
    // A pattern is written straight to the device first, past the step, so that the 0xFF bytes
    // found afterwards are the command's doing and not the area's starting state.
    channel.device.Execute(MakeWriteBlock(0xFF2A, 0, area, 1, 1).bytes, true, Pattern(512).data(), 512, 10,
                           channel.clock);
    // Only the blocks of the step itself are to be compared.
    channel.blocks.clear();
    auto record = StepRecord(row.action, "");
    ASSERT_EQ(Run(record.get()), kStepSuccess);
    const Block phase1 = {0xF8, row.codeLow, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, Z, V};
    const Block phase2 = {0xF8, row.codeLow, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, Z, V};
    const Block phase3 = {0xF8, row.codeLow, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, Z, V};
    EXPECT_EQ(Blocks(), (std::vector<Block>{phase1, phase2, phase3}));
    EXPECT_EQ(channel.device.ReadArea(area, 0, 512), std::vector<std::uint8_t>(512, 0xFF));  // formatted
    // Without this check a Format row that ran the code of its "Inital" neighbour would pass on
    // the erased bytes alone.
    EXPECT_EQ(channel.device.AreaInitialised(area), row.initialised);
}

INSTANTIATE_TEST_SUITE_P(Rows, KoldraAreaRowTest,
                         ::testing::Values(AreaRow{"App Area Format", 0x14, 7, false},
                                           AreaRow{"app area inital", 0x15, 7, true},
                                           AreaRow{"DATA AREA FORMAT", 0x16, 8, false},
                                           AreaRow{"Data Area Inital", 0x17, 8, true}),
                         [](const auto& info) { return std::to_string(info.index); });

// The list of time-outs also fixes the number of polls, one entry for each phase 2 block.
struct PollCase {
    const char* name;
    std::uint16_t pollCount, pollMs, pollsUntilDone;
    std::vector<int> phase2Timeouts;
    bool ranOut;
};

void PrintTo(const PollCase& c, std::ostream* out) {
    *out << c.name;
}

class KoldraPollTest : public KoldraTest, public ::testing::WithParamInterface<PollCase> {};

// Running out of polls is not an error: in each case the step succeeds and phase 3 is the last
// block sent.
TEST_P(KoldraPollTest, PollsAtMostTheAnsweredCountWithTheAnsweredTimeRoundedUp) {
    const PollCase& c = GetParam();
    SetTimings(c.pollCount, c.pollMs, c.pollsUntilDone);
    auto record = StepRecord("App Area Format", "");
    ASSERT_EQ(Run(record.get()), kStepSuccess);
    std::vector<int> phase2;
    // Phase 2 blocks are picked by the phase number in byte 6, since all three phases share one
    // command word.
    for (const ChannelBlock& sent : channel.blocks)
        if (sent.block[6] == 2) phase2.push_back(sent.timeout);
    EXPECT_EQ(phase2, c.phase2Timeouts);
    EXPECT_EQ(channel.blocks.back().block, kAppFormat3);
    if (c.ranOut) {
        // The only trace of the missing completion is this one log line, which names the number of
        // polls made.
        ASSERT_EQ(Logged().size(), 1u);
        EXPECT_EQ(Logged()[0].text, "Command 0xF814: no completion after " + std::to_string(c.pollCount) +
                                        " polls, going on with phase 3\r\n");
    } else {
        // A device that allows no polls is not reported either, because there was nothing to wait
        // for.
        EXPECT_TRUE(Logged().empty());
    }
}

// Milliseconds round up to whole seconds: 100 gives 1, 1000 gives 1, 1500 gives 2 and 0 stays 0.
// NeverDone would be ready at a sixth poll but gets only five. NoTime is done at the third of
// three, so completion at the last allowed poll still counts and nothing is logged.
INSTANTIATE_TEST_SUITE_P(Cases, KoldraPollTest,
                         ::testing::Values(PollCase{"NoPolls", 0, 100, 2, {}, false},
                                           PollCase{"NeverDone", 5, 100, 6, {1, 1, 1, 1, 1}, true},
                                           PollCase{"RoundedUp", 4, 1500, 2, {2, 2}, false},
                                           PollCase{"WholeSecond", 4, 1000, 1, {1}, false},
                                           PollCase{"NoTime", 3, 0, 3, {0, 0, 0}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// One fault, placed at a certain block, and how the run has to end.
struct FailureCase {
    const char* name;
    usbdev::FaultKind fault;
    // Counted from 1. As the device is done at the first poll, blocks 1, 2 and 3 are also phases
    // 1, 2 and 3.
    std::uint32_t atCommand;
    int result;
    std::vector<std::string> texts;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class KoldraFailureTest : public KoldraTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(KoldraFailureTest, EndsTheSequenceWithTheRightResultAndTexts) {
    const FailureCase& c = GetParam();
    SetTimings(3, 100, 1);
    channel.device.ArmFault(c.fault, c.atCommand);
    auto record = StepRecord("App Area Format", "");
    EXPECT_EQ(Run(record.get()), c.result);
    // The block with the fault is the last one sent; a failed phase is neither repeated nor
    // followed by the next.
    EXPECT_EQ(channel.blocks.size(), c.atCommand);
    EXPECT_EQ(progress.Texts(), c.texts);
    // Unlike the note about polls that ran out, each message of a failed run is shown as an error.
    for (const Shown& shown : progress.shown) EXPECT_EQ(shown.level, kMessageError);
}

// A wrong echo gives kStepCommandFailed in each phase. A refused command returns the channel's own
// error code from phases 1 and 2, but kStepCommandFailed from phase 3, where the check of the
// answer decides the result and can add a second message.
INSTANTIATE_TEST_SUITE_P(
    Cases, KoldraFailureTest,
    ::testing::Values(FailureCase{"WrongEchoInPhase1",
                                  usbdev::FaultKind::WrongEcho,
                                  1,
                                  kStepCommandFailed,
                                  {"Command 0xf814 Failed!! Unexpected response index 0x0 (should be 0x1)"}},
                      FailureCase{"WrongEchoInPhase2",
                                  usbdev::FaultKind::WrongEcho,
                                  2,
                                  kStepCommandFailed,
                                  {"Command 0xf814 Failed!! Unexpected response index 0x3 (should be 0x2)"}},
                      FailureCase{"WrongEchoInPhase3",
                                  usbdev::FaultKind::WrongEcho,
                                  3,
                                  kStepCommandFailed,
                                  {"Command 0xf814 Failed!! Unexpected response index 0x2 (should be 0x3)"}},
                      FailureCase{"RefusedPhase1",
                                  usbdev::FaultKind::Sense,
                                  1,
                                  kZVUsbErrCheckCondition,
                                  {"0xF814 - 0x01 : Command failed!"}},
                      FailureCase{"RefusedPhase2",
                                  usbdev::FaultKind::Sense,
                                  2,
                                  kZVUsbErrCheckCondition,
                                  {"0xF814 - 0x02 : Command failed!"}},
                      // A failed phase 3 fails the answer's check, also when a short answer
                      // happens to hold the right echo.
                      FailureCase{"RefusedPhase3",
                                  usbdev::FaultKind::Sense,
                                  3,
                                  kStepCommandFailed,
                                  {"0xF814 - 0x03 : Command failed!",
                                   "Command 0xf814 Failed!! Unexpected response index 0x0 (should be 0x3)"}},
                      FailureCase{"ShortPhase3",
                                  usbdev::FaultKind::ShortTransfer,
                                  3,
                                  kStepCommandFailed,
                                  {"0xF814 - 0x03 : Command failed!"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- boot rows ---

struct BootRowCase {
    // Given to the step as written, so the lower-case loader name also tests the lookup.
    const char* action;
    std::uint8_t codeLow;  // of the phase blocks; the staging word is one less
    // The area the commit fills and the verification reads; the staged write itself uses memory
    // type 0.
    std::uint32_t verifyMemoryType;
    std::uint32_t startAddress;
};

void PrintTo(const BootRowCase& c, std::ostream* out) {
    *out << c.action;
}

class KoldraBootTest : public KoldraTest, public ::testing::WithParamInterface<BootRowCase> {
protected:
    // The blocks that carry the code file to the device: for the header row, 0x11 less one gives
    // the word 0xF810.
    std::vector<ChannelBlock> Staged() const { return channel.BlocksOf(0xF800 | (GetParam().codeLow - 1)); }
};

// Follows a boot row from end to end without verification. The complete list of blocks shows that
// nothing comes after phase 3, and the device's memory shows that the staged bytes reached the
// final area.
TEST_P(KoldraBootTest, WritesStagedCommitsAndRunsNoPostStepWithoutVerifyFlags) {
    const BootRowCase& c = GetParam();
    SetTimings(2, 100, 1);
    const std::vector<std::uint8_t> image = Pattern(1000, 7);
    folder.WriteFile("boot.bin", image);
    auto record = StepRecord(c.action, "boot.bin", 0, 1, c.startAddress, 3);
    ASSERT_EQ(Run(record.get()), kStepSuccess) << ::testing::PrintToString(progress.Texts());

    // The pre-step: unverified writes of memory type 0 with the row's staging word.
    const std::uint8_t stagingLow = c.codeLow - 1;
    // The pre-step's copy of the record has memory type 0, whichever row is running.
    const std::uint8_t code0 = CodeOf(0);
    const std::uint8_t a0 = static_cast<std::uint8_t>(c.startAddress);
    const std::uint8_t a1 = static_cast<std::uint8_t>(c.startAddress + 1);
    // The 1,000 bytes fill two units, sent one at a time because the record asks for one unit per
    // transfer. The second block's address is one higher, so the loader row writes to 0x40 and
    // then 0x41. Phase 1 announces the same two units in byte 8.
    const std::vector<Block> expected = {
        {0xF8, stagingLow, 0, 0, 0, a0, code0, 0, 1, 0, 0, 0, 2, 0, Z, V},
        {0xF8, stagingLow, 0, 0, 0, a1, code0, 0, 1, 0, 0, 0, 2, 0, Z, V},
        {0xF8, c.codeLow, 0, 0, 0, 0, 1, 0, 2, 0, 0, 0, 2, 0, Z, V},  // parameter: 2 units
        {0xF8, c.codeLow, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, Z, V},
        {0xF8, c.codeLow, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, Z, V},
    };
    EXPECT_EQ(Blocks(), expected);
    EXPECT_EQ(Staged()[0].direction, kDirectionOut);
    EXPECT_EQ(Staged()[0].length, 512u);

    // Committed where the verification reads it back.
    const bool bytes = c.verifyMemoryType == 14;
    std::vector<std::uint8_t> padded = image;
    // The last unit is sent whole, with zeros after the image: 1,000 bytes become 1,024.
    padded.resize(1024, 0);
    EXPECT_EQ(channel.device.ReadArea(CodeOf(c.verifyMemoryType),
                                      bytes ? c.startAddress : c.startAddress * 512, 1024),
              padded);
}

TEST_P(KoldraBootTest, VerifiesByReadingTheCommittedAreaBack) {
    const BootRowCase& c = GetParam();
    SetTimings(2, 100, 1);
    // The image has to be sealed because the checksum is verified too, and a plain pattern would
    // fail it.
    folder.WriteFile("boot.bin", SealedImage(3000, 9));
    auto record = StepRecord(c.action, "boot.bin", 0, 4, c.startAddress);
    record->ReadBackVerify = 1;
    record->CheckSumVerify = 1;
    ASSERT_EQ(Run(record.get()), kStepSuccess) << ::testing::PrintToString(progress.Texts());

    // Read back twice (comparison, checksum) from the row's own area, after phase 3.
    const std::vector<ChannelBlock> reads = channel.BlocksOf(0xFF28);
    // 3,000 bytes are 6 units, and at 4 units per transfer that takes two reads. The comparison
    // and the checksum each read the whole image, which makes four.
    ASSERT_EQ(reads.size(), 4u);
    for (const ChannelBlock& read : reads) EXPECT_EQ(read.block[6], CodeOf(c.verifyMemoryType));
    EXPECT_EQ(reads[0].block[5], c.startAddress & 0xFF);
    // The four reads are the last blocks, so the fifth from the end has to be phase 3. Verifying
    // any earlier would read the area before the commit.
    EXPECT_EQ(channel.blocks[channel.blocks.size() - 5].block[6], 3);  // phase 3 before the reads
    EXPECT_TRUE(channel.BlocksOf(0xFF2A).empty());                     // the post-step only verifies
    // Two blocks, as many as one pass over the image takes: the second write step object sends no
    // data of its own.
    EXPECT_EQ(Staged().size(), 2u);
}

// By the time the checksum is found wrong the image has been committed; the post-step's result
// still becomes the result of the whole step.
TEST_P(KoldraBootTest, AFailedVerificationFailsTheStep) {
    const BootRowCase& c = GetParam();
    SetTimings(2, 100, 1);
    folder.WriteFile("boot.bin", Pattern(3000, 9));  // not sealed: the checksum fails
    auto record = StepRecord(c.action, "boot.bin", 0, 4, c.startAddress);
    record->CheckSumVerify = 1;
    EXPECT_EQ(Run(record.get()), kStepFileTransferFailed);
    EXPECT_EQ(progress.Texts().back(), "Source File Path:boot.bin");
}

INSTANTIATE_TEST_SUITE_P(Rows, KoldraBootTest,
                         ::testing::Values(BootRowCase{"BootHeader Write", 0x11, 13, 0},
                                           BootRowCase{"bootloader write", 0x13, 14, 0x40}),
                         [](const auto& info) { return std::to_string(info.index); });

// The size of the code file is needed for phase 1, so the missing file is noticed before the
// pre-step could stage anything.
TEST_F(KoldraTest, ABootRowWithoutItsCodeFileSendsNothing) {
    auto record = StepRecord("BootHeader Write", "missing.bin");
    EXPECT_EQ(Run(record.get()), kStepFileOpenFailed);
    EXPECT_TRUE(channel.blocks.empty());
    // Exactly one message: the write step, which would also need the file, is never run.
    EXPECT_EQ(progress.Texts(),
              std::vector<std::string>{"An error occurred during open file 'missing.bin'!"});
    EXPECT_EQ(progress.shown[0].level, kMessageError);
}

TEST_F(KoldraTest, AnHdbCodeFileAnnouncesTheUnitsOfItsImage) {
    SetTimings(1, 100, 1);
    const hdbtest::Bytes image = Pattern(1500, 3);
    // The image is wrapped in a container with a header and a version text, so the file is longer
    // than the 1,500 bytes that count.
    folder.WriteFile("boot.hdb", hdbtest::Riff({{"hdr ", hdbtest::PlainHeader(image, kHdbPackPlain)},
                                                {"ver ", hdbtest::VersionText("1.0")},
                                                {"bin ", image}}));
    auto record = StepRecord("BootLoader Write", "boot.hdb", 0, 8);
    // Only the comparison is asked for, as the pattern is not sealed and would not pass a
    // checksum.
    record->ReadBackVerify = 1;
    ASSERT_EQ(Run(record.get()), kStepSuccess) << ::testing::PrintToString(progress.Texts());
    const std::vector<ChannelBlock> phases = channel.BlocksOf(0xF813);
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases[0].block[8], 3);  // 1,500 bytes: 3 units, whatever the container's size
}

// Tests both sides of the limit: 65,535 full units are accepted, and a single byte more needs one
// unit too many.
TEST_F(KoldraTest, AnImageTooLongToAnnounceIsRefusedBeforeAnyBlock) {
    struct Case {
        std::uint64_t size;
        int result;
    };
    for (const Case c : {Case{65535ull * 512, kStepSuccess}, Case{65535ull * 512 + 1, kStepFileOpenFailed}}) {
        SCOPED_TRACE(c.size);
        // Both cases share the channel and the sink, so what the first one left is cleared.
        channel.blocks.clear();
        progress.shown.clear();
        const fs::path path = folder.WriteFile("big.bin", {});
        // Stretching an empty file gives it the wanted length without 32 MB having to be written.
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
        auto record = StepRecord("BootHeader Write", "big.bin", 0, 0xFFFF);
        EXPECT_EQ(Run(record.get()), c.result);
        if (c.result == kStepSuccess) {
            // 65,535 is 0xFFFF, with the high byte of the parameter in byte 7 and the low byte in
            // byte 8.
            EXPECT_EQ(channel.BlocksOf(0xF811)[0].block[7], 0xFF);
            EXPECT_EQ(channel.BlocksOf(0xF811)[0].block[8], 0xFF);
        } else {
            // The refusal comes before the pre-step, so the device is not left with a staged image
            // that is never committed.
            EXPECT_TRUE(channel.blocks.empty());
            EXPECT_EQ(progress.Texts(), std::vector<std::string>{
                                            "The image of 'big.bin' is larger than 65535 units of 512 bytes "
                                            "and cannot be announced!"});
        }
    }
}

// The same missing file passes for an area row and fails for a boot row, which shows that only
// boot rows are handed to the write step.
TEST_F(KoldraTest, CheckStepChecksBootRowsThroughTheWriteStep) {
    folder.WriteFile("boot.bin", Pattern(100));
    const hdbtest::Bytes image = Pattern(700);
    hdbtest::Bytes otherTool = hdbtest::PlainHeader(image, kHdbPackPlain);
    // Changes one byte of the header, enough for the write step to report a tool that does not
    // match.
    otherTool[32] = 0x77;
    for (const auto& [name, header] : {std::pair{"good.hdb", hdbtest::PlainHeader(image, kHdbPackPlain)},
                                       std::pair{"other.hdb", otherTool}})
        folder.WriteFile(
            name, hdbtest::Riff({{"hdr ", header}, {"ver ", hdbtest::VersionText("1.0")}, {"bin ", image}}));
    struct Case {
        const char* action;
        const char* codeFile;
        int result;
    };
    for (const Case c : {Case{"Data Area Format", "missing.bin", kCheckPassed},
                         Case{"BootHeader Write", "boot.bin", kCheckPassed},
                         Case{"BootLoader Write", "missing.bin", kCheckCodeFileMissing},
                         Case{"BootHeader Write", "good.hdb", kCheckPassed},  // the program's tool
                         Case{"BootHeader Write", "other.hdb", kCheckToolIdMismatch}}) {
        SCOPED_TRACE(c.codeFile);
        auto record = StepRecord(c.action, c.codeFile);
        C_CLString message;
        EXPECT_EQ(step->CheckStep(record.get(), &message), c.result);
        // A message is filled in exactly when the check does not pass.
        EXPECT_EQ(message.empty(), c.result == kCheckPassed) << message.c_str();
    }
}

TEST_F(KoldraTest, ListsItsSixRowsInTableOrder) {
    C_CLStringArray names;
    EXPECT_EQ(step->GetActionNames(&names), 1);
    std::vector<std::string> listed;
    for (int i = 0; i < names.GetCount(); ++i) listed.emplace_back(names.GetAt(i));
    EXPECT_EQ(listed, (std::vector<std::string>{"BootHeader Write", "BootLoader Write", "App Area Format",
                                                "App Area Inital", "Data Area Format", "Data Area Inital"}));
    // The table spells the name "Inital", so this spelling finds no row and nothing is sent.
    auto record = StepRecord("App Area Initial", "");
    EXPECT_EQ(Run(record.get()), 0);
    EXPECT_TRUE(channel.blocks.empty());
}

// The step's destructor is protected, so a plain delete would not compile; the object has to go
// through Release.
struct ReleaseStep {
    void operator()(C_ZVUSBStepType* step) const { step->Release(); }
};

// The step UI provider learns whether a row is a boot row before it opens a
// window for it, new or existing.
TEST(KoldraStepUI, TheProviderIsToldABootRowBeforeEitherWindowCall) {
    WorkFolder folder;
    std::filesystem::create_directories(folder.Root() / "StepDll");
    // The test provider takes the place and name under which the step looks for its UI library.
    std::filesystem::copy_file(std::filesystem::path(TEST_PLUGIN_DIR) / "TestProvider.so",
                               folder.Root() / "StepDll/ZADaziRIVuruduru.so");
    // Set before the step is created, because its constructor already loads the provider from the
    // program folder.
    os::SetProgramPathOverride((folder.Root() / "Fabrino").string());
    {
        // The inner scope ends the step's life before the program path is reset.
        std::unique_ptr<C_ZVUSBStepType, ReleaseStep> step(new C_ZVUSBStepType);
        QWidget* window = nullptr;
        EXPECT_EQ(step->CreateNewStepUI(6, "BootLoader Write", &window), 1);
        auto record = StepRecord("App Area Format", "", 0, 0, 0, 4);
        EXPECT_EQ(step->CreateStepUI(record.get(), &window), 1);
        // Going back to a boot row after an area row shows that the flag is set anew for each
        // window and not kept from the last one.
        EXPECT_EQ(step->CreateNewStepUI(6, "bootheader write", &window), 1);

        // Opening the same file again while the step still holds it reaches the copy already
        // loaded, and with it the calls recorded there.
        os::LibraryHandle provider =
            os::LoadLibrary((folder.Root() / "StepDll/ZADaziRIVuruduru.so").string());
        auto calls = os::FindFunction<const char* (*)()>(provider, "TestProviderCalls");
        ASSERT_NE(calls, nullptr);
        // Create comes from the step's constructor. After that each window starts with
        // SetBootStep; a new step then gets its action and defaults, and an existing one its
        // stored settings.
        EXPECT_STREQ(calls(),
                     "Create(3);"
                     "SetBootStep(1);SetStepAction(6,BootLoader Write);SetDefaults;CreateUI;"
                     "SetBootStep(0);SetSettings(4);CreateUI;"
                     "SetBootStep(1);SetStepAction(6,bootheader write);SetDefaults;CreateUI;");
        // Gives back only this test's own hold on the library; the step frees its own when it is
        // released.
        os::FreeLibrary(provider);
    }
    os::SetProgramPathOverride("");
}

}  // namespace
