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

constexpr std::uint8_t kNand = 0x40, kSpiNor = 0x43, kAppArea = 0x47, kDataArea = 0x48, kBootHeader = 0x4D,
                       kBootLoader = 0x4E;

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = std::uint8_t(seed + i * 7);
    return data;
}

class SimDeviceTest : public ::testing::Test {
protected:
    SimAnswer Out(const Block& block, std::vector<std::uint8_t> data = {}) {
        return device.Execute(block.data(), true, data.data(), std::uint32_t(data.size()), 10, clock);
    }
    SimAnswer In(const Block& block, std::vector<std::uint8_t>& data) {
        return device.Execute(block.data(), false, data.data(), std::uint32_t(data.size()), 10, clock);
    }
    // Runs phase 1, the polls, phase 3 of a command; returns the phase-2 answers.
    std::vector<std::array<std::uint8_t, 8>> RunSequence(std::uint16_t word, std::uint16_t parameter) {
        std::vector<std::uint8_t> answer(8);
        EXPECT_EQ(In(PhaseBlock(word, 1, parameter), answer).status, SimStatus::Ok);
        const std::uint16_t polls = std::uint16_t(answer[0] | answer[1] << 8);
        std::vector<std::array<std::uint8_t, 8>> polled;
        for (std::uint16_t i = 0; i < polls; ++i) {
            EXPECT_EQ(In(PhaseBlock(word, 2, 0), answer).status, SimStatus::Ok);
            polled.push_back({});
            std::memcpy(polled.back().data(), answer.data(), 8);
            if (answer[4] == 0xE0 && answer[5] == 0xE0) break;
        }
        EXPECT_EQ(In(PhaseBlock(word, 3, 0), answer).status, SimStatus::Ok);
        EXPECT_EQ(answer[6], 3);
        return polled;
    }

    VirtualClock clock;
    SimDevice device{SimDeviceTimings{5, 1500, 2, 64}};
};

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

        std::vector<std::uint8_t> back(1536);
        ASSERT_EQ(In(ReadBlock(c.address, c.code, 3), back).status, SimStatus::Ok);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
        EXPECT_TRUE(std::all_of(back.begin() + 1024, back.end(), [](std::uint8_t b) { return b == 0xFF; }));
    }
    // Areas are kept apart by their code byte.
    EXPECT_EQ(device.ReadArea(kAppArea, 0, 4), std::vector<std::uint8_t>(4, 0xFF));
}

TEST_F(SimDeviceTest, RefusesMalformedBlocksWithSenseAndChangesNothing) {
    struct Case {
        const char* what;
        std::function<Block()> block;
        bool dataOut;
        std::uint32_t length;
        std::uint32_t sense;
    };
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
        std::vector<std::uint8_t> data(c.length, 0x5A);
        const Block block = c.block();
        const SimAnswer answer = device.Execute(block.data(), c.dataOut, data.data(), c.length, 10, clock);
        EXPECT_EQ(answer.status, SimStatus::CheckCondition);
        EXPECT_EQ(answer.sense, c.sense);
        EXPECT_EQ(device.ReadArea(kNand, 0, 512), std::vector<std::uint8_t>(512, 0xFF));
    }
}

TEST_F(SimDeviceTest, AreaCommandPollsUntilDoneThenCommits) {
    ASSERT_EQ(Out(WriteBlock(0xFF2A, 0, kAppArea, 1, 1), Pattern(512, 1)).status, SimStatus::Ok);
    std::vector<std::uint8_t> answer(8);
    ASSERT_EQ(In(PhaseBlock(0xF815, 1, 0), answer).status, SimStatus::Ok);
    EXPECT_EQ(answer, (std::vector<std::uint8_t>{5, 0, 0xDC, 0x05, 0, 0, 1, 0}));  // 5 polls of 1,500 ms

    const std::uint64_t start = clock.NowUs();
    ASSERT_EQ(In(PhaseBlock(0xF815, 2, 0), answer).status, SimStatus::Ok);
    EXPECT_EQ(answer, (std::vector<std::uint8_t>{5, 0, 0xDC, 0x05, 0, 0, 2, 0}));
    ASSERT_EQ(In(PhaseBlock(0xF815, 2, 0), answer).status, SimStatus::Ok);
    EXPECT_EQ(answer, (std::vector<std::uint8_t>{5, 0, 0xDC, 0x05, 0xE0, 0xE0, 2, 0}));
    EXPECT_EQ(clock.NowUs() - start, 2 * 1500 * 1000u);  // each poll takes its time on the device

    EXPECT_EQ(device.ReadArea(kAppArea, 0, 1), std::vector<std::uint8_t>{1});  // not before phase 3
    ASSERT_EQ(In(PhaseBlock(0xF815, 3, 0), answer).status, SimStatus::Ok);
    EXPECT_EQ(device.ReadArea(kAppArea, 0, 1), std::vector<std::uint8_t>{0xFF});
    EXPECT_TRUE(device.AreaInitialised(kAppArea));
    EXPECT_EQ(In(PhaseBlock(0xF815, 2, 0), answer).sense, kSenseSequenceError);  // the sequence is over
}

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
        ASSERT_EQ(Out(WriteBlock(c.stageWord, 8, kNand, 1, 3), {image.begin() + 1024, image.end()}).status,
                  SimStatus::Ok);
        EXPECT_EQ(device.ReadArea(kNand, 6 * 512, 4), std::vector<std::uint8_t>(4, 0xFF));  // staged only
        RunSequence(c.commandWord, 3);
        EXPECT_EQ(device.ReadArea(c.target, c.targetOffset, image.size()), image);
    }
}

TEST_F(SimDeviceTest, DramCalibrationTakesParametersAndAnswersPhase4) {
    auto parameters = Pattern(512, 9);
    ASSERT_EQ(Out(DramParameterBlock(), parameters).status, SimStatus::Ok);
    ASSERT_TRUE(device.DramParameters().has_value());
    EXPECT_TRUE(std::equal(parameters.begin(), parameters.end(), device.DramParameters()->begin()));
    RunSequence(0xF821, 0);
    std::vector<std::uint8_t> result(512);
    ASSERT_EQ(In(PhaseBlock(0xF821, 4, 5), result).status, SimStatus::Ok);
    EXPECT_EQ(std::string(result.begin(), result.begin() + 4), "ZVDR");
    EXPECT_TRUE(std::equal(result.begin() + 4, result.end(), parameters.begin() + 4));
}

TEST_F(SimDeviceTest, FlushIsCountedAndPollCountZeroStillFinishesInPhase3) {
    ASSERT_EQ(Out(FlushBlock(kNand)).status, SimStatus::Ok);
    EXPECT_EQ(device.FlushCount(), 1u);

    device.SetTimings({0, 0, 2, 64});
    EXPECT_TRUE(RunSequence(0xF816, 0).empty());
    EXPECT_FALSE(device.AreaInitialised(kDataArea));
}

TEST_F(SimDeviceTest, APhase2ThatNeverCompletesStillFinishesInPhase3) {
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
        EXPECT_EQ(finished.rebootAfter, run == 0) << run;
    }
}

TEST_F(SimDeviceTest, InjectedFaultsHitTheCountedCommandOnly) {
    struct Case {
        FaultKind kind;
        SimStatus status;
        std::uint64_t timeSpentUs;
    };
    const Case cases[] = {{FaultKind::Sense, SimStatus::CheckCondition, 0},
                          {FaultKind::ShortTransfer, SimStatus::ShortTransfer, 0},
                          {FaultKind::Timeout, SimStatus::Timeout, 10'000'000},
                          {FaultKind::Unplug, SimStatus::Unplugged, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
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
    device.ArmFault(FaultKind::WrongEcho, 1);
    std::vector<std::uint8_t> answer(8);
    ASSERT_EQ(In(PhaseBlock(0xF814, 1, 0), answer).status, SimStatus::Ok);
    EXPECT_EQ(answer, (std::vector<std::uint8_t>{5, 0, 0xDC, 0x05, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace usbdev
