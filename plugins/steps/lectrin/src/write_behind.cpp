/*
 * Passes blocks through a relay to WriteBlocks, with m_handed numbering them. Buffer waits for a
 * free buffer, and Written waits for the last block handed over before it reads m_failed.
 */
#include "write_behind.h"

C_WriteBehind::C_WriteBehind(C_OutputFile* file, std::size_t blockSize) : m_file(file) {
    m_relay.Start(blockSize, [this] { WriteBlocks(); });
}

C_WriteBehind::~C_WriteBehind() {
    Written();
    m_relay.Stop();
}

std::uint8_t* C_WriteBehind::Buffer() {
    m_relay.WaitEmpty(m_handed);
    return m_relay.Data(m_handed);
}

void C_WriteBehind::Write(std::size_t size) {
    m_relay.PassFull(m_handed++, size);
}

bool C_WriteBehind::Written() {
    if (m_handed > 0) m_relay.WaitEmpty(m_handed - 1);
    return !m_failed;
}

void C_WriteBehind::WriteBlocks() {
    std::size_t size = 0;
    for (std::uint64_t block = 0; m_relay.WaitFull(block, &size); ++block) {
        // After a failure, later blocks are skipped but still passed back, so that the user's
        // waits end.
        if (!m_failed && !m_file->Write(m_relay.Data(block), size)) m_failed = true;
        m_relay.PassEmpty(block);
    }
}
