// The NAND controller's descriptor engine: fetches 32-byte descriptors by DMA,
// runs their bus phases on the chips of the selected chip selects, moves the
// data and spare streams, writes the results back into the descriptors and
// raises their interrupt bits. Time comes from the AC timing register and the
// chips' ready/busy lines; the chips trace every bus cycle they see.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "simnand/bus.h"
#include "simnand/chip.h"
#include "simnand/nfc.h"

namespace simnand {

// Field positions of a descriptor as the controller reads it.
struct NfcDescriptor {
    static constexpr std::uint32_t kSize = 32;
    static constexpr std::uint32_t kBufferSize = 640;  // the layer's one descriptor buffer
    static constexpr unsigned kMaxChain = kBufferSize / kSize;
    enum Type : std::uint8_t {
        kAutoRead = 0x1,
        kAutoProgram = 0x2,
        kAutoErase = 0x3,
        kReadStatus = 0x4,
        kSuper = 0xD
    };
    // super_flags (byte 2) of a super descriptor. kNoCmd1 leaves out the
    // first command: the address and data go on the sequence the descriptor
    // before began (a maker's register file, one command, then address and
    // data pairs).
    static constexpr std::uint8_t kSendCmd2 = 0x01, kAddress = 0x02, kWaitReady = 0x04, kDataIn = 0x08,
                                  kDataOut = 0x10, kNoCmd1 = 0x20;
    // desc_control (byte 15)
    static constexpr std::uint8_t kNotAllFf = 0x08, kSpare = 0x10, kEnd = 0x40, kOwner = 0x80;
};

class NfcDescriptorEngine : public NfcEngine {
public:
    struct Knobs {
        bool keep_owner_bits = false;        // descriptors stay owned by the controller after they ran
        bool stay_busy_after_chain = false;  // INTR_STS bit 7 keeps reading 1 until a reset
        // A controller without the no-first-command bit: every descriptor
        // sends its first command, kNoCmd1 or not.
        bool ignores_no_cmd1 = false;
    };
    Knobs knobs;

    // `peripheral_mhz` gives the bus clock; `chip_at` the chip the controller
    // reaches on a chip select (nullptr when absent or not switched in).
    NfcDescriptorEngine(SocCore& core, Nfc& nfc, std::function<unsigned()> peripheral_mhz,
                        std::function<NandChip*(int cs)> chip_at);
    ~NfcDescriptorEngine() override;

    void start(std::uint32_t desc_addr) override;
    void abort() override;
    bool running() const { return running_; }

private:
    void fetch();
    void phase_before_wait();
    void wait_ready();
    void phase_after_wait();
    void complete();
    void stop_chain();
    void schedule(Ns delay, void (NfcDescriptorEngine::*step)());

    // The chips the descriptor's chip-select mask reaches; absent ones are skipped.
    std::vector<NandChip*> selected_chips() const;
    template <typename Fn>
    void each_chip(Fn fn) const {
        for (NandChip* chip : selected_chips()) fn(*chip);
    }
    std::optional<Ns> chips_ready_at() const;
    Ns cycle_ns(unsigned cycles) const;
    Ns data_ns(std::size_t bytes) const;
    bool move_data(bool to_chip);
    void scramble_if_enabled(std::vector<std::uint8_t>& stream) const;

    SocCore& core_;
    Nfc& nfc_;
    std::function<unsigned()> peripheral_mhz_;
    std::function<NandChip*(int)> chip_at_;

    bool running_ = false;
    std::uint32_t chain_base_ = 0;
    std::uint32_t offset_ = 0;
    unsigned index_ = 0;
    std::array<std::uint8_t, NfcDescriptor::kSize> desc_{};
    std::uint8_t status_byte_ = 0;
    bool all_ff_ = false;
    std::uint32_t row_ = 0;  // the row of the last page address
    std::optional<VirtualClock::EventId> pending_;
};

}  // namespace simnand
