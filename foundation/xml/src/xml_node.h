// CXmlNode: one node of a document tree. The child list holds a reference to
// each child; the parent link is a plain back-reference.
#pragma once

#include <string>
#include <vector>

#include "base/unknown_ref.h"
#include "xml/parsed_element.h"
#include "xml/xml_interfaces.h"

namespace zvxml {

class CXmlNode final : public CUnknownRefImpl, public IZVXmlNode {
public:
    CXmlNode(std::string name, ZVXmlNodeKind kind) : m_name(std::move(name)), m_kind(kind) {}

    // A new node tree from a parsed element (one reference on the top).
    static CXmlNode* FromParsed(ParsedElement&& element);
    // This node's tree as the writer takes it.
    ParsedElement ToParsed() const;
    // The node an interface pointer stands for, when it is one of ours.
    static CXmlNode* FromInterface(IZVXmlNode* node);

    // Resolves a relative path from this node (no reference added).
    CXmlNode* Resolve(const char* path);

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
    ~CXmlNode() override;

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
    HRESULT SetText(std::string text);

    std::string m_name;
    std::string m_text;
    ZVXmlNodeKind m_kind;
    CXmlNode* m_parent = nullptr;
    std::vector<CXmlNode*> m_children;
};

// Sets the thread's last error to E_INVALIDARG and returns it.
HRESULT InvalidArgument();

}  // namespace zvxml
