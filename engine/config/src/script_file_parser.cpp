/*
 * Keeps the script's steps in memory as an ordered vector of owned records and copies them in and
 * out, so no caller holds a pointer into the list. The getters only report members that the
 * reading of the settings, script and chip files fills. Loads and saves answer with kConfig codes,
 * the other operations mostly with 1 for done and 0 for a refused argument. An object starts at
 * CreateUSBScriptFileParser and ends at Release.
 */
#include <cl/cl_string.h>
#include <cl/cl_string_array.h>

#include <cstdio>
#include <new>
#include <utility>

#include "script_file_parser_impl.h"

namespace config {

namespace {

// The new record starts as zeros, so a field that CopyStepParam leaves alone reads as zero.
std::unique_ptr<S_USBSTEPCONTAIN> CopyOf(const S_USBSTEPCONTAIN& step) {
    auto copy = std::make_unique<S_USBSTEPCONTAIN>();  // zero-filled
    CopyStepParam(copy.get(), &step);
    return copy;
}

}  // namespace

// The destructor is private, so this is how a holder ends the object. There is no reference count:
// the pointer is dead after the first call.
int C_ZVUSBScriptFileParser::Release() {
    delete this;
    return 1;
}

// The settings go first, and an error there leaves the script unwritten. With no script path the
// settings alone are saved.
int C_ZVUSBScriptFileParser::SaveAll() {
    if (const int result = SaveToolSetting(); result != kConfigOk) return result;
    return m_scriptPath.empty() ? kConfigOk : SaveScriptFile(m_scriptPath.c_str());
}

int C_ZVUSBScriptFileParser::SetScriptFilePath(const char* path) {
    m_scriptPath = path != nullptr ? path : "";
    return 1;
}

int C_ZVUSBScriptFileParser::GetScriptFilePath(I_CLString* path) {
    if (path == nullptr) return 0;
    path->SetString(m_scriptPath.c_str());
    return 1;
}

int C_ZVUSBScriptFileParser::GetPromptForAddDevToList() {
    return static_cast<int>(m_promptForAddDevToList);
}

int C_ZVUSBScriptFileParser::GetReadyDeviceCount() {
    return static_cast<int>(m_readyDeviceCount);
}

int C_ZVUSBScriptFileParser::GetEnumParam(char* vid, char* pid, std::uint32_t* tableType,
                                          std::uint32_t* authorizeType, std::uint32_t* diskType) {
    // All five pointers are checked before the first write, so a refused call leaves the caller's
    // variables as they were.
    if (vid == nullptr || pid == nullptr || tableType == nullptr || authorizeType == nullptr ||
        diskType == nullptr)
        return 0;
    // Both buffers must hold kEnumParamTextSize characters, the terminator included.
    std::snprintf(vid, kEnumParamTextSize, "%s", m_enumParam.VID);
    std::snprintf(pid, kEnumParamTextSize, "%s", m_enumParam.PID);
    *tableType = m_enumParam.TableType;
    *authorizeType = m_enumParam.AuthorizeType;
    *diskType = m_enumParam.DiskType;
    return 1;
}

int C_ZVUSBScriptFileParser::GetToolID(std::uint16_t* toolId) {
    if (toolId == nullptr) return 0;
    *toolId = m_toolId;
    return 1;
}

int C_ZVUSBScriptFileParser::GetCPUType(I_CLString* name) {
    if (name == nullptr) return 0;
    name->SetString(m_cpuType.c_str());
    return 1;
}

int C_ZVUSBScriptFileParser::SetCPUType(const char* name) {
    // After a failed change the list stays empty, and the step manager then
    // loads every plug-in of its folder.
    m_supportSteps.clear();
    const std::string type = name != nullptr ? name : "";
    if (ReadChipInfo(type) != kConfigOk) return 0;
    // The name is stored only after its chip information was read, so after a failure GetCPUType
    // still gives the previous one.
    m_cpuType = type;
    return 1;
}

int C_ZVUSBScriptFileParser::GetSupportStepList(I_CLStringArray* list) {
    if (list == nullptr) return 0;
    for (const std::string& path : m_supportSteps) list->Add(path.c_str());
    return 1;
}

// The list is borrowed and never released here. Bind it before ReadToolSetting, which marks the
// enabled ports in it; with null, ports are neither read nor written.
int C_ZVUSBScriptFileParser::SetPortStatusList(I_ZVUSBToolPortStatusList* list) {
    m_writer.Ports = list;
    return 1;
}

int C_ZVUSBScriptFileParser::GetTimeStampOption(std::uint32_t* startDownload, std::uint32_t* eachStep,
                                                std::uint32_t* allSteps) {
    if (startDownload == nullptr || eachStep == nullptr || allSteps == nullptr) return 0;
    *startDownload = m_writer.EnableStartDownloadTimeStamp;
    *eachStep = m_writer.EnableEachStepTimeStamp;
    *allSteps = m_writer.EnableAllStepTimeStamp;
    return 1;
}

bool C_ZVUSBScriptFileParser::IsStepIndex(int index) const {
    // With five steps, 0 to 4 pass, while -1 and 5 are refused.
    return index >= 0 && static_cast<std::size_t>(index) < m_steps.size();
}

int C_ZVUSBScriptFileParser::GetStepCount() {
    return static_cast<int>(m_steps.size());
}

int C_ZVUSBScriptFileParser::GetStep(int index, S_USBSTEPCONTAIN* step) {
    if (!IsStepIndex(index) || step == nullptr) return 0;
    return CopyStepParam(step, m_steps[static_cast<std::size_t>(index)].get());
}

int C_ZVUSBScriptFileParser::UpdateStep(int index, const S_USBSTEPCONTAIN* step) {
    if (!IsStepIndex(index) || step == nullptr) return 0;
    m_steps[static_cast<std::size_t>(index)] = CopyOf(*step);
    return 1;
}

int C_ZVUSBScriptFileParser::AddStep(const S_USBSTEPCONTAIN* step) {
    if (step == nullptr) return 0;
    m_steps.push_back(CopyOf(*step));
    return 1;
}

int C_ZVUSBScriptFileParser::ClearSteps() {
    m_steps.clear();
    return 1;
}

int C_ZVUSBScriptFileParser::DeleteStep(int index) {
    if (!IsStepIndex(index)) return 0;
    // Later steps move down one position: after deleting 1, the former step 2 is found at 1.
    m_steps.erase(m_steps.begin() + index);
    return 1;
}

int C_ZVUSBScriptFileParser::MoveStep(int a, int b) {
    if (!IsStepIndex(a) || !IsStepIndex(b)) return 0;
    S_USBSTEPCONTAIN& first = *m_steps[static_cast<std::size_t>(a)];
    S_USBSTEPCONTAIN& second = *m_steps[static_cast<std::size_t>(b)];
    // The records change places; the step numbers stay with the positions.
    std::swap(first.Index, second.Index);
    // Only the pointers are exchanged, and the steps between stay put. For a = 1 and b = 3, the
    // record from position 1 has just taken Index 3 and now lands at position 3.
    std::swap(m_steps[static_cast<std::size_t>(a)], m_steps[static_cast<std::size_t>(b)]);
    return 1;
}

}  // namespace config

int CreateUSBScriptFileParser(I_ZVUSBScriptFileParser** parser) {
    if (parser == nullptr) return 0;
    *parser = new (std::nothrow) config::C_ZVUSBScriptFileParser;
    return *parser != nullptr ? 1 : 0;
}
