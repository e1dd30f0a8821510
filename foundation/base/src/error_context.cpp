/*
 * Keeps one error context per thread and offers setters, getters and two reporting functions over
 * it. A flag bit for each item tells whether it is set; the setters change value and bit together,
 * and the getters trust the bit, answering ZVX_E_ITEM_NOT_SET without it. Because the context is
 * thread-local, no locking is needed, but an error can be read only on the thread that reported
 * it.
 */
#include <cstdarg>
#include <memory>
#include <new>

#include "base/copy_text.h"
#include "base/error_info.h"
#include "platform.h"

namespace {
// One context per thread, made on first use and freed when the thread ends.
thread_local std::unique_ptr<ZVX_ERROR_CONTEXT> t_context;

// The member pointer selects which of the three texts to change, so they share one rule: a null or
// empty text unsets the item.
void SetText(std::uint32_t bit, CXString ZVX_ERROR_CONTEXT::*item, const char* text) {
    ZVX_ERROR_CONTEXT* context = ZVX_GetErrorContext();
    if (context == nullptr) return;
    if (text != nullptr && *text != '\0') {
        context->*item = text;
        context->flags |= bit;
    } else {
        (context->*item).Empty();
        context->flags &= ~bit;
    }
}

HRESULT GetText(std::uint32_t bit, CXString ZVX_ERROR_CONTEXT::*item, char* buffer, unsigned* length) {
    if (length == nullptr) return E_INVALIDARG;
    ZVX_ERROR_CONTEXT* context = ZVX_GetErrorContext();
    // The bit is set only for a text that is not empty, so a caller never gets S_OK with an empty
    // text from here.
    if (context == nullptr || (context->flags & bit) == 0) return ZVX_E_ITEM_NOT_SET;
    const CXString& text = context->*item;
    return CopyTextOut(buffer, length, text.GetString(), static_cast<unsigned>(text.GetLength()));
}
}  // namespace

ZVX_ERROR_CONTEXT* ZVX_GetErrorContext() {
    if (!t_context) {
        // The allocation may change the last error code, so it is saved and put back; asking for
        // the context must not disturb the error being reported.
        std::int32_t lastError = base_platform::GetLastErrorCode();
        t_context.reset(new (std::nothrow) ZVX_ERROR_CONTEXT);
        base_platform::SetLastErrorCode(lastError);
    }
    return t_context.get();
}

ZVX_ERROR_CONTEXT* ZVX_ClearErrorContext() {
    ZVX_ERROR_CONTEXT* context = ZVX_GetErrorContext();
    // No bits set means that the items are already empty, as the setters keep both in step. The
    // scratch text has no bit and is left alone.
    if (context != nullptr && context->flags != 0) {
        context->flags = 0;
        context->description.Empty();
        context->source.Empty();
        context->detail.Empty();
        context->code = 0;
        context->classId = GUID{};
    }
    return context;
}

void ZVX_SetErrorDescription(const char* text) {
    SetText(ZVX_ERROR_CONTEXT::kDescription, &ZVX_ERROR_CONTEXT::description, text);
}
void ZVX_SetErrorSource(const char* text) {
    SetText(ZVX_ERROR_CONTEXT::kSource, &ZVX_ERROR_CONTEXT::source, text);
}
void ZVX_SetErrorDetail(const char* text) {
    SetText(ZVX_ERROR_CONTEXT::kDetail, &ZVX_ERROR_CONTEXT::detail, text);
}

void ZVX_SetErrorCode(HRESULT code) {
    ZVX_ERROR_CONTEXT* context = ZVX_GetErrorContext();
    if (context == nullptr) return;
    context->code = code;
    // Zero, which is S_OK, counts as no code, so ZVX_GetErrorCode then reports the item as not
    // set.
    if (code != 0)
        context->flags |= ZVX_ERROR_CONTEXT::kCode;
    else
        context->flags &= ~ZVX_ERROR_CONTEXT::kCode;
}

void ZVX_SetErrorClassID(const GUID* classId) {
    ZVX_ERROR_CONTEXT* context = ZVX_GetErrorContext();
    if (context == nullptr) return;
    context->classId = classId ? *classId : GUID{};
    // The pointer decides, not the value: a GUID of zeros still counts as set, and only null
    // unsets it.
    if (classId != nullptr)
        context->flags |= ZVX_ERROR_CONTEXT::kClassId;
    else
        context->flags &= ~ZVX_ERROR_CONTEXT::kClassId;
}

HRESULT ZVX_GetErrorDescription(char* buffer, unsigned* length) {
    return GetText(ZVX_ERROR_CONTEXT::kDescription, &ZVX_ERROR_CONTEXT::description, buffer, length);
}
HRESULT ZVX_GetErrorSource(char* buffer, unsigned* length) {
    return GetText(ZVX_ERROR_CONTEXT::kSource, &ZVX_ERROR_CONTEXT::source, buffer, length);
}
HRESULT ZVX_GetErrorDetail(char* buffer, unsigned* length) {
    return GetText(ZVX_ERROR_CONTEXT::kDetail, &ZVX_ERROR_CONTEXT::detail, buffer, length);
}

HRESULT ZVX_GetErrorCode(HRESULT* out) {
    if (out == nullptr) return E_INVALIDARG;
    ZVX_ERROR_CONTEXT* context = ZVX_GetErrorContext();
    // On this path *out is not written, so callers must check the result before using it.
    if (context == nullptr || (context->flags & ZVX_ERROR_CONTEXT::kCode) == 0) return ZVX_E_ITEM_NOT_SET;
    *out = context->code;
    return S_OK;
}

HRESULT ZVX_GetErrorClassID(GUID* out) {
    if (out == nullptr) return E_INVALIDARG;
    ZVX_ERROR_CONTEXT* context = ZVX_GetErrorContext();
    if (context == nullptr || (context->flags & ZVX_ERROR_CONTEXT::kClassId) == 0) return ZVX_E_ITEM_NOT_SET;
    *out = context->classId;
    return S_OK;
}

void ReportError(const char* source, const char* format, ...) {
    // Clearing first keeps the detail, code and class of an earlier error from being read as part
    // of this one.
    ZVX_ClearErrorContext();
    ZVX_SetErrorSource(source);
    // Without a format only the source is set, and the description stays unset.
    if (format == nullptr) return;
    CXString description;
    va_list args;
    va_start(args, format);
    description.FormatV(format, args);
    va_end(args);
    description.TrimRight("\r\n");
    ZVX_SetErrorDescription(description);
}

void ReportErrorInfo(const char* description, const char* source, const char* detail, HRESULT code,
                     const GUID* classId) {
    // All five items are overwritten, and a null pointer or zero code unsets its item, so no
    // clearing is needed beforehand.
    ZVX_SetErrorDescription(description);
    ZVX_SetErrorSource(source);
    ZVX_SetErrorDetail(detail);
    ZVX_SetErrorCode(code);
    ZVX_SetErrorClassID(classId);
}
