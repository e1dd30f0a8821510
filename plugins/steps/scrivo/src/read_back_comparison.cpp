/*
 * Passes every command on to the device's channel first, then checks the data of a successful read
 * against the source, keeping its place across reads of any size. Start has to come before the
 * first read, because it sets the length and opens the source; Result counts once the last read is
 * done.
 */
#include "read_back_comparison.h"

#include <stepcontract/step_codes.h>

#include <algorithm>
#include <cstring>

void C_ReadBackComparison::Start(const std::string& sourceOsPath, std::uint64_t length,
                                 std::size_t passSize) {
    m_length = length;
    m_opened = m_source.Open(sourceOsPath, passSize, length);
}

int C_ReadBackComparison::SendCommand(const std::uint8_t block[kCommandBlockSize], int direction,
                                      void* buffer, std::uint32_t length, int timeout, int flag) {
    const int result = m_channel->SendCommand(block, direction, buffer, length, timeout, flag);
    // A failed read adds nothing to m_arrived, so the place in the source does not move past bytes
    // that never came.
    if (result == 0 && direction == kDirectionIn && length > 0)
        Compare(static_cast<const std::uint8_t*>(buffer), length);
    return result;
}

void C_ReadBackComparison::Compare(const std::uint8_t* data, std::size_t size) {
    // Only the first `length` bytes reach the read-back file; the rest of the last unit is not compared.
    std::size_t left =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, m_length - std::min(m_arrived, m_length)));
    // Counts the whole read: at length 1000, a read of 1024 bytes compares 1000 and counts 1024.
    m_arrived += size;
    while (left > 0 && m_opened && !m_different && !m_sourceShort) {
        if (m_passUsed == m_pass.size) {
            m_pass = m_source.Next();
            m_passUsed = 0;
            if (m_pass.size == 0) {
                m_sourceShort = true;
                break;
            }
        }
        const std::size_t now = std::min(left, m_pass.size - m_passUsed);
        m_different = std::memcmp(data, m_pass.data + m_passUsed, now) != 0;
        m_passUsed += now;
        data += now;
        left -= now;
    }
}

C_ReadBackComparison::Outcome C_ReadBackComparison::Result() const {
    // One differing byte settles the result, even when the read-back stopped early.
    if (m_different) return Outcome::Different;
    if (!m_opened || m_sourceShort || m_arrived < m_length) return Outcome::Unfinished;
    return Outcome::Same;
}
