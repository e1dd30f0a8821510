// The library's settings file: which back end, where the linux back end looks,
// and the simulated topology. A small INI text:
//
//   [library]  backend = sim | linux
//   [linux]    sysfs_root, dev_root, mountinfo
//   [sim]      clock = real | virtual, bus_model = on | off, device_rate_mbs,
//              hub_rate_mbs, command_overhead_us, not_ready_ms, reboot_delay_ms,
//              log_capacity, and device defaults: poll_count, poll_ms,
//              polls_until_done (0: phase 2 never completes), area_size_mib,
//              reboot_after (a command word: the device restarts once after
//              its phase 3), dram_fail_mhz (DRAM training fails for a set at
//              this frequency; 0: never)
//   [hub]      number, parent_hub, parent_port, ports, vendor_id, product_id,
//              name, description            (one section per hub)
//   [device]   hub, port, serial, vendor_id, product_id, the device
//              defaults above, and fault = KIND K [SENSE], a fault the
//              device has from the start, as the control command arms it
//                                            (one section per device)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "usbdev/sim_bus.h"

namespace usblib {

struct LinuxSettings {
    std::string sysfsRoot = "/sys";
    std::string devRoot = "/dev";
    std::string mountInfo = "/proc/self/mountinfo";
};

// A fault armed on a simulated device when the back end starts.
struct DeviceFaultSetting {
    std::size_t device;  // index in the topology's devices
    usbdev::FaultKind kind;
    std::uint32_t atCommand;  // from 1: the device's first command
    std::uint32_t sense;
};

struct LibrarySettings {
    std::string backend = "sim";
    LinuxSettings linuxSettings;
    bool virtualClock = false;
    usbdev::SimOptions simOptions;
    usbdev::SimTopology topology;
    std::vector<DeviceFaultSetting> deviceFaults;
};

// The words of a fault, in settings and in the control command: its kind
// (sense, echo, short, timeout, unplug) and a packed sense code ("0x052400"
// or decimal).
bool ParseFaultKind(const std::string& word, usbdev::FaultKind& kind);
bool ParseSenseCode(const std::string& text, std::uint32_t& sense);

// Empty on success, else the reason with its line number.
std::string ParseSettings(const std::string& text, LibrarySettings& settings);
std::string LoadSettingsFile(const std::string& path, LibrarySettings& settings);

}  // namespace usblib
