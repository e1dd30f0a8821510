// Loads the USB device library at the first use of one of its exports and
// keeps it until the program ends.
#pragma once

#include <mutex>
#include <string>

#include "os/dynamic_library.h"

inline constexpr const char* kUSBLibraryName = "ZelvoUSBLibEx";

class C_USBLibraryLoader {
public:
    // The one loader of the process.
    static C_USBLibraryLoader& Instance();

    // 1 when the library is loaded. A failed load warns the operator and is
    // tried again at the next call.
    int LoadUSBLibrary();
    // The export, or null when the library cannot be loaded or lacks it.
    void* GetUSBLibraryProc(const char* name);
    // A different path (without case) unloads a loaded library; null or
    // empty selects the default file in the program's folder.
    void SetUSBLibraryPath(const char* path);

    ~C_USBLibraryLoader();
    C_USBLibraryLoader(const C_USBLibraryLoader&) = delete;
    C_USBLibraryLoader& operator=(const C_USBLibraryLoader&) = delete;

private:
    C_USBLibraryLoader() = default;

    std::mutex m_mutex;  // guards both members
    os::LibraryHandle m_module = nullptr;
    std::string m_path;  // empty: the default file
};

template <typename Function>
Function GetUSBLibraryFunction(const char* name) {
    return reinterpret_cast<Function>(C_USBLibraryLoader::Instance().GetUSBLibraryProc(name));
}
