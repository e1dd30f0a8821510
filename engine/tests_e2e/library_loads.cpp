#include "library_loads.h"

#include <dlfcn.h>
#include <os/thread.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Loads {
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, std::string>> loaded;
};

// Made on first use: the loader may be called before main.
Loads& TheLoads() {
    static Loads loads;
    return loads;
}

}  // namespace

// Found before the C library's (and a sanitizer's) for every caller.
extern "C" void* dlopen(const char* file, int mode) {
    using Open = void* (*)(const char*, int);
    static const Open next = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "dlopen"));
    void* handle = next(file, mode);
    if (handle != nullptr && file != nullptr) {
        Loads& loads = TheLoads();
        std::lock_guard lock(loads.mutex);
        loads.loaded.emplace_back(os::CurrentThreadId(), file);
    }
    return handle;
}

namespace loadwatch {

std::set<std::uint32_t> LoadingThreads(std::string_view pathEnd) {
    Loads& loads = TheLoads();
    std::lock_guard lock(loads.mutex);
    std::set<std::uint32_t> threads;
    for (const auto& [thread, path] : loads.loaded)
        if (std::string_view(path).ends_with(pathEnd)) threads.insert(thread);
    return threads;
}

}  // namespace loadwatch
