// The one place where a stored path becomes a path the OS understands, and
// back. Stored paths use '\' and the case they were written with, in the
// ANSI code page; OS paths use '/' and UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace os {

// Backslashes become '/', the text becomes UTF-8. When the path does not
// exist as written, each component that is missing with its exact case is
// looked up without case (ASCII letters) in its folder; components that
// exist in no case are kept as written, so a file can still be created.
// Drive letters are not mapped: "C:\x" becomes the relative "C:/x".
std::string ToOsPath(std::string_view stored);

// The reverse, for paths the OS hands out: '/' becomes '\', UTF-8 becomes
// the ANSI code page.
std::string ToStoredPath(std::string_view os_path);

}  // namespace os
