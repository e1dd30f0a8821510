// The SoC's register bus and the lines beside it: device models register an
// address range with read and write handlers; interrupt and reset lines carry
// levels between the models and the kernel stand-in; protocol faults (what
// real hardware would hang or corrupt on) are collected for the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "simnand/clock.h"
#include "simnand/memory.h"

namespace simnand {

// Protocol errors of the software under test. Tests expect the list empty.
class Faults {
public:
    void flag(std::string what) { list_.push_back(std::move(what)); }
    const std::vector<std::string>& list() const { return list_; }
    bool contains(const std::string& part) const;
    void clear() { list_.clear(); }

private:
    std::vector<std::string> list_;
};

// Level-triggered interrupt lines. Listeners hear every rising edge.
class IrqLines {
public:
    void set(int line, bool level);
    bool level(int line) const;
    void on_raise(std::function<void(int line)> fn) { on_raise_.push_back(std::move(fn)); }

private:
    std::map<int, bool> levels_;
    std::vector<std::function<void(int)>> on_raise_;
};

// Reset lines of the system controller, one per bit of its reset register.
class ResetLines {
public:
    void on_change(unsigned bit, std::function<void(bool asserted)> fn) {
        listeners_[bit].push_back(std::move(fn));
    }
    void set(unsigned bit, bool asserted);
    bool asserted(unsigned bit) const;

private:
    std::map<unsigned, bool> state_;
    std::map<unsigned, std::vector<std::function<void(bool)>>> listeners_;
};

class Bus {
public:
    using ReadFn = std::function<std::uint32_t(std::uint32_t offset)>;
    using WriteFn = std::function<void(std::uint32_t offset, std::uint32_t value)>;

    // Every register access costs this much virtual time, so that polling loops
    // make progress against the models' timers.
    static constexpr Ns kAccessNs = 50;

    Bus(VirtualClock& clock, Faults& faults, Sram& sram, DmaArena& arena)
        : clock_(clock), faults_(faults), sram_(sram), arena_(arena) {}

    // Registers [base, base+size) with handlers that get the offset from base.
    // Overlapping ranges are a wiring error and throw.
    void map(std::uint32_t base, std::uint32_t size, std::string name, ReadFn read, WriteFn write);

    // Whether [addr, addr+len) lies inside one device's register range.
    bool maps(std::uint32_t addr, std::uint32_t len) const;

    std::uint32_t read32(std::uint32_t addr);
    void write32(std::uint32_t addr, std::uint32_t value);

    // Host memory behind a bus address range, as a DMA master sees it: the SRAM
    // or the device copy of an arena block. nullptr (and a fault flagged, naming
    // `who`) when the range is not memory.
    std::uint8_t* dma(std::uint32_t addr, std::uint32_t len, const char* who);

    // After the system is powered off every access is a fault.
    void power_off() { powered_off_ = true; }
    bool powered_off() const { return powered_off_; }

private:
    struct Range {
        std::uint32_t size;
        std::string name;
        ReadFn read;
        WriteFn write;
    };
    const std::pair<const std::uint32_t, Range>* find(std::uint32_t addr) const;
    bool check_access(std::uint32_t addr, const char* kind);

    VirtualClock& clock_;
    Faults& faults_;
    Sram& sram_;
    DmaArena& arena_;
    std::map<std::uint32_t, Range> ranges_;
    bool powered_off_ = false;
};

// What every device model can reach: time, the bus, memory, lines and faults.
// A block that plugs into the SoC gets this and keeps itself alive through
// `adopt`.
struct SocCore {
    VirtualClock clock;
    Faults faults;
    Sram sram;
    DmaArena arena;
    IrqLines irq;
    ResetLines resets;
    Bus bus{clock, faults, sram, arena};

    void adopt(std::shared_ptr<void> device) { devices_.push_back(std::move(device)); }

private:
    std::vector<std::shared_ptr<void>> devices_;
};

}  // namespace simnand
