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
    static constexpr unsigned kMaxT = kMaxWords * 64 / kFieldBits;

    struct Remainder {
        std::uint64_t w[kMaxWords];
    };
    void buildRemainderTable(const std::vector<std::uint8_t>& generator);
    void buildSyndromeTables();
    void feed(Remainder& r, std::span<const std::uint8_t> bytes) const;
    template <unsigned NW>
    void feedWords(Remainder& r, const std::uint8_t* p, std::size_t chunks) const;
    void feedByte(Remainder& r, std::uint8_t b) const;
    Remainder remainderOf(std::span<const std::uint8_t> data, std::span<const std::uint8_t> sw) const;

    void syndromes(std::span<const std::uint8_t> diff, std::uint16_t* s) const;
    unsigned locator(const std::uint16_t* s, std::uint16_t* lambda) const;

    unsigned t_;
    std::size_t parityBytes_;
    unsigned words_;  // 64-bit words holding the remainder, left-aligned
    // Words per table entry: an even count keeps the entries 16-byte aligned for vector loads.
    static constexpr unsigned tableStride(unsigned words) { return words == 1 ? 1 : (words + 1) / 2 * 2; }
    // table_[(k * 256 + b) * stride ...]: the remainder of overflow byte b in byte lane k of a 64-bit step.
    std::vector<std::uint64_t> table_;
    // For the odd syndrome S_j, j = 2i + 1: reduce_[i * 256 + b] is b x^14 modulo the
    // minimal polynomial of alpha^j, evaluate_[i * 256 + h * 128 + v] is v x^(7h) at alpha^j.
    std::vector<std::uint16_t> reduce_, evaluate_;
};

// The codec of each of the six hardware modes, built on first use.
const Codec& codecFor(unsigned t);

}  // namespace bch
