// The document model of the configuration dialect: a document (IZVXmlFile)
// owns one tree of reference-counted nodes (IZVXmlNode). Operations keep their
// slot order: other libraries compiled against these interfaces call them by
// position.
#pragma once

#include <cstdint>

#include "base/types.h"

// A forward declaration is enough because the methods below take the stream by pointer; code that
// calls the stream needs the full type.
struct IStreamOut;

// Result codes of the document model.
constexpr HRESULT ZVX_E_NO_SUCH_CHILD = MakeResult(0xA0010003);
constexpr HRESULT ZVX_E_NOT_A_CHILD = MakeResult(0xA001000A);
constexpr HRESULT ZVX_E_NO_SUCH_NODE = MakeResult(0xA0010013);
// CXmlFile::GetNode gives this for a path without a separator, for a first step that does not
// stand for the top element, and for a remainder that leads to no node.
constexpr HRESULT ZVX_E_BAD_PATH = MakeResult(0xA00104B1);
constexpr HRESULT ZVX_E_WRONG_NODE_KIND = MakeResult(0xA00104B3);
constexpr HRESULT ZVX_E_SYNTAX = MakeResult(0xA00104B4);
// The document holds no tree: it has been closed, or its last load failed in parsing.
constexpr HRESULT ZVX_E_NO_TOP_ELEMENT = MakeResult(0xA00104B5);
constexpr HRESULT ZVX_E_FILE_NOT_FOUND = MakeResult(0xA0010516);
// Covers more than a failed rename: a save also gives it when the finished temporary file cannot
// be reopened or synced to disk.
constexpr HRESULT ZVX_E_NOT_MOVED = MakeResult(0xA001051F);

// {0B031DF0-AD75-409D-97B6-C25439561D64}
constexpr GUID IID_IZVXmlFile = {
    0x0B031DF0, 0xAD75, 0x409D, {0x97, 0xB6, 0xC2, 0x54, 0x39, 0x56, 0x1D, 0x64}};
// {C4988C5B-BFF6-4083-B5B2-EA0F3AEBF999}
constexpr GUID IID_IZVXmlNode = {
    0xC4988C5B, 0xBFF6, 0x4083, {0xB5, 0xB2, 0xEA, 0x0F, 0x3A, 0xEB, 0xF9, 0x99}};
// {4EE0F3C2-1671-4280-8524-9EA719683EA6}: yields the implementing node itself.
constexpr GUID IID_CXmlNodeImpl = {
    0x4EE0F3C2, 0x1671, 0x4280, {0x85, 0x24, 0x9E, 0xA7, 0x19, 0x68, 0x3E, 0xA6}};

// Only elements are descended into when a tree is walked, and the top of a saved document must be
// an element.
enum ZVXmlNodeKind { ZVXML_ELEMENT = 0, ZVXML_VALUE = 1 };

struct IZVXmlNode : IUnknown {
    virtual HRESULT GetNodeKind(int* kind) = 0;
    virtual HRESULT GetName(char* buffer, unsigned* length) = 0;
    virtual HRESULT SetName(const char* name) = 0;
    virtual HRESULT GetFullPath(char* buffer, unsigned* length) = 0;
    virtual HRESULT GetParent(IZVXmlNode** parent) = 0;
    virtual HRESULT SetParent(IZVXmlNode* parent) = 0;
    virtual HRESULT GetChildCount(int* count) = 0;
    virtual HRESULT GetChild(int index, IZVXmlNode** child) = 0;
    virtual HRESULT FindChild(int* index, const char* name, IZVXmlNode** child) = 0;
    virtual HRESULT InsertChild(int index, const char* name, const char* text, IZVXmlNode** child) = 0;
    virtual HRESULT InsertNode(int index, IZVXmlNode* node) = 0;
    virtual HRESULT RemoveChildAt(int index) = 0;
    virtual HRESULT RemoveChild(IZVXmlNode* node) = 0;
    virtual HRESULT RemoveChildrenByName(const char* name, int* removed) = 0;
    virtual HRESULT RemoveAllChildren() = 0;
    virtual HRESULT GetChildByPath(const char* path, IZVXmlNode** node) = 0;
    virtual HRESULT HasPath(const char* path, int* exists) = 0;
    virtual HRESULT CreatePath(const char* path) = 0;
    // CXmlNode writes this node and what lies below it without a declaration, using encoding code
    // 0.
    virtual HRESULT WriteToStream(IStreamOut* stream) = 0;
    virtual HRESULT LoadFromString(const char* text) = 0;
    virtual HRESULT SaveToString(char* buffer, unsigned* length) = 0;
    virtual HRESULT Clone(IZVXmlNode** copy) = 0;
    virtual const char* GetNamePtr() = 0;
    // A bare pointer carries no length, so a text holding a NUL of its own reads short through C
    // string functions; GetNodeText passes a length as well.
    virtual const char* GetTextPtr() = 0;
    virtual HRESULT GetNodeText(char* buffer, unsigned* length) = 0;
    virtual HRESULT SetNodeText(const char* text) = 0;
    virtual HRESULT GetBinary(void* buffer, unsigned* size) = 0;
    virtual HRESULT SetBinary(const void* bytes, unsigned count) = 0;

    // The numeric getters take a fallback value from the caller; GetGUID has no such parameter.
    virtual HRESULT GetChar(char* value, char defaultValue) = 0;
    virtual HRESULT GetShort(std::int16_t* value, std::int16_t defaultValue) = 0;
    virtual HRESULT GetLong(std::int32_t* value, std::int32_t defaultValue) = 0;
    virtual HRESULT GetInt64(std::int64_t* value, std::int64_t defaultValue) = 0;
    virtual HRESULT GetUChar(std::uint8_t* value, std::uint8_t defaultValue) = 0;
    virtual HRESULT GetUShort(std::uint16_t* value, std::uint16_t defaultValue) = 0;
    virtual HRESULT GetULong(std::uint32_t* value, std::uint32_t defaultValue) = 0;
    virtual HRESULT GetUInt64(std::uint64_t* value, std::uint64_t defaultValue) = 0;
    // Getters differ by name, not by overload, because unsigned and std::uint32_t are usually the
    // same type and overloads would then clash.
    virtual HRESULT GetUInt(unsigned* value, unsigned defaultValue) = 0;
    // The parameters match those of GetUInt64, as GetTime64's match GetInt64's, so the compiler
    // does not notice when one is called in place of the other.
    virtual HRESULT GetNumber64(std::uint64_t* value, std::uint64_t defaultValue) = 0;
    virtual HRESULT GetFloat(float* value, float defaultValue) = 0;
    virtual HRESULT GetDouble(double* value, double defaultValue) = 0;
    virtual HRESULT GetTime64(std::int64_t* value, std::int64_t defaultValue) = 0;
    virtual HRESULT GetGUID(GUID* value) = 0;

    // The count is a pointer here but a plain int in the array setters, which leaves room for a
    // getter to pass a number back.
    virtual HRESULT GetCharArray(char* values, int* count, char defaultValue) = 0;
    virtual HRESULT GetShortArray(std::int16_t* values, int* count, std::int16_t defaultValue) = 0;
    virtual HRESULT GetLongArray(std::int32_t* values, int* count, std::int32_t defaultValue) = 0;
    virtual HRESULT GetInt64Array(std::int64_t* values, int* count, std::int64_t defaultValue) = 0;
    virtual HRESULT GetUCharArray(std::uint8_t* values, int* count, std::uint8_t defaultValue) = 0;
    virtual HRESULT GetUShortArray(std::uint16_t* values, int* count, std::uint16_t defaultValue) = 0;
    virtual HRESULT GetULongArray(std::uint32_t* values, int* count, std::uint32_t defaultValue) = 0;
    virtual HRESULT GetUInt64Array(std::uint64_t* values, int* count, std::uint64_t defaultValue) = 0;
    virtual HRESULT GetUIntArray(unsigned* values, int* count, unsigned defaultValue) = 0;
    virtual HRESULT GetNumber64Array(std::uint64_t* values, int* count, std::uint64_t defaultValue) = 0;
    virtual HRESULT GetFloatArray(float* values, int* count, float defaultValue) = 0;
    virtual HRESULT GetDoubleArray(double* values, int* count, double defaultValue) = 0;
    virtual HRESULT GetGUIDArray(GUID* values, int* count) = 0;

    // The hex flag exists for integers of up to 32 bits; the 64-bit, floating-point, time and GUID
    // setters have none. BOOL is an integer type, so swapped arguments can convert silently.
    virtual HRESULT SetChar(char value, BOOL hex) = 0;
    virtual HRESULT SetShort(std::int16_t value, BOOL hex) = 0;
    virtual HRESULT SetLong(std::int32_t value, BOOL hex) = 0;
    virtual HRESULT SetInt64(std::int64_t value) = 0;
    virtual HRESULT SetUChar(std::uint8_t value, BOOL hex) = 0;
    virtual HRESULT SetUShort(std::uint16_t value, BOOL hex) = 0;
    virtual HRESULT SetULong(std::uint32_t value, BOOL hex) = 0;
    virtual HRESULT SetUInt64(std::uint64_t value) = 0;
    virtual HRESULT SetUInt(unsigned value, BOOL hex) = 0;
    virtual HRESULT SetNumber64(std::uint64_t value) = 0;
    virtual HRESULT SetFloat(float value) = 0;
    virtual HRESULT SetDouble(double value) = 0;
    // GetTime64 takes no mask, so the one used here does not come back through its arguments.
    virtual HRESULT SetTime64(std::int64_t time, unsigned fieldMask) = 0;
    virtual HRESULT SetGUID(const GUID* value) = 0;

    virtual HRESULT SetCharArray(const char* values, int count, BOOL hex) = 0;
    virtual HRESULT SetShortArray(const std::int16_t* values, int count, BOOL hex) = 0;
    virtual HRESULT SetLongArray(const std::int32_t* values, int count, BOOL hex) = 0;
    virtual HRESULT SetInt64Array(const std::int64_t* values, int count) = 0;
    virtual HRESULT SetUCharArray(const std::uint8_t* values, int count, BOOL hex) = 0;
    virtual HRESULT SetUShortArray(const std::uint16_t* values, int count, BOOL hex) = 0;
    virtual HRESULT SetULongArray(const std::uint32_t* values, int count, BOOL hex) = 0;
    virtual HRESULT SetUInt64Array(const std::uint64_t* values, int count) = 0;
    virtual HRESULT SetUIntArray(const unsigned* values, int count, BOOL hex) = 0;
    virtual HRESULT SetNumber64Array(const std::uint64_t* values, int count) = 0;
    virtual HRESULT SetFloatArray(const float* values, int count) = 0;
    virtual HRESULT SetDoubleArray(const double* values, int count) = 0;
    virtual HRESULT SetGUIDArray(const GUID* values, int count) = 0;

protected:
    // Protected, so that delete through an interface pointer does not compile: a holder gives a
    // node up with Release.
    ~IZVXmlNode() = default;
};

// A document is either empty or holds one tree. Load fills it, Close empties it, and the same
// object can then load again.
struct IZVXmlFile : IUnknown {
    virtual HRESULT Load(const char* path) = 0;
    // Writes to the path of the last successful Load. SaveAs does not change that path, so a
    // document made by ZVX_CreateXmlFile has none and gets an invalid-argument result here.
    virtual HRESULT Save() = 0;
    virtual HRESULT SaveDefault(const char* path) = 0;
    // Codes 2, 3 and 5 select a Unicode form for the file's bytes and any other code selects ANSI;
    // SaveDefault passes 0.
    virtual HRESULT SaveAs(const char* path, int encoding) = 0;
    // Gives up the document's own reference to the top node; a caller that got the node from
    // GetRootNode still holds its own.
    virtual HRESULT Close() = 0;
    virtual HRESULT GetRootNode(IZVXmlNode** root) = 0;
    virtual HRESULT GetNode(const char* path, IZVXmlNode** node) = 0;
    // Goes through the top node's WriteToStream, so no declaration is written, unlike in a saved
    // file.
    virtual HRESULT WriteToStream(IStreamOut* stream) = 0;

protected:
    ~IZVXmlFile() = default;
};

// On success the caller owns one reference to the document. Once the arguments pass the check, a
// failure leaves *file null.
HRESULT ZVX_LoadXmlFile(const char* path, IZVXmlFile** file);
// A null or empty topName gives E_OUTOFMEMORY, not an invalid-argument result, and sets *file to
// null.
HRESULT ZVX_CreateXmlFile(const char* topName, IZVXmlFile** file);
HRESULT ZVX_CreateXmlNode(const char* name, IZVXmlNode** node);
