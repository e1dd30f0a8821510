#pragma once
// The COM-style vocabulary of the error, archive and XML libraries: 32-bit result
// codes, BOOL, GUIDs and IUnknown. Fixed widths everywhere: these values are the
// same on every platform, whatever `long` is here.
#include <cstdint>

using HRESULT = std::int32_t;
using BOOL = int;
using ULONG = std::uint32_t;

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

bool operator==(const GUID& a, const GUID& b);
inline bool operator!=(const GUID& a, const GUID& b) {
    return !(a == b);
}

constexpr HRESULT MakeResult(std::uint32_t bits) {
    return static_cast<HRESULT>(bits);
}
constexpr bool Succeeded(HRESULT hr) {
    return hr >= 0;
}
constexpr bool Failed(HRESULT hr) {
    return hr < 0;
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_INVALIDARG = MakeResult(0x80070057);
constexpr HRESULT E_NOINTERFACE = MakeResult(0x80004002);
constexpr HRESULT E_OUTOFMEMORY = MakeResult(0x8007000E);
constexpr HRESULT E_ACCESSDENIED = MakeResult(0x80070005);
constexpr HRESULT E_FAIL = MakeResult(0x80004005);
// What the GUID parser reports for a text that is no braced GUID.
constexpr HRESULT CO_E_CLASSSTRING = MakeResult(0x800401F3);

// The library's own codes: severity, customer bit, facility 1.
constexpr HRESULT ZVX_E_ITEM_NOT_SET = MakeResult(0xA0010001);
constexpr HRESULT ZVX_E_BUFFER_TOO_SMALL = MakeResult(0xA0010014);
constexpr HRESULT ZVX_E_GUID_TOKEN_TOO_LONG = MakeResult(0xA0010015);

struct IUnknown {
    virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

// {00000000-0000-0000-C000-000000000046}
constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
