/*
 * Keeps a large address range sparsely: an extent is mapped on its first write, and a flag per
 * page tells whether that page holds data. Pages without the flag read as 0xFF, which the
 * zero-filled mapping alone would not give. Read and Write both split their range with
 * ForEachExtent, and neither locks, so callers must serialise them.
 */
#include "usbdev/sim_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace usbdev {
namespace {

// Calls step(extent, offset within it, bytes) for each extent the range touches.
template <class Step>
void ForEachExtent(std::uint64_t offset, std::size_t length, Step step) {
    // A zero length makes no call, so step can rely on at least one byte. Starting 100 bytes
    // before an extent's end, 300 bytes become chunks of 100 and 200.
    while (length > 0) {
        const std::size_t within = offset % SimMemory::kExtentSize;
        const std::size_t chunk = std::min(length, SimMemory::kExtentSize - within);
        step(offset / SimMemory::kExtentSize, within, chunk);
        offset += chunk;
        length -= chunk;
    }
}

std::uint8_t* MapExtent() {
    void* bytes =
        mmap(nullptr, SimMemory::kExtentSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (bytes == MAP_FAILED) throw std::bad_alloc();
    madvise(bytes, SimMemory::kExtentSize, MADV_HUGEPAGE);  // only a hint: 4 KiB pages work too
    return static_cast<std::uint8_t*>(bytes);
}

}  // namespace

// Has to unmap the same size that MapExtent maps.
void SimMemory::Unmap::operator()(std::uint8_t* bytes) const {
    munmap(bytes, kExtentSize);
}

void SimMemory::Write(std::uint64_t offset, const std::uint8_t* data, std::size_t length) {
    ForEachExtent(offset, length, [&](std::uint64_t index, std::size_t within, std::size_t chunk) {
        Extent& extent = extents_[index];
        // If mapping throws, the entry stays without bytes and the next write tries again.
        if (!extent.bytes) extent.bytes.reset(MapExtent());
        // A page written for the first time only in part keeps 0xFF around the new bytes.
        const std::size_t first = within / kPageSize, last = (within + chunk - 1) / kPageSize;
        // Pages between these two are covered completely. When both are the same page it is filled
        // twice, harmlessly, as the data is copied afterwards.
        for (const std::size_t page : {first, last}) {
            const bool whole = within <= page * kPageSize && (page + 1) * kPageSize <= within + chunk;
            if (!extent.written[page] && !whole)
                std::memset(extent.bytes.get() + page * kPageSize, 0xFF, kPageSize);
        }
        for (std::size_t page = first; page <= last; ++page) extent.written[page] = true;
        std::memcpy(extent.bytes.get() + within, data, chunk);
        data += chunk;
    });
}

void SimMemory::Read(std::uint64_t offset, std::uint8_t* out, std::size_t length) const {
    ForEachExtent(offset, length, [&](std::uint64_t index, std::size_t within, std::size_t chunk) {
        const auto found = extents_.find(index);
        for (std::size_t done = 0; done < chunk;) {
            const std::size_t at = within + done;
            // Stops at the page's end, because the next page may have a different flag.
            const std::size_t piece = std::min(chunk - done, kPageSize - at % kPageSize);
            if (found != extents_.end() && found->second.written[at / kPageSize])
                std::memcpy(out, found->second.bytes.get() + at, piece);
            else
                std::memset(out, 0xFF, piece);
            out += piece;
            done += piece;
        }
    });
}

}  // namespace usbdev
