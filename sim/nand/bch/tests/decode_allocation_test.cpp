// Decoding allocates nothing: every allocation of this test program is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "bch/codec.h"
#include "bch/sector.h"

namespace {
// Constant-initialized, so it is ready for allocations made before main.
std::atomic<unsigned long> allocations{0};
}

void* operator new(std::size_t size) {
    ++allocations;
    // malloc(0) may return null, which would pass for running out of memory, so an empty request
    // asks for one byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    // Forwards, so an array allocation is counted once.
    return operator new(size);
}
// The replaced forms of new take their memory from malloc, so each form of delete has to return it
// with free.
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

namespace {

TEST(BchCodec, DecodingTErrorsAllocatesNothing) {
    std::mt19937 rng(11);
    for (const bch::Mode& m : bch::kModes) {
        const bch::Codec& codec = bch::codecFor(m.correctBits);
        std::vector<std::uint8_t> data(m.sectorBytes), sw(m.softwareBytes[0]), parity(codec.parityBytes());
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        codec.encode(data, sw, parity);
        std::vector<std::size_t> flips(m.correctBits);
        for (auto& bit : flips) bit = rng() % (8 * data.size());  // a repeat only lowers the count
        // Read only after the codec, the buffers and the flip list exist, which keeps their
        // allocations out of the difference.
        const unsigned long before = allocations;
        for (const std::size_t bit : flips) data[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        const bch::DecodeResult r = codec.decode(data, sw, parity);
        // Taken before the expectations, which may allocate themselves.
        const unsigned long during = allocations - before;
        EXPECT_TRUE(r.ok) << "BCH-" << m.correctBits;
        EXPECT_EQ(during, 0u) << "BCH-" << m.correctBits;
    }
}

}  // namespace
