// The device manager over the simulated devices: enumeration and the
// driver-not-ready flag, the available devices, channels, the hub and port
// tree, and what it answers without the USB device library.
#include "device/device_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../../sim/usbdev/tests/blocks.h"
#include "device/device_text.h"
#include "device/usb_library_loader.h"
#include "os/code_page.h"
#include "os/debug_output.h"
#include "os/program_folder.h"
#include "sim_library.h"

namespace {

using devicetest::DeviceName;
using devicetest::DevicesOnOneHub;
using devicetest::RecordingMessageBox;
using devicetest::SimDevice;
using devicetest::SimHub;
using devicetest::SimLibrary;
using devicetest::TempFolder;

// A manager is given up through Release, not delete, so the unique_ptr needs its own deleter. It
// runs when the pointer leaves scope, also when an ASSERT ends a test early. unique_ptr does not
// call it for a null pointer.
struct ManagerDeleter {
    void operator()(C_ZVUSBDeviceManager* manager) const { manager->Release(); }
};
using ManagerPtr = std::unique_ptr<C_ZVUSBDeviceManager, ManagerDeleter>;

// A failed creation is recorded with EXPECT because the ASSERT macros return without a value and
// so do not compile in a function that returns one. The caller owns the manager it gets.
ManagerPtr MakeManager() {
    C_ZVUSBDeviceManager* made = nullptr;
    EXPECT_EQ(CreateDeviceManager(&made), 1);
    return ManagerPtr(made);
}

// The ids go in as hexadecimal text; the tree test sees the same vendor id as the number 0x3F2A.
// The result is passed on unchecked, so each test states what it expects.
int Enumerate(I_ZVUSBDeviceManager& manager) {
    return manager.Enumerate("3F2A", "0C01", 0, 0, 0);
}

// Counts the texts that contain the part, not its occurrences: a text that holds it twice still
// adds one.
int CountTexts(const std::vector<std::string>& texts, const std::string& part) {
    int count = 0;
    for (const std::string& text : texts) count += text.find(part) != std::string::npos ? 1 : 0;
    return count;
}

// Reads one sector, so the buffer and the length are both 512 bytes; the two have to change
// together with the sector count in the block. The channel's result code is returned unchecked,
// since some tests expect kZVUsbOk and others kChannelUnknownDevice.
int ReadThrough(I_ZVUSBCommandInterface& channel) {
    const auto block = usbdev::test::ReadBlock(0, 0x40, 1);
    std::vector<std::uint8_t> data(512);
    return channel.SendCommand(block.data(), kDirectionIn, data.data(), 512, 10, 1);
}

// Returns a copy of the node's info, so a later change to the node does not alter what a test
// already holds.
S_USBPortNodeInfo NodeInfo(I_ZVUSBPortNode* node) {
    S_USBPortNodeInfo info;
    EXPECT_EQ(node->GetNodeInfo(&info), 1);
    return info;
}

// The child stays with its parent: the tests never release it, and it must not be used after the
// tree or root node is gone. For an index outside the children the check fails and null comes
// back, because GetChild then leaves its out pointer alone.
I_ZVUSBPortNode* Child(I_ZVUSBPortNode* node, int index) {
    I_ZVUSBPortNode* child = nullptr;
    EXPECT_EQ(node->GetChild(index, &child), 1);
    return child;
}

TEST(DeviceManagerTest, AvailableDevicesComeInEnumerationOrderEachOpenedOnceWithItsTraces) {
    SimLibrary sim(DevicesOnOneHub(3));
    ManagerPtr manager = MakeManager();
    ASSERT_EQ(Enumerate(*manager), 1);
    EXPECT_EQ(manager->IsAnyDevDriverNotReady(), 0);
    ASSERT_EQ(manager->GetDeviceCount(), 3);

    // Capture starts after the enumeration, so that the counts below cover the traces of
    // GetAvialableDevice and of the GetDeviceInfo calls, not those of Enumerate.
    os::DebugCapture debug;
    I_ZVUSBDeviceList* list = nullptr;
    ASSERT_EQ(manager->GetAvialableDevice(&list), 1);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetCount(), 3);
    for (int i = 0; i < 3; ++i) {
        S_ZVUSBDeviceInfo info;
        ASSERT_EQ(list->GetDeviceInfo(i, &info), 1);
        EXPECT_EQ(info.DeviceName, DeviceName(i + 1));
        EXPECT_EQ(info.HubNumber, 1);
        EXPECT_EQ(info.PortNumber, i + 1);
        // The index counts from 0 and the port from 1. For i = 0 the text is "OpenDevice with
        // index 0, [1,1,D1_1-1](", that is hub, port and name. It stops at the bracket because
        // what follows is not compared.
        const std::string opened = "OpenDevice with index " + std::to_string(i) + ", [1," +
                                   std::to_string(i + 1) + "," + DeviceName(i + 1) + "](";
        EXPECT_EQ(CountTexts(debug.Texts(), opened), 1) << opened;
    }
    // Four traces for three devices: one for each device and one for the total, which the next
    // line checks by its own text.
    EXPECT_EQ(CountTexts(debug.Texts(), "C_ZVUSBDeviceManager::GetAvialableDevice("), 4);
    EXPECT_EQ(CountTexts(debug.Texts(), ") - total is [3,3] ("), 1);

    // Each device is open: a channel made for it reaches it.
    for (int i = 0; i < 3; ++i) {
        // A new channel belongs to the caller and is given up with Release at the end of each
        // round.
        I_ZVUSBCommandInterface* channel = nullptr;
        ASSERT_EQ(
            manager->CreateCommandInterface(DeviceName(i + 1).c_str(), 1, std::uint16_t(i + 1), &channel), 1);
        std::uint16_t hub = 0, port = 0;
        channel->GetHubPort(&hub, &port);
        EXPECT_EQ(port, i + 1);
        EXPECT_EQ(ReadThrough(*channel), kZVUsbOk);
        channel->Release();
    }

    // The list is rebuilt, not added to.
    I_ZVUSBDeviceList* again = nullptr;
    ASSERT_EQ(manager->GetAvialableDevice(&again), 1);
    // The manager hands out the same list object again, so a pointer from an earlier call shows
    // the rebuilt content. The test does not release it. Three entries, not six, prove that the
    // old ones were dropped first.
    EXPECT_EQ(again, list);
    EXPECT_EQ(again->GetCount(), 3);
}

TEST(DeviceManagerTest, GetDeviceInfoAtTheCountGivesTheUnknownPreset) {
    C_ZVUSBDeviceList list;
    list.AddDevice("D1_1-1", 1, 1);
    os::DebugCapture debug;
    for (const int index : {1, -1, 5}) {
        // Filled with other values first, to show that a failed call overwrites all three fields.
        // Index 1 equals the count and is the first one outside. The port nodes behave
        // differently: their GetChildInfo leaves the caller's struct untouched on failure.
        S_ZVUSBDeviceInfo info{"left", 7, 7};
        EXPECT_EQ(list.GetDeviceInfo(index, &info), 0);
        EXPECT_STREQ(info.DeviceName, kUnknownDeviceName);
        EXPECT_EQ(info.HubNumber, 0xFFFF);
        EXPECT_EQ(info.PortNumber, 0xFFFF);
    }
    // The spelling in this text is the one the trace really has, so the two must be changed
    // together. Of the three failed calls only index 1 matches.
    EXPECT_EQ(CountTexts(debug.Texts(), "faied with index 1, total is [1,1]("), 1);
    S_ZVUSBDeviceInfo info;
    EXPECT_EQ(list.GetDeviceInfo(0, &info), 1);
    EXPECT_EQ(CountTexts(debug.Texts(), "OK with index 0, hub/port is [1,1], SN D1_1-1 ("), 1);
}

TEST(DeviceManagerTest, DriverNotReadyStaysSetUntilAnEnumerationGivesAnythingElse) {
    SimLibrary sim(DevicesOnOneHub(3));
    ManagerPtr manager = MakeManager();
    struct Step {
        const char* control;  // before the enumeration, or null
        const char* vid;
        int flag;
    };
    // The steps share one simulation and one manager, so their order matters and the simulated
    // time adds up. The two advances of 500 make the 1000 ms after which the driver is ready. The
    // second reboot sets the flag again, so that the failed enumeration in the last step has
    // something to clear.
    const Step steps[] = {
        {nullptr, "3F2A", 0},
        {"reboot D2_1-2 100", "3F2A", 0},  // away: not found, nothing not ready
        {"advance 100", "3F2A", 1},        // back, its driver not ready for 1000 ms
        {"advance 500", "3F2A", 1},
        {"advance 500", "3F2A", 0},
        {"reboot D2_1-2 100", "3F2A", 0},
        {"advance 100", "3F2A", 1},
        {nullptr, "zz", 0},  // a failed enumeration clears it too
    };
    for (const Step& step : steps) {
        if (step.control != nullptr) sim.Control(step.control);
        // Enumerate gives 1 even for the vendor id "zz", so its result does not tell a failed
        // enumeration from a good one; here only the flag is compared step by step.
        EXPECT_EQ(manager->Enumerate(step.vid, "0C01", 0, 0, 0), 1);
        EXPECT_EQ(manager->IsAnyDevDriverNotReady(), step.flag) << (step.control ? step.control : step.vid);
    }
}

TEST(DeviceManagerTest, WithoutTheLibraryItEnumeratesNothingAndGivesNoTree) {
    TempFolder program;
    // The loader is one instance shared by the whole process. The path to a file that does not
    // exist therefore stays in force for later tests until the last line of this test resets it
    // with null.
    C_USBLibraryLoader::Instance().SetUSBLibraryPath((program.Path() / "Missing.so").c_str());
    RecordingMessageBox messages;
    {
        ManagerPtr manager = MakeManager();
        EXPECT_EQ(Enumerate(*manager), 1);
        EXPECT_EQ(manager->IsAnyDevDriverNotReady(), 0);
        EXPECT_EQ(manager->GetDeviceCount(), 0);
        I_ZVUSBDeviceList* list = nullptr;
        EXPECT_EQ(manager->GetAvialableDevice(&list), 1);
        EXPECT_EQ(list->GetCount(), 0);
        // A marker address that is never dereferenced. It shows that a failed GetUSBPortTree
        // leaves the caller's pointer as it was instead of setting it to null.
        I_ZVUSBPortTree* tree = reinterpret_cast<I_ZVUSBPortTree*>(0x1);
        EXPECT_EQ(manager->GetUSBPortTree(&tree), 0);
        EXPECT_EQ(tree, reinterpret_cast<I_ZVUSBPortTree*>(0x1));
        C_ZVUSBPortTree own;
        EXPECT_EQ(manager->BuildUSBPortTree(&own), 0);
        I_ZVUSBCommandInterface* channel = nullptr;
        // Making a channel succeeds without the library and without such a device, because the
        // device is looked up only when a command is sent. The failure shows up in the read.
        ASSERT_EQ(manager->CreateCommandInterface("D1_1-1", 1, 1, &channel), 1);
        EXPECT_EQ(ReadThrough(*channel), kChannelUnknownDevice);
        channel->Release();
    }
    // The number of warnings is only bounded from below; the manager is already released here, so
    // its warnings up to the end are included.
    EXPECT_GE(messages.shown.size(), 3u);
    for (const auto& shown : messages.shown) EXPECT_EQ(shown.caption, "Warning");
    C_USBLibraryLoader::Instance().SetUSBLibraryPath(nullptr);
}

// Hub 1: port 1 a device, port 2 hub 2 (a device on its port 1), port 3
// empty, port 4 a device of unknown make (vendor and product id 0).
TEST(DeviceManagerTest, TheTreeShowsNestedHubsEmptyPortsAndUnknownDevices) {
    SimLibrary sim(
        {SimHub{.number = 1, .ports = 4}, SimHub{.number = 2, .parentHub = 1, .parentPort = 2, .ports = 2}},
        {SimDevice{1, 1, "D1"}, SimDevice{2, 1, "D2"}, SimDevice{1, 4, "U4", 0, 0}});
    ManagerPtr manager = MakeManager();
    ASSERT_EQ(Enumerate(*manager), 1);
    EXPECT_EQ(manager->GetDeviceCount(), 2);  // the unknown device is not one of ours

    I_ZVUSBPortTree* tree = nullptr;
    ASSERT_EQ(manager->GetUSBPortTree(&tree), 1);
    // Only hubs at the top are counted. Hub 2 hangs on port 2 of hub 1 and appears as a child
    // node, so the count is 1 and not 2.
    ASSERT_EQ(tree->GetCount(), 1);
    I_ZVUSBPortNode* root = nullptr;
    ASSERT_EQ(tree->GetHub(0, &root), 1);
    // The failed call must leave root alone, since the rest of the test goes on using it.
    EXPECT_EQ(tree->GetHub(1, &root), 0);

    const S_USBPortNodeInfo hub1 = NodeInfo(root);
    EXPECT_EQ(hub1.IsHub, 1u);
    EXPECT_EQ(hub1.Connected, 1u);
    EXPECT_EQ(hub1.HubNumber, 1);
    EXPECT_EQ(hub1.PortCount, 4);
    EXPECT_STREQ(hub1.HubName, "Hub_1");
    EXPECT_STREQ(hub1.Description, "test hub");
    EXPECT_EQ(hub1.VendorId, 0x7A01);
    EXPECT_EQ(hub1.ProductId, 0x0004);
    ASSERT_EQ(root->GetChildCount(), 4);

    struct Port {
        std::uint32_t isHub, connected;
        const char* description;
        std::uint16_t vendorId;
        int children;
    };
    // Entry i describes port i + 1 of hub 1. An empty port still has a node, so the position of a
    // child always gives its port number here.
    const Port ports[] = {
        {0, 1, "D1_1-1", 0x3F2A, 0},
        {1, 1, "test hub", 0x7A01, 2},
        {0, 0, "", 0, 0},
        {0, 1, "U4_1-4", 0, 0},
    };
    for (int i = 0; i < 4; ++i) {
        S_USBPortNodeInfo info;
        ASSERT_EQ(root->GetChildInfo(i, &info), 1);
        EXPECT_EQ(info.IsHub, ports[i].isHub) << i;
        EXPECT_EQ(info.Connected, ports[i].connected) << i;
        EXPECT_STREQ(info.Description, ports[i].description) << i;
        EXPECT_EQ(info.VendorId, ports[i].vendorId) << i;
        EXPECT_EQ(Child(root, i)->GetChildCount(), ports[i].children) << i;
    }
    I_ZVUSBPortNode* hub2 = Child(root, 1);
    EXPECT_EQ(NodeInfo(hub2).HubNumber, 2);
    EXPECT_EQ(NodeInfo(hub2).PortCount, 2);
    // The name spells the way to the device: hub 1, port 2, then port 1 of the hub found there.
    EXPECT_STREQ(NodeInfo(Child(hub2, 0)).Description, "D2_1-2.1");
    EXPECT_EQ(NodeInfo(Child(hub2, 1)).Connected, 0u);

    // Index 4 equals the port count and is the first one outside. The 77 must survive, which shows
    // that a failed call writes nothing.
    S_USBPortNodeInfo untouched;
    untouched.HubNumber = 77;
    EXPECT_EQ(root->GetChildInfo(4, &untouched), 0);
    EXPECT_EQ(untouched.HubNumber, 77);
    I_ZVUSBPortNode* none = nullptr;
    EXPECT_EQ(root->GetChild(4, &none), 0);
    EXPECT_EQ(none, nullptr);

    // A tree built for another thread leaves the one handed out alone.
    sim.Control("unplug D1_1-1");
    // The new tree shows port 1 empty although no Enumerate ran after the unplug, so building a
    // tree reads the ports afresh.
    C_ZVUSBPortTree own;
    ASSERT_EQ(manager->BuildUSBPortTree(&own), 1);
    I_ZVUSBPortNode* ownRoot = nullptr;
    ASSERT_EQ(own.GetHub(0, &ownRoot), 1);
    EXPECT_EQ(NodeInfo(Child(ownRoot, 0)).Connected, 0u);
    EXPECT_EQ(NodeInfo(Child(root, 0)).Connected, 1u);
    EXPECT_STREQ(NodeInfo(Child(root, 0)).Description, "D1_1-1");
}

// ---- hubs that the library would never give, and texts from devices ------------

class FakePort final : public I_ZVUsbPort {
public:
    FakePort(I_ZVUsbHub* hub, const char* name) : hub_(hub), name_(name) {}
    int IsHub() override { return hub_ != nullptr ? 1 : 0; }
    int IsConnected() override { return 1; }
    const char* GetDeviceName() override { return name_; }
    std::uint16_t GetVendorId() override { return 1; }
    std::uint16_t GetProductId() override { return 2; }
    I_ZVUsbHub* GetHub() override { return hub_; }

private:
    I_ZVUsbHub* hub_;
    const char* name_;
};

// A hub whose ports are added by LeadTo, in port order: the first call makes index 0. Hubs are
// borrowed, not owned, so a hub can be linked twice or back to itself. GetPort returns a pointer
// into the vector, which a later LeadTo may move, so all ports are added before the tree is built.
// An index outside throws.
class FakeHub final : public I_ZVUsbHub {
public:
    FakeHub(std::uint16_t number, std::string name, std::string description)
        : number_(number), name_(std::move(name)), description_(std::move(description)) {}
    void LeadTo(I_ZVUsbHub* hub, const char* device = "") { ports_.emplace_back(hub, device); }

    const char* GetName() override { return name_.c_str(); }
    const char* GetDescription() override { return description_.c_str(); }
    std::uint16_t GetHubNumber() override { return number_; }
    std::uint8_t GetPortCount() override { return std::uint8_t(ports_.size()); }
    std::uint16_t GetVendorId() override { return 0; }
    std::uint16_t GetProductId() override { return 0; }
    I_ZVUsbPort* GetPort(int index) override { return &ports_.at(std::size_t(index)); }

private:
    std::uint16_t number_;
    std::string name_, description_;
    std::vector<FakePort> ports_;
};

TEST(PortTreeTest, TheTreeEndsAfterSevenHubTiers) {
    // Nine hubs in a chain, each on port 1 of the one before: deeper than
    // the library accepts.
    std::vector<std::unique_ptr<FakeHub>> hubs;
    for (std::uint16_t n = 1; n <= 9; ++n) hubs.push_back(std::make_unique<FakeHub>(n, "Hub", "chain"));
    // Every hub gets two ports, so each tier can be checked for two children. The last hub has no
    // successor and gets two device ports after the loop; "Deep" lies behind hub 9, where the tree
    // does not reach.
    for (std::size_t i = 0; i + 1 < hubs.size(); ++i) {
        hubs[i]->LeadTo(hubs[i + 1].get());
        hubs[i]->LeadTo(nullptr);
    }
    hubs.back()->LeadTo(nullptr);
    hubs.back()->LeadTo(nullptr, "Deep");
    const std::unique_ptr<C_ZVUSBPortNode> root = C_ZVUSBDeviceMapper::MakeHubNode(hubs[0].get());
    I_ZVUSBPortNode* node = root.get();
    // Each round checks one hub and steps to its first port. After tier 7 the node is the port
    // that leads to hub 8.
    for (int tier = 1; tier <= kMaxHubTiers; ++tier) {
        EXPECT_EQ(NodeInfo(node).HubNumber, tier);
        ASSERT_EQ(node->GetChildCount(), 2) << tier;
        node = Child(node, 0);
    }
    // Hub 8 would be the eighth tier: its port keeps the defaults.
    const S_USBPortNodeInfo ended = NodeInfo(node);
    EXPECT_EQ(ended.IsHub, 1u);
    EXPECT_EQ(ended.Connected, 1u);
    EXPECT_EQ(ended.HubNumber, 0);
    EXPECT_EQ(ended.PortCount, 0);
    EXPECT_EQ(node->GetChildCount(), 0);
}

// The check covers the whole tree, not just the way up to the root: B on port 2 is no ancestor of
// that port, yet its branch ends because port 1 already showed B. Only the first meeting gets a
// number and children. The links back to A would otherwise repeat A and B tier after tier.
TEST(PortTreeTest, AHubMetAgainEndsItsBranch) {
    FakeHub a(1, "A", "a"), b(2, "B", "b");
    a.LeadTo(&b);  // port 1: hub B
    a.LeadTo(&b);  // port 2: hub B again
    a.LeadTo(&a);  // port 3: back to A
    b.LeadTo(&a);  // B's port 1: back to A

    const std::unique_ptr<C_ZVUSBPortNode> root = C_ZVUSBDeviceMapper::MakeHubNode(&a);
    ASSERT_EQ(root->GetChildCount(), 3);
    I_ZVUSBPortNode* first = Child(root.get(), 0);
    EXPECT_EQ(NodeInfo(first).HubNumber, 2);
    ASSERT_EQ(first->GetChildCount(), 1);
    for (I_ZVUSBPortNode* ended : {Child(first, 0), Child(root.get(), 1), Child(root.get(), 2)}) {
        EXPECT_EQ(NodeInfo(ended).HubNumber, 0);
        EXPECT_EQ(ended->GetChildCount(), 0);
    }
}

TEST(PortTreeTest, TextsFromHubsAndDevicesAreCutAndCannotForgeLines) {
    const std::string longDescription(600, 'x');
    FakeHub hub(1, "Hub\r\n-- [forged] -- line", longDescription);
    hub.LeadTo(nullptr, "SN\n1\x7f");
    const std::unique_ptr<C_ZVUSBPortNode> root = C_ZVUSBDeviceMapper::MakeHubNode(&hub);
    // Carriage return and line feed each become a question mark. The literal is split because two
    // question marks followed by a dash form a trigraph, which some language modes turn into a
    // tilde.
    EXPECT_STREQ(NodeInfo(root.get()).HubName,
                 "Hub?"
                 "?-- [forged] -- line");
    // 600 characters are cut to one less than the field size, which leaves room for the
    // terminating zero.
    EXPECT_EQ(std::string(NodeInfo(root.get()).Description), std::string(kPortNodeTextSize - 1, 'x'));
    EXPECT_STREQ(NodeInfo(Child(root.get(), 0)).Description, "SN?1?");

    C_ZVUSBDeviceList list;
    list.AddDevice("A\rB", 1, 1);
    S_ZVUSBDeviceInfo info;
    ASSERT_EQ(list.GetDeviceInfo(0, &info), 1);
    EXPECT_STREQ(info.DeviceName, "A?B");
}

TEST(DeviceTextTest, ADoubleByteCharacterIsNeverCutInTwo) {
    ASSERT_TRUE(os::SetAnsiCodePage(932));
    // 510 + 2 bytes and the terminating zero need 513, one more than the field has. Filling byte
    // 511 would keep only the lead byte, so the copy stops after 510.
    std::string text(510, 'a');
    text += "\x82\xA0";  // one character of two bytes, which does not fit
    char field[512];
    CopyDeviceText(field, text.c_str());
    EXPECT_EQ(std::string(field), std::string(510, 'a'));
    CopyDeviceText(field, "\x82\x0A");  // a lead byte before a control byte is no character
    EXPECT_STREQ(field, "??");
    CopyDeviceText(field, "a\x82");  // nor one at the text's end
    EXPECT_STREQ(field, "a?");
    // In code page 932 the value 0x5C may be the second byte of a character, so bytes must be
    // taken in pairs after a lead byte. Only the line feed is replaced.
    CopyDeviceText(field, "\x82\x5C\x0A");  // the second byte looks like a backslash: kept
    EXPECT_STREQ(field, "\x82\x5C?");
    // The code page outlives this test, so it is set to 1252 again for the tests that follow.
    os::SetAnsiCodePage(os::kCodePage1252);
}

TEST(DeviceListTest, RemovingByNameIgnoresCaseAndIndexesOutsideGiveZero) {
    C_ZVUSBDeviceList list;
    list.AddDevice("Dev_A", 1, 1);
    list.AddDevice("dev_b", 1, 2);
    list.AddDevice("DEV_B", 1, 3);
    // Removing port 2's entry moves the one with port 3 from index 2 to 1, which the next lines
    // check. Two entries remain, so index 2 is now outside.
    EXPECT_EQ(list.RemoveByName("DEV_b"), 1);  // the first of the two
    S_ZVUSBDeviceInfo info;
    ASSERT_EQ(list.GetDeviceInfo(1, &info), 1);
    EXPECT_EQ(info.PortNumber, 3);
    EXPECT_EQ(list.RemoveByName("dev_c"), 0);
    EXPECT_EQ(list.RemoveByName(nullptr), 0);
    EXPECT_EQ(list.RemoveAt(2), 0);
    EXPECT_EQ(list.RemoveAt(-1), 0);
    EXPECT_EQ(list.RemoveAt(0), 1);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.RemoveAll(), 1);
    EXPECT_EQ(list.GetCount(), 0);
}

TEST(PortNodeTest, CopiesAreDeepAndANodeMayCopyItself) {
    C_ZVUSBPortNode hub;
    S_USBPortNodeInfo info;
    info.HubNumber = 5;
    hub.SetNodeInfo(&info);
    C_ZVUSBPortNode port;
    // The same struct is reused for the second node. That works because SetNodeInfo copies it: the
    // hub keeps its number 5.
    info.IsHub = 0;
    info.HubNumber = 0;
    port.SetNodeInfo(&info);
    hub.AddChild(&port);
    // Were the copy taken after the append, or only a pointer kept, the hub would contain itself
    // and a walk over the children would not end.
    hub.AddChild(&hub);  // a copy of the hub with its one port, taken before it is appended
    ASSERT_EQ(hub.GetChildCount(), 2);
    EXPECT_EQ(Child(&hub, 1)->GetChildCount(), 1);

    C_ZVUSBPortNode copy;
    copy.CopyFrom(&hub);
    EXPECT_EQ(NodeInfo(&copy).HubNumber, 5);
    ASSERT_EQ(copy.GetChildCount(), 2);
    info.IsHub = 1;
    // Changes the original after the copy was made; a copy that shared its child nodes would now
    // show IsHub as 1.
    Child(&hub, 0)->SetNodeInfo(&info);
    EXPECT_EQ(NodeInfo(Child(&copy, 0)).IsHub, 0u);  // the copy has its own nodes
    copy.VisitChildren();
}

}  // namespace
