// Chip-information files, one per CPU type and only read: the tool
// identifier, the step plug-ins that serve the type, its page index values and
// the parameters its devices are enumerated with.
#include <string>

#include "config_paths.h"
#include "config_xml.h"
#include "script_file_parser_impl.h"

namespace config {

namespace {

void ReadEnumParam(IZVXmlNode* top, S_EnumParam* param) {
    NodeRef element;
    if (!FindElement(top, "EmunuateParam", 0, &element)) return;
    ReadText(element.Get(), "VID", param->VID, sizeof param->VID);
    ReadText(element.Get(), "PID", param->PID, sizeof param->PID);
    ReadU32(element.Get(), "AuthorizeType", &param->AuthorizeType);
    ReadU32(element.Get(), "TableType", &param->TableType);
    ReadU32(element.Get(), "DiskType", &param->DiskType);
}

void ReadToolId(IZVXmlNode* top, std::uint16_t* toolId) {
    NodeRef element;
    if (FindElement(top, "ToolID", 0, &element)) ReadU16(element.Get(), "ToolID", toolId);
}

// The plug-in paths pass on as written: the step manager loads only what lies
// below the program folder.
void ReadSupportSteps(IZVXmlNode* top, std::vector<std::string>* paths) {
    paths->clear();
    NodeRef supportStep;
    if (!FindElement(top, "SupportStep", 0, &supportStep)) return;
    NodeRef lib;
    for (int at = 0; FindElement(supportStep.Get(), "LIB", at, &lib, &at); ++at) {
        char path[kStepNameSize];
        if (ReadText(lib.Get(), "Path", path, sizeof path)) paths->emplace_back(path);
    }
}

void ReadPageIndexInfo(IZVXmlNode* top, S_PageIndexInfo* info) {
    NodeRef element;
    if (!FindElement(top, "PageIndexInfoForEachBlock", 0, &element)) return;
    ReadU32(element.Get(), "StartValue", &info->StartValue);
    ReadU32(element.Get(), "EndValue", &info->EndValue);
    ReadU32(element.Get(), "DefaultValue", &info->DefaultValue);
}

}  // namespace

int C_ZVUSBScriptFileParser::ReadChipInfo(const std::string& type) {
    std::string path;
    if (!ChipInfoFilePath(type, &path)) return kConfigChipInfoNotLoaded;
    m_chipInfoPath = path;
    XmlRef<IZVXmlFile> document;
    if (Failed(ZVX_LoadXmlFile(path.c_str(), document.Out()))) return kConfigChipInfoNotLoaded;
    NodeRef top;
    if (Failed(document->GetRootNode(top.Out()))) return kConfigNoTopElement;
    ReadEnumParam(top.Get(), &m_enumParam);
    ReadToolId(top.Get(), &m_toolId);
    ReadSupportSteps(top.Get(), &m_supportSteps);
    ReadPageIndexInfo(top.Get(), &m_pageIndex);
    return kConfigOk;
}

}  // namespace config
