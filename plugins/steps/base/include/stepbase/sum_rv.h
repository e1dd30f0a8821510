// The two sums an HDB header holds over its image: the byte sum and the word
// sum (big-endian 16-bit words, each XORed with its index modulo 65536).
#pragma once

#include <cstddef>
#include <cstdint>

class C_SumRV {
public:
    // Adds the next bytes of the range; may be called with any split.
    void Add(const std::uint8_t* data, std::size_t size);

    std::uint32_t ByteSum() const { return m_byteSum; }
    // A final odd byte does not count.
    std::uint32_t WordSum() const { return m_wordSum; }

    // Sums length bytes from start (kToEnd: to the end of the file). False
    // when the range is not inside the file or it cannot be read.
    static constexpr std::uint64_t kToEnd = ~std::uint64_t{0};
    bool SumFileRange(int descriptor, std::uint64_t start, std::uint64_t length);

private:
    std::uint32_t m_byteSum = 0;
    std::uint32_t m_wordSum = 0;
    std::uint32_t m_wordIndex = 0;
    int m_pendingByte = -1;  // the first byte of a word split between calls
};
