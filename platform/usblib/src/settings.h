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
//              its phase 3)
//   [hub]      number, parent_hub, parent_port, ports, vendor_id, product_id,
//              name, description            (one section per hub)
//   [device]   hub, port, serial, vendor_id, product_id, and the device
//              defaults above                (one section per device)
#pragma once

#include <string>

#include "usbdev/sim_bus.h"

namespace usblib {

struct LinuxSettings {
    std::string sysfsRoot = "/sys";
    std::string devRoot = "/dev";
    std::string mountInfo = "/proc/self/mountinfo";
};

struct LibrarySettings {
    std::string backend = "sim";
    LinuxSettings linuxSettings;
    bool virtualClock = false;
    usbdev::SimOptions simOptions;
    usbdev::SimTopology topology;
};

// Empty on success, else the reason with its line number.
std::string ParseSettings(const std::string& text, LibrarySettings& settings);
std::string LoadSettingsFile(const std::string& path, LibrarySettings& settings);

}  // namespace usblib
