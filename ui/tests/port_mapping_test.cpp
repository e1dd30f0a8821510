// The port mapping dialog's port nodes and the operations the main window
// calls on it.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTreeWidgetItem>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "port_mapping_dlg.h"
#include "stop_dialog.h"
#include "widget_test_support.h"

namespace {

// Checks how the port mapping dialog keeps a check per hub and port, shows it on tree items and
// reports it when Set is pressed. The first tests call the dialog and its tree directly; the
// PortMap tests build a small USB topology from rows, let the tree build itself from it, tick
// items by their place in the walk and compare the recorded callback strings. Node checks outlive
// the items, so several tests rebuild the tree and look at both. A last test covers the stop
// dialog's text.
TEST(PortNodes, CheckPortMakesANodeOnceAndSetsItsCheck) {
    CZVUSBPortMapprDlg dialog;
    CZVUSBPortMappingTreeCtrl& tree = dialog.Tree();
    dialog.CheckPort(1, 2, 1);
    dialog.CheckPort(1, 3, 0);
    // The same hub and port again: the first node is changed in place, which is why the count
    // stays at 2 and node 0 ends unchecked.
    dialog.CheckPort(1, 2, 0);
    ASSERT_EQ(tree.GetNodeCount(), 2);
    EXPECT_EQ(tree.GetNode(0).Hub, 1);
    EXPECT_EQ(tree.GetNode(0).Port, 2);
    EXPECT_EQ(tree.GetNode(0).Checked, 0u);
    // With no item given, the check passed in is stored in the node that already exists.
    EXPECT_EQ(tree.SetPortNode(1, 3, 1, nullptr), 1);
    EXPECT_EQ(tree.GetNode(1).Checked, 1u);
    EXPECT_EQ(tree.SetPortNode(2, 1, 1, nullptr), -1) << "a new node";

    dialog.UncheckAllPorts();
    // The loop also covers the node the last SetPortNode call made, not just the two from
    // CheckPort.
    for (int i = 0; i < tree.GetNodeCount(); ++i) EXPECT_EQ(tree.GetNode(i).Checked, 0u);
}

TEST(PortNodes, APortCheckedBeforeTheTreeIsBuiltShowsCheckedWithEveryHubAboveIt) {
    CZVUSBPortMapprDlg dialog;
    CZVUSBPortMappingTreeCtrl& tree = dialog.Tree();
    dialog.CheckPort(2, 4, 1);
    dialog.CheckPort(2, 1, 0);

    // The items need no tree widget. The root owns the others through the parent given to their
    // constructors and deletes them when it goes out of scope.
    QTreeWidgetItem root;                          // [Hub 1]
    auto downstream = new QTreeWidgetItem(&root);  // [Port 3] [Hub 2]
    auto checkedPort = new QTreeWidgetItem(downstream);
    auto otherPort = new QTreeWidgetItem(downstream);
    for (QTreeWidgetItem* item : {&root, downstream, checkedPort, otherPort})
        item->setCheckState(0, Qt::Unchecked);

    // The check argument disagrees with the stored one in both calls on purpose: node (2,4) holds
    // 1 and is given 0, node (2,1) holds 0 and is given 1. The item has to show the stored value
    // each time.
    EXPECT_EQ(tree.SetPortNode(2, 4, 0, checkedPort), 0) << "an item keeps the node's own check";
    EXPECT_EQ(tree.SetPortNode(2, 1, 1, otherPort), 1);
    EXPECT_EQ(checkedPort->checkState(0), Qt::Checked);
    // Both hubs above the port are checked by the one call, although no node was made for either
    // of them.
    EXPECT_EQ(downstream->checkState(0), Qt::Checked);
    EXPECT_EQ(root.checkState(0), Qt::Checked);
    EXPECT_EQ(otherPort->checkState(0), Qt::Unchecked);
    EXPECT_EQ(tree.GetNode(0).Item, checkedPort);
    EXPECT_EQ(tree.GetNode(1).Checked, 0u);
}

TEST(PortNodes, TheMainWindowHandsOverItsCallbackDevicesAndTopology) {
    CZVUSBPortMapprDlg dialog;
    C_ZVUSBDeviceList devices;
    C_ZVUSBPortTree topology;
    // Cleared first, so that the true expected below can only come from the calls that follow and
    // not from the flag's starting value.
    dialog.Tree().SetNeedsRebuild(false);
    dialog.SetAvailableDeviceList(&devices);
    dialog.SetPortTree(&topology);
    EXPECT_EQ(dialog.Tree().AvailableDevices(), &devices);
    EXPECT_EQ(dialog.Tree().Topology(), &topology);
    EXPECT_TRUE(dialog.Tree().NeedsRebuild()) << "a new topology is rebuilt at the next paint";
    EXPECT_EQ(dialog.windowTitle(), "USB Port Mapping");
}

// Records what the dialog reports through the main window's callback.
class C_RecordingPortCallBack final : public I_ZVUSBToolDeviceListCallBack {
public:
    int SetPortChecked(std::uint16_t hub, std::uint16_t port, int checked) override {
        // The arguments are written hub, port, check, so a mapped port's entry ends in ",1)". A
        // test below searches for that ending.
        Calls.push_back("SetPortChecked(" + std::to_string(hub) + "," + std::to_string(port) + "," +
                        std::to_string(checked) + ")");
        return 1;
    }
    int ResetPortChecks() override { return Calls.push_back("ResetPortChecks"), 1; }
    int OnPortMapApplied() override { return Calls.push_back("OnPortMapApplied"), 1; }
    std::vector<std::string> Calls;
};

// One line of a topology, written in pre-order. It has no port number: the expected texts number
// the ports by their order under each hub, starting again at 1 below a downstream hub.
struct S_PortRow {
    int Depth;  // 0 for a root hub's ports
    bool Connected;
    bool IsHub;
    std::uint16_t HubNumber;  // of a downstream hub
    std::uint16_t Vid, Pid;
    const char* Name;
};

// A root hub 1 with the rows as its ports; a row one deeper is a port of the
// downstream hub above it.
std::unique_ptr<C_ZVUSBPortTree> MakeTopology(const std::vector<S_PortRow>& rows) {
    auto root = std::make_unique<C_ZVUSBPortNode>();
    root->Info().HubNumber = 1;
    std::strcpy(root->Info().HubName, "Root Hub");
    // parents[d] is the hub that takes the rows of depth d. The pointers are borrowed; each node
    // is owned by its parent, and the root by the tree in the end.
    std::vector<C_ZVUSBPortNode*> parents{root.get()};
    for (const S_PortRow& row : rows) {
        // Drops the hubs deeper than this row. In the sample, the hub at depth 0 leaves {root, hub
        // 2}, the two rows of depth 1 keep both, and the next row of depth 0 cuts back to {root}.
        // A row may be only one deeper than a hub just above it; otherwise the resize fills in
        // null pointers and the row has no parent.
        parents.resize(std::size_t(row.Depth) + 1);
        auto node = std::make_unique<C_ZVUSBPortNode>();
        S_USBPortNodeInfo& info = node->Info();
        info.IsHub = row.IsHub;
        info.Connected = row.Connected;
        info.HubNumber = row.HubNumber;
        info.VendorId = row.Vid;
        info.ProductId = row.Pid;
        // A hub's name and a device's name live in different fields of the info.
        std::strcpy(row.IsHub ? info.HubName : info.Description, row.Name);
        // Taken before the move, which leaves node empty; the address stays valid because the
        // parent now owns the same object.
        C_ZVUSBPortNode* added = node.get();
        parents.back()->AdoptChild(std::move(node));
        if (row.IsHub) parents.push_back(added);
    }
    auto tree = std::make_unique<C_ZVUSBPortTree>();
    tree->AddHub(std::move(root));
    return tree;
}

// Hub 1: port 1 a hub (2) with a device and an empty port, then an available
// device, a device not in the list, an unknown device and an empty port.
std::unique_ptr<C_ZVUSBPortTree> SampleTopology() {
    return MakeTopology({
        {0, true, true, 2, 0x05E3, 0x0608, "Downstream"},
        {1, true, false, 0, 0x1234, 0x5678, "SN-A"},
        {1, false, false, 0, 0, 0, ""},
        {0, true, false, 0, 0x1234, 0x5678, "SN-B"},
        {0, true, false, 0, 0xABCD, 0x0001, "SN-C <b>"},
        {0, true, false, 0, 0, 0, "ignored"},
        {0, false, false, 0, 0, 0, ""},
    });
}

std::vector<QTreeWidgetItem*> PreOrder(QTreeWidget& tree) {
    std::vector<QTreeWidgetItem*> items;
    // A std::function, since a lambda held in an auto variable could not call itself by name. A
    // parent comes before its children, the order in which the tree is read from top to bottom.
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
        items.push_back(item);
        for (int i = 0; i < item->childCount(); ++i) walk(item->child(i));
    };
    for (int i = 0; i < tree.topLevelItemCount(); ++i) walk(tree.topLevelItem(i));
    return items;
}

class PortMap : public ::testing::Test {
protected:
    PortMap() : topology(SampleTopology()) {
        // The hub and port pairs match where SampleTopology puts these two serials. SN-C is left
        // out of the list, so its port has a device that is connected but not available.
        devices.AddDevice("SN-A", 2, 1);
        devices.AddDevice("SN-B", 1, 2);
        dialog.SetDeviceListCallBack(&callback);
        dialog.SetAvailableDeviceList(&devices);
        dialog.SetPortTree(topology.get());
    }
    // In the sample the places are 0 root hub, 1 hub 2, 2 SN-A, 3 its empty neighbour, 4 SN-B, 5
    // SN-C, 6 the unknown device and 7 the empty port 5. The tree is walked anew on each call
    // because a rebuild replaces the items; before the first build there is nothing to index.
    QTreeWidgetItem* Item(int preOrderIndex) { return PreOrder(dialog.Tree())[std::size_t(preOrderIndex)]; }

    std::unique_ptr<C_ZVUSBPortTree> topology;
    C_ZVUSBDeviceList devices;
    C_RecordingPortCallBack callback;
    // Declared last so that it is destroyed first, while the topology, device list and callback it
    // was given still exist.
    CZVUSBPortMapprDlg dialog;
};

TEST_F(PortMap, TheTreeShowsTheTopologyWithItsTextsAndImages) {
    dialog.show();
    ASSERT_TRUE(WaitFor([&] { return !dialog.Tree().NeedsRebuild(); })) << "rebuilt after the first paint";
    const struct {
        const char* Text;
        int Image;
    } expected[] = {
        {"[Hub 1] - Root Hub", 0},
        {"[Port 1] [Hub 2] [VID=05E3,PID=0608] Downstream", 0},
        {"[Port 1] [VID=1234,PID=5678] SN-A", 2},
        {"[Port 2] No device connected", 1},
        {"[Port 2] [VID=1234,PID=5678] SN-B", 2},
        {"[Port 3] [VID=ABCD,PID=0001] SN-C <b>", 1},
        {"[Port 4] Unknown Device", 3},
        {"[Port 5] No device connected", 1},
    };
    const std::vector<QTreeWidgetItem*> items = PreOrder(dialog.Tree());
    // An assertion, not an expectation, because the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(items.size(), std::size(expected));
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(expected[i].Text);
        EXPECT_EQ(items[i]->text(0), expected[i].Text);
        // QIcon has no comparison of its own, so both icons are drawn at the same size and
        // compared pixel by pixel.
        EXPECT_EQ(items[i]->icon(0).pixmap(16, 16).toImage(),
                  PortTreeImage(expected[i].Image).pixmap(16, 16).toImage());
        EXPECT_TRUE(items[i]->isExpanded());
        EXPECT_EQ(items[i]->checkState(0), Qt::Unchecked);
    }
    // Nodes for the free ports and the known devices, in the order met.
    std::vector<std::pair<int, int>> nodes;
    for (int i = 0; i < dialog.Tree().GetNodeCount(); ++i)
        nodes.emplace_back(dialog.Tree().GetNode(i).Hub, dialog.Tree().GetNode(i).Port);
    // Hub 2's ports come first because the walk goes down into port 1 before it reaches port 2.
    // Port (1,1) is a hub and (1,4) an unknown device, so neither has a node.
    EXPECT_EQ(nodes, (std::vector<std::pair<int, int>>{{2, 1}, {2, 2}, {1, 2}, {1, 3}, {1, 5}}));
    QTest::qWait(1);
    SaveArtefact(dialog, "usb_port_mapping");
}

TEST_F(PortMap, ChecksAndTheirHubsComeBackAfterARebuild) {
    // This makes (1,5) node 0. The build then appends (2,1), (2,2), (1,2) and (1,3) as nodes 1 to
    // 4, which the node index at the end of the test relies on.
    dialog.CheckPort(1, 5, 1);  // before the tree was ever built
    dialog.Tree().RebuildTree();
    EXPECT_EQ(Item(7)->checkState(0), Qt::Checked);
    EXPECT_EQ(Item(0)->checkState(0), Qt::Checked) << "its hub";

    Item(2)->setCheckState(0, Qt::Checked);  // SN-A behind hub 2
    Item(7)->setCheckState(0, Qt::Unchecked);
    // Applying carries the ticks from the items to the nodes. The items do not survive the
    // rebuild, so what shows afterwards has to come from the nodes.
    dialog.OnApply();
    dialog.Tree().RebuildTree();
    EXPECT_EQ(Item(2)->checkState(0), Qt::Checked);
    EXPECT_EQ(Item(1)->checkState(0), Qt::Checked);
    EXPECT_EQ(Item(0)->checkState(0), Qt::Checked);
    EXPECT_EQ(Item(3)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(Item(7)->checkState(0), Qt::Unchecked);

    // A new topology while the dialog shows is rebuilt after its paint.
    dialog.show();
    // The first build has to be over before the topology changes. SetPortTree raises the flag
    // again at once, so the second wait cannot be satisfied by the old tree.
    ASSERT_TRUE(WaitFor([&] { return !dialog.Tree().NeedsRebuild(); }));
    auto smaller = MakeTopology({{0, false, false, 0, 0, 0, ""}});
    dialog.SetPortTree(smaller.get());
    ASSERT_TRUE(WaitFor([&] { return !dialog.Tree().NeedsRebuild(); }));
    EXPECT_EQ(PreOrder(dialog.Tree()).size(), 2u);
    EXPECT_EQ(dialog.Tree().GetNodeCount(), 6) << "one more for port 1, none removed";
    EXPECT_EQ(dialog.Tree().GetNode(3).Item, nullptr) << "hub 1's port 2 is not in the tree now";
}

TEST_F(PortMap, SetReportsEveryMappedPortInPreOrder) {
    dialog.Tree().RebuildTree();
    Item(2)->setCheckState(0, Qt::Checked);
    Item(4)->setCheckState(0, Qt::Checked);
    Item(6)->setCheckState(0, Qt::Checked);  // an unknown device has no node
    dialog.SetButton().click();
    // Every port with a node is reported, unchecked ones too, between the reset and the final
    // call. The ticked unknown device at (1,4) and the hub at (1,1) bring no entry.
    EXPECT_EQ(callback.Calls,
              (std::vector<std::string>{"ResetPortChecks", "SetPortChecked(2,1,1)", "SetPortChecked(2,2,0)",
                                        "SetPortChecked(1,2,1)", "SetPortChecked(1,3,0)",
                                        "SetPortChecked(1,5,0)", "OnPortMapApplied"}));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Nodes 0 and 1 are (2,1) and (2,2) here, as no port was checked before the build.
    EXPECT_EQ(dialog.Tree().GetNode(0).Checked, 1u);
    EXPECT_EQ(dialog.Tree().GetNode(1).Checked, 0u);
}

TEST_F(PortMap, CheckingOnlyHubsMapsNothingAndCancelReportsNothing) {
    dialog.Tree().RebuildTree();
    Item(0)->setCheckState(0, Qt::Checked);
    Item(1)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(Item(2)->checkState(0), Qt::Unchecked) << "checks do not spread";
    dialog.CancelButton().click();
    EXPECT_TRUE(callback.Calls.empty());

    dialog.OnApply();
    // Apply does report the ports, each with a check of 0, although both hubs above them are
    // ticked. The closing bracket in the search text keeps a port number 1, as in "(2,1,0)", from
    // matching.
    for (const std::string& call : callback.Calls) EXPECT_EQ(call.find(",1)"), std::string::npos) << call;
}

TEST_F(PortMap, WithoutATopologySetStillResetsAndEnumerates) {
    dialog.SetPortTree(nullptr);
    dialog.Tree().RebuildTree();
    EXPECT_EQ(dialog.Tree().topLevelItemCount(), 0);
    dialog.OnApply();
    // No item is left to report, so only the calls that open and close the report remain.
    EXPECT_EQ(callback.Calls, (std::vector<std::string>{"ResetPortChecks", "OnPortMapApplied"}));
}

TEST(StopDialog, ShowsTheStoppingText) {
    CStopDownloadDlg dialog;
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Stop Download");
    EXPECT_EQ(dialog.Text(), "Stopping download, please wait");
    dialog.SetText(QStringLiteral("Stopping download, please wait..."));
    const QImage image = SaveArtefact(dialog, "stop_download");
    // Counts dark pixels to see that the text was really painted: more than 50 with a lightness
    // below 80 out of 255, which an empty light window would not have.
    EXPECT_GT(CountPixels(image, image.rect(), [](QColor c) { return c.lightness() < 80; }), 50);
}

}  // namespace
