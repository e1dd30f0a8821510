#pragma once
// Per-thread error information: every library call that fails leaves its
// description, source, detail, code and class in the calling thread's context.
#include <cstdint>

#include "base/types.h"
#include "base/xstring.h"

struct ZVX_ERROR_CONTEXT {
    enum : std::uint32_t { kDescription = 1, kSource = 2, kDetail = 4, kCode = 8, kClassId = 16 };

    virtual ~ZVX_ERROR_CONTEXT() = default;

    std::uint32_t flags = 0;
    CXString description;
    CXString source;
    CXString detail;
    HRESULT code = 0;
    GUID classId{};
    CXString scratch;  // the thread's text for Number64ToScratchText
};

// {F028D0D2-B848-47C8-9CB6-1D77BCEAF3AA}
constexpr GUID IID_IZVErrorInfo = {
    0xF028D0D2, 0xB848, 0x47C8, {0x9C, 0xB6, 0x1D, 0x77, 0xBC, 0xEA, 0xF3, 0xAA}};

struct IZVErrorInfo : IUnknown {
    virtual HRESULT GetDescription(char* buffer, unsigned* length) = 0;
    virtual HRESULT GetSource(char* buffer, unsigned* length) = 0;
    virtual HRESULT GetDetail(char* buffer, unsigned* length) = 0;
    virtual HRESULT GetCode(HRESULT* out) = 0;
    virtual HRESULT GetClassID(GUID* out) = 0;
    virtual ~IZVErrorInfo() = default;
};

// The calling thread's context, made on first use (null only without memory).
ZVX_ERROR_CONTEXT* ZVX_GetErrorContext();
ZVX_ERROR_CONTEXT* ZVX_ClearErrorContext();

void ZVX_SetErrorDescription(const char* text);
void ZVX_SetErrorSource(const char* text);
void ZVX_SetErrorDetail(const char* text);
void ZVX_SetErrorCode(HRESULT code);
void ZVX_SetErrorClassID(const GUID* classId);

HRESULT ZVX_GetErrorDescription(char* buffer, unsigned* length);
HRESULT ZVX_GetErrorSource(char* buffer, unsigned* length);
HRESULT ZVX_GetErrorDetail(char* buffer, unsigned* length);
HRESULT ZVX_GetErrorCode(HRESULT* out);
HRESULT ZVX_GetErrorClassID(GUID* out);

// The process's one error information object; never deleted.
IZVErrorInfo* ZVX_GetErrorInfoObject();

// Clears the context, sets the source and the formatted description (without
// trailing line ends).
void ReportError(const char* source, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ReportErrorInfo(const char* description, const char* source, const char* detail, HRESULT code,
                     const GUID* classId);

// The text of a result code: this module's ZVFormatError, the message library,
// the registered formatters, then the system's texts. Returns the characters written.
int GetErrorText(HRESULT code, char* buffer, int size);
int FormatSystemError(HRESULT code, char* buffer, int size);
CXString GetErrorTextString(HRESULT code);
