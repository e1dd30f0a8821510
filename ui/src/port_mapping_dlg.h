// The USB port mapping dialog ("USB Port Mapping"): the operator checks the
// hub ports that take part in downloads in a tree of the USB topology. The
// main dialog owns one for its whole life, keeps its port checks in step with
// the engine's port status list and hands it the topology and the available
// devices; "Set" reports every mapped port's check through the main dialog's
// I_ZVUSBToolDeviceListCallBack.
#pragma once

#include <QDialog>
#include <QTreeWidget>
#include <cstdint>

#include "cl/cl_array.h"
#include "core/tool_core_interface.h"
#include "device/device_list.h"
#include "device/port_tree.h"

class QPushButton;

// The tree's pictures, 16 x 16 on a transparent ground: 0 a hub, 1 a grey
// USB symbol (a free port, or a device that is not available), 2 a blue USB
// symbol (an available device), 3 a yellow sign (an unknown device).
QIcon PortTreeImage(int index);

// One mapped port: a port that showed "No device connected" or a known
// device. Nodes keep the port checks across rebuilds of the tree.
struct S_TVNPortTreeNode {
    std::uint16_t Hub = 0;
    std::uint16_t Port = 0;
    QTreeWidgetItem* Item = nullptr;  // the port's item in the current tree, or null
    std::uint32_t Checked = 0;
};

// A check-box tree of the USB topology. Checks do not spread: checking a hub
// checks none of its ports.
class CZVUSBPortMappingTreeCtrl : public QTreeWidget {
    Q_OBJECT

public:
    explicit CZVUSBPortMappingTreeCtrl(QWidget* parent = nullptr);
    CZVUSBPortMappingTreeCtrl(const CZVUSBPortMappingTreeCtrl&) = delete;
    CZVUSBPortMappingTreeCtrl& operator=(const CZVUSBPortMappingTreeCtrl&) = delete;

    // A new node for a port without one (-1); else the node's index, its item
    // replaced. Without an item the check is taken; with one the node keeps
    // its check and a checked node checks the item and every item above it.
    int SetPortNode(std::uint16_t hub, std::uint16_t port, int checked, QTreeWidgetItem* item);
    // Checks item's parent, its parent, and so on up to the root.
    static void CheckAncestors(QTreeWidgetItem* item);

    int GetNodeCount() const { return m_nodes.GetCount(); }
    const S_TVNPortTreeNode& GetNode(int index) const { return *m_nodes.GetAt(index); }
    void UncheckAllNodes();

    void SetTopology(I_ZVUSBPortTree* tree);
    I_ZVUSBPortTree* Topology() const { return m_topology; }
    void SetAvailableDevices(I_ZVUSBDeviceList* devices) { m_devices = devices; }
    I_ZVUSBDeviceList* AvailableDevices() const { return m_devices; }
    // Set at construction, by a new topology and when the window goes: the
    // tree is rebuilt at its next paint.
    bool NeedsRebuild() const { return m_rebuild; }
    void SetNeedsRebuild(bool rebuild) { m_rebuild = rebuild; }

    // Every item made anew from the topology; port items of known nodes take
    // their checks. Texts from the devices are plain text.
    void RebuildTree();
    // 1 when a device of the available list sits at the hub's port.
    int IsDeviceAvailable(std::uint16_t hub, std::uint16_t port) const;
    // Pre-order from the item over its following siblings: each port item
    // with a node reports its check and keeps it in the node.
    void ApplyChecks(QTreeWidgetItem* item, I_ZVUSBToolDeviceListCallBack& callback);
    // The node whose item this is, or null.
    S_TVNPortTreeNode* FindNode(const QTreeWidgetItem* item) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void AddHubPorts(std::uint16_t hub, QTreeWidgetItem* parent, I_ZVUSBPortNode* node);
    QTreeWidgetItem* AddItem(QTreeWidgetItem* parent, const QString& text, int image);

    C_CLArray<S_TVNPortTreeNode*, S_TVNPortTreeNode*, 1> m_nodes;  // in order of creation
    I_ZVUSBPortTree* m_topology = nullptr;
    I_ZVUSBDeviceList* m_devices = nullptr;
    bool m_rebuild = true;
    bool m_rebuildPosted = false;
};

class CZVUSBPortMapprDlg : public QDialog {
    Q_OBJECT

public:
    explicit CZVUSBPortMapprDlg(QWidget* parent = nullptr);

    // ---- the operations of the main dialog
    void SetDeviceListCallBack(I_ZVUSBToolDeviceListCallBack* callback) { m_callback = callback; }
    void SetAvailableDeviceList(I_ZVUSBDeviceList* devices) { m_tree.SetAvailableDevices(devices); }
    void SetPortTree(I_ZVUSBPortTree* tree);
    void CheckPort(std::uint16_t hub, std::uint16_t port, int checked) {
        m_tree.SetPortNode(hub, port, checked, nullptr);
    }
    void UncheckAllPorts() { m_tree.UncheckAllNodes(); }

    // "Map Port": the window made anew and shown modally.
    int ShowModal();
    // "Set": the row checks reset, every mapped port's check reported, the
    // devices enumerated again.
    void OnApply();

    CZVUSBPortMappingTreeCtrl& Tree() { return m_tree; }
    QPushButton& SetButton() { return *m_set; }
    QPushButton& CancelButton() { return *m_cancel; }
    I_ZVUSBToolDeviceListCallBack* DeviceListCallBack() const { return m_callback; }

private:
    CZVUSBPortMappingTreeCtrl m_tree;  // 1001
    I_ZVUSBToolDeviceListCallBack* m_callback = nullptr;
    QPushButton* m_set;     // 1012
    QPushButton* m_cancel;  // 1013
};
