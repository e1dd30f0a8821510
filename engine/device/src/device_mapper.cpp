/*
 * Turns the library's USB topology into a tree of port nodes. BuildLocked refreshes the topology,
 * empties the target tree and adds one root node for each hub the topology lists. FillHubNode and
 * FillPortNode call each other to go down the branches, sharing one HubWalk per root, so that
 * depth and repeated hubs are judged over the whole descent. The public calls take the mapper lock
 * first and BuildLocked relies on it being held.
 */
#include "device/device_mapper.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "cl/cri_section.h"
#include "device/device_text.h"

namespace {

// A physical hub appears once in a tree: a hub met again (a topology that
// loops or joins) would repeat its whole subtree, or never end.
struct HubWalk {
    std::vector<I_ZVUsbHub*> seen;
    int tier = 0;  // of the hub being filled; the root hub is tier 1
};

std::unique_ptr<C_ZVUSBPortNode> FillHubNode(I_ZVUsbHub* hub, HubWalk& walk);

std::unique_ptr<C_ZVUSBPortNode> FillPortNode(I_ZVUsbPort* port, HubWalk& walk) {
    if (port->IsHub() == 0) {
        auto node = std::make_unique<C_ZVUSBPortNode>();
        S_USBPortNodeInfo& info = node->Info();
        info.IsHub = 0;
        info.Connected = port->IsConnected() != 0 ? 1 : 0;
        info.VendorId = port->GetVendorId();
        info.ProductId = port->GetProductId();
        if (info.Connected != 0) CopyDeviceText(info.Description, port->GetDeviceName());
        return node;
    }
    I_ZVUsbHub* behind = port->GetHub();
    // The hub behind this port would be one tier deeper than walk.tier, so ports of a hub at tier
    // kMaxHubTiers go no further. A branch that ends here still gets a node with default info, so
    // the port keeps its place among its siblings.
    const bool endsBranch = behind == nullptr || walk.tier >= kMaxHubTiers ||
                            std::find(walk.seen.begin(), walk.seen.end(), behind) != walk.seen.end();
    if (endsBranch) return std::make_unique<C_ZVUSBPortNode>();
    return FillHubNode(behind, walk);
}

std::unique_ptr<C_ZVUSBPortNode> FillHubNode(I_ZVUsbHub* hub, HubWalk& walk) {
    auto node = std::make_unique<C_ZVUSBPortNode>();
    S_USBPortNodeInfo& info = node->Info();
    info.VendorId = hub->GetVendorId();
    info.ProductId = hub->GetProductId();
    info.PortCount = hub->GetPortCount();
    info.HubNumber = hub->GetHubNumber();
    CopyDeviceText(info.HubName, hub->GetName());
    CopyDeviceText(info.Description, hub->GetDescription());
    // Noted before the ports are walked, so a port that leads back to this hub finds it already
    // seen. Entries stay after the hub is done, unlike the tier, which is put back.
    walk.seen.push_back(hub);
    ++walk.tier;
    for (int i = 0; i < info.PortCount; ++i) {
        I_ZVUsbPort* port = hub->GetPort(i);
        if (port != nullptr) node->AdoptChild(FillPortNode(port, walk));
    }
    --walk.tier;
    return node;
}

}  // namespace

std::unique_ptr<C_ZVUSBPortNode> C_ZVUSBDeviceMapper::MakeHubNode(I_ZVUsbHub* hub) {
    HubWalk walk;
    return FillHubNode(hub, walk);
}

int C_ZVUSBDeviceMapper::BuildLocked(C_ZVUSBPortTree& tree) {
    // A failed refresh returns before RemoveAll, so the tree keeps what the last build put there.
    if (!m_topology.Refresh()) return 0;
    try {
        tree.RemoveAll();
        const int count = m_topology.GetHubCount();
        for (int i = 0; i < count; ++i) {
            I_ZVUsbHub* hub = m_topology.GetHub(i);
            if (hub != nullptr) tree.AddHub(MakeHubNode(hub));
        }
    } catch (const std::exception&) {
        return 0;
    }
    return 1;
}

int C_ZVUSBDeviceMapper::GetUSBPortTree(I_ZVUSBPortTree** tree) {
    C_FabDeviceMapperThreadLock lock;
    if (!BuildLocked(m_tree)) return 0;
    // The caller gets the mapper's own tree, not a copy; the next call rebuilds it in place.
    if (tree != nullptr) *tree = &m_tree;
    return 1;
}

int C_ZVUSBDeviceMapper::BuildPortTree(C_ZVUSBPortTree* tree) {
    if (tree == nullptr) return 0;
    C_FabDeviceMapperThreadLock lock;
    return BuildLocked(*tree);
}

void C_ZVUSBDeviceMapper::ClearPortTree() {
    C_FabDeviceMapperThreadLock lock;
    m_tree.RemoveAll();
}
