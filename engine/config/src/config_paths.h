// Where the configuration files lie: paths in the stored form ('\'
// separators), relative ones taken against the current folder, which the
// tool core makes the program's folder at start-up.
#pragma once

#include <string>

namespace config {

// The current folder with its trailing '\'; empty when it cannot be read.
std::string CurrentFolder();

// A script path as the parser keeps it: a relative path goes below
// conf\Script in the current folder, '/' becomes '\' and every "." segment is
// dropped ("..\" segments stay). Empty for an empty path.
std::string ScriptFilePath(const char* path);

// A relative name goes below conf in the current folder; '/' becomes '\'.
std::string ToolSettingFilePath(const char* name);

// conf\Body\<type>_ChipInfo.conf in the current folder. False for a type
// name that would make a different path or none: one that holds '/', '\',
// ':', "..", or a control character, or is too long for the relative path.
bool ChipInfoFilePath(const std::string& type, std::string* path);

// The file's name without its folder and extension: the top element a
// settings or script file is written with.
std::string TopElementName(const std::string& path);

}  // namespace config
