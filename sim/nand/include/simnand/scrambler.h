// The controller's data randomizer: a keystream XORed over the bytes of a
// page as they cross the flash bus (data, then the spare of every chunk), so
// that scrambling and unscrambling are one operation. The stream comes from
// the 14-bit coefficient and eight 16-bit seeds; with seed generation bits
// set, the seeds are made from the base seeds and the page number the way the
// layer makes them for a cache read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace simnand {

using ScramblerSeeds = std::array<std::uint16_t, 8>;

// The seeds a page is scrambled with: the base seeds themselves when
// `seed_gen` is 0, else the base seeds moved by the page number (bit 0 adds
// it, bit 1 rotates by its low four bits).
ScramblerSeeds scrambler_page_seeds(const ScramblerSeeds& base, std::uint32_t seed_gen, std::uint32_t page);

// XOR the keystream into `bytes`, which start at `offset` in the page's stream.
void scramble(std::uint8_t* bytes, std::size_t n, std::size_t offset, std::uint16_t coefficient,
              const ScramblerSeeds& seeds);

}  // namespace simnand
