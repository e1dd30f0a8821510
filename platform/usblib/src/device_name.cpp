/*
 * Joins a cleaned serial, or a fixed text when there is none, to the cleaned port path.
 */
#include "device_name.h"

namespace usblib {
namespace {

constexpr std::size_t kSerialRoom = 64;

std::string Safe(const std::string& text, std::size_t room) {
    std::string out;
    for (const char c : text.substr(0, room)) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.';
        out += keep ? c : '_';
    }
    return out;
}

}  // namespace

std::string MakeDeviceName(const std::string& serial, const std::string& portPath) {
    // Only the serial is cut, to 64 characters; the port path, which tells equal serials apart,
    // stays whole.
    return (serial.empty() ? std::string("NOSN") : Safe(serial, kSerialRoom)) + "_" +
           Safe(portPath, portPath.size());
}

}  // namespace usblib
