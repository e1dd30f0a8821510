// The tree of USB hubs and ports that the port mapping dialog shows: root hub
// nodes, each with one child per port; a port that leads to a further hub is
// a hub node with that hub's ports as its children.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

inline constexpr std::size_t kPortNodeTextSize = 512;

struct S_USBPortNodeInfo {
    std::uint32_t IsHub = 1;
    std::uint32_t Connected = 1;
    char Description[kPortNodeTextSize] = {};  // a hub's description, or a port's device name
    std::uint16_t VendorId = 0;
    std::uint16_t ProductId = 0;
    char HubName[kPortNodeTextSize] = {};  // empty for a port
    std::uint8_t PortCount = 0;
    std::uint16_t HubNumber = 0;
};
static_assert(offsetof(S_USBPortNodeInfo, IsHub) == 0);
static_assert(offsetof(S_USBPortNodeInfo, Connected) == 4);
static_assert(offsetof(S_USBPortNodeInfo, Description) == 8);
static_assert(offsetof(S_USBPortNodeInfo, VendorId) == 520);
static_assert(offsetof(S_USBPortNodeInfo, ProductId) == 522);
static_assert(offsetof(S_USBPortNodeInfo, HubName) == 524);
static_assert(offsetof(S_USBPortNodeInfo, PortCount) == 1036);
static_assert(offsetof(S_USBPortNodeInfo, HubNumber) == 1038);
static_assert(sizeof(S_USBPortNodeInfo) == 1040);

// Nodes handed out by GetChild and GetHub stay owned by their parent.
class I_ZVUSBPortNode {
public:
    virtual int Release() = 0;
    virtual int GetNodeInfo(S_USBPortNodeInfo* info) = 0;
    virtual int GetChildCount() = 0;
    // 0 for an index not below the count.
    virtual int GetChildInfo(int index, S_USBPortNodeInfo* info) = 0;
    virtual int GetChild(int index, I_ZVUSBPortNode** child) = 0;
    // Takes the other node's record and appends deep copies of its children.
    virtual int CopyFrom(I_ZVUSBPortNode* other) = 0;
    // Walks every connected child's subtree; changes nothing.
    virtual void VisitChildren() = 0;
    virtual ~I_ZVUSBPortNode() = default;
    virtual int SetNodeInfo(const S_USBPortNodeInfo* info) = 0;
    // Appends a deep copy of the node.
    virtual int AddChild(I_ZVUSBPortNode* child) = 0;
};

class C_ZVUSBPortNode final : public I_ZVUSBPortNode {
public:
    C_ZVUSBPortNode() = default;
    explicit C_ZVUSBPortNode(const S_USBPortNodeInfo& info) : m_info(info) {}
    C_ZVUSBPortNode(const C_ZVUSBPortNode&) = delete;
    C_ZVUSBPortNode& operator=(const C_ZVUSBPortNode&) = delete;

    int Release() override;
    int GetNodeInfo(S_USBPortNodeInfo* info) override;
    int GetChildCount() override;
    int GetChildInfo(int index, S_USBPortNodeInfo* info) override;
    int GetChild(int index, I_ZVUSBPortNode** child) override;
    int CopyFrom(I_ZVUSBPortNode* other) override;
    void VisitChildren() override;
    int SetNodeInfo(const S_USBPortNodeInfo* info) override;
    int AddChild(I_ZVUSBPortNode* child) override;

    // Appends the node itself, without copying it.
    void AdoptChild(std::unique_ptr<C_ZVUSBPortNode> child) { m_children.push_back(std::move(child)); }
    const S_USBPortNodeInfo& Info() const { return m_info; }
    S_USBPortNodeInfo& Info() { return m_info; }

private:
    S_USBPortNodeInfo m_info;
    std::vector<std::unique_ptr<C_ZVUSBPortNode>> m_children;
};

class I_ZVUSBPortTree {
public:
    virtual int Release() = 0;
    // The root hub node, still owned by the tree; 0 for an index outside.
    virtual int GetHub(int index, I_ZVUSBPortNode** hub) = 0;
    virtual int GetCount() = 0;
    virtual ~I_ZVUSBPortTree() = default;
};

class C_ZVUSBPortTree final : public I_ZVUSBPortTree {
public:
    C_ZVUSBPortTree() = default;
    C_ZVUSBPortTree(const C_ZVUSBPortTree&) = delete;
    C_ZVUSBPortTree& operator=(const C_ZVUSBPortTree&) = delete;

    int Release() override;
    int GetHub(int index, I_ZVUSBPortNode** hub) override;
    int GetCount() override;

    void AddHub(std::unique_ptr<C_ZVUSBPortNode> hub) { m_hubs.push_back(std::move(hub)); }
    void RemoveAll() { m_hubs.clear(); }

private:
    std::vector<std::unique_ptr<C_ZVUSBPortNode>> m_hubs;
};
