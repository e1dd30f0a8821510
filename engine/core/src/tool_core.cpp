/*
 * Builds the tool core from its settings reader, step container, device manager and device lists,
 * takes them down again in a fixed order, and forwards the UI's calls to them. Settings come
 * first: the reader loads them, and the step libraries and time stamp switches that they name are
 * then passed to the container. Calls that change the script or the CPU type refuse while a run is
 * active, because step threads read the script through GetStep. Progress travels the other way,
 * from the step threads through the relay to the callback that the UI attached.
 */
#include "core/tool_core.h"

#include <config/script_file_parser.h>
#include <stepcontract/step_codes.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "cl/cl_folders.h"
#include "cl/cl_paths.h"
#include "cl/cl_string_array.h"
#include "device/message_box.h"
#include "os/debug_output.h"
#include "os/program_folder.h"

namespace {

constexpr const char* kChipInfoMark = "_ChipInfo";

// The zeroed bytes make the names empty strings and the flags 0, which callers that ignore the
// result of GetStep rely on. The structure must stay plain data for the memset to be allowed.
S_USBSTEPCONTAIN EmptyStep() {
    S_USBSTEPCONTAIN step;
    std::memset(&step, 0, sizeof step);
    return step;
}

// The pointer leads into the step passed in, so it is good only as long as that step lives.
const char* ShownName(const S_USBSTEPCONTAIN& step) {
    return step.AliasName[0] != '\0' ? step.AliasName : step.ActionName;
}

}  // namespace

// ---- the relay to the UI's progress callback --------------------------------

void C_ProgressRelay::Attach(I_ZVUSBDeviceListProgressCallBack* callback) {
    // The exclusive lock waits until the forwarded calls in progress have returned, so the
    // previous callback is no longer in use once Attach is done. A callback must not call Attach
    // itself: it would wait for its own shared lock.
    std::unique_lock lock(m_mutex);
    m_callback = callback;
}

int C_ProgressRelay::UpdateDeviceProgress(const char* deviceName, const S_DeviceProgressInfo* progress,
                                          const char* text, int result) {
    // Held shared during the call into the UI: several step threads can report at once, while the
    // callback cannot be exchanged under them.
    std::shared_lock lock(m_mutex);
    return m_callback != nullptr ? m_callback->UpdateDeviceProgress(deviceName, progress, text, result) : 0;
}

int C_ProgressRelay::UpdatePortProgress(eDeviceStatus status, std::uint16_t hub, std::uint16_t port,
                                        const S_DeviceProgressInfo* progress, const char* text, int result) {
    std::shared_lock lock(m_mutex);
    return m_callback != nullptr ? m_callback->UpdatePortProgress(status, hub, port, progress, text, result)
                                 : 0;
}

// ---- construction and release -----------------------------------------------

int CreateUSBToolCore(I_ZVUSBToolCore** core) {
    // The result is 1 even when there is no memory for the core; the null pointer is what tells
    // the caller.
    if (core != nullptr) *core = new (std::nothrow) C_ZVUSBToolCore;
    return 1;
}

// The order counts: the program's folder is entered before the settings are read, and the settings
// are read before the step libraries, whose list the reader supplies.
C_ZVUSBToolCore::C_ZVUSBToolCore(const S_ToolCoreParts& parts) {
    m_toolDeviceList.SetPortStatusListener(&m_portStatusList);
    // Every relative path of the engine ("conf", "StepDll", "./log") is
    // taken from the program's folder.
    if (::chdir(os::ProgramFolder().c_str()) != 0)
        os::DebugPrintf("C_ZVUSBToolCore: cannot enter the program folder %s\r\n",
                        os::ProgramFolder().c_str());

    if (parts.stepManager != nullptr)
        m_container = new (std::nothrow) C_ZVUSBStepContainer(parts.stepManager);
    else
        CreateUSBStepContainer(&m_container);
    // A device manager handed in is taken over: the destructor releases it just as it does one
    // created here.
    if (parts.deviceManager != nullptr) {
        m_deviceManager = parts.deviceManager;
    } else {
        C_ZVUSBDeviceManager* manager = nullptr;
        CreateDeviceManager(&manager);
        m_deviceManager = manager;
    }

    m_reader.SetPortStatusList(&m_portStatusList);
    ReadToolSetting();
    ReloadStepLibraries();
    if (m_container != nullptr) {
        m_container->SetStepContainCallBack(this);
        PassTimeStampOption();
    }
    if (!m_log.Open(kToolCoreLogName))
        ShowMessageBox("Failed to open log file", "UsbToolCore error", MessageBoxIcon::Error);
}

// The core must have been made with new, and its pointer is dead afterwards. The call returns only
// when the destructor has shut the container down.
int C_ZVUSBToolCore::Release() {
    delete this;
    return 1;
}

C_ZVUSBToolCore::~C_ZVUSBToolCore() {
    // No step thread reaches the UI once its window goes.
    m_progressRelay.Detach();
    m_log.Close();
    m_reader.SaveToolSetting();
    // Every start thread and step thread ends before a channel or the
    // device manager goes. Closing the devices makes the steps still
    // running fail at their next command, so that they end soon.
    if (m_container != nullptr) m_container->BeginShutdown();
    if (m_deviceManager != nullptr) m_deviceManager->CloseAllDevices();
    if (m_container != nullptr) m_container->FinishShutdown();
    // The channels were created by the device manager, so the list lets go of them before the
    // manager is released.
    m_toolDeviceList.RemoveAllDevices();
    if (m_deviceManager != nullptr) m_deviceManager->Release();
    m_deviceManager = nullptr;
    if (m_container != nullptr) m_container->Release();
    m_container = nullptr;
}

void C_ZVUSBToolCore::ReadToolSetting() {
    C_CLString path;
    GetCurrentDir(&path);
    path += kToolSettingFile;
    path.ReplaceChar('/', '\\');
    const int result = m_reader.ReadToolSetting(path.c_str());
    // A settings file that is missing and one that is there but cannot be read give the same
    // result code; the path check tells them apart.
    const bool unreadable = result == kConfigSettingsNotLoaded && IsPathExist(path, 0) != 0;
    // A read that does load the settings arms the message again, even if the script then fails to
    // parse. For unreadable, unreadable, loaded, unreadable, the box for the unreadable file
    // appears at the first and fourth read.
    if (!unreadable && result != kConfigSettingsNotLoaded) m_toldSettingsUnreadable = false;
    if (result == kConfigOk) return;
    C_CLString text = CLFormatText("Failed to parse script file!!(\"%s\")", path.c_str());
    if (unreadable) {
        // Said once: the file is read again on many of the window's calls.
        if (m_toldSettingsUnreadable) return;
        m_toldSettingsUnreadable = true;
        text += "\n";
        text += kSettingsNotWrittenText;
    }
    ShowMessageBox(text.c_str(), "Fabrino", MessageBoxIcon::Error);
}

// The paths come from the reader's present settings, so this follows a change of script or CPU
// type. Callers rule out an active run first; in the constructor none can have started.
int C_ZVUSBToolCore::ReloadStepLibraries() {
    if (m_container == nullptr) return 0;
    C_CLStringArray paths;
    m_reader.GetSupportStepList(&paths);
    return m_container->LoadStepLibraries(&paths);
}

// Needs a container: callers test for null first. The position in the array gives the meaning:
// start of the download, each step, all steps.
void C_ZVUSBToolCore::PassTimeStampOption() {
    std::uint32_t startDownload = 0, eachStep = 0, allSteps = 0;
    m_reader.GetTimeStampOption(&startDownload, &eachStep, &allSteps);
    const int switches[3] = {int(startDownload), int(eachStep), int(allSteps)};
    m_container->SetTimeStampOption(switches);
}

// Without a container nothing can run, so the editing calls are then not refused.
bool C_ZVUSBToolCore::IsRunActive() {
    return m_container != nullptr && m_container->IsRunActive();
}

// Not to be called with the device-count lock held: callers such as StartDownload copy the
// counters, leave the lock and then log.
void C_ZVUSBToolCore::Log(const C_CLString& text) {
    os::DebugOutput(text);
    m_log.Write(text.c_str());
}

// ---- forwarding to the parts ------------------------------------------------

int C_ZVUSBToolCore::SetDeviceListProgressCallBack(I_ZVUSBDeviceListProgressCallBack* callback) {
    // The container is given the relay and not this callback, so the UI can change or withdraw its
    // callback in the middle of a run.
    m_progressRelay.Attach(callback);
    return 1;
}

int C_ZVUSBToolCore::GetAvailableDeviceList(I_ZVUSBDeviceList** list) {
    const int result = UpdateAvailableDeviceList();
    // Handed out whatever the result was, so the caller checks both the result and null.
    // CreateUSBToolDeviceList walks the list behind the same member.
    if (list != nullptr) *list = m_availableDevices;
    return result;
}

int C_ZVUSBToolCore::GetUSBPortTree(I_ZVUSBPortTree** tree) {
    const int result = m_deviceManager->GetUSBPortTree(&m_portTree);
    if (tree != nullptr) *tree = m_portTree;
    return result;
}

// More than a getter: without an active run it also reads the settings again. The path is fetched
// before that, so a path changed by the new read shows at the next call.
int C_ZVUSBToolCore::GetScriptFilePath(I_CLString* path) {
    m_reader.GetScriptFilePath(path);
    // The script is not read again under a running download.
    if (IsRunActive()) return 1;
    ReadToolSetting();
    if (m_container != nullptr) PassTimeStampOption();
    return 1;
}

int C_ZVUSBToolCore::IsPromptForAddDevToList() {
    return m_reader.GetPromptForAddDevToList();
}

int C_ZVUSBToolCore::OpenScriptFile(const char* path) {
    if (IsRunActive()) return 0;
    const int opened = m_reader.OpenScriptFile(path);
    // The script's chip information may name another tool identifier.
    SetToolVersion(m_toolVersion);
    // Tested after the tool information was passed on. A failed open ends here, with the settings
    // not saved and the step libraries not loaded again.
    if (opened != kConfigOk) return 0;
    m_reader.SaveToolSetting();
    return ReloadStepLibraries();
}

int C_ZVUSBToolCore::GetStepActionList(I_CLStringArray* names) {
    return m_container->GetActionList(names);
}

int C_ZVUSBToolCore::CreateNewStepUI(std::uint32_t cpuTypeCode, const char* actionName, QWidget** window) {
    return m_container->CreateNewStepUI(cpuTypeCode, actionName, window);
}

int C_ZVUSBToolCore::CreateStepUI(int index, QWidget** window) {
    S_USBSTEPCONTAIN step = EmptyStep();
    // An index the reader does not know ends here, before the container is asked for a window.
    if (m_reader.GetStep(index, &step) == 0) return 0;
    return m_container->CreateStepUI(&step, window);
}

int C_ZVUSBToolCore::GetStepNameList(I_CLStringArray* names) {
    const int count = m_reader.GetStepCount();
    for (int i = 0; i < count; ++i) {
        S_USBSTEPCONTAIN step = EmptyStep();
        // The result is not tested: a step that cannot be read still adds a name, so the names
        // keep the order and number of the script's steps.
        m_reader.GetStep(i, &step);
        names->Add(ShownName(step));
    }
    return 1;
}

int C_ZVUSBToolCore::GetStepInfoList(I_CLElementArray<tagStepUIInfo>* steps) {
    const int count = m_reader.GetStepCount();
    for (int i = 0; i < count; ++i) {
        S_USBSTEPCONTAIN step = EmptyStep();
        m_reader.GetStep(i, &step);
        tagStepUIInfo info;
        info.Disabled = step.Disabled;
        info.Name = ShownName(step);
        steps->Add(info);
    }
    return 1;
}

// Returns the reader's configuration codes, unlike the neighbouring calls, where 0 means refused
// or failed. A null path saves under the path already set.
int C_ZVUSBToolCore::SaveScriptFile(const char* path) {
    // 0 would read as written.
    if (IsRunActive()) return kConfigSaveFailed;
    if (path != nullptr) m_reader.SetScriptFilePath(path);
    // SetCPUType has already loaded the libraries for the type now being saved, so a later
    // ReloadToolSetting need not load them again.
    m_cpuTypeChanged = 0;
    return m_reader.SaveAll();
}

// The position argument is ignored; the reader decides where the step goes. When the container has
// no setting for the action, the script stays unchanged.
int C_ZVUSBToolCore::AddStep(int, const char* actionName) {
    if (IsRunActive()) return 0;
    S_USBSTEPCONTAIN step = EmptyStep();
    if (m_container->GetStepSetting(actionName, &step) == 0) return 0;
    return m_reader.AddStep(&step);
}

int C_ZVUSBToolCore::DeleteStep(int index) {
    if (IsRunActive()) return 0;
    return m_reader.DeleteStep(index);
}

int C_ZVUSBToolCore::MoveStep(int a, int b) {
    if (IsRunActive()) return 0;
    return m_reader.MoveStep(a, b);
}

int C_ZVUSBToolCore::UpdateStep(int index, const char* aliasName) {
    if (IsRunActive()) return 0;
    S_USBSTEPCONTAIN step = EmptyStep();
    if (m_reader.GetStep(index, &step) == 0) return 0;
    // GetStepSetting writes into the same step that holds the action name, so the name is passed
    // from a copy that cannot change during the call.
    char actionName[sizeof step.ActionName];
    std::memcpy(actionName, step.ActionName, sizeof actionName);
    if (m_container->GetStepSetting(actionName, &step) == 0) return 0;
    // An alias too long for its field is cut and still terminated. With null, the alias is
    // whatever GetStepSetting left in the step.
    if (aliasName != nullptr) std::snprintf(step.AliasName, sizeof step.AliasName, "%s", aliasName);
    return m_reader.UpdateStep(index, &step);
}

int C_ZVUSBToolCore::GetCPUType(I_CLString* name) {
    return m_reader.GetCPUType(name);
}

int C_ZVUSBToolCore::SetCPUType(const char* name) {
    if (IsRunActive()) return 0;
    m_reader.SetCPUType(name);
    // Remembers that the libraries now follow a type set by the UI, which ReloadToolSetting may
    // replace with the one in the file.
    m_cpuTypeChanged = 1;
    return ReloadStepLibraries();
}

int C_ZVUSBToolCore::ClearSteps() {
    if (IsRunActive()) return 0;
    return m_reader.ClearSteps();
}

int C_ZVUSBToolCore::GetCPUTypeList(I_CLStringArray* names) {
    C_CLString folder;
    GetCurrentDir(&folder);
    folder += "conf\\Body";
    std::vector<std::string> files;
    // A folder that cannot be opened adds no names, and the result is still 1.
    if (S_CLFolderReader* reader = OpenFolder(folder.c_str())) {
        while (const S_CLFolderEntry* entry = ReadFolder(reader))
            if (entry->kind == kCLEntryFile) files.emplace_back(entry->name);
        CloseFolder(reader);
    }
    // In name order, like the step plug-ins: the listing's order is the
    // file system's whim.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        C_CLString title;
        ExtractFileTitle(C_CLString(file), &title, 0);
        if (title.find(kChipInfoMark) == std::string::npos) continue;
        // Cut at the last underscore, so a type name may contain some itself: the title
        // M4_A_ChipInfo gives M4_A. The mark tested above guarantees that there is an underscore
        // to find.
        names->Add(title.substr(0, title.rfind('_')).c_str());
    }
    return 1;
}

int C_ZVUSBToolCore::SetToolVersion(std::uint32_t toolVersion) {
    std::uint16_t toolId = 0;
    // Without a tool identifier nothing changes: the version is not remembered and the container
    // is not told. OpenScriptFile calls this again with the remembered version, since the
    // container takes both values together.
    if (m_reader.GetToolID(&toolId) == 0) return 0;
    m_toolVersion = toolVersion;
    return m_container->SetToolInfo(toolVersion, toolId);
}

// An empty script passes. The index is written only on failure, so the caller reads it only when
// the result is 0.
int C_ZVUSBToolCore::CheckScript(int* failingIndex, I_CLString* message) {
    const int count = m_reader.GetStepCount();
    if (count <= 0) return 1;
    for (int i = 0; i < count; ++i) {
        S_USBSTEPCONTAIN step = EmptyStep();
        m_reader.GetStep(i, &step);
        const int code = m_container->CheckStep(&step, message);
        // A warning does not stop the walk. If step 0 passes, step 1 warns and step 2 fails, the
        // index is 2 and later steps are not checked.
        if (code == kCheckPassed || IsCheckWarning(code)) continue;
        if (failingIndex != nullptr) *failingIndex = i;
        return 0;
    }
    return 1;
}

// Returns the check code itself, warnings included, where CheckScript reduces it to 1 or 0.
int C_ZVUSBToolCore::CheckStep(int index, I_CLString* message) {
    if (index < 0 || index >= m_reader.GetStepCount()) return kCheckIndexOutOfRange;
    S_USBSTEPCONTAIN step = EmptyStep();
    m_reader.GetStep(index, &step);
    return m_container->CheckStep(&step, message);
}

int C_ZVUSBToolCore::GetStepCount() {
    return m_reader.GetStepCount();
}

int C_ZVUSBToolCore::ReloadToolSetting() {
    if (IsRunActive()) return 0;
    ReadToolSetting();
    // The read above may have brought back another CPU type than the one SetCPUType loaded
    // libraries for, so they are loaded again to match.
    if (m_cpuTypeChanged != 0) {
        ReloadStepLibraries();
        m_cpuTypeChanged = 0;
    }
    return 1;
}

int C_ZVUSBToolCore::StopDownload() {
    return m_container->StopDownload();
}

int C_ZVUSBToolCore::IsDownloading() {
    return m_container->IsDownloading();
}

int C_ZVUSBToolCore::GetTrackInfo(const char* deviceName, I_CLString* track) {
    return m_container->GetTrackInfo(deviceName, track);
}

int C_ZVUSBToolCore::WriteTrackInfo(const char* deviceName, const char* text) {
    return m_container->WriteTrackInfo(deviceName, text);
}

int C_ZVUSBToolCore::SetDefaultDeviceStatus(int flag) {
    return m_toolDeviceList.SetDefaultStatus(flag);
}

// Refreshes the device manager's view only. The tool device list follows when
// CreateUSBToolDeviceList runs, as EnumerateDevices does right after this call.
int C_ZVUSBToolCore::EnumerateWithParam(const char* vid, const char* pid, std::uint32_t tableType,
                                        std::uint32_t authorizeType, std::uint32_t diskType) {
    return m_deviceManager->Enumerate(vid, pid, tableType, authorizeType, diskType);
}

int C_ZVUSBToolCore::UpdateAvailableDeviceList() {
    return m_deviceManager->GetAvialableDevice(&m_availableDevices);
}

// ---- the step threads' side ---------------------------------------------------

int C_ZVUSBToolCore::GetStep(int index, S_USBSTEPCONTAIN* step) {
    // Reached through the callback that the constructor sets on the container, so it can run on a
    // step thread during a download.
    return m_reader.GetStep(index, step);
}
