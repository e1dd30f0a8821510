// The library's exports. The back end is made once per process, at the first
// call, from the settings file conf/ZelvoUSBLibEx.conf beside the library (or
// the file named by ZVUSBLIB_CONF).
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "library_objects.h"
#include "make_backend.h"

namespace {

// Shared by all the exports; the mutex guards the other fields. The backend stays empty until a
// settings load succeeds, and reported limits only the printed message, not later attempts.
struct LibraryState {
    std::mutex mutex;
    std::shared_ptr<usblib::Backend> backend;
    bool reported = false;
    std::string settingsError;  // why the settings file is unusable
};

// A local static is built on first use, under the language's own guard, so simultaneous first
// calls get one finished state.
LibraryState& State() {
    static LibraryState state;
    return state;
}

// An empty ZVUSBLIB_CONF counts as unset. Looking up this function's own address finds the file of
// the module holding it, not the host program's.
std::string SettingsPath() {
    if (const char* path = std::getenv("ZVUSBLIB_CONF"); path && *path) return path;
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&SettingsPath), &info) || !info.dli_fname)
        return "conf/ZelvoUSBLibEx.conf";
    std::string folder = info.dli_fname;
    const auto slash = folder.rfind('/');
    // "/opt/x/lib.so" gives "/opt/x"; a bare file name gives the current folder.
    folder = slash == std::string::npos ? "." : folder.substr(0, slash);
    return folder + "/conf/ZelvoUSBLibEx.conf";
}

// The lock spans loading and making, so two first calls cannot make two back ends. After a failed
// load the next call reads the file again, so a corrected file works without a restart.
std::shared_ptr<usblib::Backend> Backend() {
    LibraryState& state = State();
    std::lock_guard lock(state.mutex);
    if (state.backend) return state.backend;
    usblib::LibrarySettings settings;
    const std::string error = usblib::LoadSettingsFile(SettingsPath(), settings);
    if (!error.empty()) {
        // Said once; every call that needs the back end then fails with kZVUsbErrSettings.
        if (!state.reported) std::fprintf(stderr, "ZelvoUSBLibEx: %s\n", error.c_str());
        state.reported = true;
        state.settingsError = error;
        return nullptr;
    }
    state.backend = usblib::MakeBackend(settings);
    return state.backend;
}

template <typename Object, typename Interface>
int Create(std::uint32_t kind, std::uint32_t wanted, Interface** out) {
    if (!out) return kZVUsbErrInvalidArgument;
    *out = nullptr;
    // Compared before Backend() runs, so a wrong kind never loads the settings.
    if (kind != wanted) return kZVUsbErrInvalidArgument;
    auto backend = Backend();
    if (!backend) return kZVUsbErrSettings;
    *out = new (std::nothrow) Object(std::move(backend));
    return *out ? kZVUsbOk : kZVUsbErrFailed;
}

}  // namespace

extern "C" {

int ZVAPI_CreateZVUsbDeviceAgent(std::uint32_t kind, I_ZVUsbDeviceAgent** out) {
    return Create<usblib::C_ZVUsbDeviceAgent>(kind, kZVUsbAgentKind, out);
}

int ZVAPI_CreateZVUsbDeviceService(std::uint32_t kind, I_ZVUsbDeviceService** out) {
    return Create<usblib::C_ZVUsbDeviceService>(kind, kZVUsbServiceKind, out);
}

int ZVAPI_SetZVUsbDeviceNotify(ZVUsbDeviceNotifyFn callback, void* context) {
    auto backend = Backend();
    return backend ? backend->SetNotify(callback, context) : kZVUsbErrSettings;
}

int ZVSIM_Control(const char* command, char* reply, std::size_t replySize) {
    std::string text;
    int result = kZVUsbErrInvalidArgument;
    if (!command) {
        text = "no command";
    } else if (auto backend = Backend()) {
        try {
            result = backend->Control(command, text);
        } catch (const std::exception& error) {  // nothing may leave the library
            text = error.what();
            result = kZVUsbErrFailed;
        }
    } else {
        result = kZVUsbErrSettings;
        // Backend() has already released this non-recursive mutex, so taking it here cannot
        // deadlock.
        std::lock_guard lock(State().mutex);
        text = "the library's settings are unusable: " + State().settingsError;
    }
    if (reply && replySize > 0) {
        // strncpy adds no terminator when the text fills its room. With a replySize of 8, at most
        // 7 characters are kept and index 7 is the zero.
        std::strncpy(reply, text.c_str(), replySize - 1);
        reply[replySize - 1] = '\0';
    }
    return result;
}

}  // extern "C"
