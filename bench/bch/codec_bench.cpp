// Encode and decode throughput of one sector per mode: encode, decode of a
// clean sector, and decode with t/2 and t bit errors spread over the whole
// codeword (data, software bytes and parity). When the benchmark was built
// with the Linux kernel's generic BCH library, the same work runs through it
// side by side, in alternating order, and the table gives the ratio.
//
//   bch_codec_bench [--rounds N] [--batch-ms M]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bch/codec.h"
#include "bch/sector.h"

#if BCH_BENCH_KERNEL_REFERENCE
// The kernel library's entry points (linux/bch.h); its control block stays opaque here.
extern "C" {
struct bch_control;
bch_control* bch_init(int m, int t, unsigned int prim_poly, bool swap_bits);
void bch_encode(bch_control* bch, const std::uint8_t* data, unsigned int len, std::uint8_t* ecc);
int bch_decode(bch_control* bch, const std::uint8_t* data, unsigned int len, const std::uint8_t* recv_ecc,
               const std::uint8_t* calc_ecc, const unsigned int* syn, unsigned int* errloc);
}
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr unsigned kSamples = 16;  // distinct error patterns per case, used in turn

// A message (data then software bytes, one buffer, as the kernel library takes
// it) and its parity; `sent` is the codeword before any bit was flipped.
struct Codeword {
    Bytes message, parity;
};

struct Case {
    const bch::Mode* mode;
    unsigned softwareBytes;
    unsigned errors;  // ignored when encoding
    bool encode;
    Codeword sent;
    std::vector<Codeword> received;  // kSamples corrupted copies
};

void flipBit(Codeword& w, std::size_t bit) {
    Bytes& part = bit < 8 * w.message.size() ? w.message : w.parity;
    if (&part == &w.parity) bit -= 8 * w.message.size();
    part[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
}

Case makeCase(unsigned modeIndex, unsigned errors, bool encode) {
    const bch::Mode& m = bch::kModes[modeIndex];
    const bch::Codec& codec = bch::codecFor(m.correctBits);
    Case c{&m, m.softwareBytes[0], errors, encode, {}, {}};
    std::mt19937 rng(42 + modeIndex);
    c.sent.message.resize(m.sectorBytes + c.softwareBytes);
    c.sent.parity.resize(codec.parityBytes());
    for (auto& b : c.sent.message) b = static_cast<std::uint8_t>(rng());
    codec.encode(std::span(c.sent.message).first(m.sectorBytes),
                 std::span(c.sent.message).subspan(m.sectorBytes), c.sent.parity);
    const std::size_t bits = 8 * (c.sent.message.size() + c.sent.parity.size());
    for (unsigned s = 0; s < kSamples; ++s) {
        Codeword w = c.sent;
        std::set<std::size_t> flips;
        while (flips.size() < errors) flips.insert(rng() % bits);
        for (const std::size_t bit : flips) flipBit(w, bit);
        c.received.push_back(std::move(w));
    }
    return c;
}

// One contestant's operation on sample `i` of a case, working in `work`;
// returns false when the result is wrong.
using Operation = std::function<bool(const Case&, unsigned i, Codeword& work)>;

bool fabrinoOp(const Case& c, unsigned i, Codeword& work) {
    const bch::Codec& codec = bch::codecFor(c.mode->correctBits);
    const std::span<std::uint8_t> data = std::span(work.message).first(c.mode->sectorBytes);
    const std::span<std::uint8_t> sw = std::span(work.message).subspan(c.mode->sectorBytes);
    if (c.encode) {
        codec.encode(data, sw, work.parity);
        return true;
    }
    const Codeword& in = c.received[i];
    std::memcpy(work.message.data(), in.message.data(), in.message.size());
    std::memcpy(work.parity.data(), in.parity.data(), in.parity.size());
    const bch::DecodeResult r = codec.decode(data, sw, work.parity);
    return r.ok && r.corrected == c.errors;
}

#if BCH_BENCH_KERNEL_REFERENCE
// The kernel library with this codec's field polynomial and bit order, one
// control block per correction capability.
bch_control* kernelCodec(unsigned t) {
    static std::vector<std::pair<unsigned, bch_control*>> controls;
    for (const auto& [ct, control] : controls)
        if (ct == t) return control;
    bch_control* control = bch_init(bch::Codec::kFieldBits, static_cast<int>(t), 0x5803, true);
    if (!control) {
        std::fprintf(stderr, "kernel bch_init(14, %u) failed\n", t);
        std::exit(1);
    }
    controls.emplace_back(t, control);
    return control;
}

bool kernelOp(const Case& c, unsigned i, Codeword& work) {
    bch_control* control = kernelCodec(c.mode->correctBits);
    const auto length = static_cast<unsigned>(work.message.size());
    if (c.encode) {
        std::memset(work.parity.data(), 0, work.parity.size());
        bch_encode(control, work.message.data(), length, work.parity.data());
        return true;
    }
    const Codeword& in = c.received[i];
    std::memcpy(work.message.data(), in.message.data(), in.message.size());
    std::memcpy(work.parity.data(), in.parity.data(), in.parity.size());
    unsigned locations[64];
    const int n =
        bch_decode(control, work.message.data(), length, work.parity.data(), nullptr, nullptr, locations);
    if (n < 0) return false;
    for (int k = 0; k < n; ++k) flipBit(work, locations[k]);
    return static_cast<unsigned>(n) == c.errors;
}
#endif

// Every sample decodes back to the codeword sent (and an encode gives the same parity).
bool verify(const Case& c, const Operation& op, const char* who) {
    for (unsigned i = 0; i < kSamples; ++i) {
        Codeword work = c.sent;
        if (!op(c, i, work) || work.message != c.sent.message || work.parity != c.sent.parity) {
            std::fprintf(stderr, "%s: BCH-%u, %u errors, sample %u: wrong result\n", who, c.mode->correctBits,
                         c.errors, i);
            return false;
        }
    }
    return true;
}

// Seconds per operation over one batch of `count` operations.
double timeBatch(const Case& c, const Operation& op, unsigned count) {
    Codeword work = c.sent;
    bool right = true;
    const auto start = Clock::now();
    for (unsigned k = 0; k < count; ++k) right &= op(c, k % kSamples, work);
    const std::chrono::duration<double> took = Clock::now() - start;
    if (!right) {
        std::fprintf(stderr, "wrong result while timing BCH-%u\n", c.mode->correctBits);
        std::exit(1);
    }
    return took.count() / count;
}

unsigned calibrate(const Case& c, const Operation& op, double batchSeconds) {
    unsigned count = kSamples;
    while (timeBatch(c, op, count) * count < batchSeconds / 4) count *= 2;
    return std::max(kSamples, static_cast<unsigned>(batchSeconds / timeBatch(c, op, count)));
}

struct Figures {
    double best, median;  // seconds per operation
};

Figures summarise(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    return {times.front(), median};
}

double megabytesPerSecond(const Case& c, double seconds) {
    return c.mode->sectorBytes / seconds / 1e6;
}

std::string caseName(const Case& c) {
    if (c.encode) return "encode";
    return "decode, " + std::to_string(c.errors) + " errors";
}

}  // namespace

int main(int argc, char** argv) {
    unsigned rounds = 9;
    double batchSeconds = 0.01;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = static_cast<unsigned>(std::max(1, std::atoi(argv[i + 1])));
        else if (std::strcmp(argv[i], "--batch-ms") == 0)
            batchSeconds = std::max(1, std::atoi(argv[i + 1])) / 1000.0;
    }

    std::vector<std::pair<const char*, Operation>> contestants{{"fabrino", fabrinoOp}};
#if BCH_BENCH_KERNEL_REFERENCE
    contestants.emplace_back("kernel", kernelOp);
#else
    std::printf("The kernel comparator was not built (no linux-source tarball at configure time).\n");
#endif

    std::printf("MB/s of sector data, best / median of %u rounds; ratio = fabrino / kernel lib/bch.c\n",
                rounds);
    std::printf("%-7s %-19s %21s %21s %15s\n", "mode", "case", "fabrino", "kernel", "ratio");
    bool allRight = true;
    for (unsigned mode = 0; mode < bch::kModeCount; ++mode) {
        const unsigned t = bch::kModes[mode].correctBits;
        for (const Case& c : {makeCase(mode, 0, true), makeCase(mode, 0, false), makeCase(mode, t / 2, false),
                              makeCase(mode, t, false)}) {
            for (const auto& [who, op] : contestants) allRight &= verify(c, op, who);
            const unsigned count = calibrate(c, contestants[0].second, batchSeconds);
            std::vector<std::vector<double>> times(contestants.size());
            for (unsigned r = 0; r < rounds; ++r)
                for (std::size_t k = 0; k < contestants.size(); ++k) {
                    const std::size_t who = (k + r) % contestants.size();  // alternate who goes first
                    times[who].push_back(timeBatch(c, contestants[who].second, count));
                }
            std::printf("BCH-%-3u %-19s", t, caseName(c).c_str());
            std::vector<Figures> figures;
            for (auto& t : times) {
                figures.push_back(summarise(t));
                std::printf(" %9.1f / %9.1f", megabytesPerSecond(c, figures.back().best),
                            megabytesPerSecond(c, figures.back().median));
            }
            if (figures.size() == 2)
                std::printf(" %6.2f / %6.2f", figures[1].best / figures[0].best,
                            figures[1].median / figures[0].median);
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    return allRight ? 0 : 1;
}
