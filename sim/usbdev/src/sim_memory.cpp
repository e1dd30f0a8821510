#include "usbdev/sim_memory.h"

#include <algorithm>
#include <cstring>

namespace usbdev {

void SimMemory::Write(std::uint64_t offset, const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        const std::uint64_t page = offset / kPageSize;
        const std::size_t within = offset % kPageSize;
        const std::size_t chunk = std::min(length, kPageSize - within);
        auto& slot = pages_[page];
        if (!slot) {
            slot = std::make_unique<std::uint8_t[]>(kPageSize);
            std::memset(slot.get(), 0xFF, kPageSize);
        }
        std::memcpy(slot.get() + within, data, chunk);
        data += chunk;
        offset += chunk;
        length -= chunk;
    }
}

void SimMemory::Read(std::uint64_t offset, std::uint8_t* out, std::size_t length) const {
    while (length > 0) {
        const std::uint64_t page = offset / kPageSize;
        const std::size_t within = offset % kPageSize;
        const std::size_t chunk = std::min(length, kPageSize - within);
        const auto it = pages_.find(page);
        if (it == pages_.end())
            std::memset(out, 0xFF, chunk);
        else
            std::memcpy(out, it->second.get() + within, chunk);
        out += chunk;
        offset += chunk;
        length -= chunk;
    }
}

}  // namespace usbdev
