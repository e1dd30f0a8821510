// A sparse byte store for one memory area of a simulated device. Bytes never
// written read as 0xFF, as erased flash does.
//
// The area is kept in large extents, mapped as huge pages where the system
// offers them (a 64 KiB write then seldom waits for a page fault); memory is
// taken only where an extent is touched. Each extent knows which of its 4 KiB
// pages were written, so a whole-page write needs no 0xFF fill first and a
// read of a page never written reads no memory.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace usbdev {

class SimMemory {
public:
    static constexpr std::size_t kExtentSize = std::size_t{4} << 20;
    static constexpr std::size_t kPageSize = 4096;

    void Write(std::uint64_t offset, const std::uint8_t* data, std::size_t length);
    void Read(std::uint64_t offset, std::uint8_t* out, std::size_t length) const;
    void Erase() { extents_.clear(); }
    bool Empty() const { return extents_.empty(); }

private:
    struct Unmap {
        void operator()(std::uint8_t* bytes) const;
    };
    struct Extent {
        std::unique_ptr<std::uint8_t[], Unmap> bytes;
        std::bitset<kExtentSize / kPageSize> written;
    };

    std::unordered_map<std::uint64_t, Extent> extents_;  // by offset / kExtentSize
};

}  // namespace usbdev
