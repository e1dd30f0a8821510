/*
 * Models the codec as registers whose effects play out on the virtual clock. A configuration write
 * carrying the start bit checks the word and schedules an event as long as the coded bytes take;
 * when it fires, the sectors are coded in place through bus memory and the reports posted
 * together. Until then only the busy and start bits show the run. A software clear or the reset
 * line cancels the pending event, so an interrupted run leaves memory untouched. Blocks are found
 * again by the address of their core.
 */
#include "bch_block.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "bch/sector.h"
#include "simnand/host_time.h"

namespace simnand {
namespace {

std::map<const SocCore*, BchBlock*>& blocks() {
    static std::map<const SocCore*, BchBlock*> attached;
    return attached;
}

struct RunConfig {
    bool decode;
    unsigned mode, sectors, softwareBytes, slotBytes;
};

// The configuration word, or an explanation of why the codec cannot run it.
bool parse(std::uint32_t word, RunConfig& run, std::string& why) {
    // Example: 0x10030310 decodes 4 sectors in mode 3 with selector 1, giving 8 software bytes in
    // 64-byte slots. Mode and sector count are set before any early return, so start() can time
    // even a rejected word.
    run.decode = word & BchBlock::kDecode;
    run.mode = (word >> 8) & 7;
    run.sectors = ((word >> 16) & 0x1f) + 1;
    const unsigned selector = (word >> 28) & 7;
    if (run.mode >= bch::kModeCount) {
        why = "mode " + std::to_string(run.mode);
        return false;
    }
    const bch::Mode& m = bch::kModes[run.mode];
    // The selector field reaches 7 but the table has seven entries, so 7 is treated like a 0 entry
    // and rejected below.
    run.softwareBytes = selector < 7 ? m.softwareBytes[selector] : 0;
    run.slotBytes = m.slotBytes[(word & BchBlock::kDataMode) ? 1 : 0];
    if (run.softwareBytes == 0) {
        why = "software byte selector " + std::to_string(selector);
        return false;
    }
    // In mode 0 with 112-byte slots, 7 + 105 just fits, while 11 + 105 = 116 is rejected.
    if (run.softwareBytes + m.parityBytes > run.slotBytes) {
        why = std::to_string(run.softwareBytes) + " software bytes do not fit a " +
              std::to_string(run.slotBytes) + "-byte slot";
        return false;
    }
    return true;
}

}  // namespace

BchBlock::BchBlock(SocCore& core) : core_(core) {
    core_.bus.map(
        kBase, 0x100, "bch codec", [this](std::uint32_t o) { return read(o); },
        [this](std::uint32_t o, std::uint32_t v) { write(o, v); });
    core_.resets.on_change(kResetLine, [this](bool asserted) {
        held_in_reset_ = asserted;
        if (asserted) reset();
    });
    blocks()[&core_] = this;
}

BchBlock::~BchBlock() {
    // Without this, a later core at the same address would find a dangling block.
    blocks().erase(&core_);
}

std::uint32_t BchBlock::reg(std::uint32_t offset) const {
    return offset <= SECTOR_FAIL_REPORT && offset % 4 == 0 ? regs_[offset / 4] : 0;
}

std::uint32_t BchBlock::read(std::uint32_t offset) {
    // The flag is computed from the clock and never stored; with a zero delay it reads 0 at once.
    if (offset == SOFTWARE_CLEAR_FLAG)
        return knobs.software_clear_stuck || core_.clock.now() < clear_until_ ? 1 : 0;
    if (offset > SECTOR_FAIL_REPORT) core_.faults.flag("bch: read of unknown register");
    return reg(offset);
}

void BchBlock::write(std::uint32_t offset, std::uint32_t value) {
    if (held_in_reset_) {
        core_.faults.flag("bch: register write while the block is held in reset");
        return;
    }
    switch (offset) {
        case CONFIGURATION:
            // This tests the pending event, not the status bit, so a stuck busy bit does not block
            // the next run.
            if (busy()) {
                core_.faults.flag("bch: configuration written during a run");
                return;
            }
            regs_[CONFIGURATION / 4] = value & ~kStart;
            if (value & kStart) start();
            return;
        case DATA_POINTER:
        case PARITY_POINTER:
        case INTERRUPT_MASK:
            regs_[offset / 4] = value;
            return;
        case INTERRUPT_STATUS:
            regs_[INTERRUPT_STATUS / 4] &= ~(value & kDone);  // write 1 to clear; busy is read-only
            return;
        case SOFTWARE_CLEAR_FLAG:
            if (value & 1) {
                clearRun();
                clear_until_ = core_.clock.now() + knobs.software_clear_ns;
            }
            return;
        default:
            core_.faults.flag("bch: write of read-only or unknown register");
    }
}

// The software clear stops a run and clears status and reports; the
// configuration, pointers and mask stay, so the same sector can run again.
void BchBlock::clearRun() {
    // Cancel first, or the old event would still call finish() after the clear.
    if (run_) core_.clock.cancel(run_);
    run_ = 0;
    regs_[CONFIGURATION / 4] &= ~kStart;
    for (const Reg r : {INTERRUPT_STATUS, REPORT_STATUS, SECTOR_ERROR_REPORT, SECTOR_FAIL_REPORT})
        regs_[r / 4] = 0;
}

void BchBlock::reset() {
    clearRun();
    std::fill(std::begin(regs_), std::end(regs_), 0u);
}

void BchBlock::start() {
    RunConfig run;
    std::string why;
    if (!parse(regs_[CONFIGURATION / 4], run, why))
        core_.faults.flag("bch: cannot run configuration: " + why);
    // Mode 6 or 7 would index past the table if flag() returns, so the last mode supplies the
    // timing.
    const bch::Mode& m = bch::kModes[std::min(run.mode, bch::kModeCount - 1)];
    regs_[CONFIGURATION / 4] |= kStart;
    regs_[INTERRUPT_STATUS / 4] |= kBusy;
    if (knobs.never_done) {
        // The empty event gives clearRun() something to cancel, but never reaches finish().
        run_ = core_.clock.schedule_at(~Ns{0}, [] {});
        return;
    }
    // Four sectors in mode 3 take 4 * (1024 + 28) = 4208 byte times.
    const Ns bytes = Ns{run.sectors} * (m.sectorBytes + m.parityBytes);
    run_ = core_.clock.schedule_in(bytes * knobs.ns_per_byte, [this] { finish(); });
}

// Codes every sector of the run in memory and posts the whole-run reports.
void BchBlock::finish() {
    run_ = 0;
    ++runs_;
    regs_[CONFIGURATION / 4] &= ~kStart;
    if (!knobs.stuck_busy) regs_[INTERRUPT_STATUS / 4] &= ~kBusy;
    regs_[INTERRUPT_STATUS / 4] |= kDone;

    // The configuration cannot have changed since start(), but the pointers can: the values used
    // are those held now.
    RunConfig run;
    std::string why;
    std::uint32_t report = kFinished;
    std::uint32_t corrected = 0, correctedMap = 0, failedMap = 0;
    bool allFF = true, allZero = true;
    if (!parse(regs_[CONFIGURATION / 4], run, why)) {
        regs_[REPORT_STATUS / 4] = report | kFailed;
        return;
    }
    const bch::Mode& m = bch::kModes[run.mode];
    HostTimeSplit::In codec(HostTimeSplit::kCodec);
    for (unsigned s = 0; s < run.sectors; ++s) {
        std::uint8_t* data =
            core_.bus.dma(regs_[DATA_POINTER / 4] + s * m.sectorBytes, m.sectorBytes, "bch data");
        std::uint8_t* slot =
            core_.bus.dma(regs_[PARITY_POINTER / 4] + s * run.slotBytes, run.slotBytes, "bch parity");
        // An unmapped sector fails alone; the rest of the run is still coded.
        if (!data || !slot) {
            failedMap |= 1u << s;
            allFF = allZero = false;
            continue;
        }
        const std::span<std::uint8_t> d(data, m.sectorBytes), p(slot, run.slotBytes);
        if (!run.decode) {
            bch::encodeSector(run.mode, d, p, run.softwareBytes);
            continue;
        }
        const bch::SectorReport r = bch::decodeSector(run.mode, d, p, run.softwareBytes);
        if (r.failed) failedMap |= 1u << s;
        if (r.corrected) correctedMap |= 1u << s;
        corrected += r.corrected;
        allFF = allFF && r.allFF;
        allZero = allZero && r.allZero;
    }
    if (failedMap) report |= kFailed;
    // An encode leaves both all-FF and all-zero flags true, so they count only for a decode. The
    // bit count saturates to stay within bits 8 to 17: 32 sectors with 60 corrections each make
    // 1920, reported as 1023.
    if (run.decode) {
        report |= std::min<std::uint32_t>(corrected, 0x3ff) << 8;
        if (allFF) report |= kAllFF;
        if (allZero) report |= kAllZero;
    }
    regs_[REPORT_STATUS / 4] = report;
    regs_[SECTOR_ERROR_REPORT / 4] = correctedMap;
    regs_[SECTOR_FAIL_REPORT / 4] = failedMap;
}

BchBlock& attach_bch_block(SocCore& core) {
    auto block = std::make_shared<BchBlock>(core);
    // The local pointer ends on return, so the returned reference relies on the core's share.
    core.adopt(block);
    return *block;
}

BchBlock& bch_block(SocCore& core) {
    auto it = blocks().find(&core);
    if (it == blocks().end()) throw std::logic_error("no bch codec block attached to this SoC");
    return *it->second;
}

}  // namespace simnand
