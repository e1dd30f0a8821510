// Time for the simulated devices: the wall clock in the program, a virtual
// clock in tests so that reboots, polls and time-outs need no real waiting.
#pragma once

#include <atomic>
#include <cstdint>

namespace usbdev {

class SimClock {
public:
    virtual ~SimClock() = default;
    virtual std::uint64_t NowUs() = 0;
    // Lets time pass for the caller: the real clock sleeps, the virtual one
    // moves forward at once.
    virtual void SleepUntilUs(std::uint64_t whenUs) = 0;
    void SleepUs(std::uint64_t us) { SleepUntilUs(NowUs() + us); }
    virtual bool IsVirtual() const = 0;
};

class RealClock final : public SimClock {
public:
    std::uint64_t NowUs() override;
    void SleepUntilUs(std::uint64_t whenUs) override;
    bool IsVirtual() const override { return false; }
};

class VirtualClock final : public SimClock {
public:
    std::uint64_t NowUs() override { return now_.load(); }
    void SleepUntilUs(std::uint64_t whenUs) override;
    bool IsVirtual() const override { return true; }
    void AdvanceUs(std::uint64_t us) { now_ += us; }

private:
    std::atomic<std::uint64_t> now_{0};
};

}  // namespace usbdev
