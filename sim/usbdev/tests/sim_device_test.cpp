/*
 * Drives the simulated USB device through Execute and checks status, sense, answer bytes and
 * stored contents. A command block is passed with a direction, a data buffer and a virtual clock,
 * on which poll intervals and timeouts are measured. Longer commands run as a sequence: phase 1
 * starts and announces the polls, phase 2 polls, phase 3 finishes, and DRAM calibration adds phase
 * 4 to fetch its result. A phase 2, 3 or 4 that nothing prepared is answered with a sequence
 * error.
 */
#include "usbdev/sim_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

#include "blocks.h"

namespace usbdev {
namespace {

using test::Block;
using test::DramParameterBlock;
using test::FlushBlock;
using test::PhaseBlock;
using test::ReadBlock;
using test::WriteBlock;

// Address units differ by code: kNand and kBootHeader count 512-byte units, so address 6 is byte
// 3072, while for kSpiNor and kBootLoader address 6 is byte 6.
constexpr std::uint8_t kNand = 0x40, kSpiNor = 0x43, kAppArea = 0x47, kDataArea = 0x48, kBootHeader = 0x4D,
                       kBootLoader = 0x4E;

// Byte i is seed + 7 * i modulo 256, so Pattern(4, 1) gives 1, 8, 15, 22 and two seeds give data
// that differs at the same index.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = std::uint8_t(seed + i * 7);
    return data;
}

class SimDeviceTest : public ::testing::Test {
protected:
    // data is a copy because the same pointer parameter serves both directions and so needs a
    // writable buffer. The 10 is the timeout in seconds: an injected timeout advances the clock by
    // 10,000,000 microseconds.
    SimAnswer Out(const Block& block, std::vector<std::uint8_t> data = {}) {
        return device.Execute(block.data(), true, data.data(), std::uint32_t(data.size()), 10, clock);
    }
    SimAnswer In(const Block& block, std::vector<std::uint8_t>& data) {
        return device.Execute(block.data(), false, data.data(), std::uint32_t(data.size()), 10, clock);
    }
    // Runs phase 1, the polls, phase 3 of a command; returns the phase-2 answers.
    std::vector<std::array<std::uint8_t, 8>> RunSequence(std::uint16_t word, std::uint16_t parameter) {
        // One buffer serves all phases, so an answer must be copied before the next call
        // overwrites it. Bytes 0-1 hold the poll count, 2-3 the interval in milliseconds, 4-5 the
        // completion mark and 6 the echoed phase.
        std::vector<std::uint8_t> answer(8);
        EXPECT_EQ(In(PhaseBlock(word, 1, parameter), answer).status, SimStatus::Ok);
        // Little-endian, so bytes 5, 0 mean 5 polls. The count is an upper limit, and 0 goes
        // straight to phase 3.
        const std::uint16_t polls = std::uint16_t(answer[0] | answer[1] << 8);
        std::vector<std::array<std::uint8_t, 8>> polled;
        for (std::uint16_t i = 0; i < polls; ++i) {
            EXPECT_EQ(In(PhaseBlock(word, 2, 0), answer).status, SimStatus::Ok);
            polled.push_back({});
            std::memcpy(polled.back().data(), answer.data(), 8);
            // The completing answer is already in polled, so with the fixture's timings the list
            // has two entries, not five.
            if (answer[4] == 0xE0 && answer[5] == 0xE0) break;
        }
        EXPECT_EQ(In(PhaseBlock(word, 3, 0), answer).status, SimStatus::Ok);
        EXPECT_EQ(answer[6], 3);
        return polled;
    }

    VirtualClock clock;
    // In order: 5 announced polls, 1,500 ms for each, completion at the second poll. The area
    // command test below observes all three.
    SimDevice device{SimDeviceTimings{5, 1500, 2, 64}};
};

// ReadArea looks at the storage directly, while the read command repeats the address the write
// used. The direct look catches a wrong address conversion shared by write and read, which a round
// trip alone would miss.
TEST_F(SimDeviceTest, WritesLandWhereReadsFindThemAndUnwrittenBytesReadFF) {
    struct Case {
        std::uint8_t code;
        std::uint32_t address;
        std::uint64_t byteOffset;  // byte-addressed areas count bytes, the others 512-byte units
    };
    const Case cases[] = {
        {kNand, 3, 3 * 512}, {kSpiNor, 0x1200, 0x1200}, {kBootLoader, 0x10, 0x10}, {kDataArea, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        const auto data = Pattern(1024, c.code);
        ASSERT_EQ(Out(WriteBlock(0xFF2A, c.address, c.code, 2, 10), data).status, SimStatus::Ok);
        EXPECT_EQ(device.ReadArea(c.code, c.byteOffset, data.size()), data);

        // Three units are read although two were written. The vector starts as zeros, so the 0xFF
        // expected in the last 512 bytes must come from the device.
        std::vector<std::uint8_t> back(1536);
        ASSERT_EQ(In(ReadBlock(c.address, c.code, 3), back).status, SimStatus::Ok);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
        EXPECT_TRUE(std::all_of(back.begin() + 1024, back.end(), [](std::uint8_t b) { return b == 0xFF; }));
    }
    // Areas are kept apart by their code byte.
    EXPECT_EQ(device.ReadArea(kAppArea, 0, 4), std::vector<std::uint8_t>(4, 0xFF));
}

// The rows break one rule at a time and expect the matching sense. They share one device, so none
// may start a sequence: the rows for phases 2 and 3 with nothing running depend on that.
TEST_F(SimDeviceTest, RefusesMalformedBlocksWithSenseAndChangesNothing) {
    struct Case {
        const char* what;
        std::function<Block()> block;
        bool dataOut;
        std::uint32_t length;
        std::uint32_t sense;
    };
    // Length and count are separate rules: 2 units need 1024 bytes, so 512 is a length error,
    // while a total of 1 below 2 units is a field error although its 1024 bytes match. Likewise 0
    // units is a field error even with the matching length 0.
    const Case cases[] = {
        {"no ZV",
         [] {
             auto b = WriteBlock(0xFF2A, 0, kNand, 1, 1);
             b[15] = 'X';
             return b;
         },
         true, 512, kSenseInvalidField},
        {"unknown word", [] { return WriteBlock(0xFF77, 0, kNand, 1, 1); }, true, 512, kSenseInvalidOpcode},
        {"write sent as data in", [] { return WriteBlock(0xFF2A, 0, kNand, 1, 1); }, false, 512,
         kSenseLengthError},
        {"write length is not units x 512", [] { return WriteBlock(0xFF2A, 0, kNand, 2, 2); }, true, 512,
         kSenseLengthError},
        {"write of 0 units", [] { return WriteBlock(0xFF2A, 0, kNand, 0, 1); }, true, 0, kSenseInvalidField},
        {"memory type sent instead of its code", [] { return WriteBlock(0xFF2A, 0, 0x05, 1, 1); }, true, 512,
         kSenseInvalidField},
        {"unknown memory type code", [] { return WriteBlock(0xFF2A, 0, 0xFF, 1, 1); }, true, 512,
         kSenseInvalidField},
        {"total below units now", [] { return WriteBlock(0xFF2A, 0, kNand, 2, 1); }, true, 1024,
         kSenseInvalidField},
        {"address beyond the area", [] { return WriteBlock(0xFF2A, 64 * 2048, kNand, 1, 1); }, true, 512,
         kSenseOutOfRange},
        {"read sent as data out", [] { return ReadBlock(0, kNand, 1); }, true, 512, kSenseLengthError},
        {"read with byte 13 set",
         [] {
             auto b = ReadBlock(0, kNand, 1);
             b[13] = 1;
             return b;
         },
         false, 512, kSenseInvalidField},
        {"flush with a wrong magic",
         [] {
             auto b = FlushBlock(kNand);
             b[5] = 5;
             return b;
         },
         true, 0, kSenseInvalidField},
        {"flush with data", [] { return FlushBlock(kNand); }, true, 512, kSenseLengthError},
        {"DRAM parameters with phase 1",
         [] {
             auto b = DramParameterBlock();
             b[6] = 1;
             return b;
         },
         true, 512, kSenseInvalidField},
        {"DRAM parameters short", [] { return DramParameterBlock(); }, true, 256, kSenseLengthError},
        {"phase parameter copies differ",
         [] {
             // The block carries the phase parameter twice. Setting the copy in byte 12 to 1 while
             // the other stays 0 makes them disagree.
             auto b = PhaseBlock(0xF814, 1, 0);
             b[12] = 1;
             return b;
         },
         false, 8, kSenseInvalidField},
        {"phase 5", [] { return PhaseBlock(0xF814, 5, 0); }, false, 8, kSenseInvalidField},
        {"phase 4 of an area command", [] { return PhaseBlock(0xF814, 4, 0); }, false, 512,
         kSenseInvalidField},
        {"phase answer of 4 bytes", [] { return PhaseBlock(0xF814, 1, 0); }, false, 4, kSenseLengthError},
        {"phase 2 with nothing running", [] { return PhaseBlock(0xF814, 2, 0); }, false, 8,
         kSenseSequenceError},
        {"phase 3 with nothing running", [] { return PhaseBlock(0xF816, 3, 0); }, false, 8,
         kSenseSequenceError},
        {"calibration before its parameters", [] { return PhaseBlock(0xF821, 1, 0); }, false, 8,
         kSenseSequenceError},
        {"boot header count differs from the staged image", [] { return PhaseBlock(0xF811, 1, 3); }, false, 8,
         kSenseInvalidField},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fill differs from 0xFF, so data stored at address 0 by a refused write would show in
        // the ReadArea check.
        std::vector<std::uint8_t> data(c.length, 0x5A);
        const Block block = c.block();
        const SimAnswer answer = device.Execute(block.data(), c.dataOut, data.data(), c.length, 10, clock);
        EXPECT_EQ(answer.status, SimStatus::CheckCondition);
        EXPECT_EQ(answer.sense, c.sense);
        // Checked inside the loop, so the trace names the row that changed the storage.
        EXPECT_EQ(device.ReadArea(kNand, 0, 512), std::vector<std::uint8_t>(512, 0xFF));
    }
}

TEST_F(SimDeviceTest, AreaCommandPollsUntilDoneThenCommits) {
    // Byte 0 becomes 1, the seed, so the later change to 0xFF shows in which phase the area is
    // cleared.
    ASSERT_EQ(Out(WriteBlock(0xFF2A, 0, kAppArea, 1, 1), Pattern(512, 1)).status, SimStatus::Ok);
    std::vector<std::uint8_t> answer(8);
    ASSERT_EQ(In(PhaseBlock(0xF815, 1, 0), answer).status, SimStatus::Ok);
    EXPECT_EQ(answer, (std::vector<std::uint8_t>{5, 0, 0xDC, 0x05, 0, 0, 1, 0}));  // 5 polls of 1,500 ms

    const std::uint64_t start = clock.NowUs();
    ASSERT_EQ(In(PhaseBlock(0xF815, 2, 0), answer).status, SimStatus::Ok);
    EXPECT_EQ(answer, (std::vector<std::uint8_t>{5, 0, 0xDC, 0x05, 0, 0, 2, 0}));
    // Completion comes before the 5 announced polls are used up. It shows in bytes 4 and 5, while
    // the count and interval are repeated unchanged.
    ASSERT_EQ(In(PhaseBlock(0xF815, 2, 0), answer).status, SimStatus::Ok);
    EXPECT_EQ(answer, (std::vector<std::uint8_t>{5, 0, 0xDC, 0x05, 0xE0, 0xE0, 2, 0}));
    EXPECT_EQ(clock.NowUs() - start, 2 * 1500 * 1000u);  // each poll takes its time on the device

    EXPECT_EQ(device.ReadArea(kAppArea, 0, 1), std::vector<std::uint8_t>{1});  // not before phase 3
    ASSERT_EQ(In(PhaseBlock(0xF815, 3, 0), answer).status, SimStatus::Ok);
    EXPECT_EQ(device.ReadArea(kAppArea, 0, 1), std::vector<std::uint8_t>{0xFF});
    EXPECT_TRUE(device.AreaInitialised(kAppArea));
    EXPECT_EQ(In(PhaseBlock(0xF815, 2, 0), answer).sense, kSenseSequenceError);  // the sequence is over
}

// A boot image takes two stages: the words 0xF810 and 0xF812 collect it without changing NAND,
// then the matching command sequence moves it to its target area. The command's parameter is the
// image's unit count, 3 here; the malformed-block test shows that a count differing from the
// staged data is refused.
TEST_F(SimDeviceTest, BootRowsCommitTheStagedImageWhereTheVerificationReadsIt) {
    struct Case {
        std::uint16_t stageWord, commandWord;
        std::uint8_t target;
        std::uint64_t targetOffset;  // of start address 6
    };
    const Case cases[] = {{0xF810, 0xF811, kBootHeader, 6 * 512}, {0xF812, 0xF813, kBootLoader, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandWord);
        const auto image = Pattern(3 * 512, std::uint8_t(c.commandWord));
        // The pre-step writes with memory type 0 at the start address, two blocks.
        ASSERT_EQ(Out(WriteBlock(c.stageWord, 6, kNand, 2, 3), {image.begin(), image.begin() + 1024}).status,
                  SimStatus::Ok);
        // The second block continues at 6 + 2 = 8. Staging addresses advance in units even for the
        // boot loader, whose target offset counts bytes.
        ASSERT_EQ(Out(WriteBlock(c.stageWord, 8, kNand, 1, 3), {image.begin() + 1024, image.end()}).status,
                  SimStatus::Ok);
        EXPECT_EQ(device.ReadArea(kNand, 6 * 512, 4), std::vector<std::uint8_t>(4, 0xFF));  // staged only
        RunSequence(c.commandWord, 3);
        EXPECT_EQ(device.ReadArea(c.target, c.targetOffset, image.size()), image);
    }
}

// DRAM parameters as the device reads them: little-endian words.
std::vector<std::uint8_t> DramWords(const std::vector<std::uint32_t>& words, std::size_t size = 512) {
    // Words not given read as 0, and words that don't fit whole are dropped, so 512 bytes take 128
    // words. A test cuts a record short by passing more. 0x86000000 is stored as 00 00 00 86.
    std::vector<std::uint8_t> bytes(size, 0);
    for (std::size_t i = 0; i < words.size() && 4 * i + 4 <= size; ++i)
        for (int b = 0; b < 4; ++b) bytes[4 * i + b] = std::uint8_t(words[i] >> (8 * b));
    return bytes;
}

// One set record as the DRAM page writes it.
std::vector<std::uint32_t> SetRecord(std::uint32_t type, std::uint32_t mhz, std::uint32_t mb) {
    // The second word counts the items after the two header words, so 24 items make a record of 26
    // words or 104 bytes. The fill value 0xFFFFFFFF also marks the end record, so a reader has to
    // step over records by their count instead of searching for that value.
    std::vector<std::uint32_t> words{type, 24, mhz, mb};
    words.resize(26, 0xFFFFFFFF);
    return words;
}

std::vector<std::uint32_t> Join(std::vector<std::vector<std::uint32_t>> parts) {
    std::vector<std::uint32_t> words;
    for (const auto& part : parts) words.insert(words.end(), part.begin(), part.end());
    return words;
}

TEST(SimDramSetsTest, ReadsSetsUpToTheEndAndRefusesBlocksWithoutOneOrCutShort) {
    // In the row with skipped records, type 5 is passed over by its count of 1, and 0x860000FF is
    // a set while 0x86000100 is not. Five sets need 5 * 104 = 520 bytes, so the fifth runs past
    // 512. The last row fills 26 + 2 + 99 = 127 words, which leaves one word for a type and none
    // for its count.
    const struct {
        const char* name;
        std::vector<std::uint8_t> block;
        bool accepted;
        std::vector<SimDramSet> sets;
    } cases[] = {
        {"one set", DramWords(SetRecord(0x86000000, 400, 0x80)), true, {{0x86000000, 400, 0x80}}},
        {"two sets",
         DramWords(Join({SetRecord(0x86000001, 400, 0x80), SetRecord(0x86000001, 333, 0x40)})),
         true,
         {{0x86000001, 400, 0x80}, {0x86000001, 333, 0x40}}},
        {"other records skipped",
         DramWords({5, 1, 9, 0x860000FF, 2, 266, 0x20, 0x86000100, 2, 1, 1}),
         true,
         {{0x860000FF, 266, 0x20}}},
        {"a set needs two items", DramWords({0x86000000, 1, 400}), false, {}},
        {"end record stops", DramWords({0xFFFFFFFF, 0x86000000, 2, 400, 0x80}), false, {}},
        {"set before the end record",
         DramWords(Join({SetRecord(0x86000002, 200, 0x10), {0xFFFFFFFF, 0x86000000, 2, 1}})),
         true,
         {{0x86000002, 200, 0x10}}},
        {"all zeros", DramWords({}), false, {}},
        {"fifth set cut by the block's end",
         DramWords(Join({SetRecord(0x86000000, 400, 0x80), SetRecord(0x86000000, 333, 0x80),
                         SetRecord(0x86000000, 266, 0x80), SetRecord(0x86000000, 200, 0x80),
                         SetRecord(0x86000000, 100, 0x80)})),
         false,
         {}},
        {"count past the block", DramWords({0x86000000, 0x7FFFFFFF, 400, 0x80}), false, {}},
        {"type in the last word",
         DramWords(Join(
             {SetRecord(0x86000000, 400, 0x80), {5, 99}, std::vector<std::uint32_t>(99, 1), {0x86000000}})),
         false,
         {}},
    };
    for (const auto& c : cases) {
        // The list starts with a dummy entry, which shows that ParseDramSets replaces old contents
        // on success and leaves the list empty on refusal, even after four good sets.
        std::vector<SimDramSet> sets{{1, 2, 3}};
        EXPECT_EQ(ParseDramSets(c.block.data(), c.block.size(), &sets), c.accepted) << c.name;
        EXPECT_EQ(sets, c.sets) << c.name;

        // A new device for each row, since parameters kept from an accepted block would make
        // has_value true for a refused one.
        SimDevice device;
        VirtualClock clock;
        std::vector<std::uint8_t> block = c.block;
        const SimAnswer answer =
            device.Execute(DramParameterBlock().data(), true, block.data(), 512, 10, clock);
        EXPECT_EQ(answer.status, c.accepted ? SimStatus::Ok : SimStatus::CheckCondition) << c.name;
        EXPECT_EQ(answer.sense, c.accepted ? 0u : kSenseBadDramSets) << c.name;
        EXPECT_EQ(device.DramParameters().has_value(), c.accepted) << c.name;
    }
}

TEST(SimDramSetsTest, TheResultLaysOutParameterSerialAndTrainedSets) {
    const std::vector<SimDramSet> sets{{0x86000001, 400, 0x80}, {0x86000001, 333, 0x40}};
    const auto result = DramCalibrationResult(sets, 0x1234, "ZV20260001");
    std::array<std::uint8_t, 512> expected{};
    const std::uint8_t header[] = {'Z', 'V', 'D', 'R', 0x34, 0x12, 2,   0,   'Z',
                                   'V', '2', '0', '2', '6',  '0',  '0', '0', '1'};
    std::memcpy(expected.data(), header, sizeof header);
    // 32-bit FNV-1a over the serial's bytes; the unsigned product wraps modulo 2^32, as the hash
    // requires.
    std::uint32_t hash = 2166136261u;
    for (const char c : std::string("ZV20260001")) hash = (hash ^ std::uint8_t(c)) * 16777619u;
    // The serial field takes bytes 8 to 39, padded with zeros. A set takes four words, so two sets
    // fill bytes 40 to 71 and the rest stays zero.
    std::uint8_t* out = expected.data() + 40;
    for (const SimDramSet& set : sets) {
        // Shifts bind tighter than XOR. For the first set, 400 << 16 is 0x01900000, and together
        // with 0x80 and 0x1234 the hash is XORed with 0x019012B4.
        const std::uint32_t words[] = {set.type, set.frequencyMhz, set.sizeMb,
                                       hash ^ set.frequencyMhz << 16 ^ set.sizeMb ^ 0x1234u};
        for (const std::uint32_t w : words)
            for (int b = 0; b < 4; ++b) *out++ = std::uint8_t(w >> (8 * b));
    }
    EXPECT_EQ(result, expected);
    // The serial is cut at 32 bytes.
    const auto longSerial = DramCalibrationResult(sets, 0, std::string(40, 'S'));
    EXPECT_EQ(longSerial[8 + 31], 'S');
    // This is the low byte of type 0x86000001: the serial fills its field without a terminator and
    // doesn't spill into the first set.
    EXPECT_EQ(longSerial[40], 0x01);
}

TEST_F(SimDeviceTest, DramCalibrationAnswersPhase4WithTheResultOfItsSetsParameterAndSerial) {
    SimDevice serialDevice(SimDeviceTimings{5, 1500, 2, 64}, 0, "ZV20260003");
    const auto parameters = DramWords(SetRecord(0x86000000, 400, 0x80));
    auto sent = parameters;
    ASSERT_EQ(serialDevice.Execute(DramParameterBlock().data(), true, sent.data(), 512, 10, clock).status,
              SimStatus::Ok);
    ASSERT_TRUE(serialDevice.DramParameters().has_value());
    EXPECT_TRUE(std::equal(parameters.begin(), parameters.end(), serialDevice.DramParameters()->begin()));
    std::vector<std::uint8_t> answer(8);
    // Phase 2 is sent twice because these timings complete at the second poll.
    for (std::uint8_t phase : {1, 2, 2, 3}) {
        ASSERT_EQ(
            serialDevice.Execute(PhaseBlock(0xF821, phase, 0).data(), false, answer.data(), 8, 10, clock)
                .status,
            SimStatus::Ok);
        EXPECT_EQ(answer[6], phase);
    }
    std::vector<std::uint8_t> result(512);
    // The parameter of phase 4 itself, 5, goes into the result, although phase 1 carried 0.
    ASSERT_EQ(
        serialDevice.Execute(PhaseBlock(0xF821, 4, 5).data(), false, result.data(), 512, 10, clock).status,
        SimStatus::Ok);
    const auto expected = DramCalibrationResult({{0x86000000, 400, 0x80}}, 5, "ZV20260003");
    EXPECT_TRUE(std::equal(result.begin(), result.end(), expected.begin()));
    // Phase 4 once per training.
    EXPECT_EQ(
        serialDevice.Execute(PhaseBlock(0xF821, 4, 5).data(), false, result.data(), 512, 10, clock).sense,
        kSenseSequenceError);
}

TEST_F(SimDeviceTest, ASetAtTheFailingFrequencyFailsTheTrainingInPhase3) {
    SimDeviceTimings timings{0, 0, 1, 64};
    timings.dramFailMhz = 333;
    // The run with 400 is the control: two sets at 400 train, and changing the second to 333 fails
    // the whole training. With 0 announced polls, phase 3 may follow phase 1 directly.
    for (const std::uint32_t mhz : {400u, 333u}) {
        SCOPED_TRACE(mhz);
        SimDevice failing(timings);
        auto parameters =
            DramWords(Join({SetRecord(0x86000000, 400, 0x80), SetRecord(0x86000000, mhz, 0x80)}));
        ASSERT_EQ(
            failing.Execute(DramParameterBlock().data(), true, parameters.data(), 512, 10, clock).status,
            SimStatus::Ok);
        std::vector<std::uint8_t> answer(8);
        ASSERT_EQ(failing.Execute(PhaseBlock(0xF821, 1, 0).data(), false, answer.data(), 8, 10, clock).status,
                  SimStatus::Ok);
        const SimAnswer phase3 =
            failing.Execute(PhaseBlock(0xF821, 3, 0).data(), false, answer.data(), 8, 10, clock);
        std::vector<std::uint8_t> result(512);
        const SimAnswer phase4 =
            failing.Execute(PhaseBlock(0xF821, 4, 0).data(), false, result.data(), 512, 10, clock);
        if (mhz == 333) {
            EXPECT_EQ(phase3.status, SimStatus::CheckCondition);
            EXPECT_EQ(phase3.sense, kSenseDramTrainingFailed);
            // A failed training leaves no result to fetch, so phase 4 is out of order.
            EXPECT_EQ(phase4.sense, kSenseSequenceError);
        } else {
            EXPECT_EQ(phase3.status, SimStatus::Ok);
            EXPECT_EQ(phase4.status, SimStatus::Ok);
        }
    }
}

TEST_F(SimDeviceTest, FlushIsCountedAndPollCountZeroStillFinishesInPhase3) {
    ASSERT_EQ(Out(FlushBlock(kNand)).status, SimStatus::Ok);
    EXPECT_EQ(device.FlushCount(), 1u);

    device.SetTimings({0, 0, 2, 64});
    EXPECT_TRUE(RunSequence(0xF816, 0).empty());
    EXPECT_FALSE(device.AreaInitialised(kDataArea));
}

TEST_F(SimDeviceTest, APhase2ThatNeverCompletesStillFinishesInPhase3) {
    // With 0 as the third value no poll reports completion, so all 7 announced polls run. Phase 3
    // still finishes the command and marks the area.
    device.SetTimings({7, 100, 0, 64});
    const auto polled = RunSequence(0xF815, 0);
    ASSERT_EQ(polled.size(), 7u);
    for (const auto& answer : polled) EXPECT_NE(answer[4], 0xE0);
    EXPECT_TRUE(device.AreaInitialised(kAppArea));
}

TEST_F(SimDeviceTest, RestartsOnceAfterItsCommandThenStaysInItsProgrammingMode) {
    SimDevice rebooting(SimDeviceTimings{0, 0, 1, 64}, 0xF814);
    std::vector<std::uint8_t> answer(8);
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(
            rebooting.Execute(PhaseBlock(0xF814, 1, 0).data(), false, answer.data(), 8, 10, clock).status,
            SimStatus::Ok);
        const SimAnswer finished =
            rebooting.Execute(PhaseBlock(0xF814, 3, 0).data(), false, answer.data(), 8, 10, clock);
        // The same device gets the same command twice and asks for a restart after the first run
        // only, so it keeps that state between sequences.
        EXPECT_EQ(finished.rebootAfter, run == 0) << run;
    }
}

TEST_F(SimDeviceTest, InjectedFaultsHitTheCountedCommandOnly) {
    struct Case {
        FaultKind kind;
        SimStatus status;
        std::uint64_t timeSpentUs;
    };
    // Of these faults only Timeout uses up time: the 10 seconds that In passes.
    const Case cases[] = {{FaultKind::Sense, SimStatus::CheckCondition, 0},
                          {FaultKind::ShortTransfer, SimStatus::ShortTransfer, 0},
                          {FaultKind::Timeout, SimStatus::Timeout, 10'000'000},
                          {FaultKind::Unplug, SimStatus::Unplugged, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        // The count starts at arming: with 2, the next command passes, the second is hit and the
        // third passes again. A fault fires once, so each row arms its own, and even after Unplug
        // the device answers the next command.
        device.ArmFault(c.kind, 2, 0x032700);
        std::vector<std::uint8_t> data(512);
        EXPECT_EQ(In(ReadBlock(0, kNand, 1), data).status, SimStatus::Ok);
        const std::uint64_t before = clock.NowUs();
        const SimAnswer hit = In(ReadBlock(0, kNand, 1), data);
        EXPECT_EQ(hit.status, c.status);
        EXPECT_EQ(clock.NowUs() - before, c.timeSpentUs);
        if (c.kind == FaultKind::Sense) {
            EXPECT_EQ(hit.sense, 0x032700u);
        }
        EXPECT_EQ(In(ReadBlock(0, kNand, 1), data).status, SimStatus::Ok);
    }
}

TEST_F(SimDeviceTest, WrongEchoFaultChangesOnlyTheEcho) {
    // A count of 1 hits the next command. Status and bytes 0 to 5 are those of a normal phase 1
    // answer, and byte 6 is 0 instead of 1, so a host has to compare the echo to notice.
    device.ArmFault(FaultKind::WrongEcho, 1);
    std::vector<std::uint8_t> answer(8);
    ASSERT_EQ(In(PhaseBlock(0xF814, 1, 0), answer).status, SimStatus::Ok);
    EXPECT_EQ(answer, (std::vector<std::uint8_t>{5, 0, 0xDC, 0x05, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace usbdev
