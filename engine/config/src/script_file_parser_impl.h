// The parser behind I_ZVUSBScriptFileParser. Its operations on the step list
// live in script_file_parser.cpp; reading and writing each kind of file in a
// file of its own (script_file.cpp, tool_setting_file.cpp, chip_info_file.cpp).
#pragma once

#include <config/script_file_parser.h>
#include <core/port_status_list.h>
#include <xml/xml_interfaces.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace config {

// The USB enumeration parameters of the chip type.
struct S_EnumParam {
    char VID[kEnumParamTextSize] = "";
    char PID[kEnumParamTextSize] = "";
    std::uint32_t AuthorizeType = 0;
    std::uint32_t TableType = 0;
    std::uint32_t DiskType = 0;
};

// The page index range and default of the chip type; kept, handed out by no
// operation.
struct S_PageIndexInfo {
    std::uint32_t StartValue = 0;
    std::uint32_t EndValue = 0;
    std::uint32_t DefaultValue = 0;
};

// What the tool settings file is written from besides the parser's own values:
// the bound port status list and the log time-stamp switches.
struct S_ToolSettingWriter {
    I_ZVUSBToolPortStatusList* Ports = nullptr;
    std::uint32_t EnableAllStepTimeStamp = 0;
    std::uint32_t EnableEachStepTimeStamp = 0;
    std::uint32_t EnableStartDownloadTimeStamp = 0;
};

class C_ZVUSBScriptFileParser final : public I_ZVUSBScriptFileParser {
public:
    int Release() override;
    int OpenScriptFile(const char* path) override;
    int ReadToolSetting(const char* fileName) override;
    int SaveAll() override;
    int SaveToolSetting() override;
    int SaveScriptFile(const char* path) override;
    int SetScriptFilePath(const char* path) override;
    int GetScriptFilePath(I_CLString* path) override;
    int GetPromptForAddDevToList() override;
    int GetEnumParam(char* vid, char* pid, std::uint32_t* tableType, std::uint32_t* authorizeType,
                     std::uint32_t* diskType) override;
    int GetToolID(std::uint16_t* toolId) override;
    int GetStepCount() override;
    int GetCPUType(I_CLString* name) override;
    int SetCPUType(const char* name) override;
    int GetSupportStepList(I_CLStringArray* list) override;
    int GetStep(int index, S_USBSTEPCONTAIN* step) override;
    int UpdateStep(int index, const S_USBSTEPCONTAIN* step) override;
    int AddStep(const S_USBSTEPCONTAIN* step) override;
    int ClearSteps() override;
    int DeleteStep(int index) override;
    int MoveStep(int a, int b) override;
    int SetPortStatusList(I_ZVUSBToolPortStatusList* list) override;
    int GetTimeStampOption(std::uint32_t* startDownload, std::uint32_t* eachStep,
                           std::uint32_t* allSteps) override;
    int GetReadyDeviceCount() override;

private:
    ~C_ZVUSBScriptFileParser() override = default;

    bool IsStepIndex(int index) const;

    // script_file.cpp
    int ReadScript(const std::string& path);
    void ReadStep(IZVXmlNode* element, S_USBSTEPCONTAIN* step) const;
    void WriteScript(IZVXmlNode* top) const;
    HRESULT WriteStep(IZVXmlNode* top, int position, const S_USBSTEPCONTAIN& step,
                      const std::string& currentFolder) const;

    // tool_setting_file.cpp
    void ReadToolSettingElement(IZVXmlNode* top);
    void ReadEnabledPorts(IZVXmlNode* toolSetting);
    void ReadLogTimeSetting(IZVXmlNode* top);
    void WriteToolSetting(IZVXmlNode* top) const;
    void WriteEnabledPorts(IZVXmlNode* enablePorts) const;

    // chip_info_file.cpp
    int ReadChipInfo(const std::string& type);

    std::string m_toolSettingPath;
    // The settings file is there but did not load: it is never written.
    bool m_toolSettingUnreadable = false;
    std::string m_chipInfoPath;
    std::string m_scriptPath;
    std::string m_cpuType = "Sarnel";
    std::vector<std::unique_ptr<S_USBSTEPCONTAIN>> m_steps;
    std::vector<std::string> m_supportSteps;
    std::uint32_t m_promptForAddDevToList = 1;
    std::uint32_t m_readyDeviceCount = 0;
    std::uint16_t m_toolId = 0;
    S_EnumParam m_enumParam;
    S_PageIndexInfo m_pageIndex;
    S_ToolSettingWriter m_writer;
};

}  // namespace config
