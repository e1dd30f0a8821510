// The chip's side of the interface timing: the shortest data cycles it
// takes and the ONFI timing modes it offers.
#include "chip_vendor.h"
#include "simnand/chip.h"

namespace simnand {

namespace {
constexpr std::uint8_t kTimingModeFeature = 0x01;
// One bit in every eighth byte: more than any ECC mode corrects. Reads and
// programs garble other bits, so that a page both written and read too fast
// is not put right by chance.
constexpr std::uint32_t kGarbleStride = 8;
constexpr std::uint8_t kReadGarble = 0x01, kWriteGarble = 0x80;
}  // namespace

int NandChip::max_onfi_timing_mode() const {
    if (!preset_.onfi) return 0;
    int mode = 0;
    while (mode < 5 && (preset_.onfi_timing_modes & (1u << (mode + 1)))) ++mode;
    return mode;
}

// Only the data area: the spare bytes keep the maker's marks readable, so
// that a block written too fast is never taken for a bad one.
void NandChip::garble_fast_cycle(std::uint8_t* bytes, std::size_t n, std::uint32_t first_column,
                                 bool program) const {
    const Ns shortest = program ? preset_.timing.tWC : preset_.timing.tRC;
    if (shortest == 0 || data_cycle_ == 0 || data_cycle_ >= shortest) return;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t column = first_column + static_cast<std::uint32_t>(i);
        if (column < preset_.geometry.page_size && column % kGarbleStride == 0)
            bytes[i] ^= program ? kWriteGarble : kReadGarble;
    }
}

bool NandChip::feature_taken(std::uint8_t feature, const std::vector<std::uint8_t>& value) const {
    if (knobs.features_ignored) return false;
    if (feature == kTimingModeFeature && preset_.onfi) return (value[0] & 0x0F) <= max_onfi_timing_mode();
    return true;
}

// The chip keeps the timing mode (01h) and the output strength (10h): a
// feature address it lacks reads zeros and takes nothing.
void NandChip::known_feature(std::uint8_t addr) {
    if (!features_.count(addr)) fault("no feature " + hex2(addr) + " on this chip");
}

}  // namespace simnand
