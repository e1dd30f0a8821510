/*
 * Builds, edits, searches, copies and destroys the nodes of an XML tree through reference-counted
 * interfaces. A child list owns one reference per entry while parent links are uncounted, so
 * adding or removing a child moves the reference and updates the link together. Lookup by path,
 * existence tests and path creation share one resolver. Loading from text replaces a node's
 * contents after the whole text has parsed, and saving hands the tree to the writer. Destruction
 * collects pending releases in a per-thread list, so nested destructors add to it instead of
 * recursing.
 */
#include "xml_node.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/copy_text.h"
#include "base/error_info.h"
#include "os/last_error.h"
#include "remove_matching.h"
#include "tree_walk.h"
#include "xml_tag_parser.h"
#include "xml_writer.h"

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
    // The description goes in as an argument to "%s", so a percent sign quoted from the document
    // is not taken for a format directive.
    if (!error.description.empty()) ReportError(error.source.c_str(), "%s", error.description.c_str());
    ZVX_SetErrorCode(error.code);
    os::SetLastError(static_cast<std::uint32_t>(error.code));
    return error.code;
}

// Copies the text to `to` and ends it with a NUL; returns `to`.
const char* CopyWithNul(char* to, std::string_view text) {
    // An empty view may carry a null data pointer, which memcpy must not be given. The target
    // needs room for the text plus one byte.
    if (!text.empty()) std::memcpy(to, text.data(), text.size());
    to[text.size()] = '\0';
    return to;
}

// An index between brackets: decimal, or hexadecimal after "0x".
bool ParseIndexSegment(const std::string& segment, std::size_t& index) {
    // "[]" is too short to hold an index and is left to be treated as a name. "[12]" gives 12 and
    // "[0x1F]" gives 31.
    if (segment.size() <= 2 || segment.front() != '[' || segment.back() != ']') return false;
    const std::string inner = segment.substr(1, segment.size() - 2);
    const bool hex = inner.size() > 1 && inner[0] == '0' && (inner[1] == 'x' || inner[1] == 'X');
    index = std::strtoul(inner.c_str() + (hex ? 2 : 0), nullptr, hex ? 16 : 10);
    return true;
}

}  // namespace

namespace {

// While a tree is being destroyed on this thread: the children whose release
// is still due, and the arena references of the nodes destroyed so far.
// Releasing a child can destroy it, which would release its own children in
// turn; the outermost destruction releases them from here instead, so the
// stack stays flat however deep the tree is. The arena references go back in
// one step per arena rather than one locked instruction per node.
struct TreeRelease {
    std::vector<CXmlNode*> due;
    NodeArena* arena = nullptr;
    std::size_t arenaRefs = 0;

    void GiveBackArenaRefs() {
        // The arena pointer is null until the first node is counted, so the zero test also guards
        // the call.
        if (arenaRefs > 0) arena->Release(arenaRefs);
        arena = nullptr;
        arenaRefs = 0;
    }
};
// Set while the outermost ReleaseChildren on this thread runs, and null otherwise. It points at an
// object on that call's stack.
thread_local TreeRelease* t_treeRelease = nullptr;

}  // namespace

CXmlNode* CXmlNode::Create(std::string_view name, ZVXmlNodeKind kind, std::string_view text) {
    auto* node = new (std::nothrow) CXmlNode(kind, nullptr);
    if (!node) return nullptr;
    // Release on a half-built node destroys it and frees its heap memory, so a failed copy of
    // either string leaves nothing behind.
    if (!node->m_name.Assign(name) || !node->m_text.Assign(text)) {
        node->Release();
        return nullptr;
    }
    return node;
}

CXmlNode* CXmlNode::CreateInArena(NodeArena& arena, ZVXmlNodeKind kind, std::string_view name,
                                  std::string_view text) {
    // Oversized strings are refused before any memory is taken; this also keeps the size sum below
    // from wrapping with a 64-bit size_t.
    if (name.size() >= UINT32_MAX || text.size() >= UINT32_MAX) throw std::bad_alloc();
    // The node, then its name and text, in one piece of the arena.
    auto* at = static_cast<char*>(
        arena.Allocate(sizeof(CXmlNode) + name.size() + text.size() + 2, alignof(CXmlNode)));
    auto* node = new (at) CXmlNode(kind, &arena);
    // An arena node accounts for one arena reference, which operator delete gives back when the
    // node dies.
    arena.AddRefUnshared();
    // The strings follow the node directly, each with its NUL. Name "ab" and text "xyz" take 2 + 3
    // + 2 = 7 bytes: the name starts at offset 0 and the text at offset 3.
    char* chars = at + sizeof(CXmlNode);
    node->m_name.Borrow(CopyWithNul(chars, name), name.size());
    chars += name.size() + 1;
    node->m_text.Borrow(CopyWithNul(chars, text), text.size());
    return node;
}

// A destroying delete receives the object still alive and must run the destructor itself. The
// arena pointer is read first because the member is gone afterwards.
void CXmlNode::operator delete(CXmlNode* node, std::destroying_delete_t) {
    NodeArena* arena = node->m_arena;
    node->~CXmlNode();
    if (!arena) {
        ::operator delete(node);
    } else if (TreeRelease* release = t_treeRelease) {
        // The batch counts references to a single arena, so meeting a node of another arena
        // settles the old count before a new one starts.
        if (release->arena != arena) {
            release->GiveBackArenaRefs();
            release->arena = arena;
        }
        ++release->arenaRefs;
    } else {
        arena->Release();
    }
}

CXmlNode::~CXmlNode() {
    ReleaseChildren();
}

// Gives up the references held by the child list. A link is cleared if it still points here,
// because SetParent or a later insertion elsewhere may have redirected it.
void CXmlNode::ReleaseChildren() {
    for (CXmlNode* child : m_children)
        if (child->m_parent == this) child->m_parent = nullptr;
    // A destructor running inside an outer release hands its references to the outer list and
    // returns. Calling Release here would nest one destructor per tree level.
    if (t_treeRelease) {
        std::vector<CXmlNode*>& due = t_treeRelease->due;
        due.insert(due.end(), m_children.begin(), m_children.end());
        return;
    }
    TreeRelease release;
    release.due = std::move(m_children);
    t_treeRelease = &release;
    while (!release.due.empty()) {
        // The entry is taken off before the release, since destroying the child can append its own
        // children to this same vector.
        CXmlNode* child = release.due.back();
        release.due.pop_back();
        child->Release();
    }
    // The pointer must be cleared before the local object goes out of scope, or the next
    // destruction on this thread would use a dead stack frame.
    t_treeRelease = nullptr;
    release.GiveBackArenaRefs();
}

void CXmlNode::SetChildren(CXmlNode* const* children, std::size_t count) {
    // Reserving first means a failed allocation changes nothing and the caller still owns its
    // references.
    m_children.reserve(count);
    m_children.assign(children, children + count);
    for (CXmlNode* child : m_children) child->m_parent = this;
}

CXmlNode* CXmlNode::FromInterface(IZVXmlNode* node) {
    if (!node) return nullptr;
    void* impl = nullptr;
    // The private interface id is the test for our own class: an implementation that does not know
    // it fails the query, and the result is null.
    if (Failed(node->QueryInterface(IID_CXmlNodeImpl, &impl)) || !impl) return nullptr;
    auto* found = static_cast<CXmlNode*>(impl);
    found->Release();  // the caller holds the node already
    return found;
}

// The private id yields a CXmlNode pointer, so callers must cast the void pointer back to exactly
// that type. Other unknown ids are passed to the error information object, whose answer is
// returned without adding a reference to this node.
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

// An empty name is accepted here, although InsertChild and ZVX_CreateXmlNode refuse one.
HRESULT CXmlNode::SetName(const char* name) {
    if (!name) return InvalidArgument();
    return m_name.Assign(name) ? S_OK : E_OUTOFMEMORY;
}

// Climbs to the top and joins the names downwards, as in "a\b\c" for node c under b under a. The
// path starts with the top node's own name, whereas Resolve looks for its first segment among the
// children.
HRESULT CXmlNode::GetFullPath(char* buffer, unsigned* length) {
    std::vector<const CXmlNode*> chain;
    for (const CXmlNode* n = this; n; n = n->m_parent) chain.push_back(n);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        // A separator precedes all names but the first, even when the top node's name is empty,
        // which gives "\b".
        if (!path.empty() || it != chain.rbegin()) path += '\\';
        path += (*it)->m_name.view();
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

// Changes the back link alone; neither the old nor the new parent's child list is touched. The
// link is uncounted, so the reference added by the query goes straight back.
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
    // The range is checked before the kind, so a value node without children answers E_INVALIDARG
    // for any index.
    if (!child || index < 0 || static_cast<std::size_t>(index) >= m_children.size()) return InvalidArgument();
    if (m_kind == ZVXML_VALUE) return ZVX_E_WRONG_NODE_KIND;
    CXmlNode* c = m_children[static_cast<std::size_t>(index)];
    if (!c) return ZVX_E_NO_SUCH_NODE;
    c->AddRef();
    *child = c;
    return S_OK;
}

// On entry *index is the first position to try, and on a hit it becomes the position found; pass
// that plus one to continue. With children a, b, a, searching "a" from 0 gives 0, from 1 gives 2,
// and from 3 gives -1 with a null child.
HRESULT CXmlNode::FindChild(int* index, const char* name, IZVXmlNode** child) {
    if (!index || !name || !child) return InvalidArgument();
    for (std::size_t i = *index < 0 ? 0 : static_cast<std::size_t>(*index); i < m_children.size(); ++i) {
        if (m_children[i]->m_name.view() == name) {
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
        // With 8 children the step is raised from 2 to 4, with 100 it is 25, and with 10,000 it is
        // held to 1,024.
        const std::size_t step = std::clamp<std::size_t>(m_children.size() / 4, 4, 1024);
        m_children.reserve(m_children.capacity() + step);
    }
    // A negative index means the end. Callers have already checked that other indexes do not
    // exceed the child count.
    const std::size_t at = index < 0 ? m_children.size() : static_cast<std::size_t>(index);
    m_children.insert(m_children.begin() + static_cast<std::ptrdiff_t>(at), child);
    // The newest parent wins the link. InsertNode does not take the node out of an earlier
    // parent's list, which is why removals compare m_parent with this before clearing it.
    child->m_parent = this;
}

HRESULT CXmlNode::InsertChild(int index, const char* name, const char* text, IZVXmlNode** child) {
    if (Empty(name) || index < -1 || (index >= 0 && static_cast<std::size_t>(index) > m_children.size()))
        return InvalidArgument();
    if (m_kind == ZVXML_VALUE) return ZVX_E_WRONG_NODE_KIND;
    // A null text makes an element, while an empty string makes a value node with empty text.
    CXmlNode* node = Create(name, text ? ZVXML_VALUE : ZVXML_ELEMENT, text ? text : "");
    if (!node) return E_OUTOFMEMORY;
    AppendChild(node, index);
    // The reference from Create now belongs to the list, so the caller gets one of its own.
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
    // The entry leaves the list before the release, which may destroy the child.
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
    // Searching from the end takes out the last entry when the same node was inserted more than
    // once.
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
    const std::string_view wanted(name);
    const std::size_t count = RemoveMatching(
        m_children, [&](const CXmlNode* child) { return child->m_name.view() == wanted; },
        [&](CXmlNode* child) {
            if (child->m_parent == this) child->m_parent = nullptr;
            child->Release();
        });
    if (removed) *removed = static_cast<int>(count);
    return S_OK;
}

// Works from the end so that no removal has to shift the remaining entries.
HRESULT CXmlNode::RemoveAllChildren() {
    while (!m_children.empty()) DetachAt(m_children.size() - 1);
    return S_OK;
}

// The path must not be empty, which the callers check. From this node, "a/[1]/.." goes to child a,
// to its second child, and back to a.
CXmlNode* CXmlNode::Resolve(const char* path) {
    std::string p(path);
    std::replace(p.begin(), p.end(), '/', '\\');
    // A closing separator lets the loop find an end for the last segment too, and makes "a" and
    // "a\" equivalent.
    if (p.back() != '\\') p += '\\';
    CXmlNode* at = this;
    std::size_t start = 0;
    while (start < p.size()) {
        const std::size_t end = p.find('\\', start);
        const std::string segment = p.substr(start, end - start);
        start = end + 1;
        // A leading or doubled separator yields an empty segment and fails the lookup.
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
        // The first child of that name is taken; later ones with the same name are reached by
        // index.
        auto it = std::find_if(at->m_children.begin(), at->m_children.end(),
                               [&](const CXmlNode* c) { return c->m_name.view() == segment; });
        if (it == at->m_children.end()) return nullptr;
        at = *it;
    }
    return at;
}

HRESULT CXmlNode::GetChildByPath(const char* path, IZVXmlNode** node) {
    // The output pointer is optional, and a failed lookup leaves it unwritten.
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

// Follows existing nodes and adds the missing ones: "a/b" makes element a with an empty value b,
// while "a/b/" makes both elements. Unlike Resolve, it skips empty segments. Nodes made before a
// later segment fails stay in the tree.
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
        // The parent's list keeps the new node alive, so the extra reference can go back while
        // `at` still points to it.
        made->Release();
    }
    return S_OK;
}

HRESULT CXmlNode::LoadFromString(const char* text) {
    if (Empty(text)) return InvalidArgument();
    XmlParseOutcome outcome = CXmlTagParser::ParseString(text);
    if (!outcome.top) return ReportParseError(outcome.error);
    CXmlNode& parsed = *outcome.top;
    NodeText name;
    NodeText value;
    // The name and text are copied because parsed strings may live in the document's arena, which
    // this node can outlive. Nothing in this node has changed up to here, so a failure leaves it
    // intact.
    if (!name.Assign(parsed.m_name.view()) || !value.Assign(parsed.m_text.view())) return E_OUTOFMEMORY;
    RemoveAllChildren();
    m_name.Swap(name);
    m_text.Swap(value);
    m_kind = parsed.m_kind;
    m_children = std::move(parsed.m_children);
    // The references moved with the list. The parsed top must hold none when it is destroyed, or
    // it would release these children again.
    parsed.m_children.clear();
    for (CXmlNode* child : m_children) child->m_parent = this;
    return S_OK;
}

HRESULT CXmlNode::SaveToString(char* buffer, unsigned* length) {
    if (!length) return InvalidArgument();
    std::string text;
    StringTextSink sink(text);
    const HRESULT hr = XmlWriter::Write(*this, sink, 0, /*declaration=*/false);
    if (Failed(hr)) return hr;
    return CopyTextOut(buffer, length, text.c_str(), static_cast<unsigned>(text.size()));
}

HRESULT CXmlNode::Clone(IZVXmlNode** copy) {
    if (!copy) return InvalidArgument();
    NodeRef top;
    // For a(b(c), d) with b an element, the stack is a, then a and b while c is added, then a
    // again for d. The leave callback must match each element entered, or copies land under the
    // wrong parent.
    std::vector<CXmlNode*> openCopies;  // the copy of each element being copied
    const HRESULT hr = WalkTree(
        *this,
        [&](const CXmlNode& node, int) {
            CXmlNode* made = Create(node.Name(), node.Kind(), node.Text());
            if (!made) return E_OUTOFMEMORY;
            // The first copy is owned by `top` and later ones hang below it, so an early return
            // releases the partial tree.
            if (!top)
                top.reset(made);
            else
                openCopies.back()->AppendChild(made, -1);
            if (node.Kind() == ZVXML_ELEMENT) {
                made->m_children.reserve(node.Children().size());
                openCopies.push_back(made);
            }
            return S_OK;
        },
        [&](const CXmlNode&, int) {
            openCopies.pop_back();
            return S_OK;
        });
    if (Failed(hr)) return hr;
    // The copy reports the original's parent and path, but it is not in that parent's child list.
    top->m_parent = m_parent;
    *copy = top.release();
    return S_OK;
}

}  // namespace zvxml

HRESULT ZVX_CreateXmlNode(const char* name, IZVXmlNode** node) {
    if (name == nullptr || *name == '\0' || !node) return zvxml::InvalidArgument();
    *node = zvxml::CXmlNode::Create(name, ZVXML_ELEMENT);
    return *node ? S_OK : E_OUTOFMEMORY;
}
