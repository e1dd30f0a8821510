/*
 * Holds the NAND controller's registers in one word array and turns bus accesses into actions. A
 * CSR write with the start and enable bits passes the address in DESC_ADDR to the attached
 * descriptor engine, which reports back through set_busy, set_dma_state and raise_status. The
 * interrupt line follows status AND mask, low 16 bits. Asserting reset aborts the engine and
 * clears the registers, and writes are dropped until it is released.
 */
#include "simnand/nfc.h"

namespace simnand {

Nfc::Nfc(SocCore& core) : core_(core) {
    reset_registers();
    core_.bus.map(
        kBase, 0x1000, "nand controller", [this](std::uint32_t o) { return read(o); },
        [this](std::uint32_t o, std::uint32_t v) { write(o, v); });
    core_.resets.on_change(2, [this](bool asserted) {
        in_reset_ = asserted;
        if (!asserted) return;
        // The engine stops first, so that no step it had scheduled runs against the cleared
        // registers.
        if (engine_) engine_->abort();
        busy_ = false;
        reset_registers();
        if (knobs.dma_stuck_after_reset) set_dma_state(0x3);
        update_irq();
    });
}

void Nfc::reset_registers() {
    regs_.fill(0);
    // Runs at construction and on reset, so a later change to the knob shows only after the next
    // reset.
    for (unsigned i = 0; i < 8; ++i) regs_[PRE_NUM0 / 4 + i] = knobs.preset_pre_num[i];
}

void Nfc::update_irq() {
    core_.irq.set(kIrq, (regs_[INTR_STS / 4] & regs_[INTRMSK / 4] & 0xFFFF) != 0);
}

void Nfc::raise_status(std::uint16_t bits) {
    regs_[INTR_STS / 4] |= bits;
    update_irq();
}

void Nfc::set_busy(bool busy) {
    busy_ = busy;
}

void Nfc::set_dma_state(std::uint8_t nibble) {
    regs_[HW_DBG1 / 4] = (regs_[HW_DBG1 / 4] & ~0xFu) | (nibble & 0xFu);
}

std::uint32_t Nfc::read(std::uint32_t offset) {
    if (offset >= regs_.size() * 4) return 0;
    std::uint32_t value = regs_[offset / 4];
    // Busy lives outside the word array and is merged in here, so writing ones to INTR_STS cannot
    // clear it.
    if (offset == INTR_STS && busy_) value |= kStsBusy;
    if (offset == CSR && busy_) value |= kCsrStart;
    return value;
}

void Nfc::write(std::uint32_t offset, std::uint32_t value) {
    if (offset >= regs_.size() * 4) {
        core_.faults.flag("nand controller: write to unknown register offset " + std::to_string(offset));
        return;
    }
    if (in_reset_) return;  // held in reset: writes are lost, as on the chip
    switch (offset) {
        case INTR_STS:
            if (knobs.ignore_w1c_writes > 0) {
                --knobs.ignore_w1c_writes;
            } else {
                // Write one to clear: with 0x5 pending, writing 0x1 leaves 0x4.
                regs_[offset / 4] &= ~(value & 0xFFFF);
            }
            update_irq();
            return;
        case INTRMSK:
            regs_[offset / 4] = value;
            update_irq();
            return;
        case CSR:
            // The start bit is not stored; reads show it while busy_ is set.
            regs_[offset / 4] = value & ~kCsrStart;
            if (!(value & kCsrStart)) return;
            if (!(value & kCsrEnable)) {
                core_.faults.flag("nand controller: start while the controller is disabled");
            } else if (busy_) {
                core_.faults.flag("nand controller: start while a chain is running");
            } else if (!engine_) {
                core_.faults.flag("nand controller: start with no descriptor engine attached");
            } else {
                engine_->start(regs_[DESC_ADDR / 4]);
            }
            return;
        default:
            if (offset >= HW_DBG1 && offset <= HW_DBG15) return;  // read-only
            regs_[offset / 4] = value;
    }
}

}  // namespace simnand
