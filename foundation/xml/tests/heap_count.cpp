/*
 * Replaces the global new and delete operators with malloc-based ones that, between Begin and End,
 * count allocations and track the peak of live bytes. The operators lead to Allocate and Free,
 * which share the unlocked counters.
 */
#include "heap_count.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace heap_count {
namespace {

// One thread at a time: the programs that count run single-threaded.
bool g_counting = false;
// Signed because it can fall below zero: a block allocated before Begin but freed while counting
// is still subtracted.
long long g_liveBytes = 0;
long long g_peakBytes = 0;
long long g_allocations = 0;

}  // namespace

void* Allocate(std::size_t size) {
    // malloc(0) may return null, which operator new would take for exhausted memory.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p && g_counting) {
        g_liveBytes += static_cast<long long>(malloc_usable_size(p));
        if (g_liveBytes > g_peakBytes) g_peakBytes = g_liveBytes;
        ++g_allocations;
    }
    return p;
}

void Free(void* p) {
    // Measured before the free, and by the same usable size that Allocate added, so the two cancel
    // out.
    if (p && g_counting) g_liveBytes -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}

void Begin() {
    g_liveBytes = g_peakBytes = g_allocations = 0;
    g_counting = true;
}

HeapUse End() {
    g_counting = false;
    return {g_allocations, g_peakBytes};
}

}  // namespace heap_count

void* operator new(std::size_t size) {
    if (void* p = heap_count::Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return heap_count::Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return heap_count::Allocate(size);
}
void operator delete(void* p) noexcept {
    heap_count::Free(p);
}
void operator delete[](void* p) noexcept {
    heap_count::Free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    heap_count::Free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    heap_count::Free(p);
}
