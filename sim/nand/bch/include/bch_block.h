// The SoC's BCH codec block on the register bus (beside the NAND controller):
// configuration, data and parity pointers, a polled done bit, software clear,
// per-run reports. A run codes whole sectors straight in memory by bus address;
// its reset line is bit 4 of the system controller's reset register.
#pragma once

#include <cstdint>

#include "simnand/bus.h"

namespace simnand {

class BchBlock {
public:
    static constexpr std::uint32_t kBase = 0xFD0A2000;
    enum Reg : std::uint32_t {
        CONFIGURATION = 0x00,
        DATA_POINTER = 0x04,
        PARITY_POINTER = 0x08,
        INTERRUPT_STATUS = 0x0C,
        SOFTWARE_CLEAR_FLAG = 0x10,
        INTERRUPT_MASK = 0x14,
        REPORT_STATUS = 0x18,
        SECTOR_ERROR_REPORT = 0x1C,
        SECTOR_FAIL_REPORT = 0x20,
    };
    static constexpr std::uint32_t kStart = 1u << 0, kDecode = 1u << 4, kDataMode = 1u << 11;
    static constexpr std::uint32_t kDone = 1u << 0, kBusy = 1u << 4;
    static constexpr std::uint32_t kFinished = 1u << 0, kFailed = 1u << 4, kAllFF = 1u << 24,
                                   kAllZero = 1u << 28;
    static constexpr unsigned kResetLine = 4;

    struct Knobs {
        Ns ns_per_byte = 1;        // run time: codeword bytes coded
        Ns software_clear_ns = 0;  // the clear flag reads 1 this long after it is written
        bool never_done = false;   // a started run never finishes
        bool stuck_busy = false;   // runs finish but the busy bit stays set
        bool software_clear_stuck = false;
    };
    Knobs knobs;

    explicit BchBlock(SocCore& core);
    ~BchBlock();
    BchBlock(const BchBlock&) = delete;
    BchBlock& operator=(const BchBlock&) = delete;

    std::uint32_t reg(std::uint32_t offset) const;
    unsigned runs() const { return runs_; }
    bool busy() const { return run_ != 0; }

private:
    std::uint32_t read(std::uint32_t offset);
    void write(std::uint32_t offset, std::uint32_t value);
    void start();
    void finish();
    void clearRun();
    void reset();

    SocCore& core_;
    std::uint32_t regs_[SECTOR_FAIL_REPORT / 4 + 1] = {};
    VirtualClock::EventId run_ = 0;
    Ns clear_until_ = 0;
    bool held_in_reset_ = false;
    unsigned runs_ = 0;
};

// Plugs a codec block into the SoC (which keeps it); bch_block finds it again.
BchBlock& attach_bch_block(SocCore& core);
BchBlock& bch_block(SocCore& core);

}  // namespace simnand
