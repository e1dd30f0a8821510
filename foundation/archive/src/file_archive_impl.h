/*
 * Declares an archive interface laid over one file descriptor. The fixed-width reads and writes up
 * to 32 bits, and the floating-point ones, all narrow down to ReadValue and WriteValue, which get
 * only an address and a byte count; 64-bit integers go through ReadUInt64 and WriteUInt64 instead.
 * Data passes through the CFileReadWriter in m_stream, so mixed calls share one position. A text
 * archive needs Prepare to choose its encoder before text is moved.
 */
#pragma once
#include <memory>

#include "archive/file_archive.h"
#include "archive/file_read_writer.h"
#include "base/unknown_ref.h"
#include "base/xstring.h"

// The reference count lives in CUnknownRefImpl, while the interface declares its own AddRef and
// Release; the two overrides below join them.
class CFileArchiveImpl final : public CUnknownRefImpl, public IZVFileArchive {
public:
    // Takes the descriptor; `tempPath` is a deciphered copy to delete on close.
    CFileArchiveImpl(int file, const char* path, bool write, bool binary, const char* tempPath);
    ~CFileArchiveImpl() override;

    // Picks the encoder of a text archive and moves behind its byte-order mark.
    HRESULT Prepare(int encoding);

    HRESULT QueryInterface(const GUID& iid, void** out) override;
    ULONG AddRef() override { return AddRefImpl(); }
    ULONG Release() override { return ReleaseImpl(); }

    HRESULT GetFileSize(std::uint64_t* size) override;
    HRESULT GetPosition(std::uint64_t* position) override;
    HRESULT GetOpenMode(int* mode) override;
    HRESULT GetTextEncoding(int* encoding) override;
    HRESULT GetStreamIn(IStreamIn** stream) override;
    HRESULT GetStreamOut(IStreamOut** stream) override;
    HRESULT SetKeepLength(BOOL keep) override;
    HRESULT GetKeepLength(BOOL* keep) override;
    HRESULT Seek(std::uint32_t low, std::uint32_t high, int origin) override;
    HRESULT Truncate() override;
    HRESULT Flush() override;
    HRESULT IsEndOfFile(BOOL* endOfFile) override;
    HRESULT ReadText(char* buffer, unsigned* length) override;
    HRESULT Read(void* buffer, unsigned* length) override;
    // The number must equal the width of the pointed-to type, since the type is lost once the
    // address reaches ReadValue: a 4 here would write past the single byte of the caller.
    HRESULT ReadChar(std::int8_t* value) override { return ReadValue(value, 1); }
    HRESULT ReadUChar(std::uint8_t* value) override { return ReadValue(value, 1); }
    HRESULT ReadShort(std::int16_t* value) override { return ReadValue(value, 2); }
    HRESULT ReadUShort(std::uint16_t* value) override { return ReadValue(value, 2); }
    HRESULT ReadLong(std::int32_t* value) override { return ReadValue(value, 4); }
    HRESULT ReadULong(std::uint32_t* value) override { return ReadValue(value, 4); }
    // Signed and unsigned forms of one integer type may alias each other, so the value can be
    // stored through the unsigned pointer.
    HRESULT ReadInt64(std::int64_t* value) override {
        return ReadUInt64(reinterpret_cast<std::uint64_t*>(value));
    }
    HRESULT ReadUInt64(std::uint64_t* value) override;
    HRESULT ReadFloat(float* value) override { return ReadValue(value, 4); }
    HRESULT ReadDouble(double* value) override { return ReadValue(value, 8); }
    HRESULT ReadAnsiChar(char* value) override;
    HRESULT ReadWideChar(char16_t* value) override;
    // The -1 takes the place of a character count, so WriteTextN has to accept a negative length.
    HRESULT WriteText(const char* text) override { return WriteTextN(text, -1); }
    HRESULT WriteTextN(const char* text, int length) override;
    HRESULT Write(const void* buffer, unsigned length) override;
    HRESULT WriteChar(std::int8_t value) override { return WriteValue(&value, 1); }
    HRESULT WriteUChar(std::uint8_t value) override { return WriteValue(&value, 1); }
    HRESULT WriteShort(std::int16_t value) override { return WriteValue(&value, 2); }
    HRESULT WriteUShort(std::uint16_t value) override { return WriteValue(&value, 2); }
    HRESULT WriteLong(std::int32_t value) override { return WriteValue(&value, 4); }
    HRESULT WriteULong(std::uint32_t value) override { return WriteValue(&value, 4); }
    // The conversion keeps the bit pattern: -1 becomes 0xFFFFFFFFFFFFFFFF, and ReadInt64 gets -1
    // back from it.
    HRESULT WriteInt64(std::int64_t value) override { return WriteUInt64(static_cast<std::uint64_t>(value)); }
    HRESULT WriteUInt64(std::uint64_t value) override;
    HRESULT WriteFloat(float value) override { return WriteValue(&value, 4); }
    HRESULT WriteDouble(double value) override { return WriteValue(&value, 8); }
    HRESULT WriteAnsiChar(char value) override;
    HRESULT WriteWideChar(char16_t value) override;

private:
    // Every operation starts with Begin and ends with Done.
    HRESULT Begin();
    HRESULT Done(HRESULT result);
    HRESULT BeginRead();
    HRESULT BeginWrite();
    // The result of a failed read or write of the reader-writer.
    HRESULT StreamFailure();
    HRESULT ReadValue(void* value, std::size_t size);
    // Has no body in this header, so it can be instantiated only where its definition is visible.
    template <typename Side>
    HRESULT MakeStream(Side** stream);
    HRESULT WriteValue(const void* value, std::size_t size);

    // A plain int closes nothing by itself when the object goes away.
    int m_file;
    std::unique_ptr<CFileReadWriter> m_stream;
    int m_encoding = 0;
    bool m_write;
    bool m_binary;
    bool m_keepLength = false;
    bool m_endOfFile = false;
    HRESULT m_lastResult = S_OK;
    // A UTF-8 mark takes 3 bytes and a UTF-16 mark 2.
    std::uint64_t m_bomLength = 0;  // the mark at the file's start, 0 when it has none
    CXString m_path;                // named in error details
    CXString m_tempPath;
};
