#include "port_mapping_dlg.h"

#include <QTreeWidgetItem>

#include "dialog_units.h"

int CZVUSBPortMappingTreeCtrl::SetPortNode(std::uint16_t hub, std::uint16_t port, int checked,
                                           QTreeWidgetItem* item) {
    for (int i = 0; i < m_nodes.GetCount(); ++i) {
        S_TVNPortTreeNode* node = m_nodes.GetAt(i);
        if (node->Hub != hub || node->Port != port) continue;
        node->Item = item;
        if (item == nullptr) node->Checked = checked != 0;
        if (node->Checked && item != nullptr) {
            CheckAncestors(item);
            item->setCheckState(0, Qt::Checked);
        }
        return i;
    }
    m_nodes.Add(new S_TVNPortTreeNode{hub, port, item, std::uint32_t(checked != 0)});
    return -1;
}

void CZVUSBPortMappingTreeCtrl::CheckAncestors(QTreeWidgetItem* item) {
    for (QTreeWidgetItem* parent = item ? item->parent() : nullptr; parent; parent = parent->parent())
        parent->setCheckState(0, Qt::Checked);
}

void CZVUSBPortMappingTreeCtrl::UncheckAllNodes() {
    for (int i = 0; i < m_nodes.GetCount(); ++i) m_nodes.GetAt(i)->Checked = 0;
}

void CZVUSBPortMappingTreeCtrl::SetTopology(I_ZVUSBPortTree* tree) {
    m_topology = tree;
    m_rebuild = true;
}

CZVUSBPortMapprDlg::CZVUSBPortMapprDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("IDD_129"));
    setWindowTitle(QStringLiteral("USB Port Mapping"));
    setFont(DialogFont(10));
    const C_DialogUnits units(font());
    setFixedSize(units.X(283), units.Y(225));
}

int CZVUSBPortMapprDlg::ShowModal() {
    m_tree.SetNeedsRebuild(true);
    return exec();
}
