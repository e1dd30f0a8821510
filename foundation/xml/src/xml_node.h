// CXmlNode: one node of a document tree. The child list holds a reference to
// each child; the parent link is a plain back-reference. A node read from a
// text lives in the arena of its document, with its name and text; a node made
// any other way is a heap object of its own.
#pragma once

#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "base/unknown_ref.h"
#include "node_arena.h"
#include "node_text.h"
#include "xml/xml_interfaces.h"

namespace zvxml {

class CXmlNode final : public CUnknownRefImpl, public IZVXmlNode {
public:
    // A new detached heap node (one reference), or null when there is no memory.
    static CXmlNode* Create(std::string_view name, ZVXmlNodeKind kind, std::string_view text = {});
    // A new detached node in the arena, with copies of its name and text
    // beside it; only while the arena is not yet shared (a document being
    // read). Throws std::bad_alloc.
    static CXmlNode* CreateInArena(NodeArena& arena, ZVXmlNodeKind kind, std::string_view name,
                                   std::string_view text);
    // The node an interface pointer stands for, when it is one of ours.
    static CXmlNode* FromInterface(IZVXmlNode* node);

    ZVXmlNodeKind Kind() const { return m_kind; }
    std::string_view Name() const { return m_name.view(); }
    std::string_view Text() const { return m_text.view(); }
    const std::vector<CXmlNode*>& Children() const { return m_children; }

    // Takes over one reference to each of `count` detached nodes as the
    // children of this childless element. Throws std::bad_alloc.
    void SetChildren(CXmlNode* const* children, std::size_t count);

    // Resolves a relative path from this node (no reference added).
    CXmlNode* Resolve(const char* path);

    // A node made in an arena gives its memory back to the arena.
    void operator delete(CXmlNode* node, std::destroying_delete_t);

    HRESULT QueryInterface(const GUID& iid, void** out) override;
    ULONG AddRef() override { return AddRefImpl(); }
    ULONG Release() override { return ReleaseImpl(); }

    HRESULT GetNodeKind(int* kind) override;
    HRESULT GetName(char* buffer, unsigned* length) override;
    HRESULT SetName(const char* name) override;
    HRESULT GetFullPath(char* buffer, unsigned* length) override;
    HRESULT GetParent(IZVXmlNode** parent) override;
    HRESULT SetParent(IZVXmlNode* parent) override;
    HRESULT GetChildCount(int* count) override;
    HRESULT GetChild(int index, IZVXmlNode** child) override;
    HRESULT FindChild(int* index, const char* name, IZVXmlNode** child) override;
    HRESULT InsertChild(int index, const char* name, const char* text, IZVXmlNode** child) override;
    HRESULT InsertNode(int index, IZVXmlNode* node) override;
    HRESULT RemoveChildAt(int index) override;
    HRESULT RemoveChild(IZVXmlNode* node) override;
    HRESULT RemoveChildrenByName(const char* name, int* removed) override;
    HRESULT RemoveAllChildren() override;
    HRESULT GetChildByPath(const char* path, IZVXmlNode** node) override;
    HRESULT HasPath(const char* path, int* exists) override;
    HRESULT CreatePath(const char* path) override;
    HRESULT WriteToStream(IStreamOut* stream) override;
    HRESULT LoadFromString(const char* text) override;
    HRESULT SaveToString(char* buffer, unsigned* length) override;
    HRESULT Clone(IZVXmlNode** copy) override;
    const char* GetNamePtr() override { return m_name.c_str(); }
    const char* GetTextPtr() override { return m_text.c_str(); }
    HRESULT GetNodeText(char* buffer, unsigned* length) override;
    HRESULT SetNodeText(const char* text) override;
    HRESULT GetBinary(void* buffer, unsigned* size) override;
    HRESULT SetBinary(const void* bytes, unsigned count) override;

    HRESULT GetChar(char* value, char defaultValue) override;
    HRESULT GetShort(std::int16_t* value, std::int16_t defaultValue) override;
    HRESULT GetLong(std::int32_t* value, std::int32_t defaultValue) override;
    HRESULT GetInt64(std::int64_t* value, std::int64_t defaultValue) override;
    HRESULT GetUChar(std::uint8_t* value, std::uint8_t defaultValue) override;
    HRESULT GetUShort(std::uint16_t* value, std::uint16_t defaultValue) override;
    HRESULT GetULong(std::uint32_t* value, std::uint32_t defaultValue) override;
    HRESULT GetUInt64(std::uint64_t* value, std::uint64_t defaultValue) override;
    HRESULT GetUInt(unsigned* value, unsigned defaultValue) override;
    HRESULT GetNumber64(std::uint64_t* value, std::uint64_t defaultValue) override;
    HRESULT GetFloat(float* value, float defaultValue) override;
    HRESULT GetDouble(double* value, double defaultValue) override;
    HRESULT GetTime64(std::int64_t* value, std::int64_t defaultValue) override;
    HRESULT GetGUID(GUID* value) override;

    HRESULT GetCharArray(char* values, int* count, char defaultValue) override;
    HRESULT GetShortArray(std::int16_t* values, int* count, std::int16_t defaultValue) override;
    HRESULT GetLongArray(std::int32_t* values, int* count, std::int32_t defaultValue) override;
    HRESULT GetInt64Array(std::int64_t* values, int* count, std::int64_t defaultValue) override;
    HRESULT GetUCharArray(std::uint8_t* values, int* count, std::uint8_t defaultValue) override;
    HRESULT GetUShortArray(std::uint16_t* values, int* count, std::uint16_t defaultValue) override;
    HRESULT GetULongArray(std::uint32_t* values, int* count, std::uint32_t defaultValue) override;
    HRESULT GetUInt64Array(std::uint64_t* values, int* count, std::uint64_t defaultValue) override;
    HRESULT GetUIntArray(unsigned* values, int* count, unsigned defaultValue) override;
    HRESULT GetNumber64Array(std::uint64_t* values, int* count, std::uint64_t defaultValue) override;
    HRESULT GetFloatArray(float* values, int* count, float defaultValue) override;
    HRESULT GetDoubleArray(double* values, int* count, double defaultValue) override;
    HRESULT GetGUIDArray(GUID* values, int* count) override;

    HRESULT SetChar(char value, BOOL hex) override;
    HRESULT SetShort(std::int16_t value, BOOL hex) override;
    HRESULT SetLong(std::int32_t value, BOOL hex) override;
    HRESULT SetInt64(std::int64_t value) override;
    HRESULT SetUChar(std::uint8_t value, BOOL hex) override;
    HRESULT SetUShort(std::uint16_t value, BOOL hex) override;
    HRESULT SetULong(std::uint32_t value, BOOL hex) override;
    HRESULT SetUInt64(std::uint64_t value) override;
    HRESULT SetUInt(unsigned value, BOOL hex) override;
    HRESULT SetNumber64(std::uint64_t value) override;
    HRESULT SetFloat(float value) override;
    HRESULT SetDouble(double value) override;
    HRESULT SetTime64(std::int64_t time, unsigned fieldMask) override;
    HRESULT SetGUID(const GUID* value) override;

    HRESULT SetCharArray(const char* values, int count, BOOL hex) override;
    HRESULT SetShortArray(const std::int16_t* values, int count, BOOL hex) override;
    HRESULT SetLongArray(const std::int32_t* values, int count, BOOL hex) override;
    HRESULT SetInt64Array(const std::int64_t* values, int count) override;
    HRESULT SetUCharArray(const std::uint8_t* values, int count, BOOL hex) override;
    HRESULT SetUShortArray(const std::uint16_t* values, int count, BOOL hex) override;
    HRESULT SetULongArray(const std::uint32_t* values, int count, BOOL hex) override;
    HRESULT SetUInt64Array(const std::uint64_t* values, int count) override;
    HRESULT SetUIntArray(const unsigned* values, int count, BOOL hex) override;
    HRESULT SetNumber64Array(const std::uint64_t* values, int count) override;
    HRESULT SetFloatArray(const float* values, int count) override;
    HRESULT SetDoubleArray(const double* values, int count) override;
    HRESULT SetGUIDArray(const GUID* values, int count) override;

private:
    CXmlNode(ZVXmlNodeKind kind, NodeArena* arena) : m_kind(kind), m_arena(arena) {}
    ~CXmlNode() override;

    void ReleaseChildren();                        // without recursion, however deep the tree
    void AppendChild(CXmlNode* child, int index);  // takes over one reference
    void DetachAt(std::size_t index);              // clears the link, releases, closes the gap
    bool IsAncestorOrSelf(const CXmlNode* node) const;
    HRESULT ValueText(const char*& text);  // this node's text, for value nodes only
    template <typename T>
    HRESULT GetNarrow(T* value, T defaultValue);
    template <typename T>
    HRESULT GetNarrowArray(T* values, int* count, T defaultValue);
    template <typename T>
    HRESULT SetNarrow(T value, BOOL hex);
    template <typename T>
    HRESULT SetNarrowArray(const T* values, int count, BOOL hex);
    template <typename T, typename Read>
    HRESULT GetArray(T* values, int* count, T defaultValue, Read readItem);
    HRESULT SetText(std::string_view text);

    NodeText m_name;
    NodeText m_text;
    ZVXmlNodeKind m_kind;
    NodeArena* m_arena;  // where this node lives; null for a heap node
    CXmlNode* m_parent = nullptr;
    std::vector<CXmlNode*> m_children;
};

// Holds one reference to a node.
struct NodeReleaser {
    void operator()(CXmlNode* node) const { node->Release(); }
};
using NodeRef = std::unique_ptr<CXmlNode, NodeReleaser>;

// Sets the thread's last error to E_INVALIDARG and returns it.
HRESULT InvalidArgument();

}  // namespace zvxml
