// The DRAM calibration page's configuration file: DRAM types and their
// frequencies, DRAM sizes, the most sets offered and the registers listed.
// Read through the foundation's XML library (an enciphered copy too).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct IZVXmlFile;

// One document opened for reading, with a text buffer for the last read.
class C_XMLFile {
public:
    static constexpr unsigned kTextSize = 2048;
    static constexpr std::size_t kPathSize = 260;

    C_XMLFile() = default;
    ~C_XMLFile();
    C_XMLFile(const C_XMLFile&) = delete;
    C_XMLFile& operator=(const C_XMLFile&) = delete;

    // 0, or the XML library's (negative) code with nothing kept open.
    int Open(const char* path);
    // The node's text, valid until the next read; the default when there is
    // no document, no node or no text.
    const char* ReadString(const char* key, const char* defaultValue);
    unsigned ReadInt(const char* key, unsigned defaultValue);

private:
    void Close();

    IZVXmlFile* m_document = nullptr;
    char m_path[kPathSize] = "";
    char m_text[kTextSize] = "";
};

struct S_DramTypeConfig {
    std::string name;
    std::vector<std::string> frequencies;
    std::uint8_t defaultFrequency = 0;
};

struct S_RegisterConfig {
    std::string name;
    std::string address;
};

class C_ConfigParser {
public:
    static constexpr int kMaxDramTypes = 8;
    static constexpr int kMaxRegisters = 32;

    std::uint8_t MaximumSetNum = 0;
    std::uint8_t DRAMTypeNum = 0;
    std::uint8_t RegisterNum = 0;
    std::vector<std::string> DRamSizes;
    S_DramTypeConfig DRAMTypes[kMaxDramTypes];
    S_RegisterConfig Registers[kMaxRegisters];

    // 1 when the whole file was read, else 0 with the reason kept.
    int Load(const char* path);
    const std::string& Reason() const { return m_reason; }

    // Cuts at every comma and drops empty pieces (blanks stay); true when
    // at least one item results.
    static bool Split(const std::string& text, std::vector<std::string>* items);

private:
    int Fail(std::string reason);

    std::string m_reason;
};
