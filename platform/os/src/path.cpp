/*
 * Turns paths stored in the ANSI code page with backslashes into UTF-8 paths with forward slashes,
 * and back. When a path does not exist as written, ToOsPath also looks for its names on disk
 * without case, one component at a time. A name with no match is kept, so the path of a file still
 * to be created passes through.
 */
#include "os/path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "os/code_page.h"

namespace os {

namespace {

bool Exists(const std::string& path) {
    struct stat status {};
    // lstat does not follow links, so a link whose target is gone still counts as existing.
    return ::lstat(path.c_str(), &status) == 0;
}

bool EqualAsciiNoCase(std::string_view a, std::string_view b) {
    return EqualNoCase(kCodePageUtf8, a, b);
}

// The entry of folder whose name equals name without case; when several do,
// the smallest name, so the choice does not depend on the folder's order.
bool FindNoCase(const std::string& folder, std::string_view name, std::string* found) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
    if (!dir) return false;
    bool any = false;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view candidate = entry->d_name;
        if (!EqualAsciiNoCase(candidate, name)) continue;
        if (!any || candidate < *found) *found = std::string(candidate);
        any = true;
    }
    return any;
}

std::string Convert(std::string_view text, uint32_t from, uint32_t to) {
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
    if (ascii || from == to) return std::string(text);
    std::u16string wide;
    MultiByteToUtf16(from, text, &wide, false);
    return Utf16ToMultiByte(to, wide);
}

}  // namespace

std::string ToOsPath(std::string_view stored) {
    std::string path = Convert(stored, AnsiCodePage(), kCodePageUtf8);
    // Done after the conversion: in a double-byte page a trail byte can have the value of a
    // backslash, 0x5C, but in UTF-8 no byte of a longer sequence can.
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty() || Exists(path)) return path;

    // Walk the components; each one missing as written is looked up without
    // case in the folder found so far.
    std::string result;
    size_t start = 0;
    if (path[0] == '/') {
        result = "/";
        start = 1;
    }
    // With data/a.txt on disk, "/Data/A.txt" grows as "/", "/data", "/data/", "/data/a.txt". The
    // <= gives a trailing slash one last round with an empty name, so the slash is kept.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view name(path.data() + start, end - start);
        const std::string candidate = result + std::string(name);
        if (name.empty() || name == "." || name == ".." || Exists(candidate)) {
            result = candidate;
        } else {
            std::string found;
            result += FindNoCase(result, name, &found) ? found : std::string(name);
        }
        if (end == path.size()) break;
        result += '/';
        start = end + 1;
    }
    return result;
}

std::string ToStoredPath(std::string_view os_path) {
    std::string path = Convert(os_path, kCodePageUtf8, AnsiCodePage());
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

}  // namespace os
