// The linux back end on a fake sysfs tree and a fake SCSI transport.
#include "linux_backend.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "library_objects.h"
#include "scsi_transport.h"
#include "sysfs_scan.h"
#include "udev_monitor.h"

namespace fs = std::filesystem;

namespace usblib {
namespace {

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
}

// A sysfs tree as the kernel lays it out for USB hubs and USB disks.
class FakeSysfs {
public:
    FakeSysfs() : root_(fs::temp_directory_path() / ("usblib-sysfs-" + std::to_string(::getpid()))) {
        fs::remove_all(root_);
        fs::create_directories(root_ / "bus/usb/devices");
    }
    ~FakeSysfs() { fs::remove_all(root_); }
    std::string Root() const { return root_.string(); }

    void AddHub(const std::string& name, int ports, const std::string& product = "USB hub") {
        const fs::path dir = Device(name, "7a01", "0004");
        WriteFile(dir / "bDeviceClass", "09");
        WriteFile(dir / "maxchild", std::to_string(ports));
        WriteFile(dir / "product", product);
    }
    // generic empty: the disk driver has not bound yet.
    void AddDisk(const std::string& name, const std::string& serial, const std::string& generic,
                 const std::string& dev, const std::vector<std::string>& partitions = {},
                 const std::string& vendor = "3f2a") {
        const fs::path dir = Device(name, vendor, "0c01");
        WriteFile(dir / "bDeviceClass", "00");
        if (!serial.empty()) WriteFile(dir / "serial", serial);
        if (generic.empty()) return;
        const fs::path unit = dir / (name + ":1.0") / "host9" / "target9:0:0" / "9:0:0:0";
        fs::create_directories(unit / "scsi_generic" / generic);
        WriteFile(unit / "block" / "sdx" / "dev", dev);
        for (std::size_t i = 0; i < partitions.size(); ++i) {
            const fs::path part = unit / "block" / "sdx" / ("sdx" + std::to_string(i + 1));
            WriteFile(part / "partition", std::to_string(i + 1));
            WriteFile(part / "dev", partitions[i]);
        }
    }
    void Remove(const std::string& name) { fs::remove_all(root_ / "bus/usb/devices" / name); }
    void MoveGeneric(const std::string& name, const std::string& from, const std::string& to) {
        const fs::path base =
            root_ / "bus/usb/devices" / name / (name + ":1.0/host9/target9:0:0/9:0:0:0/scsi_generic");
        fs::rename(base / from, base / to);
    }

private:
    fs::path Device(const std::string& name, const std::string& vendor, const std::string& product) {
        const fs::path dir = root_ / "bus/usb/devices" / name;
        WriteFile(dir / "idVendor", vendor);
        WriteFile(dir / "idProduct", product);
        return dir;
    }
    fs::path root_;
};

class FakeTransport final : public ScsiTransport {
public:
    SendResult Execute(const std::string& node, const std::uint8_t block[16], bool dataOut, void* data,
                       std::uint32_t length, std::uint32_t timeoutMs) override {
        nodes.push_back(node);
        lastTimeoutMs = timeoutMs;
        lastWord = std::uint16_t(block[0] << 8 | block[1]);
        return result;
    }
    std::vector<std::string> nodes;
    std::uint32_t lastTimeoutMs = 0;
    std::uint16_t lastWord = 0;
    SendResult result{kZVUsbOk, 0};
};

EnumFilter Filter(const char* vid, const char* pid) {
    EnumFilter filter;
    filter.hasVidPid = true;
    filter.vidText = vid;
    filter.pidText = pid;
    return filter;
}

class LinuxBackendTest : public ::testing::Test {
protected:
    LinuxBackendTest() {
        WriteFile(mountInfo,
                  "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n36 22 8:49 / /media/stick rw - vfat /dev/sdd1 rw");
        LinuxSettings settings{sysfs.Root(), "/fakedev", mountInfo.string()};
        backend = std::make_shared<LinuxBackend>(settings, transport);
    }
    ~LinuxBackendTest() override { fs::remove(mountInfo); }

    FakeSysfs sysfs;
    fs::path mountInfo = fs::temp_directory_path() / ("usblib-mountinfo-" + std::to_string(::getpid()));
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::shared_ptr<LinuxBackend> backend;
};

// usb1 (2 ports) - 1-1 hub (7 ports) - 1-1.k hubs (7 ports each, k = 1..5) with
// 35 blank disks that share one serial, plus on usb1 port 2 a disk of another
// vendor; usb2 holds a mounted disk of the right ids and one not yet bound.
void BuildLine(FakeSysfs& sysfs) {
    sysfs.AddHub("usb1", 2, "root hub");
    sysfs.AddHub("usb2", 2, "root hub");
    sysfs.AddHub("1-1", 7, "line hub");
    int sg = 0;
    for (int k = 1; k <= 5; ++k) {
        sysfs.AddHub("1-1." + std::to_string(k), 7);
        for (int m = 1; m <= 7; ++m) {
            ++sg;
            sysfs.AddDisk("1-1." + std::to_string(k) + "." + std::to_string(m), "0123456789",
                          "sg" + std::to_string(sg), "8:" + std::to_string(16 * sg));
        }
    }
    sysfs.AddDisk("1-2", "OTHER", "sg90", "8:900", {}, "1234");
    sysfs.AddDisk("2-1", "MOUNTED", "sg91", "8:48", {"8:49"});
    sysfs.AddDisk("2-2", "LATE", "", "");
}

TEST_F(LinuxBackendTest, FindsTheConfiguredDisksBehindNestedHubs) {
    BuildLine(sysfs);
    std::vector<DeviceEntry> devices;
    ASSERT_EQ(backend->Enumerate(Filter("3F2A", "0x0c01"), devices), kZVUsbDriverNotReady);
    ASSERT_EQ(devices.size(), 36u);  // 35 on the line hubs and the one not yet bound; not the mounted one

    // Hubs count in topology order: usb1 1, 1-1 2, 1-1.1 3 ... 1-1.5 7, usb2 8.
    EXPECT_EQ(devices[0].name, "0123456789_1-1.1.1");
    EXPECT_EQ(devices[0].hub, 3);
    EXPECT_EQ(devices[0].port, 1);
    EXPECT_TRUE(devices[0].ready);
    EXPECT_EQ(devices[34].name, "0123456789_1-1.5.7");
    EXPECT_EQ(devices[34].hub, 7);
    EXPECT_EQ(devices[34].port, 7);
    EXPECT_EQ(devices[35].name, "LATE_2-2");
    EXPECT_EQ(devices[35].hub, 8);
    EXPECT_FALSE(devices[35].ready);
    std::set<std::string> names;
    for (const auto& device : devices) names.insert(device.name);
    EXPECT_EQ(names.size(), devices.size());
}

TEST_F(LinuxBackendTest, RefusesToEnumerateWithoutIdsOrMountTable) {
    BuildLine(sysfs);
    std::vector<DeviceEntry> devices;
    EnumFilter none;
    EXPECT_EQ(backend->Enumerate(none, devices), kZVUsbErrNoFilter);
    EXPECT_EQ(backend->Enumerate(Filter("", "0C01"), devices), kZVUsbErrNoFilter);
    EXPECT_EQ(backend->Enumerate(Filter("3F2A", "nope"), devices), kZVUsbErrNoFilter);
    EXPECT_TRUE(devices.empty());

    LinuxBackend blind({sysfs.Root(), "/fakedev", "/nonexistent/mountinfo"}, transport);
    EXPECT_EQ(blind.Enumerate(Filter("3F2A", "0C01"), devices), kZVUsbErrIo);
    EXPECT_TRUE(devices.empty());
}

TEST_F(LinuxBackendTest, SendsGoToTheCurrentGenericNodeWithMillisecondTimeouts) {
    sysfs.AddHub("usb1", 2);
    sysfs.AddDisk("1-1", "A", "sg3", "8:16");
    std::vector<DeviceEntry> devices;
    ASSERT_EQ(backend->Enumerate(Filter("3F2A", "0C01"), devices), kZVUsbOk);
    std::unique_ptr<DeviceLink> link;
    ASSERT_EQ(backend->Open(devices[0], link), kZVUsbOk);

    const std::uint8_t block[16] = {0xFF, 0x28, 0, 0, 0, 0, 0x40, 0, 1, 0, 0, 0, 0, 0, 'Z', 'V'};
    std::array<std::uint8_t, 512> data{};
    EXPECT_EQ(link->Send(block, false, data.data(), 512, 10).code, kZVUsbOk);
    EXPECT_EQ(transport->nodes.back(), "/fakedev/sg3");
    EXPECT_EQ(transport->lastTimeoutMs, 10000u);

    // The device restarts and comes back under another node: the open link follows.
    sysfs.MoveGeneric("1-1", "sg3", "sg7");
    ASSERT_EQ(backend->Enumerate(Filter("3F2A", "0C01"), devices), kZVUsbOk);
    EXPECT_EQ(link->Send(block, false, data.data(), 512, 10).code, kZVUsbOk);
    EXPECT_EQ(transport->nodes.back(), "/fakedev/sg7");

    sysfs.Remove("1-1");
    ASSERT_EQ(backend->Enumerate(Filter("3F2A", "0C01"), devices), kZVUsbOk);
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(link->Send(block, false, data.data(), 512, 10).code, kZVUsbErrNoDevice);
    EXPECT_EQ(transport->nodes.size(), 2u);
}

TEST_F(LinuxBackendTest, TopologyShowsRootHubsNestedHubsAndDevices) {
    BuildLine(sysfs);
    TopologySnapshot snapshot;
    ASSERT_EQ(backend->Topology(snapshot), kZVUsbOk);
    ASSERT_EQ(snapshot.hubs.size(), 8u);
    const TopologyHub& usb1 = snapshot.hubs[0];
    EXPECT_TRUE(usb1.root);
    EXPECT_EQ(usb1.name, "usb1");
    EXPECT_EQ(usb1.description, "root hub");
    ASSERT_EQ(usb1.ports.size(), 2u);
    EXPECT_TRUE(usb1.ports[0].isHub);
    const TopologyHub& line = snapshot.hubs[usb1.ports[0].hub];
    EXPECT_EQ(line.number, 2);
    EXPECT_FALSE(line.root);
    EXPECT_EQ(line.ports.size(), 7u);
    EXPECT_FALSE(line.ports[6].connected);
    const TopologyHub& first = snapshot.hubs[line.ports[0].hub];
    EXPECT_EQ(first.ports[2].deviceName, "0123456789_1-1.1.3");
    EXPECT_EQ(first.ports[2].vendorId, 0x3F2A);
    EXPECT_EQ(usb1.ports[1].deviceName, "OTHER_1-2");

    I_ZVUsbDeviceService* service = new C_ZVUsbDeviceService(backend);
    ASSERT_EQ(service->Refresh(), kZVUsbOk);
    EXPECT_EQ(service->GetHubCount(), 2);
    EXPECT_STREQ(service->GetHub(1)->GetName(), "usb2");
    service->Release();
}

TEST_F(LinuxBackendTest, UeventsOfListedDevicesReachTheNotifyCallback) {
    struct Seen {
        int arrived;
        std::string name;
        std::uint16_t hub, port;
    };
    static std::vector<Seen> seen;
    seen.clear();
    const auto record = [](void*, int arrived, const char* name, std::uint16_t hub, std::uint16_t port) {
        seen.push_back({arrived, name, hub, port});
    };
    sysfs.AddHub("usb1", 2);
    sysfs.AddDisk("1-1", "A", "sg3", "8:16");
    sysfs.AddDisk("1-2", "B", "sg4", "8:32", {}, "1234");
    // Registered directly: a udev monitor may not be available where tests run.
    backend->OnUevent(true, "1-1");
    std::vector<DeviceEntry> devices;
    ASSERT_EQ(backend->Enumerate(Filter("3F2A", "0C01"), devices), kZVUsbOk);
    backend->SetNotify(record, nullptr);  // may fail here without udev; the callback is kept either way
    backend->OnUevent(true, "1-1");
    backend->OnUevent(true, "1-2");  // another vendor's disk
    backend->OnUevent(false, "1-1");
    backend->OnUevent(false, "1-2");
    backend->SetNotify(nullptr, nullptr);
    backend->OnUevent(false, "1-1");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].arrived, 1);
    EXPECT_EQ(seen[0].name, "A_1-1");
    EXPECT_EQ(seen[0].hub, 1);
    EXPECT_EQ(seen[0].port, 1);
    EXPECT_EQ(seen[1].arrived, 0);
    EXPECT_EQ(seen[1].name, "A_1-1");
}

TEST(UdevMonitorTest, DevpathsLeadToTheirUsbDevice) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2/1-1.2:1.0/host6/target6:0:0/6:0:0:0/scsi_generic/"
         "sg2",
         "1-1.2"},
        {"/devices/pci0000:00/0000:00:14.0/usb2/2-3/2-3:1.0/host7/target7:0:0/7:0:0:0/scsi_generic/sg5",
         "2-3"},
        {"/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/scsi_generic/sg0", std::nullopt},
        {"/devices/virtual/misc/fuse", std::nullopt},
    };
    for (const auto& [devpath, device] : cases) EXPECT_EQ(UsbDeviceOfDevpath(devpath), device) << devpath;
}

TEST(ScsiTransportTest, SenseDataIsUnpackedFromBothFormats) {
    const struct {
        const char* what;
        std::vector<std::uint8_t> sense;
        std::uint32_t packed;
    } cases[] = {
        {"fixed", {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x01}, 0x052401},
        {"fixed, deferred, valid bit", {0xF1, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x00}, 0x031100},
        {"fixed, cut before ASC", {0x70, 0, 0x06}, 0x060000},
        {"descriptor", {0x72, 0x02, 0x04, 0x01, 0, 0, 0, 0}, 0x020401},
        {"unknown format", {0x00, 0x05, 0x24, 0x00}, 0},
        {"empty", {}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(UnpackSense(c.sense.data(), c.sense.size()), c.packed) << c.what;
}

TEST(ScsiTransportTest, OutcomesBecomeLibraryCodes) {
    const std::uint8_t sense[] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0x00};
    const struct {
        const char* what;
        SgOutcome outcome;
        SendResult result;
    } cases[] = {
        {"good", {}, {kZVUsbOk, 0}},
        {"node gone", {ENODEV}, {kZVUsbErrNoDevice, 0}},
        {"no access", {EACCES}, {kZVUsbErrIo, 0}},
        {"host lost the device", {0, 0, 0x01}, {kZVUsbErrNoDevice, 0}},
        {"host time-out", {0, 0, 0x03}, {kZVUsbErrTimeout, 0}},
        {"driver time-out", {0, 0, 0, 0x06}, {kZVUsbErrTimeout, 0}},
        {"check condition", {0, 0x02, 0, 0x08, 0, sense, sizeof sense}, {kZVUsbErrCheckCondition, 0x052000}},
        {"busy", {0, 0x08}, {kZVUsbErrIo, 0}},
        {"short data", {0, 0, 0, 0, 100}, {kZVUsbErrShortTransfer, 0}},
    };
    for (const auto& c : cases) {
        const SendResult result = MapSgOutcome(c.outcome);
        EXPECT_EQ(result.code, c.result.code) << c.what;
        EXPECT_EQ(result.sense, c.result.sense) << c.what;
    }
}

TEST(ScsiTransportTest, MissingNodeIsNoDevice) {
    SgIoTransport transport;
    const std::uint8_t block[16] = {};
    EXPECT_EQ(transport.Execute("/nonexistent/sg0", block, false, nullptr, 0, 1000).code, kZVUsbErrNoDevice);
}

}  // namespace
}  // namespace usblib
