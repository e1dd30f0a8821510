/*
 * Fills both tables in one walk through the powers of alpha and shares one instance, built on
 * first use.
 */
#include "field.h"

namespace bch::detail {

Field::Field() {
    unsigned x = 1;
    for (unsigned i = 0; i < kN; ++i) {
        exp[i] = exp[i + kN] = static_cast<std::uint16_t>(x);
        log[x] = static_cast<std::uint16_t>(i);
        x <<= 1;
        if (x >> Codec::kFieldBits) x ^= kPrimitive;
    }
    log[0] = kLogZero;
}

const Field& field() {
    static const Field f;
    return f;
}

}  // namespace bch::detail
