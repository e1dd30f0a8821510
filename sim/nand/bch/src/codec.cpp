#include "bch/codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "factoring.h"
#include "field.h"

namespace bch {

using detail::field;
using detail::Field;
using detail::kN;

namespace {

// Polynomials over GF(2) as coefficient vectors, lowest degree first.
using BitPoly = std::vector<std::uint8_t>;

BitPoly multiply(const BitPoly& a, const BitPoly& b) {
    BitPoly r(a.size() + b.size() - 1, 0);
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i])
            for (std::size_t j = 0; j < b.size(); ++j) r[i + j] ^= b[j];
    return r;
}

// The minimal polynomial of alpha^j: the product of (x - c) over its conjugates.
BitPoly minimalPolynomial(unsigned j) {
    const Field& f = field();
    std::vector<std::uint16_t> poly{1};
    unsigned e = j % kN;
    do {
        std::vector<std::uint16_t> next(poly.size() + 1, 0);
        for (std::size_t k = 0; k < poly.size(); ++k) {
            next[k + 1] ^= poly[k];
            next[k] ^= f.mul(poly[k], f.exp[e]);
        }
        poly = std::move(next);
        e = (2 * e) % kN;
    } while (e != j % kN);
    BitPoly r(poly.size());
    for (std::size_t k = 0; k < poly.size(); ++k) r[k] = static_cast<std::uint8_t>(poly[k]);
    return r;
}

// The generator: the least common multiple of the minimal polynomials of alpha^1 .. alpha^2t.
BitPoly generator(unsigned t) {
    BitPoly g{1};
    std::vector<bool> covered(kN, false);
    for (unsigned j = 1; j <= 2 * t; ++j) {
        if (covered[j]) continue;
        for (unsigned e = j; !covered[e]; e = (2 * e) % kN) covered[e] = true;
        g = multiply(g, minimalPolynomial(j));
    }
    return g;
}

}  // namespace

Codec::Codec(unsigned t) : t_(t), parityBytes_(t * kFieldBits / 8), words_(0) {
    if (t == 0 || (t * kFieldBits) % 8 != 0 || (t * kFieldBits + 63) / 64 > kMaxWords)
        throw std::invalid_argument("bch: unsupported correction capability");
    const BitPoly g = generator(t);
    if (g.size() - 1 != t * kFieldBits) throw std::logic_error("bch: generator degree is not 14 t");
    buildRemainderTable(g);
    buildSyndromeTables();
}

// The remainder register holds r(x) * x^(W - R) (W = 64 * words_), so that its
// highest coefficient sits in bit 0 of word 0 and the parity bytes are simply
// its bytes in order: register bit i is the coefficient of degree W - 1 - i.
void Codec::buildRemainderTable(const std::vector<std::uint8_t>& g) {
    const unsigned r = static_cast<unsigned>(g.size() - 1);
    words_ = (r + 63) / 64;
    const unsigned w = 64 * words_;

    // x^W mod (g x^(W-R)): the generator below its leading term, moved up to the register's top.
    Remainder low{};
    for (unsigned d = 0; d < r; ++d)
        if (g[d]) {
            const unsigned i = w - 1 - (d + w - r);
            low.w[i / 64] |= std::uint64_t{1} << (i % 64);
        }
    // power[e] = x^(W + e) mod (g x^(W-R)), by repeated multiplication with x.
    std::array<Remainder, 64> power{};
    power[0] = low;
    for (unsigned e = 1; e < 64; ++e) {
        const Remainder& p = power[e - 1];
        Remainder& q = power[e];
        for (unsigned k = 0; k < words_; ++k)
            q.w[k] = (p.w[k] >> 1) | (k + 1 < words_ ? p.w[k + 1] << 63 : 0);
        if (p.w[0] & 1)
            for (unsigned k = 0; k < words_; ++k) q.w[k] ^= low.w[k];
    }
    // Lane k, bit j of a 64-bit overflow word stands for degree W + 63 - (8k + j).
    const unsigned stride = tableStride(words_);
    table_.assign(std::size_t{8} * 256 * stride, 0);
    for (unsigned lane = 0; lane < 8; ++lane)
        for (unsigned b = 1; b < 256; ++b) {
            const unsigned j = static_cast<unsigned>(std::countr_zero(b));
            std::uint64_t* out = &table_[(lane * 256 + b) * stride];
            const std::uint64_t* without = &table_[(lane * 256 + (b & (b - 1))) * stride];
            const Remainder& bit = power[63 - (8 * lane + j)];
            for (unsigned k = 0; k < words_; ++k) out[k] = without[k] ^ bit.w[k];
        }
}

// Odd syndromes: the parity difference is reduced modulo each minimal
// polynomial a byte at a time, then evaluated.
void Codec::buildSyndromeTables() {
    const Field& f = field();
    reduce_.assign(std::size_t{t_} * 256, 0);
    evaluate_.assign(std::size_t{t_} * 256, 0);
    for (unsigned i = 0; i < t_; ++i) {
        const unsigned j = 2 * i + 1;
        const BitPoly m = minimalPolynomial(j);
        if (m.size() != kFieldBits + 1) throw std::logic_error("bch: minimal polynomial degree is not 14");
        unsigned modulus = 0;
        for (unsigned d = 0; d <= kFieldBits; ++d) modulus |= unsigned{m[d]} << d;
        std::array<std::uint16_t, 8> shifted;  // x^(14 + k) mod m
        unsigned x = modulus ^ (1u << kFieldBits);
        for (unsigned k = 0; k < 8; ++k) {
            shifted[k] = static_cast<std::uint16_t>(x);
            x <<= 1;
            if (x >> kFieldBits) x ^= modulus;
        }
        std::uint16_t* row = &reduce_[std::size_t{i} * 256];
        for (unsigned b = 1; b < 256; ++b) row[b] = row[b & (b - 1)] ^ shifted[std::countr_zero(b)];
        std::uint16_t* value = &evaluate_[std::size_t{i} * 256];
        for (unsigned half = 0; half < 2; ++half)
            for (unsigned v = 1; v < 128; ++v) {
                const unsigned k = 7 * half + static_cast<unsigned>(std::countr_zero(v));  // the lowest term
                value[half * 128 + v] = value[half * 128 + (v & (v - 1))] ^ f.exp[(j * k) % kN];
            }
    }
}

template <unsigned NW>
void Codec::feedWords(Remainder& r, const std::uint8_t* p, std::size_t chunks) const {
    // A local copy keeps the register out of memory the tables might alias.
    std::uint64_t reg[NW];
    std::memcpy(reg, r.w, sizeof reg);
    const std::uint64_t* t = table_.data();
    for (std::size_t c = 0; c < chunks; ++c, p += 8) {
        std::uint64_t m;
        std::memcpy(&m, p, 8);  // little-endian host: byte 0 in bits 0-7, stream order
        const std::uint64_t f = reg[0] ^ m;
        constexpr unsigned S = tableStride(NW);
        const std::uint64_t* t0 = t + (0 * 256 + (f & 0xff)) * S;
        const std::uint64_t* t1 = t + (1 * 256 + ((f >> 8) & 0xff)) * S;
        const std::uint64_t* t2 = t + (2 * 256 + ((f >> 16) & 0xff)) * S;
        const std::uint64_t* t3 = t + (3 * 256 + ((f >> 24) & 0xff)) * S;
        const std::uint64_t* t4 = t + (4 * 256 + ((f >> 32) & 0xff)) * S;
        const std::uint64_t* t5 = t + (5 * 256 + ((f >> 40) & 0xff)) * S;
        const std::uint64_t* t6 = t + (6 * 256 + ((f >> 48) & 0xff)) * S;
        const std::uint64_t* t7 = t + (7 * 256 + (f >> 56)) * S;
#pragma GCC unroll 16  // keeps the register in registers
        for (unsigned k = 0; k < NW; ++k) {
            const std::uint64_t shifted = k + 1 < NW ? reg[k + 1] : 0;
            reg[k] = shifted ^ t0[k] ^ t1[k] ^ t2[k] ^ t3[k] ^ t4[k] ^ t5[k] ^ t6[k] ^ t7[k];
        }
    }
    std::memcpy(r.w, reg, sizeof reg);
}

void Codec::feedByte(Remainder& r, std::uint8_t b) const {
    const unsigned f = static_cast<unsigned>(r.w[0] & 0xff) ^ b;
    for (unsigned k = 0; k < words_; ++k) r.w[k] = (r.w[k] >> 8) | (k + 1 < words_ ? r.w[k + 1] << 56 : 0);
    const std::uint64_t* t = &table_[(7 * 256 + f) * tableStride(words_)];
    for (unsigned k = 0; k < words_; ++k) r.w[k] ^= t[k];
}

void Codec::feed(Remainder& r, std::span<const std::uint8_t> bytes) const {
    const std::size_t chunks = bytes.size() / 8;
    switch (words_) {
        case 1:
            feedWords<1>(r, bytes.data(), chunks);
            break;
        case 2:
            feedWords<2>(r, bytes.data(), chunks);
            break;
        case 4:
            feedWords<4>(r, bytes.data(), chunks);
            break;
        case 6:
            feedWords<6>(r, bytes.data(), chunks);
            break;
        case 9:
            feedWords<9>(r, bytes.data(), chunks);
            break;
        case 14:
            feedWords<14>(r, bytes.data(), chunks);
            break;
        default:
            for (std::size_t i = 0; i < 8 * chunks; ++i) feedByte(r, bytes[i]);
            break;
    }
    for (std::size_t i = 8 * chunks; i < bytes.size(); ++i) feedByte(r, bytes[i]);
}

Codec::Remainder Codec::remainderOf(std::span<const std::uint8_t> data,
                                    std::span<const std::uint8_t> sw) const {
    static_assert(std::endian::native == std::endian::little,
                  "the word-wide LFSR assumes a little-endian host");
    Remainder r{};
    feed(r, data);
    feed(r, sw);
    return r;
}

static std::uint8_t registerByte(const std::uint64_t* w, std::size_t q) {
    return static_cast<std::uint8_t>(w[q / 8] >> (8 * (q % 8)));
}

void Codec::encode(std::span<const std::uint8_t> data, std::span<const std::uint8_t> sw,
                   std::span<std::uint8_t> parity) const {
    if (parity.size() < parityBytes_ || data.size() + sw.size() > maxMessageBytes())
        throw std::invalid_argument("bch: encode buffer sizes");
    const Remainder r = remainderOf(data, sw);
    for (std::size_t q = 0; q < parityBytes_; ++q) parity[q] = registerByte(r.w, q);
}

DecodeResult Codec::decode(std::span<std::uint8_t> data, std::span<std::uint8_t> sw,
                           std::span<std::uint8_t> parity) const {
    if (parity.size() < parityBytes_ || data.size() + sw.size() > maxMessageBytes())
        throw std::invalid_argument("bch: decode buffer sizes");
    const Remainder r = remainderOf(data, sw);
    std::array<std::uint8_t, kMaxWords * 8> diff;
    bool clean = true;
    for (std::size_t q = 0; q < parityBytes_; ++q) {
        diff[q] = registerByte(r.w, q) ^ parity[q];
        clean = clean && diff[q] == 0;
    }
    if (clean) return {true, 0};

    std::array<std::uint16_t, 2 * kMaxT + 1> s;
    syndromes(std::span(diff.data(), parityBytes_), s.data());
    std::array<std::uint16_t, 2 * kMaxT + 2> lambda;
    const unsigned degree = locator(s.data(), lambda.data());
    static_assert(kMaxT <= detail::kMaxFactoredDegree);
    std::array<std::uint16_t, kMaxT> roots;
    if (degree == 0 || degree > t_ || !detail::factorRoots(lambda.data(), degree, roots.data())) return {};
    // Each root alpha^-d names an error at degree d; all must lie in the shortened codeword.
    const std::size_t bits = 8 * (data.size() + sw.size() + parityBytes_);
    std::array<std::uint32_t, kMaxT> degrees;
    for (unsigned k = 0; k < degree; ++k) {
        degrees[k] = (kN - field().log[roots[k]]) % kN;
        if (degrees[k] >= bits) return {};
    }

    // The stream bit of a degree is counted from the top.
    for (const std::uint32_t degreeOfError : std::span(degrees.data(), degree)) {
        std::size_t bit = bits - 1 - degreeOfError;
        std::span<std::uint8_t> part = data;
        if (bit >= 8 * data.size()) {
            bit -= 8 * data.size();
            part = sw;
            if (bit >= 8 * sw.size()) {
                bit -= 8 * sw.size();
                part = parity;
            }
        }
        part[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    return {true, degree};
}

// S_j = rho(alpha^j) for j = 1 .. 2t, where rho is the parity difference. An
// odd one is the remainder of rho modulo the minimal polynomial of alpha^j,
// evaluated there; all remainders advance side by side, a byte at a time, so
// that their chains overlap. The even ones are squares.
void Codec::syndromes(std::span<const std::uint8_t> diff, std::uint16_t* s) const {
    static constexpr auto kReversed = [] {
        std::array<std::uint8_t, 256> r{};
        for (unsigned b = 0; b < 256; ++b)
            for (unsigned k = 0; k < 8; ++k) r[b] |= static_cast<std::uint8_t>(((b >> k) & 1) << (7 - k));
        return r;
    }();
    const Field& f = field();
    std::array<std::uint16_t, kMaxT> remainder{};
    for (const std::uint8_t b : diff) {
        const unsigned in = kReversed[b];  // a byte's first bit is its highest degree
        for (unsigned i = 0; i < t_; ++i) {
            const unsigned r = remainder[i];
            remainder[i] = static_cast<std::uint16_t>(((r << 8) & kN) ^ in ^ reduce_[i * 256 + (r >> 6)]);
        }
    }
    s[0] = 0;
    for (unsigned i = 0; i < t_; ++i) {
        const std::uint16_t* value = &evaluate_[i * 256];
        s[2 * i + 1] = value[remainder[i] & 0x7f] ^ value[128 + (remainder[i] >> 7)];
    }
    for (unsigned j = 2; j <= 2 * t_; j += 2) s[j] = f.square(s[j / 2]);
}

// Berlekamp-Massey: the shortest LFSR (error locator) that generates the
// syndromes. The code is binary (each even syndrome is a square), so every
// discrepancy at an odd step is zero and only the even steps are computed.
// The syndromes and the previous locator b are kept as logs. Returns the
// locator's length; above t it stops early, as that is uncorrectable.
unsigned Codec::locator(const std::uint16_t* s, std::uint16_t* lambda) const {
    const Field& f = field();
    std::array<std::uint16_t, 2 * kMaxT + 1> logS;
    for (unsigned j = 1; j <= 2 * t_; ++j) logS[j] = f.log[s[j]];
    std::array<std::uint16_t, 2 * kMaxT + 2> c, logB, previous;
    std::fill_n(c.begin(), 2 * t_ + 2, 0);  // the locator never grows past 2t
    c[0] = 1;
    logB[0] = 0;                    // b = 1
    unsigned l = 0, lb = 0, m = 1;  // lb: degree of b; m: steps since b was taken
    unsigned logLastDiscrepancy = 0;
    for (unsigned n = 0; n < 2 * t_; n += 2) {
        std::uint16_t d = s[n + 1];
        for (unsigned i = 1; i <= l; ++i) d ^= f.exp[f.log[c[i]] + logS[n + 1 - i]];
        if (d == 0) {
            m += 2;
            continue;
        }
        unsigned logCoef = f.log[d] + kN - logLastDiscrepancy;  // d / the last discrepancy
        if (logCoef >= kN) logCoef -= kN;
        const bool longer = 2 * l <= n;
        if (longer) std::copy_n(c.begin(), l + 1, previous.begin());  // c has degree l at most
        for (unsigned i = 0; i <= lb && i + m < c.size(); ++i) c[i + m] ^= f.exp[logCoef + logB[i]];
        if (!longer) {
            m += 2;
            continue;
        }
        for (unsigned i = 0; i <= l; ++i) logB[i] = f.log[previous[i]];
        lb = l;
        l = n + 1 - l;
        logLastDiscrepancy = f.log[d];
        m = 2;
        if (l > t_) return l;
    }
    std::copy_n(c.begin(), l + 1, lambda);
    return l;
}

const Codec& codecFor(unsigned t) {
    static std::mutex lock;
    static std::vector<std::unique_ptr<Codec>> codecs;
    std::lock_guard guard(lock);
    for (const auto& c : codecs)
        if (c->t() == t) return *c;
    codecs.push_back(std::make_unique<Codec>(t));
    return *codecs.back();
}

}  // namespace bch
