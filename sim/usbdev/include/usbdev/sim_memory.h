// A sparse byte store for one memory area of a simulated device. Bytes never
// written read as 0xFF, as erased flash does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace usbdev {

class SimMemory {
public:
    static constexpr std::size_t kPageSize = 4096;

    void Write(std::uint64_t offset, const std::uint8_t* data, std::size_t length);
    void Read(std::uint64_t offset, std::uint8_t* out, std::size_t length) const;
    void Erase() { pages_.clear(); }
    bool Empty() const { return pages_.empty(); }

private:
    std::unordered_map<std::uint64_t, std::unique_ptr<std::uint8_t[]>> pages_;
};

}  // namespace usbdev
