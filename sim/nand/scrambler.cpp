/*
 * XORs a buffer with a pseudo-random byte stream that depends only on the seeds, the coefficient
 * and the position, so scrambling twice with the same arguments restores the data. Page seeds are
 * derived first and then passed to the scrambling call. The buffer may start anywhere in the
 * stream, so pieces given matching offsets come out the same as one long run.
 */
#include "simnand/scrambler.h"

namespace simnand {

namespace {
// Each kibibyte of the stream restarts a 16-bit Galois register from one of
// the eight seeds, the later rounds of eight mixed with their number.
constexpr std::size_t kSegment = 1024;
constexpr std::uint16_t kZeroSeed = 0xACE1;  // a register of zeros would stay zero

std::uint16_t segment_state(const ScramblerSeeds& seeds, std::size_t segment) {
    // Segment 9, for example, takes seed 1 XOR 0x9E37; segments 0 to 7 use their seeds unchanged.
    auto state = static_cast<std::uint16_t>(seeds[segment % 8] ^ (segment / 8) * 0x9E37u);
    return state ? state : kZeroSeed;
}

std::uint8_t next_byte(std::uint16_t& state, std::uint16_t taps) {
    std::uint8_t out = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const unsigned low = state & 1u;
        state = static_cast<std::uint16_t>(state >> 1);
        if (low) state ^= taps;
        out = static_cast<std::uint8_t>(out | low << bit);
    }
    return out;
}
}  // namespace

ScramblerSeeds scrambler_page_seeds(const ScramblerSeeds& base, std::uint32_t seed_gen, std::uint32_t page) {
    if ((seed_gen & 3u) == 0) return base;
    ScramblerSeeds seeds{};
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        std::uint32_t v = base[i];
        if (seed_gen & 1u) v = (v + page % 65536u) & 0xFFFFu;
        if (seed_gen & 2u) {
            // A 16-bit rotate left, after any addition above: for page 4, 0x8001 becomes 0x80010
            // and folds to 0x0018.
            const std::uint32_t w = v << (page % 16u);
            v = w % 65536u + w / 65536u;
        }
        seeds[i] = static_cast<std::uint16_t>(v);
    }
    return seeds;
}

void scramble(std::uint8_t* bytes, std::size_t n, std::size_t offset, std::uint16_t coefficient,
              const ScramblerSeeds& seeds) {
    // Bit 15 is forced on so that a one shifted out re-enters at the top, which keeps a nonzero
    // register from reaching zero.
    const auto taps = static_cast<std::uint16_t>((coefficient & 0x3FFFu) | 0x8000u);
    std::size_t pos = offset;
    std::uint16_t state = segment_state(seeds, pos / kSegment);
    // The register can't jump ahead, so offset 1030 loads segment 1 and discards 6 bytes.
    for (std::size_t k = pos % kSegment; k > 0; --k) next_byte(state, taps);
    for (std::size_t i = 0; i < n; ++i, ++pos) {
        if (pos % kSegment == 0) state = segment_state(seeds, pos / kSegment);
        bytes[i] ^= next_byte(state, taps);
    }
}

}  // namespace simnand
