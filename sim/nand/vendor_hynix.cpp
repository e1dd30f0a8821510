// Hynix register file, OTP mode and enhanced SLC.
#include <algorithm>
#include <map>

#include "chip_vendor.h"
#include "simnand/opcodes.h"

namespace simnand {

namespace {

// Models the register side of a Hynix chip: commands, addresses and data are offered here, and a
// true result means they have been dealt with. command() moves seq_ through the multi-step
// sequences, and address(), data_out() and data_in() act by that state. Register writes gather in
// pending_ and reach regs_ at 16h, which is also when the chip's read-retry level is worked out
// anew. The OTP page isn't stored but computed from the model's retry values.
constexpr std::size_t kOtpImageBytes = 1026;
constexpr std::uint32_t kOtpPage = 512;

class HynixVendor : public ChipVendor {
public:
    // Gives every register the model names an entry, which the regs_.at() calls further down rely
    // on. A register named in two lists keeps the value of the later one.
    HynixVendor(NandChip& chip, const HynixRegisters& model) : chip_(chip), model_(model) {
        for (std::size_t i = 0; i < model.otp_entry_registers.size(); ++i)
            regs_[model.otp_entry_registers[i]] = model.otp_entry_power_on[i];
        for (std::size_t i = 0; i < model.slc_registers.size(); ++i)
            regs_[model.slc_registers[i]] = model.slc_power_on[i];
        for (std::size_t i = 0; i < model.retry_registers.size(); ++i)
            regs_[model.retry_registers[i]] = model.retry_power_on[i];
    }

    bool command(std::uint8_t cmd) override {
        const Seq was = seq_;
        // Any command ends the running sequence unless its case sets a new state, so steps with
        // another command between them don't join up.
        seq_ = Seq::None;
        switch (cmd) {
            case op::kHynixSetRegisters:
                // One 36h opens a write of any number of registers; a second
                // before 16h is not a sequence this chip knows: the whole
                // write, before and after it, is dropped.
                pending_.clear();
                if (was == Seq::Set || was == Seq::Refused) {
                    chip_.fault("second 36 inside one register write");
                    seq_ = Seq::Refused;
                    return true;
                }
                seq_ = Seq::Set;
                return true;
            case op::kHynixSetRegistersDone:
                if (was == Seq::Refused) return true;
                if (was != Seq::Set) chip_.fault("register write end 16 without 36");
                // Applied in order of arrival, so the last value wins for a register written
                // twice.
                for (const auto& [r, v] : pending_) regs_[r] = v;
                pending_.clear();
                chip_.read_retry_level = level();
                return true;
            case op::kHynixGetRegisters:
                if (was == Seq::Set) unclosed();
                seq_ = Seq::Get;
                return true;
            case op::kHynixOtpEnter1:
                seq_ = Seq::Otp1;
                return true;
            case op::kHynixOtpEnter2:
                if (was != Seq::Otp1) return false;
                seq_ = Seq::Otp2;
                return true;
            case op::kHynixOtpEnter3:
                // The order of the checks matters: entry_registers_set() indexes two entry
                // registers, so the chip must be known to have OTP before it runs.
                if (was != Seq::Otp2)
                    chip_.fault("OTP entry 19 without 17 04");
                else if (!model_.otp)
                    chip_.fault("no OTP on this chip");
                else if (!entry_registers_set())
                    chip_.fault("OTP entry with registers " + hex2(model_.otp_entry_registers[0]) + " " +
                                hex2(model_.otp_entry_registers[1]) + " not set for it");
                else
                    otp_mode_ = true;
                return true;
            case op::kHynixOtpLeave:
                otp_mode_ = false;
                return true;
            default:
                if (was == Seq::Set) unclosed();
                return false;
        }
    }

    bool address(std::uint8_t byte) override {
        if (seq_ == Seq::Refused) return true;
        if (seq_ != Seq::Set && seq_ != Seq::Get) return false;
        if (!regs_.count(byte)) chip_.fault("no register " + hex2(byte) + " on this chip");
        reg_ = byte;
        return true;
    }

    bool data_out(const std::uint8_t* bytes, std::size_t n) override {
        if (seq_ == Seq::Refused) return true;
        if (seq_ != Seq::Set) return false;
        if (!reg_ || n != 1) chip_.fault("register write of " + std::to_string(n) + " bytes");
        if (reg_ && n) pending_.emplace_back(*reg_, bytes[n - 1]);
        // The address is used up, so a further data byte without a new one is a fault.
        reg_.reset();
        return true;
    }

    bool data_in(std::uint8_t* bytes, std::size_t n) override {
        if (seq_ != Seq::Get) return false;
        if (!reg_ || n != 1) chip_.fault("register read of " + std::to_string(n) + " bytes");
        // Reads see the committed values, not pending_, and an unknown register gives zeros.
        std::fill_n(bytes, n, reg_ && regs_.count(*reg_) ? regs_[*reg_] : std::uint8_t{0});
        reg_.reset();
        return true;
    }

    // The registers hold what they were set to; OTP mode lasts until 38h.
    void reset() override {
        seq_ = Seq::None;
        pending_.clear();
        reg_.reset();
    }

    std::optional<std::vector<std::uint8_t>> page_instead(std::uint32_t row) override {
        const std::uint32_t ppb = chip_.geometry().pages_per_block;
        // kOtpPage counts pages from the start of the chip; with 256 pages a block it is block 2,
        // page 0. row_of() turns that into the row the chip uses.
        if (row != chip_.row_of(kOtpPage / ppb, kOtpPage % ppb)) {
            chip_.fault("read of row " + std::to_string(row) + " in OTP mode");
            return std::nullopt;
        }
        return otp_image();
    }

    bool otp_mode() const override { return otp_mode_; }

    bool enhanced_slc() const override {
        // Without this an empty list would pass the loop and count as enhanced SLC.
        if (model_.slc_registers.empty()) return false;
        // Every register has to hold its power-on value plus its offset, modulo 256: 0xF0 with
        // offset 0x20 gives 0x10.
        for (std::size_t i = 0; i < model_.slc_registers.size(); ++i)
            if (regs_.at(model_.slc_registers[i]) !=
                static_cast<std::uint8_t>(model_.slc_power_on[i] + model_.slc_offsets[i]))
                return false;
        return true;
    }

    std::optional<std::uint8_t> reg(std::uint8_t addr) const override {
        auto it = regs_.find(addr);
        return it == regs_.end() ? std::nullopt : std::optional<std::uint8_t>(it->second);
    }

private:
    enum class Seq { None, Set, Refused, Get, Otp1, Otp2 };

    void unclosed() {
        chip_.fault("register writes not closed by 16");
        pending_.clear();
    }

    bool entry_registers_set() const {
        for (int i = 0; i < 2; ++i)
            if (regs_.at(model_.otp_entry_registers[i]) != model_.otp_entry_values[i]) return false;
        return true;
    }

    // The level whose values the retry registers hold; -1 for none.
    int level() const {
        std::vector<std::uint8_t> now;
        for (std::uint8_t r : model_.retry_registers) now.push_back(regs_.at(r));
        // Level 0 is the power-on set, and the lowest match wins if two levels have equal values.
        for (unsigned l = 0; l <= model_.retry_levels(); ++l)
            if (now == model_.level_values(l)) return static_cast<int>(l);
        return -1;
    }

    std::vector<std::uint8_t> otp_image() const {
        std::vector<std::uint8_t> image = model_.otp_image();
        const std::size_t set = model_.retry_power_on.size() * (model_.retry_levels() + 1);
        // A copy is the whole set followed by its complement. With 8 registers and 8 levels, set
        // is 64 and a copy 128 bytes, so 1024 / 128 = 8 copies fit after the two count bytes. An
        // empty set gives 0 copies, which also keeps c % set from dividing by zero.
        const std::size_t copies = set ? 1024 / (2 * set) : 0;
        for (std::size_t c = 0; c < std::min<std::size_t>(chip_.knobs.otp_bad_copies, copies); ++c)
            image[2 + c * 2 * set + set + c % set] ^= 0x01;  // no longer its partner's complement
        if (chip_.knobs.otp_counts) {
            image[0] = chip_.knobs.otp_counts->first;
            image[1] = chip_.knobs.otp_counts->second;
        }
        return image;
    }

    NandChip& chip_;
    const HynixRegisters& model_;
    std::map<std::uint8_t, std::uint8_t> regs_;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> pending_;  // written at 16h
    std::optional<std::uint8_t> reg_;                             // the register the last address named
    Seq seq_ = Seq::None;
    bool otp_mode_ = false;
};

}  // namespace

std::vector<std::uint8_t> HynixRegisters::level_values(unsigned level) const {
    std::vector<std::uint8_t> v = retry_power_on;
    if (level == 0) return v;
    const std::size_t n = retry_registers.size();
    for (std::size_t r = 0; r < n; ++r) {
        // The table has one row of n values per level, from level 1 on: with 4 registers, level 2
        // and register 3 take entry 4 + 3 = 7. An entry listed in retry_fixed is the value itself;
        // others are added to the power-on value modulo 256.
        const unsigned i = static_cast<unsigned>((level - 1) * n + r);
        v[r] = retry_fixed.count(i) ? retry_table[i]
                                    : static_cast<std::uint8_t>(retry_table[i] + retry_power_on[r]);
    }
    return v;
}

std::vector<std::uint8_t> HynixRegisters::otp_image() const {
    std::vector<std::uint8_t> image(kOtpImageBytes, 0x00);
    std::vector<std::uint8_t> set = retry_power_on;
    for (unsigned l = 1; l <= retry_levels(); ++l) {
        std::vector<std::uint8_t> row = level_values(l);
        set.insert(set.end(), row.begin(), row.end());
    }
    image[0] = static_cast<std::uint8_t>(retry_levels() + 1);
    image[1] = static_cast<std::uint8_t>(retry_registers.size());
    // Repeats the set and its complement while a full pair still fits; with a set of 64 bytes the
    // last pair starts at 898 and ends at 1026. The empty check is needed because a step of 0
    // would never end.
    for (std::size_t at = 2; !set.empty() && at + 2 * set.size() <= image.size(); at += 2 * set.size())
        for (std::size_t i = 0; i < set.size(); ++i) {
            image[at + i] = set[i];
            image[at + set.size() + i] = static_cast<std::uint8_t>(~set[i]);
        }
    return image;
}

std::unique_ptr<ChipVendor> make_hynix_vendor(NandChip& chip, const HynixRegisters& model) {
    return std::make_unique<HynixVendor>(chip, model);
}

}  // namespace simnand
