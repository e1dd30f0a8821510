/*
 * Turns the paths and names that callers give into full stored paths, and derives the name of a
 * document's top element from its file path. The current folder is asked for again on each call
 * that needs it, so one relative name can give another path once that folder changes. Script paths
 * also lose their "." segments, and a chip-information path is built only from a type name that
 * passed a check.
 */
#include "config_paths.h"

#include <cl/cl_paths.h>
#include <cl/cl_string.h>

#include <algorithm>
#include <string_view>

namespace config {

namespace {

// A relative path goes below the folder (a stored path ending with '\').
std::string BelowCurrentFolder(const char* path, const char* folder) {
    const C_CLString given(path);
    std::string full = IsRelativePath(given) ? CurrentFolder() + folder + given : std::string(given);
    std::replace(full.begin(), full.end(), '/', '\\');
    return full;
}

// Empty segments are kept, so a leading double '\' or a trailing '\' survives: "C:\a\.\b\" becomes
// "C:\a\b\".
std::string DropDotSegments(const std::string& path) {
    std::string result;
    bool first = true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(path.find('\\', start), path.size());
        const std::string_view segment(path.data() + start, end - start);
        if (segment != ".") {
            if (!first) result += '\\';
            result += segment;
            first = false;
        }
        if (end == path.size()) return result;
        start = end + 1;
    }
}

bool IsPlainTypeName(const std::string& type) {
    if (type.find_first_of("/\\:") != std::string::npos || type.find("..") != std::string::npos) return false;
    return std::none_of(type.begin(), type.end(), [](char c) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // refused as control characters.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

}  // namespace

std::string CurrentFolder() {
    C_CLString folder;
    GetCurrentDir(&folder);
    return folder;
}

std::string ScriptFilePath(const char* path) {
    return DropDotSegments(BelowCurrentFolder(path, "conf\\Script\\"));
}

std::string ToolSettingFilePath(const char* name) {
    return BelowCurrentFolder(name, "conf\\");
}

bool ChipInfoFilePath(const std::string& type, std::string* path) {
    const std::string relative = "conf\\Body\\" + type + "_ChipInfo.conf";
    if (relative.size() >= kCLMaxPath || !IsPlainTypeName(type)) return false;
    *path = CurrentFolder() + relative;
    return true;
}

std::string TopElementName(const std::string& path) {
    C_CLString stored(path);
    ToBackslash(&stored);
    C_CLString title;
    ExtractFileTitle(stored, &title, 0);
    return title;
}

}  // namespace config
