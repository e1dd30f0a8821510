#pragma once
#include "archive/file_archive.h"
#include "base/unknown_ref.h"

// A stream on an archive: IStreamIn and IStreamOut of one object, holding a
// reference to the archive until the stream is released.
class CFileSteamImpl final : public CUnknownRefImpl, public IStreamIn, public IStreamOut {
public:
    explicit CFileSteamImpl(IZVFileArchive* archive);
    ~CFileSteamImpl() override;

    HRESULT QueryInterface(const GUID& iid, void** out) override;
    ULONG AddRef() override { return AddRefImpl(); }
    ULONG Release() override { return ReleaseImpl(); }

    HRESULT ReadText(char* buffer, unsigned* length) override;
    HRESULT Read(void* buffer, unsigned* length) override;
    HRESULT WriteText(const char* text) override;
    HRESULT Write(const void* buffer, unsigned length) override;

private:
    IZVFileArchive* m_archive;
};
