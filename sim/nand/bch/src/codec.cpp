#include "bch/codec.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace bch {
namespace {

constexpr unsigned kN = Codec::kFieldOrder;
constexpr unsigned kPrimitive = 0x5803;  // x^14 + x^12 + x^11 + x + 1

// GF(2^14) in log/antilog form; antilog is doubled so that a sum of two logs
// needs no reduction.
struct Field {
    std::array<std::uint16_t, 2 * kN> exp{};
    std::array<std::uint16_t, kN + 1> log{};

    Field() {
        unsigned x = 1;
        for (unsigned i = 0; i < kN; ++i) {
            exp[i] = exp[i + kN] = static_cast<std::uint16_t>(x);
            log[x] = static_cast<std::uint16_t>(i);
            x <<= 1;
            if (x >> Codec::kFieldBits) x ^= kPrimitive;
        }
    }
    std::uint16_t mul(std::uint16_t a, std::uint16_t b) const {
        return (a == 0 || b == 0) ? 0 : exp[log[a] + log[b]];
    }
    std::uint16_t div(std::uint16_t a, std::uint16_t b) const {  // b != 0
        return a == 0 ? 0 : exp[log[a] + kN - log[b]];
    }
};

const Field& field() {
    static const Field f;
    return f;
}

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

// The remainder register holds r(x) * x^(W - R) (W = 64 * words_), so that its
// highest coefficient sits in bit 0 of word 0 and the parity bytes are simply
// its bytes in order: register bit i is the coefficient of degree W - 1 - i.
Codec::Codec(unsigned t) : t_(t), parityBytes_(t * kFieldBits / 8), words_(0) {
    if (t == 0 || (t * kFieldBits) % 8 != 0 || (t * kFieldBits + 63) / 64 > kMaxWords)
        throw std::invalid_argument("bch: unsupported correction capability");
    const BitPoly g = generator(t);
    const unsigned r = static_cast<unsigned>(g.size() - 1);
    if (r != t * kFieldBits) throw std::logic_error("bch: generator degree is not 14 t");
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
    table_.assign(8 * 256, Remainder{});
    for (unsigned lane = 0; lane < 8; ++lane)
        for (unsigned b = 1; b < 256; ++b) {
            const unsigned j = static_cast<unsigned>(__builtin_ctz(b));
            Remainder& out = table_[lane * 256 + b];
            out = table_[lane * 256 + (b & (b - 1))];
            const Remainder& bit = power[63 - (8 * lane + j)];
            for (unsigned k = 0; k < words_; ++k) out.w[k] ^= bit.w[k];
        }

    // The lowest 8 coefficients of a polynomial, byte b: bit k is degree 7 - k.
    const Field& f = field();
    oddSyndromeTable_.assign(std::size_t{t} * 256, 0);
    for (unsigned i = 0; i < t; ++i) {
        const unsigned j = 2 * i + 1;
        std::uint16_t* row = &oddSyndromeTable_[std::size_t{i} * 256];
        for (unsigned b = 1; b < 256; ++b) {
            const unsigned k = static_cast<unsigned>(__builtin_ctz(b));
            row[b] = row[b & (b - 1)] ^ f.exp[(j * (7 - k)) % kN];
        }
    }

    chienTable_.assign(std::size_t{t} * 256, Lanes{});
    for (unsigned i = 1; i <= t; ++i)
        for (unsigned half = 0; half < 2; ++half)
            for (unsigned v = 1; v < 128; ++v) {
                Lanes& out = chienTable_[std::size_t{i - 1} * 256 + half * 128 + v];
                const std::uint16_t value = static_cast<std::uint16_t>(v << (7 * half));
                for (unsigned k = 0; k < 8; ++k) {
                    const std::uint64_t lane = f.mul(value, f.exp[(kN - (i * k) % kN) % kN]);
                    (k < 4 ? out.lo : out.hi) |= lane << (16 * (k % 4));
                }
            }
}

template <unsigned NW>
void Codec::feedWords(Remainder& r, const std::uint8_t* p, std::size_t chunks) const {
    // A local copy keeps the register out of memory the tables might alias.
    std::uint64_t reg[NW];
    std::memcpy(reg, r.w, sizeof reg);
    const Remainder* t = table_.data();
    for (std::size_t c = 0; c < chunks; ++c, p += 8) {
        std::uint64_t m;
        std::memcpy(&m, p, 8);  // little-endian host: byte 0 in bits 0-7, stream order
        const std::uint64_t f = reg[0] ^ m;
        const std::uint64_t* t0 = t[0 * 256 + (f & 0xff)].w;
        const std::uint64_t* t1 = t[1 * 256 + ((f >> 8) & 0xff)].w;
        const std::uint64_t* t2 = t[2 * 256 + ((f >> 16) & 0xff)].w;
        const std::uint64_t* t3 = t[3 * 256 + ((f >> 24) & 0xff)].w;
        const std::uint64_t* t4 = t[4 * 256 + ((f >> 32) & 0xff)].w;
        const std::uint64_t* t5 = t[5 * 256 + ((f >> 40) & 0xff)].w;
        const std::uint64_t* t6 = t[6 * 256 + ((f >> 48) & 0xff)].w;
        const std::uint64_t* t7 = t[7 * 256 + (f >> 56)].w;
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
    const Remainder& t = table_[7 * 256 + f];
    for (unsigned k = 0; k < words_; ++k) r.w[k] ^= t.w[k];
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

    std::vector<std::uint16_t> s, lambda;
    syndromes(std::span(diff.data(), parityBytes_), s);
    const unsigned degree = locator(s, lambda);
    if (degree == 0 || degree > t_) return {};
    const std::size_t bits = 8 * (data.size() + sw.size() + parityBytes_);
    std::vector<std::uint32_t> positions;
    if (!findErrors(lambda, degree, bits, positions)) return {};

    // A position is a degree; the stream bit is counted from the top.
    for (const std::uint32_t degreeOfError : positions) {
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

// S_j = rho(alpha^j) for j = 1 .. 2t, where rho is the parity difference; the
// odd ones by Horner's rule a byte at a time (all of them side by side, so that
// their chains overlap), the even ones as squares.
void Codec::syndromes(std::span<const std::uint8_t> diff, std::vector<std::uint16_t>& s) const {
    const Field& f = field();
    s.assign(2 * t_ + 1, 0);
    std::array<unsigned, kMaxWords * 64 / kFieldBits> step;  // log of alpha^(8j), odd j; t <= 64
    for (unsigned i = 0; i < t_; ++i) step[i] = (8 * (2 * i + 1)) % kN;
    for (const std::uint8_t b : diff)
        for (unsigned i = 0; i < t_; ++i) {
            std::uint16_t& acc = s[2 * i + 1];
            const std::uint16_t shifted = acc ? f.exp[f.log[acc] + step[i]] : 0;
            acc = shifted ^ oddSyndromeTable_[std::size_t{i} * 256 + b];
        }
    for (unsigned j = 2; j <= 2 * t_; j += 2) s[j] = f.mul(s[j / 2], s[j / 2]);
}

// Berlekamp-Massey: the shortest LFSR (error locator) that generates the syndromes.
unsigned Codec::locator(const std::vector<std::uint16_t>& s, std::vector<std::uint16_t>& lambda) const {
    const Field& f = field();
    const unsigned n2 = 2 * t_;
    std::vector<std::uint16_t> c(n2 + 2, 0), b(n2 + 2, 0), tmp;
    c[0] = b[0] = 1;
    unsigned l = 0, m = 1;
    std::uint16_t lastDiscrepancy = 1;
    for (unsigned n = 0; n < n2; ++n) {
        std::uint16_t d = s[n + 1];
        for (unsigned i = 1; i <= l; ++i) d ^= f.mul(c[i], s[n + 1 - i]);
        if (d == 0) {
            ++m;
            continue;
        }
        const std::uint16_t coef = f.div(d, lastDiscrepancy);
        if (2 * l <= n) {
            tmp = c;
            for (unsigned i = 0; i + m < c.size(); ++i) c[i + m] ^= f.mul(coef, b[i]);
            l = n + 1 - l;
            b = std::move(tmp);
            lastDiscrepancy = d;
            m = 1;
        } else {
            for (unsigned i = 0; i + m < c.size(); ++i) c[i + m] ^= f.mul(coef, b[i]);
            ++m;
        }
    }
    c.resize(l + 1);
    lambda = std::move(c);
    return l;
}

// Chien search over the degrees of the shortened codeword only; every root
// alpha^-d of the locator is an error at degree d. Each pass evaluates the
// locator at seven positions; lane 7 of each term carries it to the next pass.
// Every root found is divided out, so later passes have fewer terms.
bool Codec::findErrors(const std::vector<std::uint16_t>& lambda, unsigned degree, std::size_t codewordBits,
                       std::vector<std::uint32_t>& positions) const {
    constexpr std::uint64_t kOnes = 0x0001000100010001, kHigh = 0x8000800080008000;
    const Field& f = field();
    // term[i]: coefficient i of the locator in y, where x = alpha^-d y and d is the pass's first position.
    std::vector<std::uint16_t> term(lambda.begin(), lambda.begin() + degree + 1);
    unsigned left = degree;
    positions.clear();
    for (std::size_t d = 0; d < codewordBits; d += 7) {
        std::uint64_t lo = term[0] * kOnes, hi = term[0] * kOnes;
        for (unsigned i = 1; i <= left; ++i) {
            if (!term[i]) continue;
            const Lanes* table = &chienTable_[std::size_t{i - 1} * 256];
            const Lanes& a = table[term[i] & 0x7f];
            const Lanes& b = table[128 + (term[i] >> 7)];
            lo ^= a.lo ^ b.lo;
            const std::uint64_t h = a.hi ^ b.hi;
            hi ^= h;
            term[i] = static_cast<std::uint16_t>(h >> 48);
        }
        // Values are below 0x4000: adding 0x7fff sets bit 15 of exactly the nonzero lanes.
        const std::uint64_t zeroLo = ~(lo + 0x7fff * kOnes) & kHigh;
        const std::uint64_t zeroHi = ~(hi + 0x7fff * kOnes) & kHigh & 0x0000800080008000;
        if ((zeroLo | zeroHi) == 0) continue;
        for (unsigned k = 0; k < 7; ++k) {
            const std::uint64_t word = k < 4 ? zeroLo : zeroHi;
            if (!((word >> (16 * (k % 4) + 15)) & 1) || d + k >= codewordBits) continue;
            positions.push_back(static_cast<std::uint32_t>(d + k));
            if (positions.size() == degree) return true;
            // Divide by (y + y0); for the next pass the root sits at y0 = alpha^(7 - k).
            const unsigned logRoot = 7 - k;
            std::uint16_t q = term[left];
            term[left] = 0;
            for (unsigned j = left - 1; j >= 1; --j) {
                const std::uint16_t next = term[j] ^ (q ? f.exp[f.log[q] + logRoot] : 0);
                term[j] = q;
                q = next;
            }
            term[0] = q;
            --left;
        }
    }
    return false;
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
