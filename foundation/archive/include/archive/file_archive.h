#pragma once
// The file archive: a buffered file opened for reading or writing, as text
// (through a character encoder) or binary, with typed values and streams.
// Every operation returns a result code and leaves its details in the calling
// thread's error context.
#include <cstdint>

#include "base/types.h"

// {9008519E-D520-44D4-812C-8D854764DB34}
constexpr GUID IID_IZVFileArchive = {
    0x9008519E, 0xD520, 0x44D4, {0x81, 0x2C, 0x8D, 0x85, 0x47, 0x64, 0xDB, 0x34}};
// {99837F20-02E4-4F8D-9956-2198F754D76C}
constexpr GUID IID_IStreamIn = {0x99837F20, 0x02E4, 0x4F8D, {0x99, 0x56, 0x21, 0x98, 0xF7, 0x54, 0xD7, 0x6C}};
// {E0EEA58C-0131-4A44-B391-32F5CF12A880}
constexpr GUID IID_IStreamOut = {
    0xE0EEA58C, 0x0131, 0x4A44, {0xB3, 0x91, 0x32, 0xF5, 0xCF, 0x12, 0xA8, 0x80}};

constexpr HRESULT ZVX_E_SEEK_FAILED = MakeResult(0xA0010518);
constexpr HRESULT ZVX_E_END_OF_FILE = MakeResult(0xA001051B);
constexpr HRESULT ZVX_E_READ_WRITE_FAILED = MakeResult(0xA001051F);
constexpr HRESULT ZVX_E_CANNOT_OPEN = MakeResult(0xA0010520);
constexpr HRESULT ZVX_E_READ_ON_WRITE_ARCHIVE = MakeResult(0xA0010524);
constexpr HRESULT ZVX_E_WRITE_ON_READ_ARCHIVE = MakeResult(0xA0010525);

// Open flags.
constexpr unsigned ZVX_FILE_TEXT = 1;
constexpr unsigned ZVX_FILE_BINARY = 2;
constexpr unsigned ZVX_FILE_XML = 4;  // a text file the cipher utility is asked about first

// Open modes reported by GetOpenMode.
constexpr int ZVX_OPEN_BINARY = 1;
constexpr int ZVX_OPEN_TEXT = 2;

struct IStreamIn : IUnknown {
    virtual HRESULT ReadText(char* buffer, unsigned* length) = 0;
    virtual HRESULT Read(void* buffer, unsigned* length) = 0;

protected:
    ~IStreamIn() = default;
};

struct IStreamOut : IUnknown {
    virtual HRESULT WriteText(const char* text) = 0;
    virtual HRESULT Write(const void* buffer, unsigned length) = 0;

protected:
    ~IStreamOut() = default;
};

// Typed values are big endian in binary and UTF-16BE archives, little endian
// in every other text archive; 64-bit values are two 32-bit words, high first.
struct IZVFileArchive : IUnknown {
    virtual HRESULT GetFileSize(std::uint64_t* size) = 0;
    virtual HRESULT GetPosition(std::uint64_t* position) = 0;
    virtual HRESULT GetOpenMode(int* mode) = 0;
    virtual HRESULT GetTextEncoding(int* encoding) = 0;
    virtual HRESULT GetStreamIn(IStreamIn** stream) = 0;
    virtual HRESULT GetStreamOut(IStreamOut** stream) = 0;
    virtual HRESULT SetKeepLength(BOOL keep) = 0;
    virtual HRESULT GetKeepLength(BOOL* keep) = 0;
    // origin 0 begin, 1 current, 2 end; the offset is high:low, signed.
    virtual HRESULT Seek(std::uint32_t low, std::uint32_t high, int origin) = 0;
    virtual HRESULT Truncate() = 0;
    virtual HRESULT Flush() = 0;
    virtual HRESULT IsEndOfFile(BOOL* endOfFile) = 0;
    virtual HRESULT ReadText(char* buffer, unsigned* length) = 0;
    virtual HRESULT Read(void* buffer, unsigned* length) = 0;
    virtual HRESULT ReadChar(std::int8_t* value) = 0;
    virtual HRESULT ReadUChar(std::uint8_t* value) = 0;
    virtual HRESULT ReadShort(std::int16_t* value) = 0;
    virtual HRESULT ReadUShort(std::uint16_t* value) = 0;
    virtual HRESULT ReadLong(std::int32_t* value) = 0;
    virtual HRESULT ReadULong(std::uint32_t* value) = 0;
    virtual HRESULT ReadInt64(std::int64_t* value) = 0;
    virtual HRESULT ReadUInt64(std::uint64_t* value) = 0;
    virtual HRESULT ReadFloat(float* value) = 0;
    virtual HRESULT ReadDouble(double* value) = 0;
    virtual HRESULT ReadAnsiChar(char* value) = 0;
    virtual HRESULT ReadWideChar(char16_t* value) = 0;
    virtual HRESULT WriteText(const char* text) = 0;
    virtual HRESULT WriteTextN(const char* text, int length) = 0;
    virtual HRESULT Write(const void* buffer, unsigned length) = 0;
    virtual HRESULT WriteChar(std::int8_t value) = 0;
    virtual HRESULT WriteUChar(std::uint8_t value) = 0;
    virtual HRESULT WriteShort(std::int16_t value) = 0;
    virtual HRESULT WriteUShort(std::uint16_t value) = 0;
    virtual HRESULT WriteLong(std::int32_t value) = 0;
    virtual HRESULT WriteULong(std::uint32_t value) = 0;
    virtual HRESULT WriteInt64(std::int64_t value) = 0;
    virtual HRESULT WriteUInt64(std::uint64_t value) = 0;
    virtual HRESULT WriteFloat(float value) = 0;
    virtual HRESULT WriteDouble(double value) = 0;
    virtual HRESULT WriteAnsiChar(char value) = 0;
    virtual HRESULT WriteWideChar(char16_t value) = 0;

protected:
    ~IZVFileArchive() = default;
};

// Opens a file; null with the thread's last error set (E_INVALIDARG,
// E_ACCESSDENIED, E_OUTOFMEMORY, ZVX_E_CANNOT_OPEN). encoding 0: find out.
IZVFileArchive* ZVX_OpenFileArchive(const char* path, BOOL write, unsigned fileType, int encoding);
// A text file opened for writing with that encoding.
HRESULT ZVX_CreateFileArchive(const char* path, int encoding, IZVFileArchive** out);
