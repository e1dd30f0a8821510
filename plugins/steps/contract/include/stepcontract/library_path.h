// Step plug-ins, pages and the step UI provider are loaded only from below
// the program folder, by absolute path; never relative to the current folder.
#pragma once

#include <cstddef>
#include <string_view>

// True when a stored path ('\' or '/' separated) relative to a folder names
// something below that folder: not empty, not absolute, no drive, and no ".."
// that climbs above where it started.
inline bool StaysBelowFolder(std::string_view stored) {
    if (stored.empty() || stored[0] == '\\' || stored[0] == '/' || stored.find(':') != std::string_view::npos)
        return false;
    int depth = 0;
    std::size_t start = 0;
    while (start <= stored.size()) {
        std::size_t end = stored.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = stored.size();
        const std::string_view component = stored.substr(start, end - start);
        if (component == "..") {
            if (--depth < 0) return false;
        } else if (!component.empty() && component != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return depth > 0;
}
