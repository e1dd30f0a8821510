// Memory for the nodes and texts of one document as it is read: taken from the
// heap in large blocks, never given back piece by piece, and freed whole when
// the last node made in it is destroyed. Reading a document then costs a few
// allocations instead of several per node.
#pragma once

#include <atomic>
#include <cstddef>

namespace zvxml {

class NodeArena {
public:
    // A new arena holding one reference for its maker. Throws std::bad_alloc.
    static NodeArena* Create();

    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;

    // Room for one object; throws std::bad_alloc.
    void* Allocate(std::size_t size, std::size_t alignment);

    // Every node made in the arena holds one reference. While a document is
    // being read only its reader can reach the arena, and the reference of
    // each new node is added without a locked instruction.
    void AddRefUnshared() {
        m_refs.store(m_refs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    // Gives back `count` references; the last one frees the arena.
    void Release(std::size_t count = 1);

private:
    struct alignas(std::max_align_t) Block {
        Block* next;
    };
    static constexpr std::size_t kBlockSize = 64 * 1024;

    NodeArena() = default;
    ~NodeArena();
    void* AllocateBlock(std::size_t bytes);

    std::atomic<std::size_t> m_refs{1};
    Block* m_blocks = nullptr;
    char* m_cursor = nullptr;
    char* m_limit = nullptr;
};

}  // namespace zvxml
