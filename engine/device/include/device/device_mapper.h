// Builds the hub and port tree from the USB device library's topology.
#pragma once

#include "device/port_tree.h"
#include "device/topology_agent.h"

// USB allows at most this many hub tiers below the host.
inline constexpr int kMaxHubTiers = 7;

class C_ZVUSBDeviceMapper {
public:
    C_ZVUSBDeviceMapper() = default;
    C_ZVUSBDeviceMapper(const C_ZVUSBDeviceMapper&) = delete;
    C_ZVUSBDeviceMapper& operator=(const C_ZVUSBDeviceMapper&) = delete;

    // Rebuilds the mapper's own tree and hands it out (still owned here); 1,
    // or 0 when the topology cannot be read or the build fails. Takes the
    // device mapper lock.
    int GetUSBPortTree(I_ZVUSBPortTree** tree);
    // The same build into a tree of the caller's, leaving the mapper's own
    // tree (which the UI may be reading) alone.
    int BuildPortTree(C_ZVUSBPortTree* tree);
    // Empties the mapper's own tree.
    void ClearPortTree();

    // A node for the hub with its ports below it. A port that leads to a hub
    // already in the tree (a topology that loops) or beyond the last tier
    // ends its branch: it becomes a node that keeps the defaults.
    static std::unique_ptr<C_ZVUSBPortNode> MakeHubNode(I_ZVUsbHub* hub);

private:
    int BuildLocked(C_ZVUSBPortTree& tree);

    C_USBDeviceTopologyAgent m_topology;
    C_ZVUSBPortTree m_tree;
};
