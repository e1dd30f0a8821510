#include "node_arena.h"

#include <cstdint>
#include <new>

namespace zvxml {

NodeArena* NodeArena::Create() {
    return new NodeArena;
}

NodeArena::~NodeArena() {
    while (m_blocks) {
        Block* next = m_blocks->next;
        ::operator delete(m_blocks);
        m_blocks = next;
    }
}

void NodeArena::Release(std::size_t count) {
    if (m_refs.fetch_sub(count, std::memory_order_acq_rel) == count) delete this;
}

// A block of its own for a request larger than a quarter block, so that the
// room left in the current block is not wasted on it.
void* NodeArena::AllocateBlock(std::size_t bytes) {
    const bool large = bytes > kBlockSize / 4;
    const std::size_t size = sizeof(Block) + (large ? bytes : kBlockSize);
    auto* block = static_cast<Block*>(::operator new(size));
    char* data = reinterpret_cast<char*>(block + 1);
    if (large) {
        // Kept behind the current block, which still has room.
        if (m_blocks) {
            block->next = m_blocks->next;
            m_blocks->next = block;
        } else {
            block->next = nullptr;
            m_blocks = block;
        }
        return data;
    }
    block->next = m_blocks;
    m_blocks = block;
    m_cursor = data + bytes;
    m_limit = data + kBlockSize;
    return data;
}

void* NodeArena::Allocate(std::size_t size, std::size_t alignment) {
    const auto at = reinterpret_cast<std::uintptr_t>(m_cursor);
    const std::uintptr_t aligned = (at + alignment - 1) & ~(alignment - 1);
    if (m_cursor && size <= static_cast<std::size_t>(m_limit - m_cursor) &&
        aligned - at <= static_cast<std::size_t>(m_limit - m_cursor) - size) {
        m_cursor = reinterpret_cast<char*>(aligned + size);
        return reinterpret_cast<char*>(aligned);
    }
    // Blocks start aligned for any object.
    return AllocateBlock(size);
}

}  // namespace zvxml
