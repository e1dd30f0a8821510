// The roots of polynomials built from chosen roots: the closed forms up to
// degree four (with the branches each takes), splitting by the trace above,
// and the polynomials that must be refused.
#include "factoring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "field.h"

namespace {

using bch::detail::field;
using bch::detail::kN;
using Poly = std::vector<std::uint16_t>;  // lowest degree first

// The exponent is reduced modulo kN, the number of nonzero elements, so any unsigned e stays
// inside one period of the table. For example power(2 * kN - 2) reads entry kN - 2.
std::uint16_t power(unsigned e) {
    return field().exp[e % kN];
}

// scale * (y + r0) (y + r1) ...
Poly fromRoots(const std::vector<std::uint16_t>& roots, std::uint16_t scale = 1) {
    // Multiplying by (y + r) sends coefficient k to k + 1 unchanged and to k times r. Addition is
    // XOR, so y + r vanishes at y = r. Roots {a, b} with scale 1 go {1}, {a, 1}, {ab, a ^ b, 1}.
    const auto& f = field();
    Poly p{scale};
    for (const std::uint16_t r : roots) {
        Poly next(p.size() + 1, 0);
        for (std::size_t k = 0; k < p.size(); ++k) {
            next[k + 1] ^= p[k];
            next[k] ^= f.mul(p[k], r);
        }
        p = next;
    }
    return p;
}

Poly times(const Poly& a, const Poly& b) {
    // Plain convolution: 3 coefficients times 2 give 4. Both inputs need at least one coefficient,
    // or the size computed here is wrong.
    Poly r(a.size() + b.size() - 1, 0);
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < b.size(); ++j) r[i + j] ^= field().mul(a[i], b[j]);
    return r;
}

// The degree is taken from the vector's length, so p must not be empty and its last entry is the
// leading coefficient. The output gets one slot per root, repeated roots included.
bool found(const Poly& p, std::vector<std::uint16_t>& roots) {
    roots.assign(p.size() - 1, 0);
    return bch::detail::factorRoots(p.data(), static_cast<unsigned>(p.size() - 1), roots.data());
}

void expectRoots(const std::vector<std::uint16_t>& expected, std::uint16_t scale, const char* what) {
    std::vector<std::uint16_t> roots;
    ASSERT_TRUE(found(fromRoots(expected, scale), roots)) << what;
    // Multisets ignore the order in which the roots come out but still notice one reported twice
    // in place of another.
    EXPECT_EQ(std::multiset<std::uint16_t>(roots.begin(), roots.end()),
              std::multiset<std::uint16_t>(expected.begin(), expected.end()))
        << what;
}

std::vector<std::uint16_t> distinctRoots(std::mt19937& rng, unsigned count) {
    // The set drops repeats, so the loop draws until it holds `count` different values. 1 + rng()
    // % kN lies in 1..kN and leaves out zero, which factorRoots is expected to refuse.
    std::set<std::uint16_t> roots;
    while (roots.size() < count) roots.insert(static_cast<std::uint16_t>(1 + rng() % kN));
    return {roots.begin(), roots.end()};
}

// u with z^2 + z = u unsolvable: an irreducible y^2 + y + u.
std::uint16_t traceOne() {
    // The trace x + x^2 + x^4 + ... over kFieldBits terms is 0 or 1, and y^2 + y + u has no root
    // in the field exactly when the trace of u is 1. Half of the field qualifies, so the search
    // ends.
    for (unsigned e = 0;; ++e) {
        std::uint16_t x = power(e), trace = 0;
        for (unsigned i = 0; i < bch::Codec::kFieldBits; ++i, x = field().square(x)) trace ^= x;
        // The loop above has squared x along the way, so the element is computed again from its
        // exponent.
        if (trace == 1) return power(e);
    }
}

// Zero is not a power of the generator, so multiplying by adding exponents cannot cover it and it
// needs a case of its own.
TEST(BchFactoring, FieldProductsWithZeroAreZero) {
    const auto& f = field();
    for (const std::uint16_t x : {std::uint16_t{0}, std::uint16_t{1}, power(100), power(kN - 1)}) {
        EXPECT_EQ(f.mul(0, x), 0);
        EXPECT_EQ(f.mul(x, 0), 0);
        EXPECT_EQ(f.div(0, 1), 0);
    }
    EXPECT_EQ(f.square(0), 0);
    EXPECT_EQ(f.scale(0, kN - 1), 0);
    // The largest exponent sum two factors can reach, 2 * kN - 2, which has to wrap round to kN -
    // 2.
    EXPECT_EQ(f.mul(power(kN - 1), power(kN - 1)), power(2 * kN - 2));
}

TEST(BchFactoring, ClosedFormsFindDistinctRootsOnEachBranch) {
    const auto& f = field();
    // The cube-root case uses the roots of (y + a)^3 = w^3. They add up to a, because 1 + omega +
    // omega^2 = 0, so shifting by that sum leaves z^3 + w^3.
    const std::uint16_t a = power(77), w = power(1234), omega = power(kN / 3);  // omega^3 = 1
    const std::uint16_t r1 = power(5), r2 = power(900), r3 = power(12000);
    // A fourth root that makes the sum of the triple products, the linear coefficient, zero.
    const std::uint16_t r4 = f.div(f.mul(f.mul(r1, r2), r3), f.mul(r1, r2) ^ f.mul(r1, r3) ^ f.mul(r2, r3));
    // r4 solves r1 r2 r3 + r4 (r1 r2 + r1 r3 + r2 r3) = 0. Without this check a slip in the
    // formula would turn the last case into an ordinary quartic, and it would still pass.
    ASSERT_EQ(fromRoots({r1, r2, r3, r4})[1], 0);
    const struct {
        const char* what;
        std::vector<std::uint16_t> roots;
    } cases[] = {
        {"degree 1", {power(42)}},
        {"degree 2", {r1, r2}},
        {"degree 2 with the root 1", {1, r3}},
        {"degree 3", {r1, r2, r3}},
        {"degree 3, cube roots (no linear term after the shift)",
         {static_cast<std::uint16_t>(a ^ w), static_cast<std::uint16_t>(a ^ f.mul(w, omega)),
          static_cast<std::uint16_t>(a ^ f.mul(w, f.mul(omega, omega)))}},
        {"degree 4", {r1, r2, r3, power(3000)}},
        {"degree 4, roots summing to zero (already affine)",
         {r1, r2, r3, static_cast<std::uint16_t>(r1 ^ r2 ^ r3)}},
        {"degree 4, no linear term", {r1, r2, r3, r4}},
    };
    for (const auto& c : cases) {
        expectRoots(c.roots, 1, c.what);
        // A constant factor leaves the roots alone, so the same set must come back.
        expectRoots(c.roots, power(321), c.what);  // not monic
    }
}

TEST(BchFactoring, TraceSplittingFindsEveryRootUpToDegree64) {
    std::mt19937 rng(64);
    // Five is the first degree past the closed forms. The fixed seed makes a failure repeatable.
    for (unsigned degree = 5; degree <= bch::detail::kMaxFactoredDegree; ++degree)
        for (int round = 0; round < 3; ++round)
            expectRoots(distinctRoots(rng, degree), static_cast<std::uint16_t>(1 + rng() % kN),
                        "random roots");
}

// Roots with the same trace under the first basis elements: splitting has to go on to later ones.
TEST(BchFactoring, TraceSplittingGoesOnWhenTheFirstTracesAgree) {
    std::mt19937 rng(9);
    const auto traceOf = [](std::uint16_t x) {
        std::uint16_t t = 0;
        for (unsigned i = 0; i < bch::Codec::kFieldBits; ++i, x = field().square(x)) t ^= x;
        return t;
    };
    for (const unsigned degree : {5u, 9u, 24u}) {
        std::set<std::uint16_t> roots;
        while (roots.size() < degree) {
            const auto r = static_cast<std::uint16_t>(1 + rng() % kN);
            // Every root kept has traces 0, 0, 1 against power(0), power(1) and power(2), so none
            // of these three can separate them. The conditions are independent and pass about one
            // element in eight.
            if (traceOf(r) == 0 && traceOf(field().mul(r, power(1))) == 0 &&
                traceOf(field().mul(r, power(2))) == 1)
                roots.insert(r);
        }
        expectRoots({roots.begin(), roots.end()}, 1, "agreeing traces");
    }
}

TEST(BchFactoring, RefusesRepeatedRootsRootsOutsideTheFieldAndZero) {
    std::mt19937 rng(5);
    const Poly irreducibleQuadratic{traceOne(), 1, 1};
    const Poly irreducibleCubic = [] {  // y^3 + y + c with no root in the field
        const auto& f = field();
        for (unsigned e = 0;; ++e) {
            const std::uint16_t c = power(e);
            bool root = false;
            // A cubic that factors must have a linear factor, so having no root is enough for
            // irreducibility. y = 0 needs no test because c is a power and therefore nonzero.
            for (unsigned y = 1; y <= kN && !root; ++y) root = (f.mul(f.square(y), y) ^ y ^ c) == 0;
            if (!root) return Poly{c, 1, 0, 1};
        }
    }();
    const std::uint16_t r = power(700), s = power(8000);
    const struct {
        const char* what;
        Poly p;
    } cases[] = {
        {"double root, degree 2", fromRoots({r, r})},
        {"double root, degree 3", fromRoots({r, r, s})},
        {"double root, degree 4", fromRoots({r, s, r, power(9)})},
        {"double root, degree 4 with roots summing to zero", fromRoots({r, r, s, s})},
        {"double root, degree 9",
         fromRoots({r, s, power(1), power(2), power(3), power(4), power(5), power(6), r})},
        {"irreducible quadratic", irreducibleQuadratic},
        {"irreducible quadratic times a root", times(irreducibleQuadratic, fromRoots({r}))},
        {"irreducible quadratic times two roots", times(irreducibleQuadratic, fromRoots({r, s}))},
        {"irreducible cubic", irreducibleCubic},
        {"irreducible cubic times a root", times(irreducibleCubic, fromRoots({s}))},
        {"irreducible quadratic times 12 roots",
         times(irreducibleQuadratic, fromRoots(distinctRoots(rng, 12)))},
        {"irreducible cubic times 30 roots", times(irreducibleCubic, fromRoots(distinctRoots(rng, 30)))},
        {"a root at zero", fromRoots({0, r, s})},
    };
    for (const auto& c : cases) {
        std::vector<std::uint16_t> roots;
        // Only the refusal is checked; what the roots buffer holds after it is left open.
        EXPECT_FALSE(found(c.p, roots)) << c.what;
    }
}

}  // namespace
