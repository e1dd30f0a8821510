// Visiting a node tree in document order without recursion, so that a tree of
// any depth costs heap, never stack.
#pragma once

#include <cstddef>
#include <vector>

#include "xml_node.h"

namespace zvxml {

// Calls `enter(node, level)` for every node, the top at level 1 and each child
// one level below its parent, then visits the children of an element and calls
// `leave(element, level)`. A result other than S_OK from either ends the walk
// and is returned.
template <typename Enter, typename Leave>
HRESULT WalkTree(const CXmlNode& top, Enter&& enter, Leave&& leave) {
    struct Open {
        const CXmlNode* element;
        std::size_t nextChild;
    };
    if (HRESULT hr = enter(top, 1); hr != S_OK) return hr;
    if (top.Kind() != ZVXML_ELEMENT) return S_OK;
    std::vector<Open> open{{&top, 0}};
    while (!open.empty()) {
        const int level = static_cast<int>(open.size());
        Open& at = open.back();
        if (at.nextChild == at.element->Children().size()) {
            const CXmlNode& done = *at.element;
            open.pop_back();
            if (HRESULT hr = leave(done, level); hr != S_OK) return hr;
            continue;
        }
        const CXmlNode& child = *at.element->Children()[at.nextChild++];
        if (HRESULT hr = enter(child, level + 1); hr != S_OK) return hr;
        if (child.Kind() == ZVXML_ELEMENT) open.push_back({&child, 0});
    }
    return S_OK;
}

}  // namespace zvxml
