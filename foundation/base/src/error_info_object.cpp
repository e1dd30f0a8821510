/*
 * Wraps the per-thread error functions in a COM-style interface through a single object that holds
 * no data of its own.
 */
#include "base/error_info.h"

namespace {
// The process's one error information object: it reads the calling thread's
// context, so one instance serves every thread.
class CZVXErrorInfoImpl final : public IZVErrorInfo {
public:
    HRESULT QueryInterface(const GUID& iid, void** out) override {
        if (out == nullptr) return E_INVALIDARG;
        if (iid == IID_IZVErrorInfo || iid == IID_IUnknown) {
            *out = static_cast<IZVErrorInfo*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The constant 1 means that a surplus or missing Release cannot destroy the shared object.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetDescription(char* buffer, unsigned* length) override {
        return ZVX_GetErrorDescription(buffer, length);
    }
    HRESULT GetSource(char* buffer, unsigned* length) override { return ZVX_GetErrorSource(buffer, length); }
    HRESULT GetDetail(char* buffer, unsigned* length) override { return ZVX_GetErrorDetail(buffer, length); }
    HRESULT GetCode(HRESULT* out) override { return ZVX_GetErrorCode(out); }
    HRESULT GetClassID(GUID* out) override { return ZVX_GetErrorClassID(out); }
};
}  // namespace

IZVErrorInfo* ZVX_GetErrorInfoObject() {
    // Built on the first call; the language makes this initialization happen once even when
    // threads race.
    static CZVXErrorInfoImpl instance;
    return &instance;
}
