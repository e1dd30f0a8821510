/*
 * Checks a sector and its slot against a mode's sizes, then runs that mode's codec over the data,
 * the software bytes at the start of the slot and the parity right behind them. Encoding and
 * decoding share the check, so a misfit throws before a buffer is touched. Slot bytes past the
 * parity are neither read nor written.
 */
#include "bch/sector.h"

#include <algorithm>
#include <stdexcept>

#include "bch/codec.h"

namespace bch {
namespace {

const Codec& codecOf(unsigned mode, std::size_t dataBytes, std::size_t slotBytes, unsigned softwareBytes) {
    if (mode >= kModeCount) throw std::invalid_argument("bch: mode out of range");
    const Mode& m = kModes[mode];
    if (dataBytes != m.sectorBytes || slotBytes < softwareBytes + m.parityBytes)
        throw std::invalid_argument("bch: sector or slot size does not fit the mode");
    return codecFor(m.correctBits);
}

bool allBytes(std::span<const std::uint8_t> bytes, std::uint8_t value) {
    return std::all_of(bytes.begin(), bytes.end(), [value](std::uint8_t b) { return b == value; });
}

}  // namespace

void encodeSector(unsigned mode, std::span<const std::uint8_t> data, std::span<std::uint8_t> slot,
                  unsigned softwareBytes) {
    const Codec& codec = codecOf(mode, data.size(), slot.size(), softwareBytes);
    codec.encode(data, slot.first(softwareBytes), slot.subspan(softwareBytes, codec.parityBytes()));
}

SectorReport decodeSector(unsigned mode, std::span<std::uint8_t> data, std::span<std::uint8_t> slot,
                          unsigned softwareBytes) {
    const Codec& codec = codecOf(mode, data.size(), slot.size(), softwareBytes);
    const std::span<std::uint8_t> read = slot.first(softwareBytes + codec.parityBytes());
    SectorReport report;
    // An erased sector never reaches the codec: it counts as failed and its bytes stay as they
    // are.
    if (allBytes(data, 0xFF) && allBytes(read, 0xFF)) {
        report.failed = report.allFF = true;
        return report;
    }
    // Taken before decode, which corrects in place and could change the bytes this looks at.
    report.allZero = allBytes(data, 0x00) && allBytes(read, 0x00);
    const DecodeResult r = codec.decode(data, read.first(softwareBytes), read.subspan(softwareBytes));
    report.failed = !r.ok;
    report.corrected = r.corrected;
    return report;
}

}  // namespace bch
