/*
 * Presents an archive as an input and an output stream by forwarding each call to it after
 * rejecting null pointers. The stream keeps no position of its own, so reads and writes here move
 * the archive itself, and other users of that archive see the change.
 */
#include "base/error_info.h"
#include "file_stream_impl.h"

CFileSteamImpl::CFileSteamImpl(IZVFileArchive* archive) : m_archive(archive) {
    m_archive->AddRef();
}

CFileSteamImpl::~CFileSteamImpl() {
    m_archive->Release();
}

HRESULT CFileSteamImpl::QueryInterface(const GUID& iid, void** out) {
    if (out == nullptr) return E_INVALIDARG;
    // IID_IUnknown is answered with the IStreamIn base, since a cast to one of the two bases has
    // to be chosen and the answer should stay the same.
    if (iid == IID_IStreamIn || iid == IID_IUnknown) {
        *out = static_cast<IStreamIn*>(this);
    } else if (iid == IID_IStreamOut) {
        *out = static_cast<IStreamOut*>(this);
    } else {
        return ZVX_GetErrorInfoObject()->QueryInterface(iid, out);
    }
    AddRef();
    return S_OK;
}

HRESULT CFileSteamImpl::ReadText(char* buffer, unsigned* length) {
    if (buffer == nullptr || length == nullptr) return E_INVALIDARG;
    return m_archive->ReadText(buffer, length);
}

HRESULT CFileSteamImpl::Read(void* buffer, unsigned* length) {
    if (buffer == nullptr || length == nullptr) return E_INVALIDARG;
    return m_archive->Read(buffer, length);
}

HRESULT CFileSteamImpl::WriteText(const char* text) {
    if (text == nullptr) return E_INVALIDARG;
    return m_archive->WriteText(text);
}

HRESULT CFileSteamImpl::Write(const void* buffer, unsigned length) {
    if (buffer == nullptr) return E_INVALIDARG;
    return m_archive->Write(buffer, length);
}
