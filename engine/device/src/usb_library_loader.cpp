/*
 * Loads the USB library on first use and looks up its functions by name for the whole process.
 * GetUSBLibraryProc goes through LoadUSBLibrary, so a failed load is tried again, and warned about
 * again, at the next use. The mutex guards the module and its path.
 */
#include "device/usb_library_loader.h"

#include <cstdio>

#include "device/message_box.h"
#include "os/code_page.h"
#include "os/program_folder.h"

namespace {

constexpr std::size_t kMaxPathLength = 259;
constexpr std::size_t kMessageSize = 256;

}  // namespace

C_USBLibraryLoader& C_USBLibraryLoader::Instance() {
    static C_USBLibraryLoader loader;
    return loader;
}

C_USBLibraryLoader::~C_USBLibraryLoader() {
    if (m_module != nullptr) os::FreeLibrary(m_module);
}

int C_USBLibraryLoader::LoadUSBLibrary() {
    char message[kMessageSize];
    {
        std::lock_guard lock(m_mutex);
        if (m_module != nullptr) return 1;
        const std::string file = m_path.empty() ? os::ProgramFolder() + kUSBLibraryName + ".dll" : m_path;
        m_module = os::LoadLibrary(file);
        if (m_module != nullptr) return 1;
        // The text is built under the lock, because m_path may change once it is released.
        if (m_path.empty())
            std::snprintf(message, sizeof message, "Load '%s.dll' failed!!", kUSBLibraryName);
        else
            std::snprintf(message, sizeof message, "Load '%s' failed!!", m_path.c_str());
    }
    // Shown outside the lock: a modal box must not hold back other threads.
    ShowMessageBox(message, "Warning", MessageBoxIcon::Warning);
    return 0;
}

void* C_USBLibraryLoader::GetUSBLibraryProc(const char* name) {
    if (!LoadUSBLibrary()) return nullptr;
    std::lock_guard lock(m_mutex);
    // Tested again, since another thread may have changed the path and unloaded the module in
    // between.
    return m_module != nullptr ? os::FindSymbol(m_module, name) : nullptr;
}

void C_USBLibraryLoader::SetUSBLibraryPath(const char* path) {
    std::string wanted = path != nullptr ? path : "";
    if (wanted.size() > kMaxPathLength) wanted.resize(kMaxPathLength);
    std::lock_guard lock(m_mutex);
    // The same path keeps the loaded module; a different one unloads it, making function pointers
    // fetched earlier invalid.
    if (os::EqualNoCase(os::kCodePageAnsi, wanted, m_path)) return;
    if (m_module != nullptr) os::FreeLibrary(m_module);
    m_module = nullptr;
    m_path = std::move(wanted);
}
