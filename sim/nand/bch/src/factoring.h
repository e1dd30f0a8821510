// Roots of a polynomial over GF(2^14) by factoring it: closed forms up to
// degree four, and above that splitting by the trace until every factor is
// small enough for them. For the error locator this beats evaluating it at
// every position of the shortened codeword at every degree up to 60.
#pragma once

#include <cstdint>

namespace bch::detail {

inline constexpr unsigned kMaxFactoredDegree = 64;

// The roots of c[0] + c[1] y + ... + c[degree] y^degree (1 <= degree <=
// kMaxFactoredDegree, c[degree] != 0) into roots[0 .. degree - 1]. True when
// the polynomial has `degree` distinct nonzero roots in the field.
bool factorRoots(const std::uint16_t* c, unsigned degree, std::uint16_t* roots);

}  // namespace bch::detail
