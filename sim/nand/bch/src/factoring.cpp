#include "factoring.h"

#include <algorithm>
#include <array>
#include <utility>

#include "field.h"

namespace bch::detail {
namespace {

constexpr unsigned kClosedFormDegree = 4;
constexpr std::uint16_t kNone = 0xFFFF;

// Roots of the two equations every closed form comes down to, for every right side.
struct Solutions {
    std::array<std::uint16_t, kN + 1> quadratic;  // the even z with z^2 + z = u, or kNone
    std::array<std::uint16_t, kN + 1> cubic;      // a w with w^3 + w = r, or kNone

    Solutions() {
        const Field& f = field();
        quadratic.fill(kNone);
        cubic.fill(kNone);
        for (unsigned x = 0; x <= kN; ++x) {
            const auto v = static_cast<std::uint16_t>(x);
            if (x % 2 == 0) quadratic[f.square(v) ^ v] = v;  // z + 1 is the other solution
            cubic[f.mul(f.square(v), v) ^ v] = v;
        }
    }
};

const Solutions& solutions() {
    static const Solutions s;
    return s;
}

// y^2 + b y + c, c != 0.
bool quadraticRoots(std::uint16_t b, std::uint16_t c, std::uint16_t* roots) {
    const Field& f = field();
    if (b == 0 || c == 0) return false;  // a double root, or a root at zero
    // y = b z: z^2 + z = c / b^2.
    const std::uint16_t z = solutions().quadratic[f.div(c, f.square(b))];
    if (z == kNone) return false;
    roots[0] = f.mul(b, z);
    roots[1] = f.mul(b, z ^ 1);
    return true;
}

// One root of w^3 + p w + q, q != 0, or kNone.
std::uint16_t oneCubicRoot(std::uint16_t p, std::uint16_t q) {
    const Field& f = field();
    if (p == 0) return f.log[q] % 3 ? kNone : f.exp[f.log[q] / 3];  // w^3 = q
    // w = sqrt(p) u: u^3 + u = q / p^(3/2).
    const std::uint16_t root = f.sqrt(p);
    const std::uint16_t u = solutions().cubic[f.div(q, f.mul(p, root))];
    return u == kNone ? kNone : f.mul(root, u);
}

// y^3 + a y^2 + b y + c, c != 0.
bool cubicRoots(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t* roots) {
    const Field& f = field();
    // w = y + a leaves w^3 + p w + q.
    const std::uint16_t p = f.square(a) ^ b;
    const std::uint16_t q = f.mul(a, b) ^ c;
    if (q == 0) return false;  // w = 0 is a root, and w^2 = p a double one
    const std::uint16_t w = oneCubicRoot(p, q);
    if (w == kNone) return false;
    // The other two: w^3 + p w + q = (w + w1) (w^2 + w1 w + w1^2 + p).
    if (!quadraticRoots(w, f.square(w) ^ p, roots)) return false;
    roots[2] = w;
    for (unsigned k = 0; k < 3; ++k) roots[k] ^= a;
    return true;
}

// y^4 + a y^3 + b y^2 + c y + d, d != 0.
bool quarticRoots(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d, std::uint16_t* roots) {
    const Field& f = field();
    // First v^4 + B v^2 + A v + C: as it is when a = 0.
    std::uint16_t e = 0, B = b, A = c, C = d;
    if (a != 0) {
        // z = y + e with a e^2 = c clears the linear term: z^4 + a z^3 + (a e + b) z^2 + (e^4 + b e^2 + d).
        e = f.sqrt(f.div(c, a));
        const std::uint16_t e2 = f.square(e);
        const std::uint16_t b1 = f.mul(a, e) ^ b;
        const std::uint16_t d1 = f.square(e2) ^ f.mul(b, e2) ^ d;
        if (d1 == 0) return false;  // z = 0 would be a double root
        // v = 1 / z: d1 v^4 + b1 v^2 + a v + 1.
        B = f.div(b1, d1);
        A = f.div(a, d1);
        C = f.div(1, d1);
    }
    if (A == 0) return false;  // the derivative is A: every root would be double
    // (v^2 + s v + p) (v^2 + s v + q) with s^3 + B s + A = 0, p + q = A / s, p q = C.
    const std::uint16_t s = oneCubicRoot(B, A);
    if (s == kNone) return false;
    std::uint16_t pq[2];
    if (!quadraticRoots(f.div(A, s), C, pq) || !quadraticRoots(s, pq[0], roots) ||
        !quadraticRoots(s, pq[1], roots + 2))
        return false;
    if (a != 0)
        for (unsigned k = 0; k < 4; ++k) roots[k] = f.div(1, roots[k]) ^ e;
    return true;
}

// Monic c[0 .. degree], degree 1 .. 4, c[0] != 0.
bool closedFormRoots(const std::uint16_t* c, unsigned degree, std::uint16_t* roots) {
    switch (degree) {
        case 1:
            roots[0] = c[0];
            return true;
        case 2:
            return quadraticRoots(c[1], c[0], roots);
        case 3:
            return cubicRoots(c[2], c[1], c[0], roots);
        default:
            return quarticRoots(c[3], c[2], c[1], c[0], roots);
    }
}

using Coefficients = std::array<std::uint16_t, kMaxFactoredDegree + 1>;

// a[0 .. da] modulo b[0 .. db] (b[db] != 0), in place; returns the degree of
// the remainder, -1 when it is zero.
int remainder(std::uint16_t* a, int da, const std::uint16_t* b, int db) {
    const Field& f = field();
    const unsigned logInverseLead = kN - f.log[b[db]];
    for (int k = da; k >= db; --k) {
        if (a[k] == 0) continue;
        unsigned logFactor = f.log[a[k]] + logInverseLead;  // a[k] / b[db]
        if (logFactor >= kN) logFactor -= kN;
        a[k] = 0;
        for (int j = 0; j < db; ++j) a[k - db + j] ^= f.exp[logFactor + f.log[b[j]]];
    }
    int degree = std::min(da, db - 1);
    while (degree >= 0 && a[degree] == 0) --degree;
    return degree;
}

// Arithmetic modulo a monic f of degree d >= 2. Squaring is linear in
// characteristic 2: p(x)^2 = sum of p_j^2 x^(2j), so with x^(2j) mod f at hand
// for the j where 2j >= d, a square modulo f costs d/2 rows of d products.
class Modulus {
public:
    Modulus(const std::uint16_t* f, unsigned d) : d_(d), half_((d + 1) / 2) {
        const Field& fld = field();
        // x^k mod f for k = d .. 2d - 2, each x times the one before.
        std::array<std::uint16_t, kMaxFactoredDegree> power{};
        power[d - 1] = 1;
        for (unsigned k = d; k <= 2 * d - 2; ++k) {
            const std::uint16_t top = power[d - 1];
            for (unsigned i = d - 1; i > 0; --i) power[i] = power[i - 1] ^ fld.mul(top, f[i]);
            power[0] = fld.mul(top, f[0]);
            if (k % 2 == 0)
                for (unsigned i = 0; i < d; ++i) logRows_[k / 2 - half_][i] = fld.log[power[i]];
        }
    }

    // out = p^2 mod f; p and out hold d coefficients.
    void square(const std::uint16_t* p, std::uint16_t* out) const {
        const Field& f = field();
        // The low coefficients square into place.
        for (unsigned j = 0; j < half_; ++j) {
            out[2 * j] = f.square(p[j]);
            if (2 * j + 1 < d_) out[2 * j + 1] = 0;
        }
        // The high ones add their rows: the squares as logs below N, so that a row's kLogZero reads as 0.
        std::array<std::uint16_t, kMaxFactoredDegree / 2> logSquares;
        std::array<std::uint8_t, kMaxFactoredDegree / 2> rows;
        unsigned n = 0;
        for (unsigned j = half_; j < d_; ++j) {
            if (p[j] == 0) continue;
            unsigned logSquare = 2 * f.log[p[j]];
            if (logSquare >= kN) logSquare -= kN;
            logSquares[n] = static_cast<std::uint16_t>(logSquare);
            rows[n++] = static_cast<std::uint8_t>(j - half_);
        }
        for (unsigned r = 0; r < n; ++r) {
            const std::uint16_t* power = f.exp.data() + logSquares[r];
            const std::uint16_t* logRow = logRows_[rows[r]].data();
            for (unsigned i = 0; i < d_; ++i) out[i] ^= power[logRow[i]];
        }
    }

private:
    unsigned d_, half_;  // half_: the first j with 2j >= d
    // logRows_[j - half_][i]: the log of coefficient i of x^(2j) mod f.
    std::array<std::array<std::uint16_t, kMaxFactoredDegree>, kMaxFactoredDegree / 2> logRows_;
};

// Tr(beta x) mod f for beta = alpha^k: beta x + (beta x)^2 + ... + (beta x)^(2^13),
// as t := t^2 + beta x, 13 times. Its d coefficients go to `trace`.
void traceModulo(const Modulus& modulus, unsigned d, unsigned k, Coefficients& trace) {
    const auto beta = static_cast<std::uint16_t>(1u << k);
    Coefficients start;
    std::fill_n(start.begin(), d, 0);
    start[1] = beta;
    // Back and forth between two buffers; after 13 squares (odd) the last is in `trace`.
    std::uint16_t *from = start.data(), *to = trace.data();
    for (unsigned i = 1; i < Codec::kFieldBits; ++i) {
        modulus.square(from, to);
        to[1] ^= beta;
        std::swap(from, to);
    }
    if (from != trace.data()) std::copy_n(from, d, trace.begin());
}

// The gcd of a (degree da) and b (degree db < da, b nonzero) by Euclid, both
// destroyed; made monic into `out`. Returns its degree.
unsigned gcd(Coefficients& a, int da, Coefficients& b, int db, Coefficients& out) {
    const Field& f = field();
    std::uint16_t *x = a.data(), *y = b.data();
    while (db >= 0) {
        da = remainder(x, da, y, db);
        std::swap(x, y);
        std::swap(da, db);
    }
    for (int j = 0; j <= da; ++j) out[j] = f.div(x[j], x[da]);
    return static_cast<unsigned>(da);
}

// h = f / g for the monic g (degree dg >= 1) that divides f (degree d).
void divide(const std::uint16_t* f, unsigned d, const Coefficients& g, unsigned dg, Coefficients& h) {
    const Field& fld = field();
    Coefficients rest;
    std::copy_n(f, d + 1, rest.begin());
    for (unsigned top = d; top >= dg; --top) {
        const std::uint16_t q = rest[top];
        h[top - dg] = q;
        for (unsigned j = 0; j < dg; ++j) rest[top - dg + j] ^= fld.mul(q, g[j]);
    }
}

// Splits the monic f of degree d >= 2 into monic g h. For beta in the field,
// Tr(beta r) is 0 or 1 at each root r, and gcd(f, Tr(beta x) mod f) gathers
// the roots where it is 0. Two distinct roots differ in Tr(beta r) for some
// beta of the basis alpha^0 .. alpha^13, so when f has distinct roots in the
// field one of those splits it. The factors of a split by alpha^k have the
// same trace at every root for alpha^0 .. alpha^k: they go on from k + 1,
// which `k` brings in and takes out.
bool split(const std::uint16_t* f, unsigned d, unsigned& k, Coefficients& g, unsigned& dg, Coefficients& h) {
    const Modulus modulus(f, d);
    for (; k < Codec::kFieldBits; ++k) {
        Coefficients trace;
        traceModulo(modulus, d, k, trace);
        int dt = static_cast<int>(d) - 1;
        while (dt >= 0 && trace[dt] == 0) --dt;
        if (dt <= 0) continue;  // the same trace at every root
        Coefficients copy;
        std::copy_n(f, d + 1, copy.begin());
        dg = gcd(copy, static_cast<int>(d), trace, dt, g);
        if (dg == 0) continue;  // coprime; the gcd is below d as the trace is
        divide(f, d, g, dg, h);
        ++k;
        return true;
    }
    return false;
}

// Monic f of degree d, f[0] != 0, splitting from the basis element alpha^beta on.
bool factor(const std::uint16_t* f, unsigned d, unsigned beta, std::uint16_t* roots) {
    if (d <= kClosedFormDegree) return closedFormRoots(f, d, roots);
    Coefficients g, h;
    unsigned dg;
    return split(f, d, beta, g, dg, h) && factor(g.data(), dg, beta, roots) &&
           factor(h.data(), d - dg, beta, roots + dg);
}

}  // namespace

bool factorRoots(const std::uint16_t* c, unsigned degree, std::uint16_t* roots) {
    if (degree == 0 || degree > kMaxFactoredDegree || c[degree] == 0 || c[0] == 0) return false;
    const Field& f = field();
    std::array<std::uint16_t, kMaxFactoredDegree + 1> monic;
    for (unsigned i = 0; i <= degree; ++i) monic[i] = f.div(c[i], c[degree]);
    if (!factor(monic.data(), degree, 0, roots)) return false;
    // A repeated root goes once into the gcd of a split and once into the rest,
    // and each of them looks fine on its own.
    std::array<std::uint16_t, kMaxFactoredDegree> sorted;
    std::copy_n(roots, degree, sorted.begin());
    std::sort(sorted.begin(), sorted.begin() + degree);
    return std::adjacent_find(sorted.begin(), sorted.begin() + degree) == sorted.begin() + degree;
}

}  // namespace bch::detail
