/*
 * Turns a raw enumeration block into an EnumFilter, and that into numeric ids to match.
 * DecodeEnumBlock copies the id texts unparsed; FilterIds later runs both through ParseUsbId, so a
 * malformed id shows up there as no value, not as a decoding failure. The block comes without a
 * length, so the caller must supply all of it.
 */
#include "enum_filter.h"

#include <cctype>

#include "usblib/zv_usb_lib.h"

namespace usblib {
namespace {

std::uint32_t Le32(const std::uint8_t* p) {
    // Each byte is widened before its shift, since a top byte of 0x80 or more would overflow a
    // signed int. Bytes 34 12 00 00 give 0x1234.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
std::uint16_t Le16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}

// A text field that need not be terminated within its room.
std::string Text(const std::uint8_t* p, std::size_t room) {
    std::size_t length = 0;
    while (length < room && p[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(p), length);
}

}  // namespace

EnumFilter DecodeEnumBlock(const std::uint8_t* block, std::uint32_t authorizeType) {
    EnumFilter filter;
    filter.diskType = Le32(block + kZVUsbEnumDiskType);
    filter.tableType = Le32(block + kZVUsbEnumTableType);
    filter.authorizeType = authorizeType;
    // Only exactly 1 counts as set; otherwise both id texts stay empty.
    filter.hasVidPid = Le32(block + kZVUsbEnumHasVidPid) == 1;
    if (filter.hasVidPid) {
        filter.vidText = Text(block + kZVUsbEnumVidText, kZVUsbEnumTextSize);
        filter.pidText = Text(block + kZVUsbEnumPidText, kZVUsbEnumTextSize);
    }
    filter.extraU32 = Le32(block + kZVUsbEnumExtraU32);
    for (int i = 0; i < 3; ++i) filter.extraU16[i] = Le16(block + kZVUsbEnumExtraU16 + 2 * i);
    filter.extraText = Text(block + kZVUsbEnumExtraText, kZVUsbEnumExtraTextSize);
    return filter;
}

std::optional<std::uint16_t> ParseUsbId(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    // A bare "0x" keeps its prefix and then fails on the x.
    if (end - begin > 2 && text[begin] == '0' && (text[begin + 1] == 'x' || text[begin + 1] == 'X'))
        begin += 2;
    // Four digits at most, leading zeros included, so the value fits 16 bits.
    if (begin == end || end - begin > 4) return std::nullopt;
    std::uint16_t value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        const int digit =
            std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        // "1a2" builds up as 0x1, 0x1a, 0x1a2.
        value = std::uint16_t(value << 4 | digit);
    }
    return value;
}

std::optional<UsbIdPair> FilterIds(const EnumFilter& filter) {
    if (!filter.hasVidPid) return std::nullopt;
    const auto vendor = ParseUsbId(filter.vidText);
    const auto product = ParseUsbId(filter.pidText);
    if (!vendor || !product) return std::nullopt;
    return UsbIdPair{*vendor, *product};
}

}  // namespace usblib
