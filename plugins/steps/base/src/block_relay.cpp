/*
 * Passes numbered blocks between the calling side and one worker thread through a set of slots,
 * each with a full flag that says whose turn it is. The filling side calls WaitEmpty, writes the
 * slot and calls PassFull; the draining side calls WaitFull, reads it and calls PassEmpty. The
 * flags, sizes and stop flag change under one mutex, and a stop releases both waits with false.
 */
#include "stepbase/block_relay.h"

#include <algorithm>

void C_BlockRelay::Start(std::size_t blockSize, std::function<void()> worker) {
    // An earlier worker must be joined first: assigning to a joinable std::thread ends the
    // program, and the slots below are reset without the lock.
    Stop();
    m_stop = false;
    for (Slot& slot : m_slots) {
        slot.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(blockSize, 1));
        slot.size = 0;
        slot.full = false;
    }
    m_worker = std::thread(std::move(worker));
}

void C_BlockRelay::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_worker.joinable()) m_worker.join();
}

bool C_BlockRelay::WaitEmpty(std::uint64_t n) {
    const Slot& slot = Buffer(n);
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_stop || !slot.full; });
    return !m_stop;
}

bool C_BlockRelay::WaitFull(std::uint64_t n, std::size_t* size) {
    const Slot& slot = Buffer(n);
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_stop || slot.full; });
    *size = slot.size;
    // False after a stop even if the slot is full, so a block still waiting then is not drained.
    return !m_stop;
}

void C_BlockRelay::PassFull(std::uint64_t n, std::size_t size) {
    Pass(n, true, size);
}

void C_BlockRelay::PassEmpty(std::uint64_t n) {
    Pass(n, false, 0);
}

void C_BlockRelay::Pass(std::uint64_t n, bool full, std::size_t size) {
    {
        std::lock_guard lock(m_mutex);
        Buffer(n).full = full;
        Buffer(n).size = size;
    }
    m_changed.notify_all();
}
