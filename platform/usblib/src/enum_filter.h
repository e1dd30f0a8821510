// What an enumeration asks for, read from the 126-byte enumeration block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace usblib {

struct EnumFilter {
    std::uint32_t diskType = 0;
    std::uint32_t tableType = 0;
    std::uint32_t authorizeType = 0;
    bool hasVidPid = false;
    std::string vidText;
    std::string pidText;
    std::uint32_t extraU32 = 0;
    std::uint16_t extraU16[3] = {};
    std::string extraText;
};

// Reads the block byte by byte (it need not be aligned).
EnumFilter DecodeEnumBlock(const std::uint8_t* block, std::uint32_t authorizeType);

// A vendor or product id text: 1 to 4 hex digits, optionally after "0x".
std::optional<std::uint16_t> ParseUsbId(const std::string& text);

// The vendor and product ids to match, or none when either is missing or
// not a number.
struct UsbIdPair {
    std::uint16_t vendorId;
    std::uint16_t productId;
};
std::optional<UsbIdPair> FilterIds(const EnumFilter& filter);

}  // namespace usblib
