// The NAND flash controller's register file: interrupt status with
// write-1-to-clear and the busy bit, the interrupt line, the debug words and
// the reset behaviour. The descriptor engine that runs chains plugs in through
// `NfcEngine`.
#pragma once

#include <array>
#include <cstdint>

#include "simnand/bus.h"

namespace simnand {

class NfcEngine {
public:
    virtual ~NfcEngine() = default;
    // CSR bit 4 was written with the controller enabled.
    virtual void start(std::uint32_t desc_addr) = 0;
    // The controller was put into reset: stop where the chain is.
    virtual void abort() = 0;
};

class Nfc {
public:
    static constexpr std::uint32_t kBase = 0xFD0A0000;
    static constexpr int kIrq = 47;
    enum Reg : std::uint32_t {
        CSR = 0x00,
        DESC_ADDR = 0x04,
        AC_TIMING = 0x08,
        RDYBSY_EN = 0x0C,
        INTRMSK = 0x40,
        INTR_STS = 0x44,
        RDYBSY_DLY_INT = 0x48,
        RANDOM_EN = 0x50,
        PRBS_COE = 0x54,
        SEEDGEN_CTRL = 0x58,
        PRE_NUM0 = 0x5C,
        SUCMD_WAIT_CTRL = 0x84,
        HW_DBG1 = 0x90,
        HW_DBG15 = 0xC8,
    };
    static constexpr std::uint32_t kCsrEnable = 1u << 0, kCsrStart = 1u << 4, kStsBusy = 1u << 7;

    struct Knobs {
        unsigned ignore_w1c_writes = 0;      // the next N writes to INTR_STS clear nothing
        bool dma_stuck_after_reset = false;  // HW_DBG1 stays non-idle after a reset
        std::array<std::uint16_t, 8> preset_pre_num{0x1234, 0x2345, 0x3456, 0x4567,
                                                    0x5678, 0x6789, 0x789A, 0x89AB};
    };
    Knobs knobs;

    explicit Nfc(SocCore& core);

    void set_engine(NfcEngine* engine) { engine_ = engine; }

    // For the engine: pending bits to OR into INTR_STS, the busy state (bit 7
    // reads 1 while set) and the DMA state nibble of HW_DBG1.
    void raise_status(std::uint16_t bits);
    void set_busy(bool busy);
    bool busy() const { return busy_; }
    void set_dma_state(std::uint8_t nibble);

    std::uint32_t reg(std::uint32_t offset) const { return regs_[offset / 4]; }
    bool in_reset() const { return in_reset_; }

private:
    std::uint32_t read(std::uint32_t offset);
    void write(std::uint32_t offset, std::uint32_t value);
    void reset_registers();
    void update_irq();

    SocCore& core_;
    NfcEngine* engine_ = nullptr;
    std::array<std::uint32_t, 0x100 / 4> regs_{};
    bool busy_ = false;
    bool in_reset_ = false;
};

}  // namespace simnand
