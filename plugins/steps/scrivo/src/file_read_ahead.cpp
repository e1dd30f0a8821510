#include "scrivo/file_read_ahead.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Bytes read at offset until count or the end of the file; fewer on an error.
std::size_t ReadAt(int descriptor, std::uint8_t* out, std::size_t count, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(descriptor, out + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

}  // namespace

C_FileReadAhead::~C_FileReadAhead() {
    Stop();
}

void C_FileReadAhead::Stop() {
    m_relay.Stop();
    if (m_descriptor >= 0) ::close(m_descriptor);
    m_descriptor = -1;
}

bool C_FileReadAhead::Open(const std::string& osPath, std::size_t blockSize, std::uint64_t length) {
    Stop();
    m_descriptor = ::open(osPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_descriptor < 0) return false;
    m_blockSize = std::max<std::size_t>(blockSize, 1);
    m_length = length;
    m_blockCount = (length + m_blockSize - 1) / m_blockSize;
    m_taken = 0;
    if (m_blockCount > 0) m_relay.Start(m_blockSize, [this] { ReadBlocks(); });
    return true;
}

void C_FileReadAhead::ReadBlocks() {
    for (std::uint64_t block = 0; block < m_blockCount; ++block) {
        if (!m_relay.WaitEmpty(block)) return;
        const std::uint64_t offset = block * m_blockSize;
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(m_blockSize, m_length - offset));
        const std::size_t got = ReadAt(m_descriptor, m_relay.Data(block), wanted, offset);
        m_relay.PassFull(block, got);
        if (got != wanted) return;  // nothing after an early end
    }
}

C_FileReadAhead::Block C_FileReadAhead::Next() {
    if (m_descriptor < 0 || m_taken >= m_blockCount) return {nullptr, 0};
    // The block handed out before this one goes back to the reader.
    if (m_taken > 0) m_relay.PassEmpty(m_taken - 1);
    std::size_t size = 0;
    m_relay.WaitFull(m_taken, &size);
    const std::uint64_t offset = m_taken * m_blockSize;
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(m_blockSize, m_length - offset));
    std::uint8_t* data = m_relay.Data(m_taken);
    // After a short block the reader has stopped: nothing more comes.
    m_taken = size == wanted ? m_taken + 1 : m_blockCount;
    return {data, size};
}
