/*
 * Keeps the settings of a step and loads further plug-ins through their exported factory
 * functions. The three loaders share one path: load the library, find the factory, call it, and on
 * failure release whatever object came back before unloading. LoadStepUIProvider must have
 * succeeded before the step window and step setting calls do anything but return 0. SetUIProvider
 * must run before LoadUIProvider, because the constructor leaves both provider texts empty and an
 * empty text is refused.
 */
#include "stepbase/step_base.h"

#include <cl/cl_time.h>
#include <os/debug_output.h>
#include <os/program_folder.h>
#include <os/thread.h>
#include <stepcontract/library_path.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Copies text into a provider field; false (and the field emptied) when it
// does not fit, since a cut library path could name another library.
bool CopyField(char (&field)[kProviderTextSize], const std::string& text) {
    // The comparison is >= because the terminating zero needs a byte too: the longest text that
    // fits has kProviderTextSize - 1 characters, and size() + 1 bytes are copied below.
    if (text.size() >= kProviderTextSize) {
        field[0] = '\0';
        return false;
    }
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

// Takes its argument by value, so the caller's text stays as it was: "ui\page.so" comes back as
// "ui/page.so".
std::string StoredToSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

}  // namespace

// Resolves a stored library path to one inside the program folder. A relative path is appended to
// the folder; an absolute one must already begin with it. On false, *path is left untouched.
bool ProgramLibraryPath(const char* stored, std::string* path) {
    if (stored == nullptr || *stored == '\0') return false;
    const std::string folder = os::ProgramFolder();  // ends with '/'
    std::string text = StoredToSlashes(stored);
    if (text[0] != '/') {
        if (!StaysBelowFolder(text)) return false;
        *path = folder + text;
        return true;
    }
    // The folder's closing slash matters: with "/opt/tool/" the path "/opt/tool2/x.so" does not
    // match. The comparison must also stay first, since it fails for a text shorter than the
    // folder, where substr would throw.
    if (text.compare(0, folder.size(), folder) != 0 || !StaysBelowFolder(text.substr(folder.size())))
        return false;
    *path = text;
    return true;
}

C_ZVUSBStepBase::C_ZVUSBStepBase() {
    m_pageLibraryPath[0] = '\0';
    m_pageExportName[0] = '\0';
}

// The UI objects run code from the provider library, so both are released before it is unloaded.
// The thread given to SetCurrentThreadStatus is not released here; it is only borrowed.
C_ZVUSBStepBase::~C_ZVUSBStepBase() {
    if (m_stepUI != nullptr) m_stepUI->Release();
    if (m_page != nullptr) m_page->Release();
    if (m_providerModule != nullptr) os::FreeLibrary(m_providerModule);
}

// Ends the object's life, so it must have been made with new and the pointer is dead after this
// call.
int C_ZVUSBStepBase::Release() {
    delete this;
    return 0;
}

int C_ZVUSBStepBase::SetToolInfo(std::uint32_t toolVersion, std::uint16_t toolId) {
    m_toolVersion = toolVersion;
    m_toolId = toolId;
    return 1;
}

// The action and the defaults are handed over before the window is built, so CreateUI comes last.
int C_ZVUSBStepBase::CreateNewStepUI(std::uint32_t cpuTypeCode, const char* actionName, QWidget** window) {
    if (m_stepUI == nullptr) return 0;
    m_stepUI->SetStepAction(cpuTypeCode, actionName);
    m_stepUI->SetDefaults();
    m_stepUI->CreateUI(window);
    return 1;
}

// A null step is allowed: the window is then built from whatever settings the UI object already
// has.
int C_ZVUSBStepBase::CreateStepUI(S_USBSTEPCONTAIN* step, QWidget** window) {
    if (m_stepUI == nullptr) return 0;
    if (step != nullptr) m_stepUI->SetSettings(step);
    m_stepUI->CreateUI(window);
    return 1;
}

int C_ZVUSBStepBase::GetStepSetting(S_USBSTEPCONTAIN* step) {
    if (m_stepUI == nullptr) return 0;
    m_stepUI->GetSettings(step);
    return 1;
}

int C_ZVUSBStepBase::ExecuteStep(S_USBSTEPCONTAIN*, I_ZVUSBCommandInterface*, I_ZVUSBUSBStepProgress*) {
    return 0;
}
int C_ZVUSBStepBase::GetStepErrorCode() {
    return 1;
}
int C_ZVUSBStepBase::GetActionNames(I_CLStringArray*) {
    return 1;
}
int C_ZVUSBStepBase::CheckStep(S_USBSTEPCONTAIN*, I_CLString*) {
    return 0;
}
int C_ZVUSBStepBase::SetStepOption(const std::uint8_t*, int) {
    return 1;
}
int C_ZVUSBStepBase::GetStepState(std::int32_t*) {
    return 1;
}
int C_ZVUSBStepBase::GetSectorSize() {
    return kStepSectorSize;
}

// Null is refused and the earlier name stays.
int C_ZVUSBStepBase::SetStepName(const char* name) {
    if (name == nullptr) return 0;
    m_stepName = C_CLString(name);
    return 1;
}

int C_ZVUSBStepBase::SetStepLocation(std::uint16_t hub, std::uint16_t port, int stepCount, int stepIndex) {
    m_hub = hub;
    m_port = port;
    m_stepCount = stepCount;
    m_stepIndex = stepIndex;
    return 1;
}

int C_ZVUSBStepBase::SetCurrentThreadStatus(I_ZVUSBStepThread* thread) {
    if (thread == nullptr) return 0;
    m_thread = thread;
    if (os::DebugOutputOn()) {
        // Addresses in the 32-bit form the trace has always shown.
        os::DebugPrintf("[SetCurrentThreadStatus(0x%x)]: piThread 0x%x, StepBase pointer 0x%x: %s\r\n",
                        os::CurrentThreadId(),
                        static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(thread)),
                        static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this)),
                        C_CLTime::CurrentLocalTime().GetTimeStringMs());
    }
    return 1;
}

// Returns 1 at once when a step UI exists, whatever uiKind asks for, so the kind counts only until
// the first success.
int C_ZVUSBStepBase::LoadStepUIProvider(int uiKind) {
    if (m_stepUI != nullptr) return 1;
    if (m_providerModule == nullptr)
        m_providerModule = os::LoadLibrary(os::ProgramFolder() + kStepUIProviderLibrary);
    if (m_providerModule == nullptr) return 0;
    auto create = os::FindFunction<CreateStepUIInterFaceFunction>(m_providerModule, kStepUIFactoryExport);
    I_ZVStepUI* ui = nullptr;
    if (create != nullptr && create(uiKind, &ui) != 0 && ui != nullptr) {
        m_stepUI = ui;
        return 1;
    }
    // A factory can answer 0 and still hand out an object. It is released while its library is
    // still loaded.
    if (ui != nullptr) ui->Release();
    os::FreeLibrary(m_providerModule);
    // Clearing the handle lets a later call load the library again and keeps the destructor from
    // freeing it twice.
    m_providerModule = nullptr;
    return 0;
}

// Splits a byte count into sectors, rounding up: one byte more than two sectors gives 3 units, and
// 0 bytes give 0. Dividing first and then testing the remainder avoids the overflow that adding
// kStepSectorSize - 1 could cause near the top of the 32-bit range.
int C_ZVUSBStepBase::ComputeBlocks(std::uint32_t byteCount, std::uint32_t memoryType,
                                   std::uint32_t unitsPerTransfer, std::uint32_t* unitCount,
                                   std::uint32_t* unitsPerBlock, std::uint32_t* addressStep) {
    if (unitCount == nullptr || unitsPerBlock == nullptr || addressStep == nullptr) return 0;
    *unitCount = byteCount / kStepSectorSize + (byteCount % kStepSectorSize != 0 ? 1 : 0);
    *unitsPerBlock = unitsPerTransfer;
    // These memory types take byte addresses, all others unit addresses.
    const bool byteAddressed = memoryType == 3 || memoryType == 5 || memoryType == 6 || memoryType == 14;
    *addressStep = byteAddressed ? kStepSectorSize : 1;
    return 1;
}

int C_ZVUSBStepBase::GetMemoryTypeCode(std::uint32_t memoryType) {
    return m_stepUI != nullptr ? m_stepUI->GetMemoryTypeCode(memoryType) : 0;
}

// Loads a step from the StepDll folder. Both outputs are nulled first, so they are null after any
// failure past the pointer check. On success the caller takes over both and must release the step
// before unloading the module.
int C_ZVUSBStepBase::LoadStep(const char* fileName, I_ZVUSBStep** step, os::Library** module) {
    if (step == nullptr || module == nullptr) return 0;
    *step = nullptr;
    *module = nullptr;
    if (fileName == nullptr || !StaysBelowFolder(fileName)) return 0;
    os::LibraryHandle library = os::LoadLibrary(os::ProgramFolder() + "StepDll/" + StoredToSlashes(fileName));
    if (library == nullptr) return 0;
    auto create = os::FindFunction<CreateStepInterFaceFunction>(library, kStepFactoryExport);
    I_ZVUSBStep* made = nullptr;
    if (create != nullptr && create(&made) != 0 && made != nullptr) {
        *step = made;
        *module = library;
        return 1;
    }
    if (made != nullptr) made->Release();
    os::FreeLibrary(library);
    return 0;
}

// Null selects the default library or export. A text that does not fit leaves its field empty
// while the answer is still 1; LoadUIProvider then returns 0.
int C_ZVUSBStepBase::SetUIProvider(const char* path, const char* exportName) {
    CopyField(m_pageLibraryPath,
              path != nullptr ? std::string(path) : os::ProgramFolder() + kDefaultPageLibrary);
    CopyField(m_pageExportName, exportName != nullptr ? exportName : kDefaultPageExport);
    return 1;
}

int C_ZVUSBStepBase::LoadUIProvider() {
    if (m_providerModule != nullptr) return 1;
    std::string path;
    // The path is checked here, when it is used, not when it is stored. The default path is
    // absolute but starts with the program folder, so it passes the prefix test.
    if (!ProgramLibraryPath(m_pageLibraryPath, &path) || m_pageExportName[0] == '\0') return 0;
    m_providerModule = os::LoadLibrary(path);
    if (m_providerModule == nullptr) return 0;
    auto create = os::FindFunction<CreatePageInterFaceFunction>(m_providerModule, m_pageExportName);
    I_ZVUSBFabToolPlugInUI* page = nullptr;
    // A factory that answers 1 without a page made none.
    if (create != nullptr && create(&page) != 0 && page != nullptr) {
        m_page = page;
        return 1;
    }
    if (page != nullptr) page->Release();
    os::FreeLibrary(m_providerModule);
    m_providerModule = nullptr;
    return 0;
}
