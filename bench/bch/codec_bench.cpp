// Encode and decode throughput of one sector per mode, decode with 0, t/2 and
// t bit errors spread over the whole codeword.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "bch/codec.h"
#include "bch/sector.h"

namespace {

struct Sector {
    std::vector<std::uint8_t> data, sw, parity;
};

Sector makeSector(const bch::Mode& m, unsigned errors) {
    const bch::Codec& codec = bch::codecFor(m.correctBits);
    std::mt19937 rng(42);
    Sector s{std::vector<std::uint8_t>(m.sectorBytes), std::vector<std::uint8_t>(m.softwareBytes[0]),
             std::vector<std::uint8_t>(codec.parityBytes())};
    for (auto& b : s.data) b = static_cast<std::uint8_t>(rng());
    for (auto& b : s.sw) b = static_cast<std::uint8_t>(rng());
    codec.encode(s.data, s.sw, s.parity);
    const std::size_t bits = 8 * (s.data.size() + s.sw.size() + s.parity.size());
    std::set<std::size_t> flips;
    while (flips.size() < errors) flips.insert(rng() % bits);
    for (std::size_t bit : flips) {
        auto* part = &s.data;
        if (bit >= 8 * s.data.size()) {
            bit -= 8 * s.data.size();
            part = &s.sw;
            if (bit >= 8 * s.sw.size()) {
                bit -= 8 * s.sw.size();
                part = &s.parity;
            }
        }
        (*part)[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    return s;
}

void Encode(benchmark::State& state) {
    const bch::Mode& m = bch::kModes[state.range(0)];
    const bch::Codec& codec = bch::codecFor(m.correctBits);
    Sector s = makeSector(m, 0);
    for (auto _ : state) {
        codec.encode(s.data, s.sw, s.parity);
        benchmark::DoNotOptimize(s.parity.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * m.sectorBytes);
    state.SetLabel("BCH-" + std::to_string(m.correctBits));
}

// range(1): 0 = no errors, 1 = t/2, 2 = t.
void Decode(benchmark::State& state) {
    const bch::Mode& m = bch::kModes[state.range(0)];
    const bch::Codec& codec = bch::codecFor(m.correctBits);
    const unsigned errors = static_cast<unsigned>(state.range(1)) * m.correctBits / 2;
    const Sector read = makeSector(m, errors);
    Sector s = read;
    for (auto _ : state) {
        std::memcpy(s.data.data(), read.data.data(), s.data.size());
        std::memcpy(s.parity.data(), read.parity.data(), s.parity.size());
        std::memcpy(s.sw.data(), read.sw.data(), s.sw.size());
        const bch::DecodeResult r = codec.decode(s.data, s.sw, s.parity);
        if (!r.ok || r.corrected != errors) state.SkipWithError("decode failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * m.sectorBytes);
    state.SetLabel("BCH-" + std::to_string(m.correctBits) + ", " + std::to_string(errors) + " errors");
}

BENCHMARK(Encode)->DenseRange(0, bch::kModeCount - 1);
BENCHMARK(Decode)->ArgsProduct({benchmark::CreateDenseRange(0, bch::kModeCount - 1, 1), {0, 1, 2}});

}  // namespace
