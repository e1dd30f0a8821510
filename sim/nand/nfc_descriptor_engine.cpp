/*
 * Runs descriptor chains as timed steps on the simulated clock. A descriptor is copied from DMA
 * memory and checked, its commands, address and write data go to the selected chips, the engine
 * waits for ready, read data come back, and the result is written to memory before the next fetch.
 * The steps share desc_, the copy taken at fetch, and at most one step is pending at a time. A
 * fault or a refused DMA access ends the chain without raising the descriptor's status bits.
 */
#include "simnand/nfc_descriptor_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "simnand/scrambler.h"

namespace simnand {

namespace {
using D = NfcDescriptor;

constexpr Ns kFetchNs = 100;         // DMA fetch of one descriptor
constexpr Ns kBusyPollNs = 1 * kMs;  // re-check of a chip that hangs busy

std::uint16_t u16_at(const std::array<std::uint8_t, D::kSize>& d, unsigned at) {
    return static_cast<std::uint16_t>(d[at] | d[at + 1] << 8);
}
// The top byte is widened before its shift, because as an int a value of 0x80 or more would land
// in the sign bit.
std::uint32_t u32_at(const std::array<std::uint8_t, D::kSize>& d, unsigned at) {
    return static_cast<std::uint32_t>(d[at] | d[at + 1] << 8 | d[at + 2] << 16) |
           static_cast<std::uint32_t>(d[at + 3]) << 24;
}
std::string hex2(unsigned v) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", v & 0xFF);
    return text;
}

// The bus phases of a descriptor, in the order the controller runs them.
struct Phases {
    bool address, data_out, cmd2, wait, data_in;
};

// The auto types have fixed phases, and kSuper takes its own from the flag byte. kReadStatus has
// none set because phase_before_wait finishes it by itself; an empty result marks an unknown type.
std::optional<Phases> phases_of(std::uint8_t type, std::uint8_t super_flags) {
    switch (type) {
        case D::kAutoRead:
            return Phases{true, false, true, true, true};
        case D::kAutoProgram:
            return Phases{true, true, true, true, false};
        case D::kAutoErase:
            return Phases{true, false, true, true, false};
        case D::kReadStatus:
            return Phases{false, false, false, false, false};
        case D::kSuper:
            return Phases{(super_flags & D::kAddress) != 0, (super_flags & D::kDataOut) != 0,
                          (super_flags & D::kSendCmd2) != 0, (super_flags & D::kWaitReady) != 0,
                          (super_flags & D::kDataIn) != 0};
        default:
            return std::nullopt;
    }
}
}  // namespace

NfcDescriptorEngine::NfcDescriptorEngine(SocCore& core, Nfc& nfc, std::function<unsigned()> peripheral_mhz,
                                         std::function<NandChip*(int cs)> chip_at)
    : core_(core), nfc_(nfc), peripheral_mhz_(std::move(peripheral_mhz)), chip_at_(std::move(chip_at)) {
    nfc_.set_engine(this);
}

NfcDescriptorEngine::~NfcDescriptorEngine() {
    // The scheduled callback holds a pointer to this engine, so it must not outlive it.
    if (pending_) core_.clock.cancel(*pending_);
    nfc_.set_engine(nullptr);
}

// Expects no chain to be running: Nfc::write refuses a start while busy, which keeps a pending
// step from being overwritten here.
void NfcDescriptorEngine::start(std::uint32_t desc_addr) {
    running_ = true;
    chain_base_ = desc_addr;
    offset_ = 0;
    index_ = 0;
    nfc_.set_busy(true);
    nfc_.set_dma_state(1);
    schedule(kFetchNs, &NfcDescriptorEngine::fetch);
}

// Leaves the busy flag and the DMA state alone; the reset handler in Nfc, which calls this, clears
// both itself.
void NfcDescriptorEngine::abort() {
    // The descriptors not yet finished keep their owner bits, as on the chip.
    if (pending_) core_.clock.cancel(*pending_);
    pending_.reset();
    running_ = false;
}

void NfcDescriptorEngine::schedule(Ns delay, void (NfcDescriptorEngine::*step)()) {
    pending_ = core_.clock.schedule_in(delay, [this, step] {
        // Cleared before the step runs, since the step may schedule the next one and its new
        // handle must survive.
        pending_.reset();
        (this->*step)();
    });
}

void NfcDescriptorEngine::stop_chain() {
    running_ = false;
    nfc_.set_dma_state(0);
    if (!knobs.stay_busy_after_chain) nfc_.set_busy(false);
}

// Chips come in chip select order, so front() is the lowest one present. Absent chips are left
// out, and the list may be empty.
std::vector<NandChip*> NfcDescriptorEngine::selected_chips() const {
    std::vector<NandChip*> chips;
    for (int cs = 0; cs < 4; ++cs)
        if (desc_[3] & (1u << cs))
            if (NandChip* chip = chip_at_(cs)) chips.push_back(chip);
    return chips;
}

// Rounds up to whole nanoseconds: one cycle at 150 MHz is (1000 + 149) / 150 = 7 ns. A clock of 0
// MHz counts as 1 to avoid dividing by zero.
Ns NfcDescriptorEngine::cycle_ns(unsigned cycles) const {
    unsigned mhz = std::max(1u, peripheral_mhz_());
    return (static_cast<Ns>(cycles) * 1000 + mhz - 1) / mhz;
}

// Command and address cycles take the two low timing fields; data cycles the
// two DMA timing nibbles.
Ns NfcDescriptorEngine::data_ns(std::size_t bytes) const {
    std::uint32_t ac = nfc_.reg(Nfc::AC_TIMING);
    // Each nibble counts as its value plus one, hence the 2: nibbles of 2 and 3 make 7 cycles a
    // byte, 70 ns at 100 MHz. Rounding is done once, on the total for all bytes.
    unsigned per_byte = ((ac >> 8) & 0xF) + ((ac >> 12) & 0xF) + 2;
    return cycle_ns(static_cast<unsigned>(bytes) * per_byte);
}

void NfcDescriptorEngine::fetch() {
    // Bounds a chain whose offsets never reach an end descriptor, for instance one that loops
    // while keep_owner_bits is set.
    if (index_ >= D::kMaxChain) {
        core_.faults.flag("nand controller: no end_desc within " + std::to_string(D::kMaxChain) +
                          " descriptors");
        stop_chain();
        return;
    }
    if (offset_ + D::kSize > D::kBufferSize) {
        core_.faults.flag("nand controller: next_desc_offset " + std::to_string(offset_) +
                          " leaves the descriptor buffer");
        stop_chain();
        return;
    }
    const std::uint8_t* mem = core_.bus.dma(chain_base_ + offset_, D::kSize, "nand descriptor fetch");
    if (!mem) {
        stop_chain();
        return;
    }
    std::memcpy(desc_.data(), mem, D::kSize);
    // complete() clears this bit in memory unless keep_owner_bits is set, so software must set it
    // again before a descriptor can be reused.
    if (!(desc_[15] & D::kOwner)) {
        core_.faults.flag("nand controller: descriptor " + std::to_string(index_) +
                          " started without its owner bit");
        stop_chain();
        return;
    }
    phase_before_wait();
}

void NfcDescriptorEngine::phase_before_wait() {
    // Byte 3 holds two fields: the type in its high nibble and the chip select mask in its low
    // one.
    const std::uint8_t type = desc_[3] >> 4;
    auto phases = phases_of(type, desc_[2]);
    if (!phases) {
        core_.faults.flag("nand controller: unknown descriptor type " + hex2(type));
        stop_chain();
        return;
    }
    std::uint32_t ac = nfc_.reg(Nfc::AC_TIMING);
    const Ns latch_ns = cycle_ns((ac & 0xF) + ((ac >> 4) & 0xF) + 2);
    // The chips get all the cycles of this step at once; spent adds up their bus time and delays
    // the step that follows. A broadcast is charged once, however many chips listen.
    Ns spent = 0;
    auto latch_command = [&](std::uint8_t cmd) {
        each_chip([cmd](NandChip& chip) { chip.command(cmd); });
        spent += latch_ns;
    };

    // Leaving out the first command is possible only for kSuper, and the ignores_no_cmd1 knob
    // sends it even then.
    if (type != D::kSuper || !(desc_[2] & D::kNoCmd1) || knobs.ignores_no_cmd1) latch_command(desc_[1]);
    if (type == D::kReadStatus) {
        // An absent chip leaves the data lines low; a broadcast reads the first chip.
        std::uint8_t status = 0;
        auto chips = selected_chips();
        if (!chips.empty()) chips.front()->data_in(&status, 1);
        // Kept until complete(), which puts it into the descriptor once the bus time has passed.
        status_byte_ = status;
        schedule(spent + data_ns(1), &NfcDescriptorEngine::complete);
        return;
    }
    if (phases->address) {
        // The field holds the count less one, so it can ask for 7 or 8 cycles, more than the six
        // bytes listed below.
        unsigned cycles = (desc_[15] & 0x7u) + 1;
        if (cycles > 6) {
            core_.faults.flag("nand controller: " + std::to_string(cycles) + " address cycles");
            stop_chain();
            return;
        }
        // Three cycles or fewer use bytes 18, 19, 12; more start at byte 16.
        static constexpr unsigned kShort[] = {18, 19, 12}, kLong[] = {16, 17, 18, 19, 12, 13};
        const unsigned* order = cycles <= 3 ? kShort : kLong;
        for (unsigned i = 0; i < cycles; ++i) {
            std::uint8_t byte = desc_[order[i]];
            each_chip([byte](NandChip& chip) { chip.address(byte); });
        }
        if (cycles >= 4) {  // two column bytes, then the row
            // With five cycles the row is byte 18, then byte 19 shifted by 8 and byte 12 by 16.
            // Shorter addresses, such as a three-cycle erase, leave the earlier row_ in place, and
            // the randomizer goes on using it.
            row_ = 0;
            for (unsigned i = 2; i < cycles; ++i)
                row_ |= static_cast<std::uint32_t>(desc_[order[i]]) << 8 * (i - 2);
        }
        spent += latch_ns * cycles;
    }
    if (phases->data_out) {
        if (!move_data(true)) return;
        std::uint32_t chunks = (desc_[14] & 0x7Fu) + 1;
        // Counts and lengths are stored less one. Fields of 7, 1023 and, with spare on, 31 give 8
        // x 1024 + 8 x 32 = 8,448 bytes.
        std::size_t bytes = chunks * (u16_at(desc_, 6) + 1u);
        if (desc_[15] & D::kSpare) bytes += chunks * (u16_at(desc_, 4) + 1u);
        spent += data_ns(bytes);
    }
    if (phases->cmd2) latch_command(desc_[0]);
    if (phases->wait) {
        each_chip([](NandChip& chip) { chip.note_wait(); });
        schedule(spent, &NfcDescriptorEngine::wait_ready);
        return;
    }
    schedule(spent, &NfcDescriptorEngine::phase_after_wait);
}

// Gives the time when the slowest selected chip is ready. The result is empty when a selected chip
// is absent, has no enabled ready line or names no time itself; wait_ready then keeps polling with
// the controller busy until that changes or a reset aborts the chain.
std::optional<Ns> NfcDescriptorEngine::chips_ready_at() const {
    // A chip select whose R/B pin is not enabled is heard on RDY0 (wired-OR).
    const std::uint32_t enabled = nfc_.reg(Nfc::RDYBSY_EN);
    // Stays 0 when no chip select is set, so such a wait passes at once.
    Ns latest = 0;
    for (int cs = 0; cs < 4; ++cs) {
        if (!(desc_[3] & (1u << cs))) continue;
        NandChip* chip = chip_at_(cs);
        if (!chip || !(enabled & ((1u << cs) | 1u))) return std::nullopt;
        auto at = chip->ready_at();
        if (!at) return std::nullopt;
        latest = std::max(latest, *at);
    }
    return latest;
}

void NfcDescriptorEngine::wait_ready() {
    auto at = chips_ready_at();
    if (!at) {
        schedule(kBusyPollNs, &NfcDescriptorEngine::wait_ready);
        return;
    }
    Ns now = core_.clock.now();
    // A ready time already past gives no delay. The chips are not asked again before the next
    // step.
    schedule(*at > now ? *at - now : 0, &NfcDescriptorEngine::phase_after_wait);
}

void NfcDescriptorEngine::phase_after_wait() {
    // Holds a value here, because phase_before_wait has already turned away unknown types.
    auto phases = phases_of(desc_[3] >> 4, desc_[2]);
    // Cleared for each descriptor that gets here, so that an all-FF result from an earlier read
    // cannot carry over.
    all_ff_ = false;
    if (!phases->data_in) {
        complete();
        return;
    }
    if (!move_data(false)) return;
    std::uint32_t chunks = (desc_[14] & 0x7Fu) + 1;
    std::size_t bytes = chunks * (u16_at(desc_, 6) + 1u);
    if (desc_[15] & D::kSpare) bytes += chunks * (u16_at(desc_, 4) + 1u);
    schedule(data_ns(bytes), &NfcDescriptorEngine::complete);
}

// All chunks' data sit contiguously at payload_addr; chunk i's spare at
// redunt_addr + i x redunt_stride. On the flash bus the data come first, then
// the spare of every chunk.
bool NfcDescriptorEngine::move_data(bool to_chip) {
    const std::uint32_t chunks = (desc_[14] & 0x7Fu) + 1;
    const std::uint32_t data_len = chunks * (u16_at(desc_, 6) + 1u);
    const bool spare = (desc_[15] & D::kSpare) != 0;
    const std::uint32_t spare_len = spare ? u16_at(desc_, 4) + 1u : 0;
    const std::uint32_t stride = u16_at(desc_, 30);

    // All memory is looked up before a byte moves, so one bad spare slot ends the chain with chips
    // and buffers untouched.
    std::uint8_t* data = core_.bus.dma(u32_at(desc_, 20), data_len, "nand payload");
    std::vector<std::uint8_t*> slots;
    for (std::uint32_t i = 0; spare && i < chunks; ++i)
        slots.push_back(core_.bus.dma(u32_at(desc_, 24) + i * stride, spare_len, "nand spare"));
    if (!data || std::find(slots.begin(), slots.end(), nullptr) != slots.end()) {
        stop_chain();
        return false;
    }

    std::vector<std::uint8_t> stream(data_len + spare_len * chunks);  // an absent chip reads as zeros
    auto chips = selected_chips();
    each_chip([this](NandChip& chip) { chip.set_data_cycle(data_ns(1)); });
    if (to_chip) {
        std::copy_n(data, data_len, stream.begin());
        for (std::uint32_t i = 0; i < slots.size(); ++i)
            std::copy_n(slots[i], spare_len, stream.begin() + data_len + i * spare_len);
        // Works on the gathered copy, so the caller's buffers in memory keep the plain data.
        scramble_if_enabled(stream);
        each_chip([&](NandChip& chip) {
            chip.data_out(stream.data(), data_len);
            for (std::uint32_t i = 0; i < slots.size(); ++i)
                chip.data_out(&stream[data_len + i * spare_len], spare_len);
        });
        return true;
    }
    // With several chips selected, the first alone drives the data; the others are not read.
    if (!chips.empty()) {
        chips.front()->data_in(stream.data(), data_len);
        if (spare) chips.front()->data_in(&stream[data_len], spare_len * chunks);
    }
    // The controller judges the bytes as the chip sent them.
    all_ff_ =
        std::all_of(stream.begin(), stream.begin() + data_len, [](std::uint8_t b) { return b == 0xFF; });
    // Must follow the all-FF test: unscrambling turns the FF bytes of an erased page into other
    // values, and the page would no longer be recognised.
    scramble_if_enabled(stream);
    std::memcpy(data, stream.data(), data_len);
    for (std::uint32_t i = 0; i < slots.size(); ++i)
        std::memcpy(slots[i], &stream[data_len + i * spare_len], spare_len);
    return true;
}

// With the randomizer on, the page's stream is scrambled from its first byte
// with the seeds of the page the last address named.
void NfcDescriptorEngine::scramble_if_enabled(std::vector<std::uint8_t>& stream) const {
    if (!(nfc_.reg(Nfc::RANDOM_EN) & 1u)) return;
    auto chips = selected_chips();
    const std::uint32_t page = chips.empty() ? row_ : chips.front()->page_number(row_);
    ScramblerSeeds base{};
    for (unsigned i = 0; i < base.size(); ++i)
        base[i] = static_cast<std::uint16_t>(nfc_.reg(Nfc::PRE_NUM0 + 4 * i));
    const ScramblerSeeds seeds = scrambler_page_seeds(base, nfc_.reg(Nfc::SEEDGEN_CTRL) & 3u, page);
    scramble(stream.data(), stream.size(), 0, static_cast<std::uint16_t>(nfc_.reg(Nfc::PRBS_COE)), seeds);
}

void NfcDescriptorEngine::complete() {
    std::uint8_t* mem = core_.bus.dma(chain_base_ + offset_, D::kSize, "nand descriptor write-back");
    if (!mem) {
        stop_chain();
        return;
    }
    each_chip([](NandChip& chip) { chip.end_of_descriptor(); });
    const std::uint8_t type = desc_[3] >> 4;
    // Byte 2 is the flag byte of a kSuper descriptor, but the phases below are taken from desc_,
    // which this write does not touch.
    if (type == D::kReadStatus) mem[2] = status_byte_;
    mem[8] = mem[9] = 0;  // desc_status
    auto phases = phases_of(type, desc_[2]);
    // The bit is cleared here and never set, so software must set it beforehand to tell the two
    // outcomes apart. The spare bytes play no part in the test.
    if (phases && phases->data_in && all_ff_) mem[15] = static_cast<std::uint8_t>(mem[15] & ~D::kNotAllFf);
    if (!knobs.keep_owner_bits) mem[15] = static_cast<std::uint8_t>(mem[15] & ~D::kOwner);

    const std::uint16_t raise = u16_at(desc_, 10);
    if (desc_[15] & D::kEnd) {
        // Stopped before the status is raised, so that code woken by the interrupt finds the
        // controller idle, unless stay_busy_after_chain is set.
        stop_chain();
        nfc_.raise_status(raise);
        return;
    }
    // Status bits raised in mid-chain leave the controller busy.
    nfc_.raise_status(raise);
    // The offset counts from the start of the chain, not from this descriptor, so descriptors may
    // lie in any order in the buffer.
    offset_ = u16_at(desc_, 28);
    ++index_;
    schedule(kFetchNs, &NfcDescriptorEngine::fetch);
}

}  // namespace simnand
