/*
 * Builds, tests and takes apart stored paths, and makes and deletes folders through POSIX calls.
 * Stored text becomes an OS path just before the OS is asked, and a path the OS returns is turned
 * back before it is joined or measured. Creation climbs to the nearest existing parent and makes
 * folders on the way back down; deletion converts the path once and then recurses on OS paths.
 */
#include "cl/cl_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os/path.h"
#include "os/program_folder.h"

namespace {

bool FitsMaxPath(size_t length) {
    return length < kCLMaxPath;
}

bool StatStored(const char* path, struct stat* status) {
    return ::stat(os::ToOsPath(path).c_str(), status) == 0;
}

// Both separators count: stored paths use '\', paths the OS handed out '/'.
size_t LastSeparator(const std::string& path) {
    return path.find_last_of("\\/");
}

}  // namespace

int GetCurrentDir(C_CLString* out) {
    out->clear();
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return 0;
    std::string folder = os::ToStoredPath(buffer);
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    if (!FitsMaxPath(folder.size())) return 0;
    out->assign(folder);
    return 1;
}

int ToBackslash(C_CLString* text) {
    text->ReplaceChar('/', '\\');
    return 1;
}

int IsRelativePath(const C_CLString& path) {
    if (path.empty()) return 0;
    // Only '\' is looked for, so the path must already be in stored form: "/a/b" has none and
    // counts as relative.
    const size_t first_backslash = path.find('\\');
    if (first_backslash == std::string::npos) return 1;
    if (first_backslash == 0) return 0;
    // "C:..." and "xy\..." read as a drive; "..\" and ".:" do not.
    const bool drive = (path.size() > 1 && path[1] == ':') || first_backslash == 2;
    // "..\x" has its '\' at index 2 just like "ab\c"; the leading dot alone tells them apart.
    if (drive && path[0] != '.') return 0;
    return 1;
}

int IsPathExist(const C_CLString& path, int folder) {
    C_CLString full;
    if (IsRelativePath(path)) {
        if (!GetCurrentDir(&full)) return 0;
    }
    full.append(path);
    struct stat status {};
    if (!StatStored(full.c_str(), &status)) return 0;
    return folder != 0 ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode);
}

int ExtractFileTitle(const C_CLString& path, C_CLString* out, int keep_extension) {
    const size_t slash = path.rfind('\\');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t end = path.size();
    // In C:\a.b\name.ext the dot at 11 lies past the start at 7 and leaves "name"; in C:\a.b\name
    // the last dot is at 4, so the whole name stays.
    const size_t dot = path.rfind('.');
    // Only a dot inside the name starts an extension, not one in a folder.
    if (!keep_extension && dot != std::string::npos && dot >= start) end = dot;
    out->assign(path, start, end - start);
    return 1;
}

int StringToNumber(const char* text, unsigned max_length) {
    if (text == nullptr || std::strlen(text) > max_length) return -1;
    std::string number(text);
    const char* blanks = " \t";
    // Blanks alone give npos here, which the clamp turns into erasing everything; below, npos + 1
    // wraps to 0, valid on the empty rest.
    number.erase(0, std::min(number.find_first_not_of(blanks), number.size()));
    number.erase(number.find_last_not_of(blanks) + 1);
    if (number.size() >= 2 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X')) {
        return static_cast<int>(static_cast<uint32_t>(std::strtoul(number.c_str(), nullptr, 16)));
    }
    return static_cast<int>(std::strtol(number.c_str(), nullptr, 10));
}

// Compares lower-cased copies with '/' separators. Base C:\Data\X and path C:\Data\Y\F.txt share
// c:/ and data/; what is left, x/ and y/f.txt, gives ..\y\f.txt when allow_up is set.
int GetRelativePath(C_CLString* out, const char* base_folder, const char* path, int allow_up) {
    if (path == nullptr || *path == '\0') {
        out->clear();
        return 1;
    }
    auto work_copy = [](const char* text) {
        C_CLString copy(text);
        copy.ReplaceChar('\\', '/');
        copy.TrimRight('/');
        copy.MakeLower();
        return copy;
    };
    C_CLString base = work_copy(base_folder);
    // The closing '/' makes a match end at a whole folder name, so c:/database/f does not count as
    // lying below c:/data/.
    base += '/';
    C_CLString rest = work_copy(path);

    if (rest.find('/') == std::string::npos) {
        out->assign(rest);
        return 1;
    }
    if (!allow_up && rest.compare(0, base.size(), base) != 0) {
        rest.ReplaceChar('/', '\\');
        out->assign(rest);
        return 1;
    }

    // Strip the folders the two have in common, one component at a time.
    bool stripped = false;
    for (;;) {
        const size_t component = base.find('/') + 1;  // base always ends with '/'
        // An emptied base makes find return npos, and npos + 1 is 0, which ends the loop. With
        // allow_up, a path naming the base folder itself stops one component earlier and becomes
        // ..\data.
        if (component == 0 || rest.compare(0, component, base, 0, component) != 0) break;
        base.erase(0, component);
        rest.erase(0, component);
        stripped = true;
    }

    std::string result;
    if (!stripped) {
        result = rest;
    } else if (base.empty()) {
        result = ".\\" + rest;
    } else {
        for (char c : base) {
            if (c == '/') result += "../";
        }
        result += rest;
    }
    out->assign(result);
    ToBackslash(out);
    return 1;
}

int GetModuleRelativePath(char* out, const void* module_address, const char* name, const char* extension) {
    out[0] = '\0';
    const std::string module = module_address == nullptr ? os::ProgramPath() : os::ModulePath(module_address);
    if (module.empty()) return 0;
    std::string result = os::ToStoredPath(module);
    result.erase(LastSeparator(result) + 1);  // keep the drive and folder
    if (!result.empty() && result.back() != '\\' && result.back() != '/') result += '\\';
    if (name != nullptr) result += name;
    if (extension != nullptr && *extension != '\0') {
        if (*extension != '.') result += '.';
        result += extension;
    }
    // At most 259 characters pass, so the copy with its NUL fits the 260 bytes of out; on failure
    // out stays empty.
    if (!FitsMaxPath(result.size())) return 0;
    std::memcpy(out, result.c_str(), result.size() + 1);
    return 1;
}

int IsDirectory(const char* path) {
    struct stat status {};
    return path != nullptr && StatStored(path, &status) && S_ISDIR(status.st_mode);
}

int MakeDirectory(const char* path) {
    CreateDirectoryTree(path);
    return 1;
}

int CreateDirectoryTree(const char* path) {
    if (path == nullptr || *path == '\0' || !FitsMaxPath(std::strlen(path))) return -1;
    const std::string os_path = os::ToOsPath(path);
    if (::access(os_path.c_str(), F_OK) == 0) return 0;
    const std::string stored(path);
    const size_t cut = LastSeparator(stored);
    // Parents come first: for a\b\c this makes a\b, which in turn makes a. The result can be
    // ignored, as mkdir below fails when the parent is still missing.
    if (cut != std::string::npos && cut > 0) CreateDirectoryTree(stored.substr(0, cut).c_str());
    // A folder that exists after all (named with a trailing '\', or made by
    // someone else meanwhile) is success, not failure.
    if (::mkdir(os_path.c_str(), 0777) == 0 || IsDirectory(path)) return 0;
    return -1;
}

// The folder itself stays, so emptying it yields 0; true means that no folder is at the path.
int DeleteFolderContents(const char* path) {
    return DeleteFolderTree(path, 0);
}

namespace {

bool IsOsFolder(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Walks an OS path; true when the path is no longer a folder afterwards.
// Folders are opened without following a link, so a link planted in the
// tree is unlinked and never walked into.
bool DeleteTree(const std::string& folder, bool remove_folder) {
    if (!FitsMaxPath(folder.size())) return false;
    struct stat status {};
    if (::lstat(folder.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        if (remove_folder) ::unlink(folder.c_str());
        return !IsOsFolder(folder);
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr && fd >= 0) ::close(fd);
    bool walked = true;
    while (dir != nullptr) {
        // readdir returns null both at the end and on an error, and only an error sets errno, so
        // it must be cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            walked = errno == 0;  // a read error leaves the walk unfinished
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        // A link has type DT_LNK and so goes to unlinkat, which removes the link and leaves its
        // target.
        bool is_folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat child {};
            is_folder =
                ::fstatat(::dirfd(dir), name, &child, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(child.st_mode);
        }
        if (!is_folder) {
            ::unlinkat(::dirfd(dir), name, 0);
        } else if (!DeleteTree(folder + (folder.back() == '/' ? "" : "/") + name, true)) {
            // A subtree that could not be removed ends the walk: the remaining entries stay, and
            // each level up to the top returns false.
            walked = false;
            break;
        }
    }
    if (dir != nullptr) ::closedir(dir);
    if (!walked) return false;
    // rmdir takes only an empty folder. Results of the unlinks above go unchecked because a
    // leftover entry makes this call fail, and the folder test then returns false.
    if (remove_folder) ::rmdir(folder.c_str());
    return !IsOsFolder(folder);
}

}  // namespace

int DeleteFolderTree(const char* path, int remove_folder) {
    if (path == nullptr || !FitsMaxPath(std::strlen(path))) return 0;
    return DeleteTree(os::ToOsPath(path), remove_folder != 0);
}
