/*
 * Feeds settings texts to the parser and checks the values, the defaults or the exact error text
 * that come back. ParseSettings and LoadSettingsFile fill a LibrarySettings and return their error
 * as text, so a test compares that text first and looks at the fields afterwards. The later tests
 * build large hub trees with HubsText and pass the parsed settings on to MakeBackend, which ties
 * the parser to the back end that uses its topology. One test bounds the memory allocations of
 * that whole path.
 */
#include "settings.h"

#include <gtest/gtest.h>
#include <test_counts.h>

#include "make_backend.h"

namespace usblib {
namespace {

TEST(SettingsTest, ShippedSettingsSelectTheSimWithFourDevicesOnOneHub) {
    LibrarySettings settings;
    // The two size checks below are ASSERTs because the loop reads hubs[0]; a shipped file without
    // a hub must end the test before that.
    ASSERT_EQ(LoadSettingsFile(FABRINO_SHIPPED_USBLIB_CONF, settings), "");
    EXPECT_EQ(settings.backend, "sim");
    ASSERT_EQ(settings.topology.hubs.size(), 1u);
    ASSERT_EQ(settings.topology.devices.size(), 4u);
    for (const auto& device : settings.topology.devices) {
        // With one hub in the file, each device has to name that hub's number, not its index in
        // the list.
        EXPECT_EQ(device.hub, settings.topology.hubs[0].number);
        EXPECT_FALSE(device.serial.empty());
    }
}

TEST(SettingsTest, ReadsEveryKindOfValueAndDeviceDefaults) {
    LibrarySettings settings;
    // The [sim] values come before the devices and act as their defaults. The first device
    // overrides two of them, the second overrides none, so the pair shows both outcomes. The [sim]
    // section is read even though the backend chosen is linux.
    ASSERT_EQ(ParseSettings("# comment\n"
                            "[library]\nbackend = linux\n"
                            "[linux]\nsysfs_root = /tmp/sys ; trailing comment\n"
                            "[sim]\nclock = virtual\nbus_model = off\nhub_rate_mbs = 30.5\npoll_ms = 7\n"
                            "reboot_after = F813\ndram_fail_mhz = 400\n"
                            "[hub]\nnumber = 3\nports = 7\nvendor_id = 0x7A01\ndescription = Hub three\n"
                            "[device]\nhub = 3\nport = 7\nserial = S1\npoll_ms = 9\ndram_fail_mhz = 0\n"
                            "[device]\nhub = 3\nport = 6\n",
                            settings),
              "");
    EXPECT_EQ(settings.backend, "linux");
    EXPECT_EQ(settings.linuxSettings.sysfsRoot, "/tmp/sys");
    // The text sets no dev_root, so this is the default and shows that setting one path leaves the
    // other alone.
    EXPECT_EQ(settings.linuxSettings.devRoot, "/dev");
    EXPECT_TRUE(settings.virtualClock);
    EXPECT_FALSE(settings.simOptions.bus.enabled);
    // The setting is in millions of bytes per second: 30.5 becomes 30.5e6.
    EXPECT_DOUBLE_EQ(settings.simOptions.bus.hubBytesPerSecond, 30.5e6);
    EXPECT_EQ(settings.topology.hubs[0].vendorId, 0x7A01);
    EXPECT_EQ(settings.topology.hubs[0].description, "Hub three");
    // Device 0 has its own poll_ms of 9; device 1 falls back to the 7 of [sim].
    EXPECT_EQ(settings.topology.devices[0].timings.pollMs, 9);
    EXPECT_EQ(settings.topology.devices[1].timings.pollMs, 7);
    // reboot_after is read as hexadecimal without a prefix, while vendor_id above carries 0x.
    EXPECT_EQ(settings.topology.devices[1].rebootAfterCommand, 0xF813);
    // A device's explicit 0 must win over the 400 of [sim]. Treating 0 as "not given" would break
    // this line.
    EXPECT_EQ(settings.topology.devices[0].timings.dramFailMhz, 0u);
    EXPECT_EQ(settings.topology.devices[1].timings.dramFailMhz, 400u);
}

TEST(SettingsTest, ADeviceCanStartWithAFault) {
    LibrarySettings settings;
    ASSERT_EQ(ParseSettings("[hub]\nnumber = 1\nports = 2\n"
                            "[device]\nhub = 1\nport = 1\n"
                            "[device]\nhub = 1\nport = 2\nfault = sense 3 0x0F0086\nfault = unplug 9\n",
                            settings),
              "");
    // Repeated fault lines add up in the order written instead of replacing each other.
    ASSERT_EQ(settings.deviceFaults.size(), 2u);
    // Faults are kept in one list for all devices and refer to a device by its index from 0, so
    // the second [device] section is 1.
    EXPECT_EQ(settings.deviceFaults[0].device, 1u);
    EXPECT_EQ(settings.deviceFaults[0].kind, usbdev::FaultKind::Sense);
    EXPECT_EQ(settings.deviceFaults[0].atCommand, 3u);
    EXPECT_EQ(settings.deviceFaults[0].sense, 0x0F0086u);
    EXPECT_EQ(settings.deviceFaults[1].kind, usbdev::FaultKind::Unplug);
    // In order: no command count, a count of 0 where counting starts at 1, an unknown kind, a
    // sense code that is not hexadecimal, and a word too many.
    for (const char* bad : {"sense", "sense 0", "melt 3", "sense 3 0xZZ", "sense 3 0x052400 more"}) {
        LibrarySettings refused;
        EXPECT_NE(
            ParseSettings(std::string("[hub]\nnumber = 1\nports = 1\n[device]\nhub = 1\nport = 1\nfault = ") +
                              bad + "\n",
                          refused),
            "")
            << bad;
    }
}

TEST(SettingsTest, BadSettingsAreRefusedWithTheirLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"[library]\nbackend = usb\n", "line 2: bad setting 'backend' in [library]: 'usb'"},
        {"[radio]\n", "line 1: unknown section [radio]"},
        {"[sim\n", "line 1: section without ']'"},
        {"[sim]\npoll_count = many\n", "line 2: bad setting 'poll_count' in [sim]: 'many'"},
        {"[sim]\npoll_count = 70000\n", "line 2: bad setting 'poll_count' in [sim]: '70000'"},
        {"[sim]\nnoise\n", "line 2: expected name = value"},
        {"[hub]\nnumber = 1\n[device]\nhub = 2\n", "device on hub 2 port 1: no such hub"},
        {"[linux]\ndev_root =\n", "line 2: bad setting 'dev_root' in [linux]: ''"},
        // Rates the bus model could not turn into whole microseconds.
        {"[sim]\ndevice_rate_mbs = nan\n", "line 2: bad setting 'device_rate_mbs' in [sim]: 'nan'"},
        {"[sim]\nhub_rate_mbs = 1e-300\n", "line 2: bad setting 'hub_rate_mbs' in [sim]: '1e-300'"},
        {"[sim]\nhub_rate_mbs = inf\n", "line 2: bad setting 'hub_rate_mbs' in [sim]: 'inf'"},
        {"[sim]\ndevice_rate_mbs = 0.0009\n", "line 2: bad setting 'device_rate_mbs' in [sim]: '0.0009'"},
        {"[sim]\ndevice_rate_mbs = 2e6\n", "line 2: bad setting 'device_rate_mbs' in [sim]: '2e6'"},
        {"[sim]\ndevice_rate_mbs = -1\n", "line 2: bad setting 'device_rate_mbs' in [sim]: '-1'"},
    };
    // A new LibrarySettings for each case keeps values of an earlier text out of the next one.
    for (const auto& [text, error] : cases) {
        LibrarySettings settings;
        EXPECT_EQ(ParseSettings(text, settings), error) << text;
    }
    LibrarySettings settings;
    EXPECT_EQ(LoadSettingsFile("/nonexistent/ZelvoUSBLibEx.conf", settings),
              "cannot open /nonexistent/ZelvoUSBLibEx.conf");
}

// A settings text of hubs 1..count with a device on port 255 of each: hub 1
// is the root hub; in a chain every hub hangs on port 1 of the one before,
// else hub k hangs on port (k-2) % 254 + 1 of hub (k-2) / 254 + 1.
std::string HubsText(std::size_t count, bool chain) {
    std::string text = "[sim]\nclock = virtual\n";
    for (std::size_t k = 1; k <= count; ++k) {
        text += "[hub]\nnumber = " + std::to_string(k) + "\nports = 255\n";
        // Hub 1 has no parent. The test also keeps k - 2 below from wrapping, since k is unsigned.
        if (k > 1) {
            // In the wide form a hub carries up to 254 others and keeps port 255 for its device.
            // Hub 255 gives 253 / 254 + 1 = 1 and port 254, the last free one of hub 1; hub 256
            // gives parent 2 and port 1.
            std::size_t parent = chain ? k - 1 : (k - 2) / 254 + 1;
            std::size_t port = chain ? 1 : (k - 2) % 254 + 1;
            text +=
                "parent_hub = " + std::to_string(parent) + "\nparent_port = " + std::to_string(port) + "\n";
        }
        text +=
            "[device]\nhub = " + std::to_string(k) + "\nport = 255\nserial = S" + std::to_string(k) + "\n";
    }
    return text;
}

TEST(SettingsTest, HubChainsStopAtTheSevenTiersOfUsb) {
    // The root hub and five hubs below it; a device on the last is in tier 7.
    LibrarySettings settings;
    // Six chained hubs are the deepest tree accepted, and a back end must also be built from it.
    ASSERT_EQ(ParseSettings(HubsText(6, true), settings), "");
    EXPECT_NE(MakeBackend(settings), nullptr);
    // One hub more puts hub 7 itself in tier 7, leaving no tier for its device.
    EXPECT_EQ(ParseSettings(HubsText(7, true), settings),
              "hub 7: hubs nested deeper than USB allows (7 tiers)");
    // The longest chain hub numbers allow is refused the same way, not followed.
    EXPECT_EQ(ParseSettings(HubsText(65535, true), settings),
              "hub 7: hubs nested deeper than USB allows (7 tiers)");
}

TEST(SettingsTest, TopologyCostGrowsWithTheHubCount) {
    auto cost = [](std::size_t hubs) {
        // The text is built before the first reading, so its own allocations stay out of the
        // measured cost.
        const std::string text = HubsText(hubs, false);
        const testcounts::Allocations before = testcounts::AllocationsSoFar();
        LibrarySettings settings;
        // EXPECT and not ASSERT: an ASSERT leaves with a plain return, which a lambda returning a
        // value cannot compile.
        EXPECT_EQ(ParseSettings(text, settings), "");
        TopologySnapshot snapshot;
        EXPECT_EQ(MakeBackend(settings)->Topology(snapshot), kZVUsbOk);
        EXPECT_EQ(snapshot.hubs.size(), hubs);
        const testcounts::Allocations after = testcounts::AllocationsSoFar();
        // The counters are running totals, so the cost is the difference between two readings.
        return testcounts::Allocations{after.calls - before.calls, after.bytes - before.bytes};
    };
    // Even 4000 hubs in the wide form are only three levels deep, as the last one hangs on hub 16
    // and that on hub 1. The tier limit therefore does not interfere.
    const testcounts::Allocations once = cost(2000);
    const testcounts::Allocations twice = cost(4000);
    // About twofold: a few more doublings of the growing tables.
    EXPECT_LE(twice.calls, once.calls * 21 / 10);
    // Multiplying before dividing keeps the factor at 2.1 in whole numbers: 1000 bytes allow 2100,
    // where 21 / 10 first would allow only 2000. Work growing with the square of the hub count
    // would come out near fourfold and fail.
    EXPECT_LE(twice.bytes, once.bytes * 21 / 10);
}

}  // namespace
}  // namespace usblib
