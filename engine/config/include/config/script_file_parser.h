// The script parser: the current script (CPU type and steps), the tool
// settings and the chip information of the script's CPU type, read from and
// written to the program's configuration files. The tool core owns one
// through C_ZVUSBToolScriptFileParser.
#pragma once

#include <stepcontract/step_record.h>

#include <cstdint>

class I_CLString;
class I_CLStringArray;
class I_ZVUSBToolPortStatusList;

// Results of reading and writing the files. Reading a script, the tool
// settings or a chip-information file gives 0 when it was read.
constexpr int kConfigOk = 0;
constexpr int kConfigEmptyScriptPath = 1;    // no script to open
constexpr int kConfigChipInfoNotLoaded = 1;  // chip information refused or not loaded
constexpr int kConfigSettingsNotLoaded = 2;  // the tool settings file did not load
constexpr int kConfigScriptNotLoaded = 3;    // the script file did not load
constexpr int kConfigNoTopElement = 4;       // a document without its top element
constexpr int kConfigSaveFailed = 5;         // nothing written; the old file is kept as it was
constexpr int kConfigNoDocument = 6;         // no document could be made for writing

// Room the caller gives GetEnumParam for each identifier text, its NUL included.
constexpr int kEnumParamTextSize = 32;

// Results are 1 for success and 0 for failure unless said otherwise. Step
// indexes outside 0 to count minus 1 give 0.
class I_ZVUSBScriptFileParser {
public:
    virtual int Release() = 0;
    // A relative path is taken below conf\Script in the current folder. 0
    // read, 1 empty path, 3 the file did not load (the step list is empty).
    virtual int OpenScriptFile(const char* path) = 0;
    // A relative name is taken below conf in the current folder. 2 when the
    // file did not load, else the result of opening the script it names.
    virtual int ReadToolSetting(const char* fileName) = 0;
    // The tool settings, then the script when a script path is set: the
    // first nonzero result, else 0.
    virtual int SaveAll() = 0;
    // 0 written (or no settings file known), else 4, 5 or 6.
    virtual int SaveToolSetting() = 0;
    // The CPU type and every step. 0 written, else 4, 5 or 6.
    virtual int SaveScriptFile(const char* path) = 0;
    virtual int SetScriptFilePath(const char* path) = 0;
    virtual int GetScriptFilePath(I_CLString* path) = 0;
    // Nonzero: the operator is asked before an arriving device joins the list.
    virtual int GetPromptForAddDevToList() = 0;
    // vid and pid receive kEnumParamTextSize bytes at most each.
    virtual int GetEnumParam(char* vid, char* pid, std::uint32_t* tableType, std::uint32_t* authorizeType,
                             std::uint32_t* diskType) = 0;
    virtual int GetToolID(std::uint16_t* toolId) = 0;
    virtual int GetStepCount() = 0;
    virtual int GetCPUType(I_CLString* name) = 0;
    // Empties the supported-step list and reads the chip information of that
    // type; the name is taken only when that read succeeds.
    virtual int SetCPUType(const char* name) = 0;
    // Adds the step plug-ins of the current chip type, in file order.
    virtual int GetSupportStepList(I_CLStringArray* list) = 0;
    virtual int GetStep(int index, S_USBSTEPCONTAIN* step) = 0;
    virtual int UpdateStep(int index, const S_USBSTEPCONTAIN* step) = 0;
    virtual int AddStep(const S_USBSTEPCONTAIN* step) = 0;
    virtual int ClearSteps() = 0;
    virtual int DeleteStep(int index) = 0;
    // Exchanges two steps; each position keeps its Index value.
    virtual int MoveStep(int a, int b) = 0;
    // The list that receives the enabled ports when the settings are read
    // and gives them when they are written; null unbinds it. Not owned.
    virtual int SetPortStatusList(I_ZVUSBToolPortStatusList* list) = 0;
    virtual int GetTimeStampOption(std::uint32_t* startDownload, std::uint32_t* eachStep,
                                   std::uint32_t* allSteps) = 0;
    virtual int GetReadyDeviceCount() = 0;

protected:
    // Declared last so that it keeps its slot; Release deletes.
    virtual ~I_ZVUSBScriptFileParser() = default;
};

// Writes a new parser, or null when none can be made; 1 when one was made.
int CreateUSBScriptFileParser(I_ZVUSBScriptFileParser** parser);
