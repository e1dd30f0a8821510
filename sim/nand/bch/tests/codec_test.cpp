/*
 * Pins the codec to known parity of erased sectors, then tries it on random codewords. Trial
 * encodes a message, keeps a copy, flips distinct bits and decodes in place, so a test can compare
 * the result with what was sent. Bit positions run through data, software bytes and parity in that
 * order. The parameterized tests run for each mode with the sizes in kModes; the others go on to
 * random lengths and to buffers that must be refused. Seeds are fixed, so a failing round can be
 * repeated.
 */
#include "bch/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bch/sector.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Stops without an error at the end of the text or at the first token that is not hex. Split
// literals must keep a space at the seam: "81" joined to "ef" would read as 0x81ef and be cut to
// 0xef.
Bytes fromHex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    unsigned v;
    while (in >> std::hex >> v) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// The parity the SoC's codec gives an erased sector, as the layer's tables hold it.
struct ErasedParity {
    // Index into bch::kModes, which supplies the sector size and the strength.
    unsigned mode;
    unsigned softwareBytes;
    const char* parityHex;
};

// Parity takes 14 bits per correctable error, so the strings run from 105 bytes for BCH-60 (60 *
// 14 / 8) down to 7 for BCH-4.
const ErasedParity kErasedParity[] = {
    {0, 23,
     "3d 80 ed da ef e8 b5 e3 44 a1 08 62 30 25 46 e9 d0 cf 7b df 65 6f 6c 89 39 b6 b0 ec 89 58 de 0e a8 81 "
     "ef "
     "7a 51 7f 36 b4 37 78 83 23 e3 a6 e8 0e 40 6e 12 94 85 ce bf 1c 6c 06 20 ea 7c 3c 01 ca 7e 66 84 88 f3 "
     "94 "
     "88 be b3 fb 12 29 21 0b 01 45 f2 78 2c c0 1d 0a 01 b6 6a 94 b3 dd 2d 83 73 fd b1 0b cd 94 28 08 85 bd "
     "d5"},
    {1, 10,
     "21 d8 c4 0e 04 10 59 7b 88 bf db 8d 98 0f 71 d9 0b 5b 0c fa 2d 87 f2 b4 6c 2f c5 9b d6 ad 15 a3 3b 98 "
     "77 "
     "43 85 0e 38 24 d5 9c 72 2d f2 1d aa 52 47 b5 a7 fe 02 9a c5 1d bc ee 0b 74 5e 32 fc e8 89 be cd 35 7c "
     "98"},
    {2, 6,
     "a0 2c 73 4a 1f 6b 46 f8 70 6a 79 00 45 36 38 c4 71 fb 38 4b be 28 d4 6f 77 97 4e 8d e9 7e 08 33 df 83 "
     "ea "
     "c2 73 93 2e de 80 9f"},
    {3, 4, "f8 24 fa e3 2a cc 54 98 78 3a 86 7c b9 ed 51 20 cd 1c ba 86 e9 15 e0 f2 c4 33 45 90"},
    {4, 2, "30 9a 0c 9d 90 48 5f 6e b6 9a a7 26 f0 10"},
    // The BCH-4 table is the parity of one software byte, not of the nine its slot layout places.
    {5, 1, "66 52 9d c8 c3 09 2c"},
};

TEST(BchCodec, ErasedSectorParityMatchesTheLayerTables) {
    for (const ErasedParity& e : kErasedParity) {
        const bch::Mode& m = bch::kModes[e.mode];
        const Bytes data(m.sectorBytes, 0xFF), sw(e.softwareBytes, 0xFF);
        Bytes parity(m.parityBytes);
        bch::codecFor(m.correctBits).encode(data, sw, parity);
        // Comparing whole vectors also catches a table entry of the wrong length.
        EXPECT_EQ(parity, fromHex(e.parityHex)) << "mode " << e.mode;
    }
}

// The inequality is the point: eight more 0xFF software bytes make a different message, so the
// table's parity does not belong to it.
TEST(BchCodec, BchFourTableDoesNotFitItsOwnSlotLayout) {
    const Bytes data(512, 0xFF), sw(9, 0xFF);
    Bytes parity(7);
    bch::codecFor(4).encode(data, sw, parity);
    EXPECT_NE(parity, fromHex(kErasedParity[5].parityHex));
}

// A codeword of random data with `errors` distinct bits flipped anywhere in it.
struct Trial {
    // These three are damaged and then decoded in place; the sent copies below keep the codeword
    // as encoded.
    Bytes data, sw, parity;
    Bytes sentData, sentSw, sentParity;

    Trial(const bch::Codec& codec, std::size_t dataBytes, std::size_t swBytes, unsigned errors,
          std::mt19937& rng)
        : data(dataBytes), sw(swBytes), parity(codec.parityBytes()) {
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        for (auto& b : sw) b = static_cast<std::uint8_t>(rng());
        // Has to come before the copies, which would otherwise hold parity that is still zero.
        codec.encode(data, sw, parity);
        sentData = data;
        sentSw = sw;
        sentParity = parity;
        const std::size_t bits = 8 * (data.size() + sw.size() + parity.size());
        // A set, because flipping one bit twice would undo it and leave fewer errors than asked
        // for. The loop ends only if errors does not exceed the number of bits.
        std::set<std::size_t> flipped;
        while (flipped.size() < errors)
            flipped.insert(std::uniform_int_distribution<std::size_t>(0, bits - 1)(rng));
        for (std::size_t bit : flipped) flip(bit);
    }
    // Takes a position in the whole codeword, which must lie below its bit count. With 512 data
    // bytes and 2 software bytes, bit 4100 is past the 4096 data bits, so it becomes bit 4 of the
    // software bytes: byte 0, mask 0x10.
    void flip(std::size_t bit) {
        Bytes* part = &data;
        if (bit >= 8 * data.size()) {
            bit -= 8 * data.size();
            part = &sw;
            if (bit >= 8 * sw.size()) {
                bit -= 8 * sw.size();
                part = &parity;
            }
        }
        (*part)[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    bool restored() const { return data == sentData && sw == sentSw && parity == sentParity; }
    bch::DecodeResult decode(const bch::Codec& codec) { return codec.decode(data, sw, parity); }
};

// The parameter is a mode index, so each test below runs once per entry of kModes.
class BchModeTest : public ::testing::TestWithParam<unsigned> {
protected:
    const bch::Mode& mode() const { return bch::kModes[GetParam()]; }
    const bch::Codec& codec() const { return bch::codecFor(mode().correctBits); }
    // The longest software part any slot layout of the mode uses, and so its longest codeword.
    unsigned largestSoftwareBytes() const {
        return *std::max_element(std::begin(mode().softwareBytes), std::end(mode().softwareBytes));
    }
};

TEST_P(BchModeTest, CorrectsUpToTErrorsAnywhereInTheCodeword) {
    const unsigned t = mode().correctBits;
    // The seed depends on the mode, so the modes do not share one random sequence.
    std::mt19937 rng(GetParam() * 7919 + 1);
    for (const unsigned errors : {0u, 1u, t / 2, t}) {
        for (int round = 0; round < 4; ++round) {
            Trial trial(codec(), mode().sectorBytes, largestSoftwareBytes(), errors, rng);
            const bch::DecodeResult r = trial.decode(codec());
            ASSERT_TRUE(r.ok) << errors << " errors, round " << round;
            EXPECT_EQ(r.corrected, errors);
            EXPECT_TRUE(trial.restored()) << errors << " errors, round " << round;
        }
    }
}

TEST_P(BchModeTest, CorrectsErrorsAtBothEndsOfTheShortenedCodeword) {
    std::mt19937 rng(5);
    // Starts without errors; the two flips are placed by hand and stay within t, which is at least
    // 4.
    Trial trial(codec(), mode().sectorBytes, 1, 0, rng);
    const std::size_t bits = 8 * (trial.data.size() + trial.sw.size() + trial.parity.size());
    trial.flip(0);         // first data bit: the highest degree
    trial.flip(bits - 1);  // last parity bit: degree 0
    const bch::DecodeResult r = trial.decode(codec());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.corrected, 2u);
    EXPECT_TRUE(trial.restored());
}

TEST_P(BchModeTest, MoreThanTErrorsFailAndChangeNothing) {
    const unsigned t = mode().correctBits;
    // Beyond t errors a pattern can by chance lie within t of another codeword and decode to that
    // one. The fixed seed keeps the patterns, and so the outcome, the same on every run.
    std::mt19937 rng(GetParam() + 100);
    for (const unsigned errors : {t + 1, t + 2, 2 * t}) {
        Trial trial(codec(), mode().sectorBytes, largestSoftwareBytes(), errors, rng);
        // Copies of the damaged codeword, not of the sent one: a failed decode must leave the
        // bytes as they were read.
        const Bytes data = trial.data, sw = trial.sw, parity = trial.parity;
        EXPECT_FALSE(trial.decode(codec()).ok) << errors << " errors";
        EXPECT_EQ(trial.data, data);
        EXPECT_EQ(trial.sw, sw);
        EXPECT_EQ(trial.parity, parity);
    }
}

// Every error count the code corrects, and one more, each a few times at random
// positions over data, software bytes and parity; t + 1 leaves everything as read.
TEST_P(BchModeTest, EveryErrorCountUpToTAndOneMore) {
    const unsigned t = mode().correctBits;
    std::mt19937 rng(GetParam() * 104729 + 7);
    // For BCH-60 this is 62 counts, 0 to 61, of three rounds each: 186 trials.
    for (unsigned errors = 0; errors <= t + 1; ++errors) {
        for (int round = 0; round < 3; ++round) {
            Trial trial(codec(), mode().sectorBytes, largestSoftwareBytes(), errors, rng);
            const Bytes data = trial.data, sw = trial.sw, parity = trial.parity;
            const bch::DecodeResult r = trial.decode(codec());
            if (errors <= t) {
                ASSERT_TRUE(r.ok) << errors << " errors, round " << round;
                ASSERT_EQ(r.corrected, errors) << errors << " errors, round " << round;
                ASSERT_TRUE(trial.restored()) << errors << " errors, round " << round;
            } else {
                ASSERT_FALSE(r.ok) << "round " << round;
                ASSERT_TRUE(trial.data == data && trial.sw == sw && trial.parity == parity)
                    << "round " << round;
            }
        }
    }
}

// t errors within one part of the codeword: the data, the software bytes, the parity.
TEST_P(BchModeTest, CorrectsTErrorsConfinedToEachPart) {
    const unsigned t = mode().correctBits;
    std::mt19937 rng(GetParam() + 31);
    // One codeword serves all three parts. Each successful decode restores it, so the next part
    // starts without errors; after a failure the later parts start from damaged bytes.
    Trial trial(codec(), mode().sectorBytes, largestSoftwareBytes(), 0, rng);
    const std::size_t dataBits = 8 * trial.data.size(), swBits = 8 * trial.sw.size();
    const std::size_t parityBits = 8 * trial.parity.size();
    const struct {
        const char* part;
        std::size_t first, bits;
    } parts[] = {{"data", 0, dataBits},
                 {"software bytes", dataBits, swBits},
                 {"parity", dataBits + swBits, parityBits}};
    for (const auto& part : parts) {
        // Capped at the size of the part, since the loop below could never collect more distinct
        // positions than there are bits.
        const unsigned errors = static_cast<unsigned>(std::min<std::size_t>(t, part.bits));
        std::set<std::size_t> flipped;
        while (flipped.size() < errors)
            flipped.insert(part.first + std::uniform_int_distribution<std::size_t>(0, part.bits - 1)(rng));
        for (const std::size_t bit : flipped) trial.flip(bit);
        const bch::DecodeResult r = trial.decode(codec());
        EXPECT_TRUE(r.ok) << part.part;
        EXPECT_EQ(r.corrected, errors) << part.part;
        EXPECT_TRUE(trial.restored()) << part.part;
    }
}

// Tests are named by strength, so mode 4 appears as Bch8. The names must differ, so no two modes
// may share a correctBits value.
INSTANTIATE_TEST_SUITE_P(AllModes, BchModeTest, ::testing::Range(0u, bch::kModeCount), [](const auto& info) {
    return "Bch" + std::to_string(bch::kModes[info.param].correctBits);
});

// Random message lengths, software byte counts and error patterns up to t.
TEST(BchCodec, SeededRandomRoundTrips) {
    std::mt19937 rng(20261216);
    for (int round = 0; round < 300; ++round) {
        const unsigned mode = rng() % bch::kModeCount;
        const bch::Codec& codec = bch::codecFor(bch::kModes[mode].correctBits);
        // From 1 to 1100 bytes, independent of the mode's sector size, so the shortening varies
        // too; the software part may be empty.
        const std::size_t dataBytes = 1 + rng() % 1100;
        const std::size_t swBytes = rng() % 29;
        // The + 1 lets the full t errors come up as well.
        const unsigned errors = rng() % (codec.t() + 1);
        Trial trial(codec, dataBytes, swBytes, errors, rng);
        const bch::DecodeResult r = trial.decode(codec);
        ASSERT_TRUE(r.ok) << "round " << round;
        ASSERT_EQ(r.corrected, errors) << "round " << round;
        ASSERT_TRUE(trial.restored()) << "round " << round;
    }
}

// Each call breaks one limit alone: a message one byte too long with parity that fits, then a
// short message with parity one byte too small.
TEST(BchCodec, RefusesBuffersThatDoNotFit) {
    const bch::Codec& codec = bch::codecFor(8);
    Bytes data(codec.maxMessageBytes() + 1), parity(codec.parityBytes());
    EXPECT_THROW(codec.encode(data, {}, parity), std::invalid_argument);
    Bytes shortParity(codec.parityBytes() - 1);
    EXPECT_THROW(codec.encode(Bytes(16), {}, shortParity), std::invalid_argument);
    EXPECT_THROW(bch::Codec(5), std::invalid_argument);  // 70 parity bits: not whole bytes
}

}  // namespace
