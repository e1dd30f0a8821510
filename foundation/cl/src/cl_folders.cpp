/*
 * Lists a folder one entry at a time over opendir and readdir, turning stored paths into OS paths
 * on the way in and entry names back on the way out. OpenFolder reads the first entry ahead,
 * ReadFolder hands it out before reading on, and CloseFolder must follow even after the last
 * entry, since the reader itself stays allocated. The global iterator runs on the same three calls
 * and skips all but files.
 */
#include "cl/cl_folders.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "os/path.h"

struct S_CLFolderReader {
    DIR* dir = nullptr;            // closed once the last entry was read
    const dirent* last = nullptr;  // the entry read ahead by OpenFolder
    bool first_pending = true;
    S_CLFolderEntry entry{};
};

namespace {

int EntryKind(DIR* dir, const dirent* entry) {
    unsigned char type = entry->d_type;
    if (type == DT_LNK || type == DT_UNKNOWN) {
        // A link counts as what it points to, as the listing shows it.
        struct stat status {};
        type = DT_UNKNOWN;
        // Flag 0 makes fstatat follow the link, and the open folder's descriptor lets the bare
        // name do. When the target is missing the type stays DT_UNKNOWN, so a dangling link counts
        // as a file.
        if (::fstatat(::dirfd(dir), entry->d_name, &status, 0) == 0) {
            if (S_ISCHR(status.st_mode)) type = DT_CHR;
            if (S_ISBLK(status.st_mode)) type = DT_BLK;
            if (S_ISDIR(status.st_mode)) type = DT_DIR;
        }
    }
    if (type == DT_CHR || type == DT_BLK) return kCLEntryDevice;
    if (type == DT_DIR) return kCLEntryFolder;
    return kCLEntryFile;
}

S_CLFolderReader* FailOpen(S_CLFolderReader* reader, int error) {
    if (reader->dir != nullptr) ::closedir(reader->dir);
    delete reader;
    // Set last, because closedir may change errno on its way.
    errno = error;
    return nullptr;
}

}  // namespace

S_CLFolderReader* OpenFolder(const char* path) {
    if (path == nullptr) {
        errno = ENOENT;
        return nullptr;
    }
    // Room for the path, a '\', a '*' and the NUL, as the lookup pattern needs.
    if (std::strlen(path) + 3 >= kCLMaxPath) {
        // The longest path let through has 256 characters: 256 + 3 = 259, one below the limit.
        errno = ENAMETOOLONG;
        return nullptr;
    }
    auto* reader = new S_CLFolderReader;
    C_CLString full;
    if (IsRelativePath(path) && !GetCurrentDir(&full)) return FailOpen(reader, ENOMEM);
    full.append(path);
    // The joined path is measured again, as the current folder may push a short relative path over
    // the limit.
    if (full.size() >= kCLMaxPath) return FailOpen(reader, ENOMEM);
    reader->dir = ::opendir(os::ToOsPath(full).c_str());
    if (reader->dir == nullptr) return FailOpen(reader, ENOENT);
    reader->last = ::readdir(reader->dir);
    // Having no first entry fails the open, so a reader that is returned holds one entry to hand
    // out.
    if (reader->last == nullptr) return FailOpen(reader, ENOENT);
    return reader;
}

S_CLFolderEntry* ReadFolder(S_CLFolderReader* reader) {
    if (reader == nullptr || reader->dir == nullptr) return nullptr;
    if (reader->first_pending) {
        reader->first_pending = false;
    } else {
        reader->last = ::readdir(reader->dir);
    }
    if (reader->last == nullptr) {
        ::closedir(reader->dir);
        // A null dir makes further calls return null and keeps CloseFolder from closing it twice.
        reader->dir = nullptr;
        return nullptr;
    }
    // Names are at most 255 bytes, and no shorter in UTF-8 than in the stored page.
    const std::string name = os::ToStoredPath(reader->last->d_name);
    const size_t length = std::min(name.size(), kCLMaxPath);
    std::memcpy(reader->entry.name, name.data(), length);
    reader->entry.name[length] = '\0';
    reader->entry.length = static_cast<int>(length);
    reader->entry.kind = EntryKind(reader->dir, reader->last);
    return &reader->entry;
}

int CloseFolder(S_CLFolderReader* reader) {
    if (reader == nullptr) return -1;
    if (reader->dir != nullptr) ::closedir(reader->dir);
    delete reader;
    return 0;
}

namespace {

// The one folder iterator of the process; closed when the process ends.
struct GlobalFolderIterator {
    ~GlobalFolderIterator() { Close(); }
    void Close() {
        folder.clear();
        if (reader != nullptr) CloseFolder(reader);
        reader = nullptr;
    }

    S_CLFolderReader* reader = nullptr;
    C_CLString folder;
};

GlobalFolderIterator& Iterator() {
    static GlobalFolderIterator iterator;
    return iterator;
}

}  // namespace

int OpenFindFolder(const C_CLString& folder) {
    GlobalFolderIterator& iterator = Iterator();
    iterator.Close();
    iterator.folder = folder;
    ToBackslash(&iterator.folder);
    iterator.reader = OpenFolder(iterator.folder.c_str());
    return iterator.reader != nullptr;
}

int FindNextFileName(C_CLString* out) {
    GlobalFolderIterator& iterator = Iterator();
    if (iterator.reader == nullptr) return 0;
    while (const S_CLFolderEntry* entry = ReadFolder(iterator.reader)) {
        if (entry->kind != kCLEntryFile) continue;
        out->FormatText("%s\\%s", iterator.folder.c_str(), entry->name);
        return 1;
    }
    CloseFolder(iterator.reader);
    // With the reader null, later calls return 0 until OpenFindFolder starts a new walk.
    iterator.reader = nullptr;
    return 0;
}
