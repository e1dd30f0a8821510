/*
 * Sums the bytes, and the big-endian 16-bit words each XORed with its running index, of data that
 * may arrive in pieces; a file range goes through the same Add in 32 KiB blocks.
 */
#include "stepbase/sum_rv.h"

#include <sys/stat.h>

#include <vector>

#include "stepbase/file_io.h"

void C_SumRV::Add(const std::uint8_t* data, std::size_t size) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < size; ++k) m_byteSum += data[k];
    // Completes a word split between two calls: {1} and then {2, 3} adds 0x0102 and leaves 3
    // pending, just as {1, 2, 3} at once would.
    if (m_pendingByte >= 0 && size > 0) {
        m_wordSum += ((static_cast<std::uint32_t>(m_pendingByte) << 8 | data[0]) ^ (m_wordIndex++ & 0xFFFF));
        m_pendingByte = -1;
        i = 1;
    }
    for (; i + 1 < size; i += 2)
        m_wordSum += ((std::uint32_t{data[i]} << 8 | data[i + 1]) ^ (m_wordIndex++ & 0xFFFF));
    if (i < size) m_pendingByte = data[i];
}

bool C_SumRV::SumFileRange(int descriptor, std::uint64_t start, std::uint64_t length) {
    struct stat info;
    if (fstat(descriptor, &info) != 0) return false;
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    if (start > fileSize) return false;
    if (length == kToEnd) length = fileSize - start;
    // Comparing with what remains after start avoids the sum start + length, which could wrap.
    if (length > fileSize - start) return false;
    std::vector<std::uint8_t> block(32 * 1024);
    while (length > 0) {
        std::size_t count = length < block.size() ? static_cast<std::size_t>(length) : block.size();
        // A failed read leaves the earlier blocks in the sums.
        if (!ReadFileAt(descriptor, block.data(), count, start)) return false;
        Add(block.data(), count);
        start += count;
        length -= count;
    }
    return true;
}
