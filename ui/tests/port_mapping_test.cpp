// The port mapping dialog's port nodes and the operations the main window
// calls on it.
#include <gtest/gtest.h>

#include <QTreeWidgetItem>

#include "port_mapping_dlg.h"
#include "stop_dialog.h"
#include "widget_test_support.h"

namespace {

TEST(PortNodes, CheckPortMakesANodeOnceAndSetsItsCheck) {
    CZVUSBPortMapprDlg dialog;
    CZVUSBPortMappingTreeCtrl& tree = dialog.Tree();
    dialog.CheckPort(1, 2, 1);
    dialog.CheckPort(1, 3, 0);
    dialog.CheckPort(1, 2, 0);
    ASSERT_EQ(tree.GetNodeCount(), 2);
    EXPECT_EQ(tree.GetNode(0).Hub, 1);
    EXPECT_EQ(tree.GetNode(0).Port, 2);
    EXPECT_EQ(tree.GetNode(0).Checked, 0u);
    EXPECT_EQ(tree.SetPortNode(1, 3, 1, nullptr), 1);
    EXPECT_EQ(tree.GetNode(1).Checked, 1u);
    EXPECT_EQ(tree.SetPortNode(2, 1, 1, nullptr), -1) << "a new node";

    dialog.UncheckAllPorts();
    for (int i = 0; i < tree.GetNodeCount(); ++i) EXPECT_EQ(tree.GetNode(i).Checked, 0u);
}

TEST(PortNodes, APortCheckedBeforeTheTreeIsBuiltShowsCheckedWithEveryHubAboveIt) {
    CZVUSBPortMapprDlg dialog;
    CZVUSBPortMappingTreeCtrl& tree = dialog.Tree();
    dialog.CheckPort(2, 4, 1);
    dialog.CheckPort(2, 1, 0);

    QTreeWidgetItem root;                          // [Hub 1]
    auto downstream = new QTreeWidgetItem(&root);  // [Port 3] [Hub 2]
    auto checkedPort = new QTreeWidgetItem(downstream);
    auto otherPort = new QTreeWidgetItem(downstream);
    for (QTreeWidgetItem* item : {&root, downstream, checkedPort, otherPort})
        item->setCheckState(0, Qt::Unchecked);

    EXPECT_EQ(tree.SetPortNode(2, 4, 0, checkedPort), 0) << "an item keeps the node's own check";
    EXPECT_EQ(tree.SetPortNode(2, 1, 1, otherPort), 1);
    EXPECT_EQ(checkedPort->checkState(0), Qt::Checked);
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
    dialog.Tree().SetNeedsRebuild(false);
    dialog.SetAvailableDeviceList(&devices);
    dialog.SetPortTree(&topology);
    EXPECT_EQ(dialog.Tree().AvailableDevices(), &devices);
    EXPECT_EQ(dialog.Tree().Topology(), &topology);
    EXPECT_TRUE(dialog.Tree().NeedsRebuild()) << "a new topology is rebuilt at the next paint";
    EXPECT_EQ(dialog.windowTitle(), "USB Port Mapping");
}

TEST(StopDialog, ShowsTheStoppingText) {
    CStopDownloadDlg dialog;
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Stop Download");
    EXPECT_EQ(dialog.Text(), "Stopping download, please wait");
    dialog.SetText(QStringLiteral("Stopping download, please wait..."));
    const QImage image = SaveArtefact(dialog, "stop_download");
    EXPECT_GT(CountPixels(image, image.rect(), [](QColor c) { return c.lightness() < 80; }), 50);
}

}  // namespace
