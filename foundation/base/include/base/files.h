#pragma once
// File, folder, module and text-conversion helpers. Paths are in the stored
// form ('\' separators, ANSI code page); os::ToOsPath turns them into OS paths
// where the OS is called.
#include <cstdint>

#include "base/types.h"
#include "base/xstring.h"

// A module is named by an address inside it; null is the main program.
CXString GetModuleFileNameString(const void* moduleAddress);
CXString GetFolderOfPath(const char* path);
CXString GetModuleFolder(const void* moduleAddress);

// The system's folder for temporary files, without a trailing separator, then
// '\' and the subfolder when given.
CXString GetTempFolder(const char* subfolder = nullptr);
// GetTempFolder, the subfolder, and a new GUID's braced text with ".temp".
CXString MakeTempFilePath(const char* subfolder = nullptr);

BOOL PathExists(const char* path);

constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr std::uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
// The attributes become (old | set) & ~clear. Only the read-only bit has a
// meaning on this system (the write permission); the others are kept as they are.
BOOL ChangeFileAttributes(const char* path, std::uint32_t clear, std::uint32_t set);

BOOL IsSameObject(IUnknown* a, IUnknown* b);

// On file descriptors. A negative descriptor or a null pointer sets E_INVALIDARG.
BOOL GetFilePosition64(int file, std::uint64_t* position);
BOOL GetFileSize64(int file, std::uint64_t* size);
// origin 0 begin, 1 current, 2 end.
BOOL SetFilePosition64(int file, std::int64_t offset, int origin);

// Conversions between narrow texts in a code page and UTF-16. The buffer is
// emptied first: a failed conversion (also one that does not fit) leaves the
// empty text. Sizes count characters for ToWide and bytes for ToNarrow; both
// return the characters written without the terminator.
int ToWide(char16_t* buffer, const char* text, int size, std::uint32_t codePage);
int ToNarrow(char* buffer, const char16_t* text, int size, std::uint32_t codePage);

// A folder under the system's temporary folder that only this user can enter
// (mode 0700), made once per process and removed at exit when it is empty.
// Empty when it cannot be made.
CXString GetPrivateTempFolder();
// Creates a new file (mode 0600, never through a link) in the private folder
// under a fresh GUID name with ".temp"; returns its descriptor and stored
// path, or -1 with an empty path. A few names are tried, no more.
int CreatePrivateTempFile(CXString* path);
