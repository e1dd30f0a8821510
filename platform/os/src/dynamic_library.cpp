/*
 * Loads shared objects through dlopen from paths stored with backslashes and a .dll ending. A
 * stored path goes through MapLibraryName and then ToOsPath, which settles the letter case, before
 * dlopen sees it. A failure sets the last error code and a text, both kept per thread, and a later
 * success does not clear the text.
 */
#include "os/dynamic_library.h"

#include <dlfcn.h>

#include <algorithm>

#include "os/code_page.h"
#include "os/last_error.h"
#include "os/path.h"

namespace os {

namespace {

thread_local std::string t_error_text;

void Fail(uint32_t code, std::string text) {
    SetLastError(code);
    t_error_text = std::move(text);
}

}  // namespace

std::string MapLibraryName(std::string_view stored) {
    std::string name(stored);
    std::replace(name.begin(), name.end(), '\\', '/');
    constexpr std::string_view kDll = ".dll";
    // The size check keeps substr from starting before the text: "dll" stays as it is, while
    // ".dll" becomes ".so".
    if (name.size() >= kDll.size() &&
        EqualNoCase(kCodePage1252, std::string_view(name).substr(name.size() - kDll.size()), kDll)) {
        name.replace(name.size() - kDll.size(), kDll.size(), ".so");
    }
    return name;
}

LibraryHandle LoadLibrary(std::string_view path) {
    const std::string os_path = ToOsPath(MapLibraryName(path));
    // dlopen searches the library paths for a name without a slash, so a path not starting at the
    // root is refused first.
    if (os_path.empty() || os_path[0] != '/') {
        Fail(kErrorInvalidParameter, "not an absolute path: " + os_path);
        return nullptr;
    }
    void* handle = ::dlopen(os_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        Fail(kErrorModNotFound, why ? why : os_path);
        return nullptr;
    }
    return static_cast<LibraryHandle>(handle);
}

void* FindSymbol(LibraryHandle library, const char* name) {
    if (!library || !name) {
        Fail(kErrorInvalidParameter, "no library or no name");
        return nullptr;
    }
    ::dlerror();
    void* symbol = ::dlsym(library, name);
    if (!symbol) {
        const char* why = ::dlerror();
        Fail(kErrorProcNotFound, why ? why : name);
    }
    return symbol;
}

bool FreeLibrary(LibraryHandle library) {
    if (!library) {
        Fail(kErrorInvalidParameter, "no library");
        return false;
    }
    if (::dlclose(library) != 0) {
        const char* why = ::dlerror();
        Fail(kErrorInvalidParameter, why ? why : "dlclose failed");
        return false;
    }
    return true;
}

const char* LibraryErrorText() {
    return t_error_text.c_str();
}

}  // namespace os
