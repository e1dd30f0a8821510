// Toshiba read-retry: 5Ch C5h opens the retry registers, 55h register value
// sets one, 26h 5Dh moves the read levels to what they hold; reset goes back
// to level 0.
#include <algorithm>

#include "chip_vendor.h"
#include "simnand/opcodes.h"

namespace simnand {

namespace {

// Decodes the retry sequence one bus cycle at a time: command() moves seq_ on, address() picks a
// register, data_out() fills it. The chip's level changes only on the final apply command or on
// reset(), so register writes alone have no effect on it. A false return means the cycle was not
// taken here.
class ToshibaVendor : public ChipVendor {
public:
    explicit ToshibaVendor(NandChip& chip) : chip_(chip) { reset(); }

    bool command(std::uint8_t cmd) override {
        // The previous step is saved because the second byte of a pair needs it. Every command
        // clears seq_, so 5Ch, another command, then C5h does not open the registers.
        const Seq was = seq_;
        seq_ = Seq::None;
        switch (cmd) {
            case op::kToshibaRetryOpen1:
                seq_ = Seq::Open1;
                return true;
            case op::kToshibaRetryOpen2:
                if (was != Seq::Open1) return false;
                open_ = true;
                return true;
            case op::kToshibaSetRegister:
                if (!open_) chip_.fault("55 before 5C C5");
                seq_ = Seq::SetAddress;
                return true;
            case op::kToshibaRetryApply1:
                if (!open_) return false;
                seq_ = Seq::Apply1;
                return true;
            case op::kToshibaRetryApply2:
                if (was != Seq::Apply1) return false;
                // Registers that disagree, or hold a value outside the level table, set -1 here.
                chip_.read_retry_level = level();
                return true;
            default:
                return false;
        }
    }

    bool address(std::uint8_t byte) override {
        if (seq_ != Seq::SetAddress) return false;
        auto it = std::find(ToshibaRetry::kRegisters.begin(), ToshibaRetry::kRegisters.end(), byte);
        if (it == ToshibaRetry::kRegisters.end())
            chip_.fault("no retry register " + hex2(byte) + " on this chip");
        // Kept as an index into values_, which has the same order as kRegisters.
        reg_ = static_cast<int>(it - ToshibaRetry::kRegisters.begin());
        seq_ = Seq::SetValue;
        return true;
    }

    bool data_out(const std::uint8_t* bytes, std::size_t n) override {
        if (seq_ != Seq::SetValue) return false;
        if (n != 1) chip_.fault("retry register write of " + std::to_string(n) + " bytes");
        if (n && reg_ < static_cast<int>(values_.size())) values_[reg_] = bytes[n - 1];
        // One value per 55h: the next register needs a new command and address.
        seq_ = Seq::None;
        return true;
    }

    bool data_in(std::uint8_t*, std::size_t) override { return false; }

    // Also run by the constructor. Level 0 is set directly because level() yields only -1 or 1 and
    // up.
    void reset() override {
        seq_ = Seq::None;
        open_ = false;
        values_.fill(0x00);
        chip_.read_retry_level = 0;
    }

    // Looks at the registers without needing them open; an unknown address gives nullopt.
    std::optional<std::uint8_t> reg(std::uint8_t addr) const override {
        auto it = std::find(ToshibaRetry::kRegisters.begin(), ToshibaRetry::kRegisters.end(), addr);
        if (it == ToshibaRetry::kRegisters.end()) return std::nullopt;
        return values_[it - ToshibaRetry::kRegisters.begin()];
    }

private:
    enum class Seq { None, Open1, SetAddress, SetValue, Apply1 };

    // The level whose value all four registers hold; -1 for none.
    int level() const {
        if (std::count(values_.begin(), values_.end(), values_[0]) != static_cast<long>(values_.size()))
            return -1;
        const auto& levels = ToshibaRetry::kLevelValues;
        auto it = std::find(levels.begin(), levels.end(), values_[0]);
        // Levels count from 1: a value found at index 2 of the table is level 3.
        return it == levels.end() ? -1 : static_cast<int>(it - levels.begin()) + 1;
    }

    NandChip& chip_;
    std::array<std::uint8_t, ToshibaRetry::kRegisters.size()> values_{};
    int reg_ = 0;
    Seq seq_ = Seq::None;
    bool open_ = false;
};

}  // namespace

std::unique_ptr<ChipVendor> make_toshiba_vendor(NandChip& chip) {
    return std::make_unique<ToshibaVendor>(chip);
}

}  // namespace simnand
