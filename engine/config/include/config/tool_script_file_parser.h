// The tool core's handle on the script parser: it makes one parser and passes
// every call on to it. Without a parser (no memory), reads and saves report
// that nothing was read or written, and the prompt flag keeps its default 1.
#pragma once

#include "config/script_file_parser.h"

class C_ZVUSBToolScriptFileParser {
public:
    C_ZVUSBToolScriptFileParser();
    virtual ~C_ZVUSBToolScriptFileParser();
    C_ZVUSBToolScriptFileParser(const C_ZVUSBToolScriptFileParser&) = delete;
    C_ZVUSBToolScriptFileParser& operator=(const C_ZVUSBToolScriptFileParser&) = delete;

    virtual int OpenScriptFile(const char* path);
    virtual int ReadToolSetting(const char* fileName);
    virtual int GetReadyDeviceCount();
    virtual int SaveAll();
    virtual int SaveToolSetting();
    virtual int SaveScriptFile(const char* path);
    virtual int SetScriptFilePath(const char* path);
    virtual int GetScriptFilePath(I_CLString* path);
    virtual int GetEnumParam(char* vid, char* pid, std::uint32_t* tableType, std::uint32_t* authorizeType,
                             std::uint32_t* diskType);
    virtual int GetCPUType(I_CLString* name);
    virtual int SetCPUType(const char* name);
    virtual int GetSupportStepList(I_CLStringArray* list);
    virtual int GetToolID(std::uint16_t* toolId);
    virtual int GetStepCount();
    virtual int GetPromptForAddDevToList();
    virtual int AddStep(const S_USBSTEPCONTAIN* step);
    virtual int ClearSteps();
    virtual int DeleteStep(int index);
    virtual int MoveStep(int a, int b);
    virtual int GetStep(int index, S_USBSTEPCONTAIN* step);
    virtual int UpdateStep(int index, const S_USBSTEPCONTAIN* step);
    virtual int SetPortStatusList(I_ZVUSBToolPortStatusList* list);
    virtual int GetTimeStampOption(std::uint32_t* startDownload, std::uint32_t* eachStep,
                                   std::uint32_t* allSteps);

private:
    I_ZVUSBScriptFileParser* m_parser = nullptr;
};
