/*
 * Collects file helpers that take stored paths, convert them with os::ToOsPath before each system
 * call, and hand paths back in stored form. The private temporary files build on the rest:
 * CreatePrivateTempFile needs the folder from GetPrivateTempFolder, which is created once under
 * GetTempFolder, and names its files with fresh GUIDs. Descriptor and text conversion helpers
 * stand on their own and share no state.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/guid.h"
#include "os/code_page.h"
#include "os/last_error.h"
#include "os/path.h"
#include "os/program_folder.h"
#include "platform.h"

namespace {
constexpr std::uint32_t kErrorInsufficientBuffer = 122;
}

// A null address stands for the program itself; any other address selects the module that contains
// it.
CXString GetModuleFileNameString(const void* moduleAddress) {
    std::string path = moduleAddress ? os::ModulePath(moduleAddress) : os::ProgramPath();
    return CXString(os::ToStoredPath(path).c_str());
}

// Cuts at the last separator of either kind and drops it: "C:\a\b" gives "C:\a". A path without a
// separator, or whose last one is its first character, gives an empty text.
CXString GetFolderOfPath(const char* path) {
    if (path == nullptr) return CXString();
    const char* last = nullptr;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/') last = p;
    if (last == nullptr || last == path) return CXString();
    return CXString(path, static_cast<int>(last - path));
}

CXString GetModuleFolder(const void* moduleAddress) {
    return GetFolderOfPath(GetModuleFileNameString(moduleAddress));
}

// An unset or empty TMPDIR falls back to /tmp. Trailing separators are trimmed first, so that
// adding the subfolder leaves just one between them. The subfolder is not created here.
CXString GetTempFolder(const char* subfolder) {
    const char* tmp = std::getenv("TMPDIR");
    CXString folder(os::ToStoredPath(tmp && *tmp ? tmp : "/tmp").c_str());
    folder.TrimRight("\\/");
    if (subfolder != nullptr && *subfolder != '\0') {
        folder += '\\';
        folder += subfolder;
    }
    return folder;
}

// Only builds a name and creates neither file nor folder. An empty result means that no GUID could
// be made.
CXString MakeTempFilePath(const char* subfolder) {
    CXString path = GetTempFolder(subfolder);
    GUID guid;
    char text[kGuidTextLength + 1];
    // A shorter result would be a cut GUID, so only the full length is accepted.
    if (!ZVX_CreateGUID(&guid) || ZVX_GUIDToString(&guid, text, sizeof text) != kGuidTextLength)
        return CXString();
    path += '\\';
    path += text;
    path += ".temp";
    return path;
}

// Folders count as well as files. Because stat follows symbolic links, a link whose target is gone
// counts as absent.
BOOL PathExists(const char* path) {
    if (path == nullptr || *path == '\0') return 0;
    struct stat st;
    return stat(os::ToOsPath(path).c_str(), &st) == 0;
}

// Only the read-only attribute has an effect; requests for others succeed without a change.
// Read-only here means that no write bit is set for anybody. A missing file fails even if nothing
// would change.
BOOL ChangeFileAttributes(const char* path, std::uint32_t clear, std::uint32_t set) {
    if (path == nullptr) return 0;
    std::string osPath = os::ToOsPath(path);
    struct stat st;
    if (stat(osPath.c_str(), &st) != 0) return 0;
    if (clear == set) return 1;
    bool readOnly = (st.st_mode & 0222) == 0;
    // The clear mask is applied last, so it wins for a bit present in both masks.
    std::uint32_t attributes = ((readOnly ? FILE_ATTRIBUTE_READONLY : 0) | set) & ~clear;
    bool wantReadOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (wantReadOnly == readOnly) return 1;
    // Read-only removes all three write bits, but undoing it gives write access to the owner
    // alone: 0664 becomes 0444 and then 0644.
    mode_t mode = wantReadOnly ? (st.st_mode & ~0222) : (st.st_mode | S_IWUSR);
    // st_mode also holds the file type; the mask passes on just the permission bits.
    return chmod(osPath.c_str(), mode & 07777) == 0;
}

// One object may have different pointers for its interfaces, so the comparison uses the IUnknown
// pointer, which COM requires to be the same for each query. Two nulls are equal; null and an
// object are not.
BOOL IsSameObject(IUnknown* a, IUnknown* b) {
    if (a == nullptr || b == nullptr) return a == b;
    void* ua = nullptr;
    void* ub = nullptr;
    a->QueryInterface(IID_IUnknown, &ua);
    b->QueryInterface(IID_IUnknown, &ub);
    // The references are dropped before the comparison because only the addresses matter from here
    // on.
    if (ua != nullptr) static_cast<IUnknown*>(ua)->Release();
    if (ub != nullptr) static_cast<IUnknown*>(ub)->Release();
    return ua == ub;
}

// Fails with a zero position for a descriptor that cannot seek, such as a pipe. Only bad arguments
// set the last error here; after a failed lseek the reason is in errno.
BOOL GetFilePosition64(int file, std::uint64_t* position) {
    if (file < 0 || position == nullptr) {
        base_platform::SetLastErrorCode(E_INVALIDARG);
        return 0;
    }
    off_t at = lseek(file, 0, SEEK_CUR);
    if (at < 0) {
        *position = 0;
        return 0;
    }
    *position = static_cast<std::uint64_t>(at);
    return 1;
}

// Reads the size from the descriptor's status, so the file position stays where it is.
BOOL GetFileSize64(int file, std::uint64_t* size) {
    if (file < 0 || size == nullptr) {
        base_platform::SetLastErrorCode(E_INVALIDARG);
        return 0;
    }
    struct stat st;
    if (fstat(file, &st) != 0) {
        *size = 0;
        return 0;
    }
    *size = static_cast<std::uint64_t>(st.st_size);
    return 1;
}

// The origin is 0 for the start, 1 for the current position and 2 for the end; the range check
// protects the table index.
BOOL SetFilePosition64(int file, std::int64_t offset, int origin) {
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (file < 0 || origin < 0 || origin > 2) {
        base_platform::SetLastErrorCode(E_INVALIDARG);
        return 0;
    }
    return lseek(file, static_cast<off_t>(offset), kWhence[origin]) >= 0;
}

// The size counts char16_t units including the terminator: "abc" needs 4 and returns 3. Text that
// does not fit is refused rather than cut, leaving an empty buffer. Empty text also returns 0, so
// 0 alone does not prove failure.
int ToWide(char16_t* buffer, const char* text, int size, std::uint32_t codePage) {
    if (buffer == nullptr || size <= 0) return 0;
    buffer[0] = u'\0';
    std::u16string wide;
    if (text == nullptr || !os::MultiByteToUtf16(codePage, text, &wide, false)) return 0;
    if (wide.size() + 1 > static_cast<std::size_t>(size)) {
        os::SetLastError(kErrorInsufficientBuffer);
        return 0;
    }
    std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return static_cast<int>(wide.size());
}

// Mirrors ToWide, with the size in bytes: a character may take more than one byte in the target
// code page.
int ToNarrow(char* buffer, const char16_t* text, int size, std::uint32_t codePage) {
    if (buffer == nullptr || size <= 0) return 0;
    buffer[0] = '\0';
    if (text == nullptr) return 0;
    std::string narrow = os::Utf16ToMultiByte(codePage, text);
    if (narrow.size() + 1 > static_cast<std::size_t>(size)) {
        os::SetLastError(kErrorInsufficientBuffer);
        return 0;
    }
    std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
    return static_cast<int>(narrow.size());
}

namespace {
std::string g_privateTempFolder;  // OS path; set once

// rmdir removes only an empty folder, so files still inside at exit keep it in place.
void RemovePrivateTempFolder() {
    if (!g_privateTempFolder.empty()) rmdir(g_privateTempFolder.c_str());
}
}  // namespace

// The first call decides for the whole process: if the folder cannot be made, later calls return
// an empty text without trying again.
CXString GetPrivateTempFolder() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::string pattern = os::ToOsPath(GetTempFolder().GetString()) + "/fabrino-XXXXXX";
        // mkdtemp replaces the X characters in place and creates the folder with access for its
        // owner alone. The pattern therefore holds the real name afterwards.
        if (mkdtemp(pattern.data()) != nullptr) {
            g_privateTempFolder = pattern;
            std::atexit(RemovePrivateTempFolder);
        }
    });
    return CXString(g_privateTempFolder.empty() ? "" : os::ToStoredPath(g_privateTempFolder).c_str());
}

// Returns an open descriptor that the caller must close, and the path of a file that the caller
// must delete. On failure the result is -1 and the path is empty.
int CreatePrivateTempFile(CXString* path) {
    if (path == nullptr) return -1;
    *path = CXString();
    const CXString folder = GetPrivateTempFolder();
    if (folder.IsEmpty()) return -1;
    for (int attempt = 0; attempt < 8; ++attempt) {
        GUID guid;
        char text[kGuidTextLength + 1];
        if (!ZVX_CreateGUID(&guid) || ZVX_GUIDToString(&guid, text, sizeof text) != kGuidTextLength)
            return -1;
        CXString candidate = folder;
        candidate += '\\';
        candidate += text;
        candidate += ".temp";
        // O_EXCL makes creation fail if the name exists, so the file is certain to be new.
        // O_CLOEXEC keeps the descriptor out of programs started with exec.
        const int fd = open(os::ToOsPath(candidate.GetString()).c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *path = candidate;
            return fd;
        }
        // Only a name collision is worth another GUID; other errors would recur.
        if (errno != EEXIST) return -1;
    }
    return -1;
}
