#include "settings.h"

#include <gtest/gtest.h>

namespace usblib {
namespace {

TEST(SettingsTest, ShippedSettingsSelectTheSimWithFourDevicesOnOneHub) {
    LibrarySettings settings;
    ASSERT_EQ(LoadSettingsFile(FABRINO_SHIPPED_USBLIB_CONF, settings), "");
    EXPECT_EQ(settings.backend, "sim");
    ASSERT_EQ(settings.topology.hubs.size(), 1u);
    ASSERT_EQ(settings.topology.devices.size(), 4u);
    for (const auto& device : settings.topology.devices) {
        EXPECT_EQ(device.hub, settings.topology.hubs[0].number);
        EXPECT_FALSE(device.serial.empty());
    }
}

TEST(SettingsTest, ReadsEveryKindOfValueAndDeviceDefaults) {
    LibrarySettings settings;
    ASSERT_EQ(ParseSettings("# comment\n"
                            "[library]\nbackend = linux\n"
                            "[linux]\nsysfs_root = /tmp/sys ; trailing comment\n"
                            "[sim]\nclock = virtual\nbus_model = off\nhub_rate_mbs = 30.5\npoll_ms = 7\n"
                            "reboot_after = F813\n"
                            "[hub]\nnumber = 3\nports = 7\nvendor_id = 0x7A01\ndescription = Hub three\n"
                            "[device]\nhub = 3\nport = 7\nserial = S1\npoll_ms = 9\n"
                            "[device]\nhub = 3\nport = 6\n",
                            settings),
              "");
    EXPECT_EQ(settings.backend, "linux");
    EXPECT_EQ(settings.linuxSettings.sysfsRoot, "/tmp/sys");
    EXPECT_EQ(settings.linuxSettings.devRoot, "/dev");
    EXPECT_TRUE(settings.virtualClock);
    EXPECT_FALSE(settings.simOptions.bus.enabled);
    EXPECT_DOUBLE_EQ(settings.simOptions.bus.hubBytesPerSecond, 30.5e6);
    EXPECT_EQ(settings.topology.hubs[0].vendorId, 0x7A01);
    EXPECT_EQ(settings.topology.hubs[0].description, "Hub three");
    EXPECT_EQ(settings.topology.devices[0].timings.pollMs, 9);
    EXPECT_EQ(settings.topology.devices[1].timings.pollMs, 7);
    EXPECT_EQ(settings.topology.devices[1].rebootAfterCommand, 0xF813);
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
    };
    for (const auto& [text, error] : cases) {
        LibrarySettings settings;
        EXPECT_EQ(ParseSettings(text, settings), error) << text;
    }
    LibrarySettings settings;
    EXPECT_EQ(LoadSettingsFile("/nonexistent/ZelvoUSBLibEx.conf", settings),
              "cannot open /nonexistent/ZelvoUSBLibEx.conf");
}

}  // namespace
}  // namespace usblib
