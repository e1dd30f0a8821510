// Page configuration files for the tests, written through the foundation's
// XML writer: keys below the top element and their texts.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "xml/xml_interfaces.h"

using ConfigKeys = std::map<std::string, std::string>;

// A valid file: sizes "20,40,80", types DDR2 (400,333) and DDR3 (533),
// `sets` sets offered and `registers` registers (Register0 the speed).
inline ConfigKeys ValidConfigKeys(int sets = 4, int registers = 2) {
    ConfigKeys keys = {
        {"GUIInformation\\MaximumSetNum", std::to_string(sets)},
        {"GUIInformation\\DRAMTypeNum", "2"},
        {"GUIInformation\\RegisterNum", std::to_string(registers)},
        {"GUIInformation\\DRamSize", "20,40,80"},
        {"GUIInformation\\DRAMType0\\DRAMTypeName", "DDR2"},
        {"GUIInformation\\DRAMType0\\SupportFreq", "400,333"},
        {"GUIInformation\\DRAMType0\\DefaultFreq", "333"},
        {"GUIInformation\\DRAMType1\\DRAMTypeName", "DDR3"},
        {"GUIInformation\\DRAMType1\\SupportFreq", "533"},
        {"GUIInformation\\DRAMType1\\DefaultFreq", "533"},
    };
    for (int i = 0; i < registers; ++i) {
        const std::string key = "GUIInformation\\Register" + std::to_string(i);
        keys[key + "\\RegisterName"] = "R" + std::to_string(i);
        char address[16];
        std::snprintf(address, sizeof address, "B00010%02X", 4 * i);
        keys[key + "\\RegisterAddr"] = address;
    }
    return keys;
}

// True when the file was written.
inline bool WriteConfig(const ConfigKeys& keys, const std::filesystem::path& path) {
    IZVXmlFile* doc = nullptr;
    if (ZVX_CreateXmlFile("DRAMCalibrationConfig", &doc) != S_OK) return false;
    IZVXmlNode* root = nullptr;
    doc->GetRootNode(&root);
    for (const auto& [key, text] : keys) {
        root->CreatePath(key.c_str());
        IZVXmlNode* value = nullptr;
        root->GetChildByPath(key.c_str(), &value);
        value->SetNodeText(text.c_str());
        value->Release();
    }
    root->Release();
    const bool saved = doc->SaveAs(path.string().c_str(), 5) == S_OK;
    doc->Release();
    return saved;
}
