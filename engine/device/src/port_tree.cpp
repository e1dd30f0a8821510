/*
 * Holds the port tree: nodes own their children, the tree owns its hub nodes, and callers read
 * both through interfaces by index. Getters lend plain pointers that live as long as their owner
 * keeps the node, while CopyFrom and AddChild go through DeepCopy and so share nothing with their
 * source. A bad index or null argument gives 0.
 */
#include "device/port_tree.h"

namespace {

// A deep copy of any node, made whole before anyone appends it, so a node
// may copy itself or one of its ancestors.
std::unique_ptr<C_ZVUSBPortNode> DeepCopy(I_ZVUSBPortNode& source) {
    auto copy = std::make_unique<C_ZVUSBPortNode>();
    source.GetNodeInfo(&copy->Info());
    const int count = source.GetChildCount();
    for (int i = 0; i < count; ++i) {
        I_ZVUSBPortNode* child = nullptr;
        if (source.GetChild(i, &child) && child != nullptr) copy->AdoptChild(DeepCopy(*child));
    }
    return copy;
}

}  // namespace

int C_ZVUSBPortNode::Release() {
    // Ends the object itself, so it must have been made with new and must not be touched
    // afterwards.
    delete this;
    return 1;
}

int C_ZVUSBPortNode::GetNodeInfo(S_USBPortNodeInfo* info) {
    if (info == nullptr) return 0;
    *info = m_info;
    return 1;
}

int C_ZVUSBPortNode::GetChildCount() {
    return int(m_children.size());
}

int C_ZVUSBPortNode::GetChildInfo(int index, S_USBPortNodeInfo* info) {
    if (index < 0 || index >= GetChildCount()) return 0;
    return m_children[std::size_t(index)]->GetNodeInfo(info);
}

int C_ZVUSBPortNode::GetChild(int index, I_ZVUSBPortNode** child) {
    if (child == nullptr || index < 0 || index >= GetChildCount()) return 0;
    *child = m_children[std::size_t(index)].get();
    return 1;
}

int C_ZVUSBPortNode::CopyFrom(I_ZVUSBPortNode* other) {
    if (other == nullptr) return 0;
    std::unique_ptr<C_ZVUSBPortNode> copy = DeepCopy(*other);
    // The info is replaced but the children are appended: a node with 2 children that copies one
    // with 3 ends up with 5.
    m_info = copy->m_info;
    for (auto& child : copy->m_children) m_children.push_back(std::move(child));
    return 1;
}

void C_ZVUSBPortNode::VisitChildren() {
    for (const auto& child : m_children)
        if (child->m_info.Connected != 0) child->VisitChildren();
}

int C_ZVUSBPortNode::SetNodeInfo(const S_USBPortNodeInfo* info) {
    if (info == nullptr) return 0;
    m_info = *info;
    return 1;
}

int C_ZVUSBPortNode::AddChild(I_ZVUSBPortNode* child) {
    if (child == nullptr) return 0;
    // The caller keeps its own node; later changes to it do not reach this tree.
    AdoptChild(DeepCopy(*child));
    return 1;
}

int C_ZVUSBPortTree::Release() {
    delete this;
    return 1;
}

int C_ZVUSBPortTree::GetHub(int index, I_ZVUSBPortNode** hub) {
    if (hub == nullptr || index < 0 || index >= GetCount()) return 0;
    *hub = m_hubs[std::size_t(index)].get();
    return 1;
}

int C_ZVUSBPortTree::GetCount() {
    return int(m_hubs.size());
}
