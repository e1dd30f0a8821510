/*
 * Replaces the global operator new and delete so that allocations are counted on their way to
 * malloc, and reads the process's read counters from /proc. The forms of new below go through
 * Allocate, which adds to two shared totals; the delete forms only call free.
 */
#include "test_counts.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

namespace {

// Relaxed order is enough because the totals guard no other data.
std::atomic<std::uint64_t> g_calls{0};
std::atomic<std::uint64_t> g_bytes{0};

void* Allocate(std::size_t size) {
    g_calls.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(size, std::memory_order_relaxed);
    // malloc(0) may return null, which AllocateOrThrow would take for a failure, so one byte is
    // requested while 0 is counted.
    return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}

}  // namespace

// Every replaceable form that the sanitizer would otherwise serve, so that
// each allocation is freed by the matching allocator.
void* operator new(std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace testcounts {

Allocations AllocationsSoFar() {
    // The two loads are separate, so an allocation on another thread can fall between them.
    return {g_calls.load(std::memory_order_relaxed), g_bytes.load(std::memory_order_relaxed)};
}

Reads ReadsSoFar() {
    std::ifstream io("/proc/self/io");
    Reads reads;
    std::string name;
    std::uint64_t value = 0;
    // Each line is a name with its colon, then a number.
    while (io >> name >> value) {
        if (name == "rchar:") reads.bytes = value;
        if (name == "syscr:") reads.calls = value;
    }
    return reads;
}

}  // namespace testcounts
