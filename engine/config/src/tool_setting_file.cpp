// The tool settings file: which script is loaded, the prompt and
// ready-device settings, the enabled hub ports and the log time stamps.
#include <cl/cl_paths.h>
#include <cl/cl_string.h>

#include <string>

#include "config_paths.h"
#include "config_xml.h"
#include "script_file_parser_impl.h"

namespace config {

int C_ZVUSBScriptFileParser::ReadToolSetting(const char* fileName) {
    m_toolSettingPath = ToolSettingFilePath(fileName);
    XmlRef<IZVXmlFile> document;
    NodeRef top;
    if (m_toolSettingPath.empty() || Failed(ZVX_LoadXmlFile(m_toolSettingPath.c_str(), document.Out())) ||
        Failed(document->GetRootNode(top.Out()))) {
        // A file that is there but cannot be read holds the operator's
        // settings: writing the defaults over it would lose them. A missing
        // one loses nothing and is written as before.
        m_toolSettingUnreadable =
            !m_toolSettingPath.empty() && IsPathExist(m_toolSettingPath.c_str(), 0) != 0;
        return kConfigSettingsNotLoaded;
    }
    m_toolSettingUnreadable = false;
    ReadToolSettingElement(top.Get());
    ReadLogTimeSetting(top.Get());
    return OpenScriptFile(m_scriptPath.c_str());
}

void C_ZVUSBScriptFileParser::ReadToolSettingElement(IZVXmlNode* top) {
    NodeRef toolSetting;
    if (!FindElement(top, "ToolSetting", 0, &toolSetting)) return;
    ReadString(toolSetting.Get(), "ScriptFile", &m_scriptPath);
    ReadU32(toolSetting.Get(), "PromptForAddDevToList", &m_promptForAddDevToList);
    ReadU32(toolSetting.Get(), "ReadyDeviceCount", &m_readyDeviceCount);
    ReadEnabledPorts(toolSetting.Get());
}

void C_ZVUSBScriptFileParser::ReadEnabledPorts(IZVXmlNode* toolSetting) {
    NodeRef enablePorts;
    if (m_writer.Ports == nullptr || !FindElement(toolSetting, "EnablePorts", 0, &enablePorts)) return;
    NodeRef port;
    for (int at = 0; FindElement(enablePorts.Get(), "Port", at, &port, &at); ++at) {
        std::int16_t hubNumber = 0;
        std::int16_t portNumber = 0;
        // An entry without both numbers names no port; it is not taken as port 0.
        if (ReadI16(port.Get(), "Hub", &hubNumber) && ReadI16(port.Get(), "Port", &portNumber))
            m_writer.Ports->SetPortStatus(hubNumber, portNumber, eDeviceStatus_Ready);
    }
}

void C_ZVUSBScriptFileParser::ReadLogTimeSetting(IZVXmlNode* top) {
    NodeRef logTime;
    if (!FindElement(top, "LogTimeSetting", 0, &logTime)) return;
    ReadU32(logTime.Get(), "EnableAllStepTimeStamp", &m_writer.EnableAllStepTimeStamp);
    ReadU32(logTime.Get(), "EnableEachStepTimeStamp", &m_writer.EnableEachStepTimeStamp);
    ReadU32(logTime.Get(), "EnableStartDownloadTimeStamp", &m_writer.EnableStartDownloadTimeStamp);
}

int C_ZVUSBScriptFileParser::SaveToolSetting() {
    // Not written is no failure of the caller's: a script saved with the
    // settings is still saved.
    if (m_toolSettingPath.empty() || m_toolSettingUnreadable) return kConfigOk;
    return WriteNewDocument(m_toolSettingPath, [this](IZVXmlNode* top) { WriteToolSetting(top); });
}

void C_ZVUSBScriptFileParser::WriteToolSetting(IZVXmlNode* top) const {
    NodeRef toolSetting;
    if (Succeeded(AddElement(top, "ToolSetting", &toolSetting))) {
        C_CLString scriptFile;
        GetRelativePath(&scriptFile, (CurrentFolder() + "conf/Script/").c_str(), m_scriptPath.c_str(), 1);
        AddValue(toolSetting.Get(), "ScriptFile", scriptFile);
        AddValue(toolSetting.Get(), "PromptForAddDevToList", std::to_string(m_promptForAddDevToList));
        AddValue(toolSetting.Get(), "ReadyDeviceCount", std::to_string(m_readyDeviceCount));
        NodeRef enablePorts;
        if (Succeeded(AddElement(toolSetting.Get(), "EnablePorts", &enablePorts)))
            WriteEnabledPorts(enablePorts.Get());
    }
    NodeRef logTime;
    if (Succeeded(AddElement(top, "LogTimeSetting", &logTime))) {
        AddValue(logTime.Get(), "EnableAllStepTimeStamp", std::to_string(m_writer.EnableAllStepTimeStamp));
        AddValue(logTime.Get(), "EnableEachStepTimeStamp", std::to_string(m_writer.EnableEachStepTimeStamp));
        AddValue(logTime.Get(), "EnableStartDownloadTimeStamp",
                 std::to_string(m_writer.EnableStartDownloadTimeStamp));
    }
}

void C_ZVUSBScriptFileParser::WriteEnabledPorts(IZVXmlNode* enablePorts) const {
    I_ZVUSBToolPortStatusList* ports = m_writer.Ports;
    if (ports == nullptr) return;
    for (int i = 0; i < ports->GetCount(); ++i) {
        std::int16_t hub = 0;
        std::int16_t port = 0;
        eDeviceStatus status = eDeviceStatus_None;
        // Every port the operator enabled, also one that a run has since
        // marked downloading, finished or failed: the settings are saved
        // while a run may still be going on.
        if (!ports->GetPortStatus(i, &hub, &port, &status) || status == eDeviceStatus_None) continue;
        // Each port goes before those already written: the file lists them
        // in the reverse order of the list.
        NodeRef entry;
        if (Failed(AddElement(enablePorts, "Port", &entry, 0))) continue;
        AddValue(entry.Get(), "Hub", std::to_string(hub));
        AddValue(entry.Get(), "Port", std::to_string(port));
    }
}

}  // namespace config
