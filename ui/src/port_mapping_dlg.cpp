/*
 * Shows the USB topology as a tree of check boxes and reports the checks through a callback when
 * the operator presses Set. Checks are kept in nodes keyed by hub and port number, while the items
 * are thrown away at each rebuild, so the nodes carry a check from one tree to the next. A new
 * topology only marks the tree as stale; the next paint queues the rebuild, which ties port items
 * to their nodes again. What the operator ticks stays in the items until Set copies it to the
 * nodes, so a rebuild before that drops it.
 */
#include "port_mapping_dlg.h"

#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTreeWidgetItem>
#include <algorithm>
#include <cstring>

#include "ansi_text.h"
#include "dialog_units.h"

namespace {

QPixmap DrawHub() {
    QPixmap image(16, 16);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(QColor(40, 40, 40));
    painter.setBrush(QColor(200, 200, 200));
    painter.drawRect(1, 4, 13, 8);
    painter.setBrush(QColor(40, 40, 40));
    // Three sockets, at x = 3, 7 and 11.
    for (int x = 3; x <= 11; x += 4) painter.drawRect(x, 7, 2, 2);
    return image;
}

QPixmap DrawUsb(const QColor& colour) {
    QPixmap image(16, 16);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(colour);
    painter.drawLine(QPointF(8, 3.5), QPointF(8, 12.5));
    painter.drawPolygon(QPolygonF({QPointF(8, 0.5), QPointF(6, 3.5), QPointF(10, 3.5)}));
    painter.drawEllipse(QPointF(8, 13.5), 1.8, 1.8);
    QPainterPath arms;
    arms.moveTo(8, 10.5);
    arms.lineTo(4, 8);
    arms.lineTo(4, 6);
    arms.moveTo(8, 9);
    arms.lineTo(12, 6.5);
    arms.lineTo(12, 4.5);
    // The arms are open lines: with the brush still set, drawPath would fill the area inside each
    // bend.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(arms);
    painter.setBrush(colour);
    painter.drawEllipse(QPointF(4, 5.5), 1.3, 1.3);
    painter.fillRect(QRectF(11, 3, 2.5, 2.5), colour);
    return image;
}

QPixmap DrawSign() {
    QPixmap image(16, 16);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(120, 90, 0), 1));
    painter.setBrush(QColor(250, 210, 20));
    painter.drawPolygon(QPolygonF({QPointF(8, 1), QPointF(15, 14.5), QPointF(1, 14.5)}));
    painter.setPen(QPen(Qt::black, 1.6));
    painter.drawLine(QPointF(8, 5.5), QPointF(8, 10));
    painter.drawPoint(QPointF(8, 12.5));
    return image;
}

// The ANSI text of a fixed-size record field.
QString FieldText(const char* field, std::size_t size) {
    // A name that fills its field has no terminating zero, so the search for one stops at the
    // field's size.
    return FromAnsi(std::string_view(field, strnlen(field, size)));
}

}  // namespace

QIcon PortTreeImage(int index) {
    // Drawn at the first call and then shared. They cannot be globals, because a QPixmap needs the
    // application object to exist.
    static const QPixmap images[4] = {DrawHub(), DrawUsb(QColor(150, 150, 150)), DrawUsb(QColor(20, 70, 220)),
                                      DrawSign()};
    // An index out of range takes the nearest picture: -1 gives the hub, 7 the sign.
    return QIcon(images[std::clamp(index, 0, 3)]);
}

// ---- the tree

CZVUSBPortMappingTreeCtrl::CZVUSBPortMappingTreeCtrl(QWidget* parent) : QTreeWidget(parent) {
    setObjectName(QStringLiteral("IDC_1001"));
    setHeaderHidden(true);
    setColumnCount(1);
    setIconSize(QSize(16, 16));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // One column as wide as its longest text: a horizontal scroll bar.
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
}

// Called in two ways: CheckPort passes a check and no item, the rebuild passes an item and 0. The
// search comes first so that a hub and port pair never gets a second node.
int CZVUSBPortMappingTreeCtrl::SetPortNode(std::uint16_t hub, std::uint16_t port, int checked,
                                           QTreeWidgetItem* item) {
    for (int i = 0; i < m_nodes.GetCount(); ++i) {
        S_TVNPortTreeNode* node = m_nodes.GetAt(i);
        if (node->Hub != hub || node->Port != port) continue;
        // A null item also unties the node from the item it had; FindNode matches it again after
        // the next rebuild.
        node->Item = item;
        if (item == nullptr) node->Checked = checked != 0;
        if (node->Checked && item != nullptr) {
            CheckAncestors(item);
            item->setCheckState(0, Qt::Checked);
        }
        return i;
    }
    // The item is not ticked here, which suits the rebuild: it passes 0 together with an unchecked
    // item.
    m_nodes.Add(new S_TVNPortTreeNode{hub, port, item, std::uint32_t(checked != 0)});
    return -1;
}

void CZVUSBPortMappingTreeCtrl::CheckAncestors(QTreeWidgetItem* item) {
    for (QTreeWidgetItem* parent = item ? item->parent() : nullptr; parent; parent = parent->parent())
        parent->setCheckState(0, Qt::Checked);
}

void CZVUSBPortMappingTreeCtrl::UncheckAllNodes() {
    // Changes the nodes alone; items already on the screen keep their ticks until the tree is
    // rebuilt.
    for (int i = 0; i < m_nodes.GetCount(); ++i) m_nodes.GetAt(i)->Checked = 0;
}

void CZVUSBPortMappingTreeCtrl::SetTopology(I_ZVUSBPortTree* tree) {
    // Only the pointer is kept and it is read later, during the rebuild, so the topology must stay
    // alive until another one or null replaces it.
    m_topology = tree;
    m_rebuild = true;
}

S_TVNPortTreeNode* CZVUSBPortMappingTreeCtrl::FindNode(const QTreeWidgetItem* item) const {
    for (int i = 0; i < m_nodes.GetCount(); ++i)
        if (m_nodes.GetAt(i)->Item == item) return m_nodes.GetAt(i);
    return nullptr;
}

// Qt allows no change of the items inside a paint: the rebuild runs right
// after it, and paints again.
void CZVUSBPortMappingTreeCtrl::paintEvent(QPaintEvent* event) {
    QTreeWidget::paintEvent(event);
    // Several paints may come before the queued call runs; the second flag keeps them from queuing
    // it more than once.
    if (!m_rebuild || m_rebuildPosted) return;
    m_rebuildPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_rebuildPosted = false;
            // Asked again, because a direct call of RebuildTree may have done the work in the
            // meantime.
            if (m_rebuild) RebuildTree();
        },
        Qt::QueuedConnection);
}

QTreeWidgetItem* CZVUSBPortMappingTreeCtrl::AddItem(QTreeWidgetItem* parent, const QString& text, int image) {
    auto item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    item->setText(0, text);
    item->setIcon(0, PortTreeImage(image));
    // With the automatic tristate on, Qt would derive a parent's check from its children and
    // spread a parent's check down to them.
    item->setFlags((item->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsAutoTristate);
    item->setCheckState(0, Qt::Unchecked);
    // Works only on an item that is already in a tree, which the constructors above have seen to.
    item->setExpanded(true);
    return item;
}

void CZVUSBPortMappingTreeCtrl::RebuildTree() {
    // The items go: no node may keep one.
    for (int i = 0; i < m_nodes.GetCount(); ++i) m_nodes.GetAt(i)->Item = nullptr;
    clear();
    const int hubs = m_topology ? m_topology->GetCount() : 0;
    for (int i = 0; i < hubs; ++i) {
        I_ZVUSBPortNode* hub = nullptr;
        // A hub that cannot be fetched is left out and the others are still shown.
        if (!m_topology->GetHub(i, &hub) || hub == nullptr) continue;
        S_USBPortNodeInfo info;
        hub->GetNodeInfo(&info);
        // asprintf reads %s as UTF-8, so the converted name goes in as UTF-8 and not as the
        // device's ANSI bytes.
        const QString text = QString::asprintf("[Hub %d] - %s", info.HubNumber,
                                               qUtf8Printable(FieldText(info.HubName, sizeof info.HubName)));
        AddHubPorts(info.HubNumber, AddItem(nullptr, text, 0), hub);
    }
    m_rebuild = false;
}

// Calls itself for each hub plugged into a port. The hub number passed down is that of the hub
// whose ports are listed, and forms the node key together with the port number.
void CZVUSBPortMappingTreeCtrl::AddHubPorts(std::uint16_t hub, QTreeWidgetItem* parent,
                                            I_ZVUSBPortNode* node) {
    // Taken as an unsigned byte, so the loop runs over 0 to 255 children.
    const int children = std::uint8_t(node->GetChildCount());
    for (int k = 0; k < children; ++k) {
        S_USBPortNodeInfo info;
        node->GetChildInfo(k, &info);
        // Children count from 0 and ports from 1: child 0 is port 1.
        const std::uint16_t port = std::uint16_t(k + 1);
        // Tested first, so a hub with vendor and product numbers is not listed as a device. Hub
        // items get no node, hence their own ticks are never reported.
        if (info.Connected && info.IsHub) {
            const QString text = QString::asprintf(
                "[Port %d] [Hub %d] [VID=%04X,PID=%04X] %s", port, info.HubNumber, info.VendorId,
                info.ProductId, qUtf8Printable(FieldText(info.HubName, sizeof info.HubName)));
            QTreeWidgetItem* item = AddItem(parent, text, 0);
            I_ZVUSBPortNode* downstream = nullptr;
            if (node->GetChild(k, &downstream) && downstream) AddHubPorts(info.HubNumber, item, downstream);
        } else if (info.Connected && (info.VendorId != 0 || info.ProductId != 0)) {
            // One number other than zero is enough: VID=0000 with PID=1234 still counts as a known
            // device.
            const QString text =
                QString::asprintf("[Port %d] [VID=%04X,PID=%04X] %s", port, info.VendorId, info.ProductId,
                                  qUtf8Printable(FieldText(info.Description, sizeof info.Description)));
            SetPortNode(hub, port, 0, AddItem(parent, text, IsDeviceAvailable(hub, port) ? 2 : 1));
        } else if (info.Connected) {
            // No node is tied to this item. If the port has one from earlier, it keeps its check
            // with a null Item and ApplyChecks passes it over.
            AddItem(parent, QString::asprintf("[Port %d] Unknown Device", port), 3);
        } else {
            // A free port gets a node as well, so it can be checked before a device is plugged in.
            SetPortNode(hub, port, 0,
                        AddItem(parent, QString::asprintf("[Port %d] No device connected", port), 1));
        }
    }
}

// Without a device list nothing is available, and an entry that cannot be read is skipped. The
// rebuild picks the pictures with this, so a new list shows once the tree is rebuilt.
int CZVUSBPortMappingTreeCtrl::IsDeviceAvailable(std::uint16_t hub, std::uint16_t port) const {
    if (m_devices == nullptr) return 0;
    for (int i = 0; i < m_devices->GetCount(); ++i) {
        S_ZVUSBDeviceInfo device;
        if (m_devices->GetDeviceInfo(i, &device) && device.HubNumber == hub && device.PortNumber == port)
            return 1;
    }
    return 0;
}

// Starting at the first top-level item covers the whole tree, since each item with children leads
// to a call on its first child.
void CZVUSBPortMappingTreeCtrl::ApplyChecks(QTreeWidgetItem* item, I_ZVUSBToolDeviceListCallBack& callback) {
    if (item == nullptr) return;
    QTreeWidgetItem* parent = item->parent();
    const int count = parent ? parent->childCount() : topLevelItemCount();
    const int first = parent ? parent->indexOfChild(item) : indexOfTopLevelItem(item);
    for (int i = first; i < count; ++i) {
        QTreeWidgetItem* sibling = parent ? parent->child(i) : topLevelItem(i);
        if (S_TVNPortTreeNode* node = FindNode(sibling)) {
            const int checked = sibling->checkState(0) == Qt::Checked ? 1 : 0;
            callback.SetPortChecked(node->Hub, node->Port, checked);
            // Stored so that the next rebuild, which makes its items unchecked, can restore the
            // tick.
            node->Checked = std::uint32_t(checked);
        }
        if (sibling->childCount() > 0) ApplyChecks(sibling->child(0), callback);
    }
}

// ---- the dialog

CZVUSBPortMapprDlg::CZVUSBPortMapprDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("IDD_129"));
    setWindowTitle(QStringLiteral("USB Port Mapping"));
    setFont(DialogFont(10));
    // The units are worked out from the dialog's font, so the font has to be set before this.
    const C_DialogUnits units(font());
    setFixedSize(units.X(283), units.Y(225));

    // The tree is a member and not made with new. It is destroyed before the QDialog base and
    // leaves its parent then, so Qt does not delete it a second time.
    m_tree.setParent(this);
    m_tree.setGeometry(units.Rect(6, 6, 270, 194));
    m_set = MakeButton(this, 1012, "Set", units.Rect(71, 206, 50, 14));
    m_cancel = MakeButton(this, 1013, "Cancel", units.Rect(156, 206, 52, 14));
    connect(m_set, &QPushButton::clicked, this, &CZVUSBPortMapprDlg::OnApply);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CZVUSBPortMapprDlg::SetPortTree(I_ZVUSBPortTree* tree) {
    m_tree.SetTopology(tree);
    // A visible window may get no paint by itself, and the rebuild hangs on one; a hidden window
    // is painted when it is shown.
    if (isVisible()) m_tree.viewport()->update();
}

int CZVUSBPortMapprDlg::ShowModal() {
    // Forces fresh items at every opening, so ticks left from a cancelled round give way to the
    // checks in the nodes.
    m_tree.SetNeedsRebuild(true);
    return exec();
}

void CZVUSBPortMapprDlg::OnApply() {
    if (m_callback != nullptr) {
        // The reset comes before the reports, or it would wipe the checks just reported.
        // ApplyChecks reads the items, so clearing the nodes here would lose nothing. An empty
        // tree passes null and reports no port.
        m_callback->ResetPortChecks();
        m_tree.ApplyChecks(m_tree.topLevelItem(0), *m_callback);
        m_callback->OnPortMapApplied();
    }
    accept();
}
