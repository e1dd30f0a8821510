// The name a device is known by: stable across enumerations and reboots on
// the same port, unique even when serials repeat (blank devices often share
// one), and usable as part of a file name.
#pragma once

#include <string>

namespace usblib {

// serial "ABC 1", port path "1-2.3" gives "ABC_1_1-2.3"; an empty serial
// gives "NOSN_1-2.3".
std::string MakeDeviceName(const std::string& serial, const std::string& portPath);

}  // namespace usblib
