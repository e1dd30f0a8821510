#include "xml_node.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/copy_text.h"
#include "base/error_info.h"
#include "os/last_error.h"
#include "xml/xml_tag_parser.h"
#include "xml/xml_writer.h"

namespace zvxml {

HRESULT InvalidArgument() {
    os::SetLastError(static_cast<std::uint32_t>(E_INVALIDARG));
    return E_INVALIDARG;
}

namespace {

bool Empty(const char* text) {
    return text == nullptr || *text == '\0';
}

// Reports a failed parse to the calling thread's error information and
// returns its code.
HRESULT ReportParseError(const XmlParseError& error) {
    if (!error.description.empty()) ReportError(error.source.c_str(), "%s", error.description.c_str());
    ZVX_SetErrorCode(error.code);
    os::SetLastError(static_cast<std::uint32_t>(error.code));
    return error.code;
}

// An index between brackets: decimal, or hexadecimal after "0x".
bool ParseIndexSegment(const std::string& segment, std::size_t& index) {
    if (segment.size() <= 2 || segment.front() != '[' || segment.back() != ']') return false;
    const std::string inner = segment.substr(1, segment.size() - 2);
    const bool hex = inner.size() > 1 && inner[0] == '0' && (inner[1] == 'x' || inner[1] == 'X');
    index = std::strtoul(inner.c_str() + (hex ? 2 : 0), nullptr, hex ? 16 : 10);
    return true;
}

}  // namespace

CXmlNode::~CXmlNode() {
    for (CXmlNode* child : m_children) {
        if (child->m_parent == this) child->m_parent = nullptr;
        child->Release();
    }
}

CXmlNode* CXmlNode::FromParsed(ParsedElement&& element) {
    auto* node = new (std::nothrow)
        CXmlNode(std::move(element.name), element.kind == ParsedKind::Value ? ZVXML_VALUE : ZVXML_ELEMENT);
    if (!node) return nullptr;
    node->m_text = std::move(element.text);
    node->m_children.reserve(element.children.size());
    for (ParsedElement& child : element.children) {
        CXmlNode* c = FromParsed(std::move(child));
        if (!c) {
            node->Release();
            return nullptr;
        }
        c->m_parent = node;
        node->m_children.push_back(c);
    }
    return node;
}

ParsedElement CXmlNode::ToParsed() const {
    ParsedElement e;
    e.name = m_name;
    e.text = m_text;
    e.kind = m_kind == ZVXML_VALUE ? ParsedKind::Value : ParsedKind::Element;
    e.children.reserve(m_children.size());
    for (const CXmlNode* child : m_children) e.children.push_back(child->ToParsed());
    return e;
}

CXmlNode* CXmlNode::FromInterface(IZVXmlNode* node) {
    if (!node) return nullptr;
    void* impl = nullptr;
    if (Failed(node->QueryInterface(IID_CXmlNodeImpl, &impl)) || !impl) return nullptr;
    auto* found = static_cast<CXmlNode*>(impl);
    found->Release();  // the caller holds the node already
    return found;
}

HRESULT CXmlNode::QueryInterface(const GUID& iid, void** out) {
    if (!out) return InvalidArgument();
    if (iid == IID_IZVXmlNode || iid == IID_IUnknown) {
        *out = static_cast<IZVXmlNode*>(this);
    } else if (iid == IID_CXmlNodeImpl) {
        *out = this;
    } else {
        return ZVX_GetErrorInfoObject()->QueryInterface(iid, out);
    }
    AddRef();
    return S_OK;
}

HRESULT CXmlNode::GetNodeKind(int* kind) {
    if (!kind) return InvalidArgument();
    *kind = m_kind;
    return S_OK;
}

HRESULT CXmlNode::GetName(char* buffer, unsigned* length) {
    return CopyTextOut(buffer, length, m_name.c_str(), static_cast<unsigned>(m_name.size()));
}

HRESULT CXmlNode::SetName(const char* name) {
    if (!name) return InvalidArgument();
    m_name = name;
    return S_OK;
}

HRESULT CXmlNode::GetFullPath(char* buffer, unsigned* length) {
    std::vector<const CXmlNode*> chain;
    for (const CXmlNode* n = this; n; n = n->m_parent) chain.push_back(n);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!path.empty() || it != chain.rbegin()) path += '\\';
        path += (*it)->m_name;
    }
    return CopyTextOut(buffer, length, path.c_str(), static_cast<unsigned>(path.size()));
}

HRESULT CXmlNode::GetParent(IZVXmlNode** parent) {
    if (!parent) return InvalidArgument();
    *parent = m_parent;
    if (!m_parent) return ZVX_E_NO_SUCH_NODE;
    m_parent->AddRef();
    return S_OK;
}

HRESULT CXmlNode::SetParent(IZVXmlNode* parent) {
    if (!parent) {
        m_parent = nullptr;
        return S_OK;
    }
    void* impl = nullptr;
    const HRESULT hr = parent->QueryInterface(IID_CXmlNodeImpl, &impl);
    if (Failed(hr)) return hr;
    m_parent = static_cast<CXmlNode*>(impl);
    m_parent->Release();
    return S_OK;
}

HRESULT CXmlNode::GetChildCount(int* count) {
    if (!count) return InvalidArgument();
    *count = static_cast<int>(m_children.size());
    return S_OK;
}

HRESULT CXmlNode::GetChild(int index, IZVXmlNode** child) {
    if (!child || index < 0 || static_cast<std::size_t>(index) >= m_children.size()) return InvalidArgument();
    if (m_kind == ZVXML_VALUE) return ZVX_E_WRONG_NODE_KIND;
    CXmlNode* c = m_children[static_cast<std::size_t>(index)];
    if (!c) return ZVX_E_NO_SUCH_NODE;
    c->AddRef();
    *child = c;
    return S_OK;
}

HRESULT CXmlNode::FindChild(int* index, const char* name, IZVXmlNode** child) {
    if (!index || !name || !child) return InvalidArgument();
    for (std::size_t i = *index < 0 ? 0 : static_cast<std::size_t>(*index); i < m_children.size(); ++i) {
        if (m_children[i]->m_name == name) {
            *index = static_cast<int>(i);
            m_children[i]->AddRef();
            *child = m_children[i];
            return S_OK;
        }
    }
    *index = -1;
    *child = nullptr;
    return ZVX_E_NO_SUCH_CHILD;
}

void CXmlNode::AppendChild(CXmlNode* child, int index) {
    // Grow by a quarter of the count (4 to 1,024 at a time), as the list always has.
    if (m_children.size() == m_children.capacity()) {
        const std::size_t step = std::clamp<std::size_t>(m_children.size() / 4, 4, 1024);
        m_children.reserve(m_children.capacity() + step);
    }
    const std::size_t at = index < 0 ? m_children.size() : static_cast<std::size_t>(index);
    m_children.insert(m_children.begin() + static_cast<std::ptrdiff_t>(at), child);
    child->m_parent = this;
}

HRESULT CXmlNode::InsertChild(int index, const char* name, const char* text, IZVXmlNode** child) {
    if (Empty(name) || index < -1 || (index >= 0 && static_cast<std::size_t>(index) > m_children.size()))
        return InvalidArgument();
    if (m_kind == ZVXML_VALUE) return ZVX_E_WRONG_NODE_KIND;
    auto* node = new (std::nothrow) CXmlNode(name, text ? ZVXML_VALUE : ZVXML_ELEMENT);
    if (!node) return E_OUTOFMEMORY;
    if (text) node->m_text = text;
    AppendChild(node, index);
    if (child) {
        node->AddRef();
        *child = node;
    }
    return S_OK;
}

bool CXmlNode::IsAncestorOrSelf(const CXmlNode* node) const {
    for (const CXmlNode* n = this; n; n = n->m_parent)
        if (n == node) return true;
    return false;
}

HRESULT CXmlNode::InsertNode(int index, IZVXmlNode* node) {
    if (!node || index < -1 || (index >= 0 && static_cast<std::size_t>(index) > m_children.size()))
        return InvalidArgument();
    if (m_kind == ZVXML_VALUE) return ZVX_E_WRONG_NODE_KIND;
    void* impl = nullptr;
    const HRESULT hr = node->QueryInterface(IID_CXmlNodeImpl, &impl);
    if (Failed(hr)) return hr;
    auto* adopted = static_cast<CXmlNode*>(impl);
    // Adopting this node or one of its ancestors would make the tree a cycle.
    if (IsAncestorOrSelf(adopted)) {
        adopted->Release();
        return InvalidArgument();
    }
    AppendChild(adopted, index);  // keeps the reference the query added
    return S_OK;
}

void CXmlNode::DetachAt(std::size_t index) {
    CXmlNode* child = m_children[index];
    m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(index));
    if (child->m_parent == this) child->m_parent = nullptr;
    child->Release();
}

HRESULT CXmlNode::RemoveChildAt(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_children.size()) return InvalidArgument();
    if (m_kind == ZVXML_VALUE) return ZVX_E_WRONG_NODE_KIND;
    DetachAt(static_cast<std::size_t>(index));
    return S_OK;
}

HRESULT CXmlNode::RemoveChild(IZVXmlNode* node) {
    if (!node) return InvalidArgument();
    for (std::size_t i = m_children.size(); i-- > 0;) {
        if (static_cast<IZVXmlNode*>(m_children[i]) == node) {
            DetachAt(i);
            return S_OK;
        }
    }
    return ZVX_E_NOT_A_CHILD;
}

HRESULT CXmlNode::RemoveChildrenByName(const char* name, int* removed) {
    if (!name) return InvalidArgument();
    int count = 0;
    for (std::size_t i = m_children.size(); i-- > 0;) {
        if (m_children[i]->m_name == name) {
            DetachAt(i);
            ++count;
        }
    }
    if (removed) *removed = count;
    return S_OK;
}

HRESULT CXmlNode::RemoveAllChildren() {
    while (!m_children.empty()) DetachAt(m_children.size() - 1);
    return S_OK;
}

CXmlNode* CXmlNode::Resolve(const char* path) {
    std::string p(path);
    std::replace(p.begin(), p.end(), '/', '\\');
    if (p.back() != '\\') p += '\\';
    CXmlNode* at = this;
    std::size_t start = 0;
    while (start < p.size()) {
        const std::size_t end = p.find('\\', start);
        const std::string segment = p.substr(start, end - start);
        start = end + 1;
        if (segment.empty()) return nullptr;
        if (segment == ".") continue;
        if (segment == "..") {
            at = at->m_parent;
            if (!at) return nullptr;
            continue;
        }
        std::size_t index = 0;
        if (ParseIndexSegment(segment, index)) {
            if (index >= at->m_children.size()) return nullptr;
            at = at->m_children[index];
            continue;
        }
        auto it = std::find_if(at->m_children.begin(), at->m_children.end(),
                               [&](const CXmlNode* c) { return c->m_name == segment; });
        if (it == at->m_children.end()) return nullptr;
        at = *it;
    }
    return at;
}

HRESULT CXmlNode::GetChildByPath(const char* path, IZVXmlNode** node) {
    if (Empty(path)) return InvalidArgument();
    CXmlNode* found = Resolve(path);
    if (!found) return ZVX_E_BAD_PATH;
    if (node) {
        found->AddRef();
        *node = found;
    }
    return S_OK;
}

HRESULT CXmlNode::HasPath(const char* path, int* exists) {
    if (!exists || Empty(path)) return InvalidArgument();
    *exists = Resolve(path) != nullptr;
    return S_OK;
}

HRESULT CXmlNode::CreatePath(const char* path) {
    if (Empty(path)) return InvalidArgument();
    std::vector<std::string> segments;
    std::string segment;
    for (const char* c = path;; ++c) {
        if (*c == '\\' || *c == '/' || *c == '\0') {
            if (!segment.empty()) segments.push_back(segment);
            segment.clear();
            if (*c == '\0') break;
        } else {
            segment += *c;
        }
    }
    const char lastChar = path[std::strlen(path) - 1];
    const bool endsWithSeparator = lastChar == '\\' || lastChar == '/';
    CXmlNode* at = this;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::string& s = segments[i];
        const bool last = i + 1 == segments.size() && !endsWithSeparator;
        if (last && (s == "." || s == "..")) return ZVX_E_BAD_PATH;
        if (s == ".") continue;
        if (s == "..") {
            if (!at->m_parent) return ZVX_E_BAD_PATH;
            at = at->m_parent;
            continue;
        }
        if (CXmlNode* next = at->Resolve(s.c_str())) {
            at = next;
            continue;
        }
        IZVXmlNode* made = nullptr;
        const HRESULT hr = at->InsertChild(-1, s.c_str(), last ? "" : nullptr, &made);
        if (Failed(hr)) return hr;
        at = static_cast<CXmlNode*>(made);
        made->Release();
    }
    return S_OK;
}

HRESULT CXmlNode::LoadFromString(const char* text) {
    if (Empty(text)) return InvalidArgument();
    XmlParseOutcome outcome = CXmlTagParser::ParseString(text);
    if (!outcome.top) return ReportParseError(outcome.error);
    CXmlNode* parsed = FromParsed(std::move(*outcome.top));
    if (!parsed) return E_OUTOFMEMORY;
    RemoveAllChildren();
    m_name = std::move(parsed->m_name);
    m_text = std::move(parsed->m_text);
    m_kind = parsed->m_kind;
    m_children = std::move(parsed->m_children);
    parsed->m_children.clear();
    for (CXmlNode* child : m_children) child->m_parent = this;
    parsed->Release();
    return S_OK;
}

HRESULT CXmlNode::SaveToString(char* buffer, unsigned* length) {
    if (!length) return InvalidArgument();
    std::string text;
    StringTextSink sink(text);
    const HRESULT hr = XmlWriter::Write(ToParsed(), sink, 0, /*declaration=*/false);
    if (Failed(hr)) return hr;
    return CopyTextOut(buffer, length, text.c_str(), static_cast<unsigned>(text.size()));
}

HRESULT CXmlNode::Clone(IZVXmlNode** copy) {
    if (!copy) return InvalidArgument();
    CXmlNode* made = FromParsed(ToParsed());
    if (!made) return E_OUTOFMEMORY;
    made->m_parent = m_parent;
    *copy = made;
    return S_OK;
}

}  // namespace zvxml

HRESULT ZVX_CreateXmlNode(const char* name, IZVXmlNode** node) {
    if (name == nullptr || *name == '\0' || !node) return zvxml::InvalidArgument();
    *node = new (std::nothrow) zvxml::CXmlNode(name, ZVXML_ELEMENT);
    return *node ? S_OK : E_OUTOFMEMORY;
}
