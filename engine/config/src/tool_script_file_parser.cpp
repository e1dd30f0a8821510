/*
 * Forwards each operation to one script parser that it creates in its constructor and releases in
 * its destructor. It keeps no step or setting of its own, so the argument checks and results are
 * those of the parser. Creation can fail, and then m_parser is null for the whole life of the
 * object; each call tests for that and returns a fixed value instead of reaching the parser.
 */
#include <config/tool_script_file_parser.h>

C_ZVUSBToolScriptFileParser::C_ZVUSBToolScriptFileParser() {
    // The result is not needed here: on failure the factory stores null, which the other methods
    // test for.
    CreateUSBScriptFileParser(&m_parser);
}

C_ZVUSBToolScriptFileParser::~C_ZVUSBToolScriptFileParser() {
    // Release deletes the parser, whose own destructor is private.
    if (m_parser) m_parser->Release();
}

int C_ZVUSBToolScriptFileParser::OpenScriptFile(const char* path) {
    // Without a parser, loading reports the code of a failed load, so the caller takes its usual
    // error path.
    return m_parser ? m_parser->OpenScriptFile(path) : kConfigScriptNotLoaded;
}

int C_ZVUSBToolScriptFileParser::ReadToolSetting(const char* fileName) {
    return m_parser ? m_parser->ReadToolSetting(fileName) : kConfigSettingsNotLoaded;
}

int C_ZVUSBToolScriptFileParser::GetReadyDeviceCount() {
    return m_parser ? m_parser->GetReadyDeviceCount() : 0;
}

int C_ZVUSBToolScriptFileParser::SaveAll() {
    // The saves return an error code here, since nothing could have been written.
    return m_parser ? m_parser->SaveAll() : kConfigNoDocument;
}

int C_ZVUSBToolScriptFileParser::SaveToolSetting() {
    return m_parser ? m_parser->SaveToolSetting() : kConfigNoDocument;
}

int C_ZVUSBToolScriptFileParser::SaveScriptFile(const char* path) {
    return m_parser ? m_parser->SaveScriptFile(path) : kConfigNoDocument;
}

int C_ZVUSBToolScriptFileParser::SetScriptFilePath(const char* path) {
    // For the operations that answer 1 or 0, a parser that does not exist looks like a refused
    // argument.
    return m_parser ? m_parser->SetScriptFilePath(path) : 0;
}

int C_ZVUSBToolScriptFileParser::GetScriptFilePath(I_CLString* path) {
    return m_parser ? m_parser->GetScriptFilePath(path) : 0;
}

int C_ZVUSBToolScriptFileParser::GetEnumParam(char* vid, char* pid, std::uint32_t* tableType,
                                              std::uint32_t* authorizeType, std::uint32_t* diskType) {
    return m_parser ? m_parser->GetEnumParam(vid, pid, tableType, authorizeType, diskType) : 0;
}

int C_ZVUSBToolScriptFileParser::GetCPUType(I_CLString* name) {
    return m_parser ? m_parser->GetCPUType(name) : 0;
}

int C_ZVUSBToolScriptFileParser::SetCPUType(const char* name) {
    return m_parser ? m_parser->SetCPUType(name) : 0;
}

int C_ZVUSBToolScriptFileParser::GetSupportStepList(I_CLStringArray* list) {
    return m_parser ? m_parser->GetSupportStepList(list) : 0;
}

int C_ZVUSBToolScriptFileParser::GetToolID(std::uint16_t* toolId) {
    return m_parser ? m_parser->GetToolID(toolId) : 0;
}

int C_ZVUSBToolScriptFileParser::GetStepCount() {
    // Zero steps keeps a caller's loop over the list from running at all.
    return m_parser ? m_parser->GetStepCount() : 0;
}

int C_ZVUSBToolScriptFileParser::GetPromptForAddDevToList() {
    // The fallback is 1, not 0, to match the value a new parser holds before any settings are
    // read.
    return m_parser ? m_parser->GetPromptForAddDevToList() : 1;
}

int C_ZVUSBToolScriptFileParser::AddStep(const S_USBSTEPCONTAIN* step) {
    return m_parser ? m_parser->AddStep(step) : 0;
}

int C_ZVUSBToolScriptFileParser::ClearSteps() {
    return m_parser ? m_parser->ClearSteps() : 0;
}

int C_ZVUSBToolScriptFileParser::DeleteStep(int index) {
    return m_parser ? m_parser->DeleteStep(index) : 0;
}

int C_ZVUSBToolScriptFileParser::MoveStep(int a, int b) {
    return m_parser ? m_parser->MoveStep(a, b) : 0;
}

int C_ZVUSBToolScriptFileParser::GetStep(int index, S_USBSTEPCONTAIN* step) {
    return m_parser ? m_parser->GetStep(index, step) : 0;
}

int C_ZVUSBToolScriptFileParser::UpdateStep(int index, const S_USBSTEPCONTAIN* step) {
    return m_parser ? m_parser->UpdateStep(index, step) : 0;
}

int C_ZVUSBToolScriptFileParser::SetPortStatusList(I_ZVUSBToolPortStatusList* list) {
    return m_parser ? m_parser->SetPortStatusList(list) : 0;
}

int C_ZVUSBToolScriptFileParser::GetTimeStampOption(std::uint32_t* startDownload, std::uint32_t* eachStep,
                                                    std::uint32_t* allSteps) {
    return m_parser ? m_parser->GetTimeStampOption(startDownload, eachStep, allSteps) : 0;
}
