// Binary BCH code over GF(2^14) (primitive polynomial x^14 + x^12 + x^11 + x + 1),
// shortened to the message length of each run. This is what the SoC's codec
// computes: a codeword is the message bytes followed by the parity bytes, read
// as one bit stream, least significant bit of each byte first, the first bit
// being the highest-degree coefficient.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bch {

struct DecodeResult {
    bool ok = false;         // false: more errors than the code corrects, nothing changed
    unsigned corrected = 0;  // bits flipped back (data, software bytes and parity alike)
};

class Codec {
public:
    static constexpr unsigned kFieldBits = 14;
    static constexpr unsigned kFieldOrder = (1u << kFieldBits) - 1;  // codeword bits of the unshortened code

    // A code correcting t bits; t must make 14 t a multiple of 8 (whole parity bytes).
    explicit Codec(unsigned t);
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

    unsigned t() const { return t_; }
    std::size_t parityBytes() const { return parityBytes_; }
    // The longest message (in bytes) whose codeword still fits the unshortened code.
    std::size_t maxMessageBytes() const { return kFieldOrder / 8 - parityBytes_; }

    // The message is the data followed by the software bytes (both may be empty).
    // `parity` receives parityBytes() bytes.
    void encode(std::span<const std::uint8_t> data, std::span<const std::uint8_t> sw,
                std::span<std::uint8_t> parity) const;

    // Checks the codeword data + sw + parity and corrects it in place.
    DecodeResult decode(std::span<std::uint8_t> data, std::span<std::uint8_t> sw,
                        std::span<std::uint8_t> parity) const;

private:
    static constexpr unsigned kMaxWords = 14;  // 64-bit words of the largest remainder (t = 60)

    struct Remainder {
        std::uint64_t w[kMaxWords];
    };
    void feed(Remainder& r, std::span<const std::uint8_t> bytes) const;
    template <unsigned NW>
    void feedWords(Remainder& r, const std::uint8_t* p, std::size_t chunks) const;
    void feedByte(Remainder& r, std::uint8_t b) const;
    Remainder remainderOf(std::span<const std::uint8_t> data, std::span<const std::uint8_t> sw) const;

    void syndromes(std::span<const std::uint8_t> diff, std::vector<std::uint16_t>& s) const;
    unsigned locator(const std::vector<std::uint16_t>& s, std::vector<std::uint16_t>& lambda) const;
    bool findErrors(const std::vector<std::uint16_t>& lambda, unsigned degree, std::size_t codewordBits,
                    std::vector<std::uint32_t>& positions) const;

    unsigned t_;
    std::size_t parityBytes_;
    unsigned words_;  // 64-bit words holding the remainder, left-aligned
    // table_[k * 256 + b]: the remainder of overflow byte b in byte lane k of a 64-bit step.
    std::vector<Remainder> table_;
    // oddSyndromeTable_[i * 256 + b]: byte b evaluated at alpha^(2i+1) as the lowest 8 coefficients.
    std::vector<std::uint16_t> oddSyndromeTable_;
    // The Chien search steps eight positions at a time: for locator term i, a value
    // v (split in 7-bit halves) maps to v alpha^(-i k) for k = 0 .. 7, 16-bit lanes.
    struct Lanes {
        std::uint64_t lo, hi;  // lanes 0-3, lanes 4-7
    };
    std::vector<Lanes> chienTable_;  // [(i - 1) * 256 + half * 128 + v]
};

// The codec of each of the six hardware modes, built on first use.
const Codec& codecFor(unsigned t);

}  // namespace bch
