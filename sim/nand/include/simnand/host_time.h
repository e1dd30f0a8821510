// Where the host's time goes while the layer runs on the simulated SoC: in
// the layer (with the kernel stand-in around it), in the simulator, or in the
// BCH codec the simulator runs. The stand-in marks where it hands over to the
// simulator and back, the codec block where it codes. Off unless a benchmark
// switches it on for its thread; on, each hand-over reads the processor's
// time-stamp counter once (a steady clock where there is none), scaled to
// nanoseconds by the steady clock over the whole measurement.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace simnand {

class HostTimeSplit {
public:
    enum Part { kLayer, kSimulator, kCodec, kParts };

    // The split of the calling thread.
    static HostTimeSplit& here() {
        static thread_local HostTimeSplit split;
        return split;
    }

    // Clears the totals and starts charging time, to the layer first.
    void start() {
        ticks_ = {};
        switches_ = 0;
        running_ = kLayer;
        on_ = true;
        start_ns_ = steady_ns();
        start_ticks_ = last_ = ticks();
    }
    void stop() {
        enter(kLayer);
        on_ = false;
        const std::uint64_t spent = last_ - start_ticks_;
        ns_per_tick_ = spent ? static_cast<double>(steady_ns() - start_ns_) / spent : 1.0;
    }
    double ns(Part part) const { return ticks_[part] * ns_per_tick_; }
    std::uint64_t switches() const { return switches_; }

    // Charges the time since the last hand-over to the part that ran, and
    // `part` runs from now on; gives the part that ran.
    Part enter(Part part) {
        if (!on_) return kLayer;
        const std::uint64_t t = ticks();
        const Part was = running_;
        ticks_[was] += t - last_;
        last_ = t, running_ = part;
        ++switches_;
        return was;
    }

    // `part` runs for the scope's lifetime.
    class In {
    public:
        explicit In(Part part) : was_(here().enter(part)) {}
        ~In() { here().enter(was_); }
        In(const In&) = delete;
        In& operator=(const In&) = delete;

    private:
        Part was_;
    };

private:
    static std::uint64_t steady_ns() {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }
    static std::uint64_t ticks() {
#if defined(__x86_64__) || defined(__i386__)
        return __rdtsc();
#else
        return steady_ns();
#endif
    }

    std::array<std::uint64_t, kParts> ticks_{};
    std::uint64_t switches_ = 0, last_ = 0, start_ticks_ = 0, start_ns_ = 0;
    double ns_per_tick_ = 1.0;
    Part running_ = kLayer;
    bool on_ = false;
};

}  // namespace simnand
