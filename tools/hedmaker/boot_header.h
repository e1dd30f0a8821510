// Turns a project's bootheader.ini into the 1,024 bytes of its boot header.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>

#include "hal_nand_boot_header.h"
#include "ini_file.h"

namespace hedmaker {

using BootHeaderBytes = std::array<std::uint8_t, HAL_NAND_BOOT_HEADER_SIZE>;

// An INI that asks for more than the header can hold.
class BootHeaderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole header: INI values, fixed values, serial number, signatures and
// checksum, little endian. Throws BootHeaderError when a table would overflow.
BootHeaderBytes make_boot_header(const IniFile& ini, std::uint32_t serial_number);

// Clock settings as the boot ROM counts them: the low 8 bits of the integer
// part of clock * 2 / 27 - 1 (DRAM) and clock / 27 - 1 (CPU).
std::uint8_t dram_clock_field(double clock);
std::uint8_t cpu_clock_field(double clock);

// Eight draws give the eight hexadecimal digits of a serial number, the
// first draw the most significant; each draw is taken modulo 16.
std::uint32_t make_serial_number(const std::function<std::uint32_t()>& draw);
// make_serial_number over std::random_device.
std::uint32_t random_serial_number();

}  // namespace hedmaker
