// GF(2^14) arithmetic shared by the codec's pieces. Elements are 14-bit
// polynomials in alpha (bit j is the coefficient of alpha^j).
#pragma once

#include <array>
#include <cstdint>

#include "bch/codec.h"

namespace bch::detail {

inline constexpr unsigned kN = Codec::kFieldOrder;  // order of the multiplicative group
inline constexpr unsigned kPrimitive = 0x5803;      // x^14 + x^12 + x^11 + x + 1

// Log/antilog tables. The antilog table is doubled, so that a sum of two logs
// needs no reduction, and zero past that: the log of 0 is kLogZero, which
// plus any log (or itself) lands in the zeros. No product needs a branch.
struct Field {
    static constexpr unsigned kLogZero = 2 * kN;

    std::array<std::uint16_t, 2 * kLogZero + 1> exp{};
    std::array<std::uint16_t, kN + 1> log{};

    Field();
    std::uint16_t mul(std::uint16_t a, std::uint16_t b) const { return exp[log[a] + log[b]]; }
    std::uint16_t div(std::uint16_t a, std::uint16_t b) const { return exp[log[a] + kN - log[b]]; }  // b != 0
    std::uint16_t square(std::uint16_t a) const { return exp[2 * log[a]]; }
    std::uint16_t sqrt(std::uint16_t a) const {  // the group order is odd: halve log a or log a + N
        return a == 0 ? 0 : exp[(log[a] % 2 ? log[a] + kN : log[a]) / 2];
    }
    // a * alpha^e for 0 <= e < N.
    std::uint16_t scale(std::uint16_t a, unsigned e) const { return exp[log[a] + e]; }
};

const Field& field();

}  // namespace bch::detail
