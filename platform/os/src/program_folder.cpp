/*
 * Finds the path of the running program and of the module that holds a given address. ProgramPath
 * prefers the override when one is set; ProgramFolder, and ModulePath for an address in the
 * program itself, go through it and so follow the override too.
 */
#include "os/program_folder.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <mutex>

namespace os {

namespace {

std::mutex& OverrideMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& Override() {
    static std::string path;
    return path;
}

}  // namespace

std::string ProgramPath() {
    {
        std::lock_guard lock(OverrideMutex());
        if (!Override().empty()) return Override();
    }
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink cuts a long target without an error, so a full buffer is taken as a cut path and
    // gives an empty result.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return {};
    return std::string(buffer, static_cast<size_t>(length));
}

std::string ProgramFolder() {
    const std::string path = ProgramPath();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ModulePath(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr)
        return {};
    // The program's own entry has an empty name.
    if (map->l_name == nullptr || map->l_name[0] == '\0') return ProgramPath();
    return map->l_name;
}

void SetProgramPathOverride(const std::string& path) {
    std::lock_guard lock(OverrideMutex());
    Override() = path;
}

}  // namespace os
