// Caller addresses: page-aligned ranges above 1 GiB, with at least one free
// page after each buffer so that running off its end never reaches another.
// A released range is handed out again, lowest first.
#include "kshim/user_memory.h"

#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace kshim {
namespace {

constexpr std::uint64_t kBase = 0x40000000;
constexpr std::uint64_t kLimit = 0xFFFFF000;
constexpr std::uint64_t kPage = 0x1000;

struct Buffer {
    std::uint8_t* data;
    std::size_t size;
    unsigned uses;
};

struct Registry {
    std::mutex lock;
    std::map<std::uint32_t, Buffer> by_addr;
    std::map<std::pair<const void*, std::size_t>, std::uint32_t> by_buffer;
};

Registry& registry() {
    static Registry r;
    return r;
}

// The addresses a buffer takes: its bytes and a free page, in whole pages.
std::uint64_t span(std::size_t size) {
    return (static_cast<std::uint64_t>(size) + kPage + kPage - 1) / kPage * kPage;
}

// The lowest free range that holds `size` bytes and its guard page.
std::uint32_t free_range(const Registry& r, std::size_t size) {
    std::uint64_t need = span(size);
    std::uint64_t at = kBase;
    for (const auto& [addr, buffer] : r.by_addr) {
        if (addr >= at && addr - at >= need) break;
        at = addr + span(buffer.size);
    }
    if (at > kLimit || kLimit - at < need) throw std::length_error("caller address space exhausted");
    return static_cast<std::uint32_t>(at);
}

// Host memory of [addr, addr + n) when it lies in one mapped buffer.
std::uint8_t* resolve(const Registry& r, std::uint32_t addr, std::size_t n) {
    auto it = r.by_addr.upper_bound(addr);
    if (it == r.by_addr.begin()) return nullptr;
    --it;
    std::size_t off = addr - it->first;
    if (off > it->second.size || n > it->second.size - off) return nullptr;
    return it->second.data + off;
}

}  // namespace

std::uint32_t user_map(const void* data, std::size_t size) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto known = r.by_buffer.find({data, size});
    if (known != r.by_buffer.end()) {
        ++r.by_addr.at(known->second).uses;
        return known->second;
    }
    std::uint32_t addr = free_range(r, size);
    r.by_addr.emplace(addr, Buffer{static_cast<std::uint8_t*>(const_cast<void*>(data)), size, 1});
    r.by_buffer.emplace(std::make_pair(data, size), addr);
    return addr;
}

void user_unmap(std::uint32_t addr) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.by_addr.find(addr);
    if (it == r.by_addr.end() || --it->second.uses > 0) return;
    r.by_buffer.erase({it->second.data, it->second.size});
    r.by_addr.erase(it);
}

bool user_copy_in(void* to, std::uint32_t addr, std::size_t n) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    const std::uint8_t* from = resolve(r, addr, n);
    if (!from) return false;
    if (n) std::memcpy(to, from, n);
    return true;
}

bool user_copy_out(std::uint32_t addr, const void* from, std::size_t n) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    std::uint8_t* to = resolve(r, addr, n);
    if (!to) return false;
    if (n) std::memcpy(to, from, n);
    return true;
}

bool user_range_ok(std::uint32_t addr, std::size_t n) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    return resolve(r, addr, n) != nullptr;
}

std::size_t user_mapped() {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    return r.by_addr.size();
}

void user_clear() {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.by_addr.clear();
    r.by_buffer.clear();
}

}  // namespace kshim
