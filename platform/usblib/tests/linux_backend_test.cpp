// The linux back end on a fake sysfs tree and a fake SCSI transport.
#include "linux_backend.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "library_objects.h"
#include "scsi_transport.h"
#include "sysfs_scan.h"
#include "udev_monitor.h"

namespace fs = std::filesystem;

namespace usblib {
namespace {

void WriteFile(const fs::path& path, const std::string& text) {
    // Makes the directories on the way, so callers can name a deep attribute file at once. The
    // newline after the text is there as in real sysfs attributes, and readers have to cope with
    // it.
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
}

// A sysfs tree as the kernel lays it out for USB hubs and USB disks.
class FakeSysfs {
public:
    // The path depends on the process alone, so one process can have only one such tree at a time.
    // Whatever an earlier process with the same id left there is cleared first.
    FakeSysfs() : root_(fs::temp_directory_path() / ("usblib-sysfs-" + std::to_string(::getpid()))) {
        fs::remove_all(root_);
        fs::create_directories(root_ / "bus/usb/devices");
    }
    ~FakeSysfs() { fs::remove_all(root_); }
    std::string Root() const { return root_.string(); }

    void AddHub(const std::string& name, int ports, const std::string& product = "USB hub") {
        const fs::path dir = Device(name, "7a01", "0004");
        // 09 is the USB class code for hubs; maxchild holds the number of ports, empty ones
        // included.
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
        // A device without a serial has no such file at all, rather than an empty one.
        if (!serial.empty()) WriteFile(dir / "serial", serial);
        // An unbound disk keeps its USB attributes but has no SCSI unit, and so neither a generic
        // node nor a block device.
        if (generic.empty()) return;
        // Every disk uses the same host and unit numbers. They do not clash, because each unit
        // lies below its own USB device.
        const fs::path unit = dir / (name + ":1.0") / "host9" / "target9:0:0" / "9:0:0:0";
        fs::create_directories(unit / "scsi_generic" / generic);
        // sysfs leads from a device number to the device: dev/char/21:N -> .../scsi_generic/sgN.
        const fs::path number = root_ / "dev/char" / GenericNumber(generic);
        fs::create_directories(number.parent_path());
        // Remove leaves the link of an unplugged disk behind, and creating a link over an existing
        // one would throw. This lets a test give "sg3" to a second disk.
        fs::remove(number);
        fs::create_directory_symlink(unit / "scsi_generic" / generic, number);
        WriteFile(unit / "block" / "sdx" / "dev", dev);
        // A partition is a directory inside its disk's block directory: the first entry becomes
        // sdx1 with its own "dev" file.
        for (std::size_t i = 0; i < partitions.size(); ++i) {
            const fs::path part = unit / "block" / "sdx" / ("sdx" + std::to_string(i + 1));
            WriteFile(part / "partition", std::to_string(i + 1));
            WriteFile(part / "dev", partitions[i]);
        }
    }
    // Takes the device's directory with all below it. Its link under dev/char stays and leads
    // nowhere until another disk gets the same node.
    void Remove(const std::string& name) { fs::remove_all(root_ / "bus/usb/devices" / name); }
    // "sg3" -> "21:3", the SCSI generic major and the node's minor.
    static std::string GenericNumber(const std::string& generic) { return "21:" + generic.substr(2); }

private:
    fs::path Device(const std::string& name, const std::string& vendor, const std::string& product) {
        // Hubs and disks lie side by side here; only the names carry the nesting ("1-1.2" hangs on
        // "1-1"), so they may be added in any order.
        const fs::path dir = root_ / "bus/usb/devices" / name;
        WriteFile(dir / "idVendor", vendor);
        WriteFile(dir / "idProduct", product);
        return dir;
    }
    fs::path root_;
};

// The kernel's side of the generic nodes: each node path leads to the disk
// that has it now; an open node stays with its disk, and fails once that
// disk is gone, whatever came in under its path since.
class FakeTransport final : public ScsiTransport {
public:
    // Shared by the test, the path map and the open nodes, so a disk that has left the map can
    // still be inspected and still answers its old nodes.
    struct Disk {
        std::string name;    // the test's name for it
        std::string number;  // "21:N"
        bool gone = false;
        // Goes up with each Node made and down with each destroyed, so 0 means that nobody holds
        // the disk open.
        int openNodes = 0;
        std::vector<std::uint16_t> received;  // command words
        std::uint32_t lastTimeoutMs = 0;
    };

    // The path is looked up once, here. The Node then holds the Disk itself, which keeps it from
    // following the path to a newcomer.
    std::shared_ptr<ScsiNode> Open(const std::string& path, int& code) override {
        const auto found = disks.find(path);
        if (found == disks.end() || found->second->gone) {
            code = kZVUsbErrNoDevice;
            return nullptr;
        }
        code = kZVUsbOk;
        return std::make_shared<Node>(found->second);
    }

    std::map<std::string, std::shared_ptr<Disk>> disks;  // by node path

private:
    class Node final : public ScsiNode {
    public:
        explicit Node(std::shared_ptr<Disk> disk) : disk_(std::move(disk)) { ++disk_->openNodes; }
        ~Node() override { --disk_->openNodes; }
        SendResult Execute(const std::uint8_t block[16], bool, void*, std::uint32_t,
                           std::uint32_t timeoutMs) override {
            // Tested before anything is recorded, so a block sent to a disk that has gone never
            // counts as received.
            if (disk_->gone) return {kZVUsbErrNoDevice, 0};
            // The first two bytes as one word, the first one high: 0xFF and 0x28 give 0xFF28.
            disk_->received.push_back(std::uint16_t(block[0] << 8 | block[1]));
            disk_->lastTimeoutMs = timeoutMs;
            return {kZVUsbOk, 0};
        }
        // Answers for the disk this node was opened on, even when its path has passed to another
        // disk.
        std::string DeviceNumber() const override { return disk_->number; }

    private:
        std::shared_ptr<Disk> disk_;
    };
};

EnumFilter Filter(const char* vid, const char* pid) {
    EnumFilter filter;
    // Without this flag the two texts would not count, whatever they say.
    filter.hasVidPid = true;
    filter.vidText = vid;
    filter.pidText = pid;
    return filter;
}

// A fake sysfs tree, the fake kernel's nodes and the back end over both.
struct LinuxRig {
    LinuxRig() {
        // The third field of each line is the device number. 8:49 is also the number BuildLine
        // gives to the partition of disk 2-1, which is what makes that disk a mounted one.
        WriteFile(mountInfo,
                  "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n36 22 8:49 / /media/stick rw - vfat /dev/sdd1 rw");
        // Members are initialised before this body runs, so the tree and the transport exist by
        // now. "/fakedev" is never created: it is only the prefix of the keys in the transport's
        // map.
        LinuxSettings settings{sysfs.Root(), "/fakedev", mountInfo.string()};
        backend = std::make_shared<LinuxBackend>(settings, transport);
    }
    ~LinuxRig() { fs::remove(mountInfo); }

    // A disk comes in at the port with the serial and gets the generic node.
    std::shared_ptr<FakeTransport::Disk> Plug(const std::string& port, const std::string& serial,
                                              const std::string& generic, const std::string& name) {
        // The node's digits serve as the block device's minor too: "sg3" gives "8:3", which the
        // mount table does not list.
        sysfs.AddDisk(port, serial, generic, "8:" + generic.substr(2));
        auto disk = std::make_shared<FakeTransport::Disk>();
        disk->name = name;
        // The same "21:3" names the node in sysfs and on the fake disk, so the owner found in
        // sysfs and the opened node can be matched.
        disk->number = FakeSysfs::GenericNumber(generic);
        transport->disks["/fakedev/" + generic] = disk;
        return disk;
    }
    void Unplug(const std::string& port, const std::string& generic) {
        sysfs.Remove(port);
        // Both steps are needed: the mark makes nodes that are already open fail, and the erased
        // path makes new opens fail. at() throws unless the disk came in through Plug.
        transport->disks.at("/fakedev/" + generic)->gone = true;
        transport->disks.erase("/fakedev/" + generic);
    }
    std::vector<DeviceEntry> Enumerate() {
        std::vector<DeviceEntry> devices;
        // The code is dropped here; tests that care about it call the back end themselves.
        backend->Enumerate(Filter("3F2A", "0C01"), devices);
        return devices;
    }

    FakeSysfs sysfs;
    fs::path mountInfo = fs::temp_directory_path() / ("usblib-mountinfo-" + std::to_string(::getpid()));
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    // Declared last and so let go first, before the transport and the tree it works on.
    std::shared_ptr<LinuxBackend> backend;
};

// With the rig as a base, each test has a fresh one and names its members directly.
class LinuxBackendTest : public ::testing::Test, protected LinuxRig {};

constexpr std::uint8_t kReadBlock[16] = {0xFF, 0x28, 0, 0, 0, 0, 0x40, 0, 1, 0, 0, 0, 0, 0, 'Z', 'V'};

int SendRead(DeviceLink& link) {
    std::array<std::uint8_t, 512> data{};
    // Only the code matters: the fake transport writes no data into the buffer.
    return link.Send(kReadBlock, false, data.data(), 512, 10).code;
}

// usb1 (2 ports) - 1-1 hub (7 ports) - 1-1.k hubs (7 ports each, k = 1..5) with
// 35 blank disks that share one serial, plus on usb1 port 2 a disk of another
// vendor; usb2 holds a mounted disk of the right ids and one not yet bound.
void BuildLine(FakeSysfs& sysfs) {
    // Fills sysfs only. The transport knows none of these disks, so they can be listed but not
    // opened.
    sysfs.AddHub("usb1", 2, "root hub");
    sysfs.AddHub("usb2", 2, "root hub");
    sysfs.AddHub("1-1", 7, "line hub");
    int sg = 0;
    for (int k = 1; k <= 5; ++k) {
        sysfs.AddHub("1-1." + std::to_string(k), 7);
        for (int m = 1; m <= 7; ++m) {
            // Counts on across the hubs from 1 to 35: 1-1.2.1 is the eighth disk, "sg8" with block
            // number 8:128.
            ++sg;
            sysfs.AddDisk("1-1." + std::to_string(k) + "." + std::to_string(m), "0123456789",
                          "sg" + std::to_string(sg), "8:" + std::to_string(16 * sg));
        }
    }
    sysfs.AddDisk("1-2", "OTHER", "sg90", "8:900", {}, "1234");
    // The mount table lists the partition 8:49 but not the disk's own 8:48; one mounted partition
    // is enough to keep the whole disk out.
    sysfs.AddDisk("2-1", "MOUNTED", "sg91", "8:48", {"8:49"});
    sysfs.AddDisk("2-2", "LATE", "", "");
}

TEST_F(LinuxBackendTest, FindsTheConfiguredDisksBehindNestedHubs) {
    BuildLine(sysfs);
    std::vector<DeviceEntry> devices;
    // One unbound disk turns the answer into "not ready", but the list is filled all the same. The
    // product id is given with prefix and in lower case, the vendor id without and in upper case;
    // both match.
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
    // Listed with its place in the topology although it has no node yet; only the ready flag sets
    // it apart.
    EXPECT_EQ(devices[35].hub, 8);
    EXPECT_FALSE(devices[35].ready);
    // 35 of the disks share one serial, so it is the port in the name that keeps the set as large
    // as the list.
    std::set<std::string> names;
    for (const auto& device : devices) names.insert(device.name);
    EXPECT_EQ(names.size(), devices.size());
}

TEST_F(LinuxBackendTest, RefusesToEnumerateWithoutIdsOrMountTable) {
    BuildLine(sysfs);
    std::vector<DeviceEntry> devices;
    EnumFilter none;
    // Both ids must be readable. No filter, an empty vendor id and a product id that is no number
    // are all refused, and the list stays empty.
    EXPECT_EQ(backend->Enumerate(none, devices), kZVUsbErrNoFilter);
    EXPECT_EQ(backend->Enumerate(Filter("", "0C01"), devices), kZVUsbErrNoFilter);
    EXPECT_EQ(backend->Enumerate(Filter("3F2A", "nope"), devices), kZVUsbErrNoFilter);
    EXPECT_TRUE(devices.empty());

    // Differs from the working back end in the mount table's path alone. Without that table a
    // mounted disk cannot be told from a free one, so none is listed.
    LinuxBackend blind({sysfs.Root(), "/fakedev", "/nonexistent/mountinfo"}, transport);
    EXPECT_EQ(blind.Enumerate(Filter("3F2A", "0C01"), devices), kZVUsbErrIo);
    EXPECT_TRUE(devices.empty());
}

TEST_F(LinuxBackendTest, AnOpenDeviceHoldsItsNodeUntilItIsClosed) {
    sysfs.AddHub("usb1", 2);
    const auto disk = Plug("1-1", "A", "sg3", "A");
    const std::vector<DeviceEntry> devices = Enumerate();
    ASSERT_EQ(devices.size(), 1u);
    std::unique_ptr<DeviceLink> link;
    ASSERT_EQ(backend->Open(devices[0], link), kZVUsbOk);
    // The node is opened together with the device, not at the first send.
    EXPECT_EQ(disk->openNodes, 1);

    EXPECT_EQ(SendRead(*link), kZVUsbOk);
    EXPECT_EQ(SendRead(*link), kZVUsbOk);
    EXPECT_EQ(disk->received, (std::vector<std::uint16_t>{0xFF28, 0xFF28}));
    // The 10 passed to Send is in seconds and reaches the transport as 10 * 1000 milliseconds.
    EXPECT_EQ(disk->lastTimeoutMs, 10000u);
    EXPECT_EQ(disk->openNodes, 1);  // one node for every send, not one each

    // Closing gives up the node while the link object lives on. A later send then fails before it
    // reaches the disk, so the count of received commands stays at 2.
    link->Close();
    EXPECT_EQ(disk->openNodes, 0);
    EXPECT_EQ(SendRead(*link), kZVUsbErrNoDevice);
    EXPECT_EQ(disk->received.size(), 2u);
}

// After a device's first good send its disk goes; the next send must reach
// that device or fail, never another disk.
TEST(LinuxIdentityTest, ADevicesBlocksReachOnlyThatDevice) {
    struct Case {
        const char* what;
        // Runs between the good first send and the one under test.
        std::function<void(LinuxRig&)> change;
        int code;              // of the next send
        const char* receiver;  // the disk that gets it, if any
    };
    const Case cases[] = {
        {"unplugged", [](LinuxRig& rig) { rig.Unplug("1-1", "sg3"); }, kZVUsbErrNoDevice, nullptr},
        {"unplugged, enumerated",
         [](LinuxRig& rig) {
             rig.Unplug("1-1", "sg3");
             // A new enumeration that no longer finds the device must not revive its link.
             rig.Enumerate();
         },
         kZVUsbErrNoDevice, nullptr},
        {"its node reused by another disk",
         [](LinuxRig& rig) {
             rig.Unplug("1-1", "sg3");
             // B now answers under the old path, but the link's open node still belongs to the
             // disk that has gone.
             rig.Plug("1-2", "B", "sg3", "B");
         },
         kZVUsbErrNoDevice, nullptr},
        {"its node reused by another disk, enumerated",
         [](LinuxRig& rig) {
             rig.Unplug("1-1", "sg3");
             rig.Plug("1-2", "B", "sg3", "B");
             rig.Enumerate();
         },
         kZVUsbErrNoDevice, nullptr},
        {"another disk on its port under its node, enumerated",
         [](LinuxRig& rig) {
             rig.Unplug("1-1", "sg3");
             // Port and node are the same as before and only the serial differs, so port and node
             // together do not identify a device.
             rig.Plug("1-1", "C", "sg3", "C");
             rig.Enumerate();
         },
         kZVUsbErrNoDevice, nullptr},
        {"replugged under a new node",
         [](LinuxRig& rig) {
             rig.Unplug("1-1", "sg3");
             // The same device is back, but no enumeration has seen it yet, and the link does not
             // search for it by itself.
             rig.Plug("1-1", "A", "sg5", "A again");
         },
         kZVUsbErrNoDevice, nullptr},
        {"replugged under a new node, enumerated",
         [](LinuxRig& rig) {
             rig.Unplug("1-1", "sg3");
             rig.Plug("1-1", "A", "sg5", "A again");
             // Serial and port match again, so the open link moves on to "sg5". This is the only
             // case whose send gets through.
             rig.Enumerate();
         },
         kZVUsbOk, "A again"},
        {"replugged, enumerated, then its new node reused before the next send",
         [](LinuxRig& rig) {
             rig.Unplug("1-1", "sg3");
             rig.Plug("1-1", "A", "sg5", "A again");
             rig.Enumerate();
             // The last enumeration still has A under "sg5", which is B's by the time of the send.
             // What was recorded then is not enough: the node's present owner decides.
             rig.Unplug("1-1", "sg5");
             rig.Plug("1-2", "B", "sg5", "B");
         },
         kZVUsbErrNoDevice, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A rig for each case, since every change alters the tree. It is gone at the end of the
        // round, before the next one builds at the same path.
        LinuxRig rig;
        rig.sysfs.AddHub("usb1", 2);
        // The original disk stays at index 0, held here even after the transport has dropped it.
        std::vector<std::shared_ptr<FakeTransport::Disk>> disks = {rig.Plug("1-1", "A", "sg3", "A")};
        const std::vector<DeviceEntry> devices = rig.Enumerate();
        ASSERT_EQ(devices.size(), 1u);
        std::unique_ptr<DeviceLink> link;
        ASSERT_EQ(rig.backend->Open(devices[0], link), kZVUsbOk);
        ASSERT_EQ(SendRead(*link), kZVUsbOk);

        c.change(rig);
        // Adds the disks that are plugged in after the change, so that a send gone astray to one
        // of them shows up.
        for (const auto& [path, disk] : rig.transport->disks)
            if (disk != disks[0]) disks.push_back(disk);
        EXPECT_EQ(SendRead(*link), c.code);
        for (const auto& disk : disks) {
            // The original has one command from before the change, a newcomer none. Only the
            // expected receiver gets one more: "A again" ends at 0 + 1. The distinct names keep
            // the replugged disk apart from the original, though both have serial A.
            const std::size_t before = disk == disks[0] ? 1 : 0;
            const bool receives = c.receiver != nullptr && disk->name == c.receiver;
            EXPECT_EQ(disk->received.size(), before + (receives ? 1 : 0)) << disk->name;
        }
    }
}

TEST_F(LinuxBackendTest, ANodeReusedBetweenEnumerationAndOpenIsRefused) {
    sysfs.AddHub("usb1", 2);
    Plug("1-1", "A", "sg3", "A");
    const std::vector<DeviceEntry> devices = Enumerate();
    ASSERT_EQ(devices.size(), 1u);
    // The entry from the enumeration still names "sg3" for A, while the node passes to B before
    // the open.
    Unplug("1-1", "sg3");
    const auto other = Plug("1-2", "B", "sg3", "B");

    std::unique_ptr<DeviceLink> link;
    EXPECT_EQ(backend->Open(devices[0], link), kZVUsbErrNoDevice);
    EXPECT_EQ(link, nullptr);
    // If the node was opened to see whose it is, it must have been closed again, and B must not
    // have got a command.
    EXPECT_EQ(other->openNodes, 0);
    EXPECT_TRUE(other->received.empty());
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
    // A port refers to its hub by index into the snapshot, whereas hub numbers start at 1: the
    // line hub is number 2 at index 1.
    const TopologyHub& line = snapshot.hubs[usb1.ports[0].hub];
    EXPECT_EQ(line.number, 2);
    EXPECT_FALSE(line.root);
    EXPECT_EQ(line.ports.size(), 7u);
    // Index 6 is port 7, where nothing hangs. Empty ports are listed too, as many as maxchild
    // says.
    EXPECT_FALSE(line.ports[6].connected);
    const TopologyHub& first = snapshot.hubs[line.ports[0].hub];
    EXPECT_EQ(first.ports[2].deviceName, "0123456789_1-1.1.3");
    EXPECT_EQ(first.ports[2].vendorId, 0x3F2A);
    // The topology applies no id filter, so the other vendor's disk appears here although an
    // enumeration leaves it out.
    EXPECT_EQ(usb1.ports[1].deviceName, "OTHER_1-2");

    // The service counts only root hubs at its top level, 2 of the snapshot's 8; nested hubs are
    // reached through the ports.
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
    // Static, so that the lambda needs no capture and converts to the plain callback type. It
    // outlives the test body, hence the clear before use.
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
    // Puts 1-1 on the list. 1-2 has another vendor id and stays off it, which is why its events
    // are dropped below.
    ASSERT_EQ(backend->Enumerate(Filter("3F2A", "0C01"), devices), kZVUsbOk);
    backend->SetNotify(record, nullptr);  // may fail here without udev; the callback is kept either way
    backend->OnUevent(true, "1-1");
    backend->OnUevent(true, "1-2");  // another vendor's disk
    backend->OnUevent(false, "1-1");
    backend->OnUevent(false, "1-2");
    backend->SetNotify(nullptr, nullptr);
    // Comes after the callback was taken away, so it reaches nobody: of the six events in this
    // test, two are seen.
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
    // The first path passes through both "1-1" and "1-1.2"; the one right above the interface
    // counts. The ATA path has colons in several parts but no dash before them, so it gives
    // nothing.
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
    // The fixed rows have the key in byte 2 and ASC and ASCQ in bytes 12 and 13; the descriptor
    // row has the three in bytes 1 to 3. The top bit of the first byte is ignored, so 0xF1 reads
    // as 0x71. Parts that were cut off count as zero.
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
    // The length goes along with the data: the cut row has only three bytes, so nothing may be
    // read at byte 12, and the empty row's pointer may be null.
    for (const auto& c : cases) EXPECT_EQ(UnpackSense(c.sense.data(), c.sense.size()), c.packed) << c.what;
}

TEST(ScsiTransportTest, OutcomesBecomeLibraryCodes) {
    const std::uint8_t sense[] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0x00};
    // The rows fill the outcome by position: errno, SCSI status, host status, driver status, bytes
    // not transferred, then the sense data and its length. What a row leaves out keeps its
    // default, so "good" is an outcome with nothing set.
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
        // Sense is compared in every row: only the check condition yields one, 0x052000 from key 5
        // and ASC 0x20, and all others must give 0.
        EXPECT_EQ(result.sense, c.result.sense) << c.what;
    }
}

TEST(ScsiTransportTest, MissingNodeIsNoDevice) {
    SgIoTransport transport;
    // Starts as success, so the failed open has to set it. This is the real transport, but a path
    // that does not exist needs no hardware.
    int code = kZVUsbOk;
    EXPECT_EQ(transport.Open("/nonexistent/sg0", code), nullptr);
    EXPECT_EQ(code, kZVUsbErrNoDevice);
}

}  // namespace
}  // namespace usblib
