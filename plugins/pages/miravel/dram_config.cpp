/*
 * Reads the page's configuration through the XML library into plain members. C_XMLFile owns one
 * open document and turns missing nodes into defaults, and C_ConfigParser::Load opens one for the
 * length of a call, checks the counts and then reads the lists they govern. The first problem ends
 * the load with 0 and a reason for the user; members read before it keep their new values, so a
 * caller has to heed the result.
 */
#include "dram_config.h"

#include <base/error_info.h>
#include <xml/xml_interfaces.h>

#include <cstdio>
#include <cstring>

C_XMLFile::~C_XMLFile() {
    Close();
}

// Can be called repeatedly, as the pointer is cleared after the release; Open relies on this to
// drop an earlier document.
void C_XMLFile::Close() {
    if (m_document != nullptr) m_document->Release();
    m_document = nullptr;
    m_path[0] = '\0';
}

int C_XMLFile::Open(const char* path) {
    Close();
    if (path == nullptr) return E_INVALIDARG;
    IZVXmlFile* document = nullptr;
    const HRESULT result = ZVX_LoadXmlFile(path, &document);
    if (Failed(result) || document == nullptr) {
        // A document handed out along with a failure is still released. Success without a document
        // becomes E_FAIL, since 0 would tell the caller that one is open.
        if (document != nullptr) document->Release();
        return Failed(result) ? result : E_FAIL;
    }
    m_document = document;
    // A longer path is cut to 259 characters and its end mark.
    std::snprintf(m_path, sizeof m_path, "%s", path);
    return 0;
}

// The result points into m_text, which the next successful read overwrites, so Load copies each
// text into a std::string at once.
const char* C_XMLFile::ReadString(const char* key, const char* defaultValue) {
    if (m_document == nullptr) return defaultValue;
    IZVXmlNode* node = nullptr;
    if (Failed(m_document->GetNode(key, &node)) || node == nullptr) return defaultValue;
    unsigned length = kTextSize;
    const HRESULT result = node->GetNodeText(m_text, &length);
    // Released before the result is checked, so the failing path does not leak the node.
    node->Release();
    if (Failed(result)) return defaultValue;
    // Ends the text even if it filled the whole buffer.
    m_text[kTextSize - 1] = '\0';
    return m_text;
}

unsigned C_XMLFile::ReadInt(const char* key, unsigned defaultValue) {
    if (m_document == nullptr) return defaultValue;
    IZVXmlNode* node = nullptr;
    if (Failed(m_document->GetNode(key, &node)) || node == nullptr) return defaultValue;
    unsigned value = defaultValue;
    // Puts the default back, whatever the failed call left in value.
    if (Failed(node->GetUInt(&value, defaultValue))) value = defaultValue;
    node->Release();
    return value;
}

bool C_ConfigParser::Split(const std::string& text, std::vector<std::string>* items) {
    items->clear();
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        // Empty pieces are skipped: "20,,40," gives 20 and 40, and an empty text gives no item and
        // so false. Blanks stay, so "400, 333" gives "400" and " 333".
        if (end > start) items->push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return !items->empty();
}

// Returns 0 so that Load can keep the reason and end in one statement.
int C_ConfigParser::Fail(std::string reason) {
    m_reason = std::move(reason);
    return 0;
}

namespace {

// ".\GUIInformation\<group><index>\<leaf>"
std::string Key(const char* group, int index, const char* leaf) {
    return std::string(".\\GUIInformation\\") + group + std::to_string(index) + "\\" + leaf;
}

std::string LibraryReason(int code) {
    char text[512] = "";
    unsigned length = sizeof text;
    // Falls back to the code itself when the library has no description; text starts empty so that
    // a call which writes nothing is noticed.
    if (Failed(ZVX_GetErrorDescription(text, &length)) || text[0] == '\0')
        std::snprintf(text, sizeof text, "error 0x%08X", static_cast<unsigned>(code));
    return text;
}

}  // namespace

int C_ConfigParser::Load(const char* path) {
    m_reason.clear();
    C_XMLFile file;
    if (const int code = file.Open(path); code != 0) return Fail(LibraryReason(code));
    const unsigned sets = file.ReadInt(".\\GUIInformation\\MaximumSetNum", 0);
    const unsigned types = file.ReadInt(".\\GUIInformation\\DRAMTypeNum", 0);
    const unsigned registers = file.ReadInt(".\\GUIInformation\\RegisterNum", 0);
    // Held as 8-bit values, as the file's readers always have.
    MaximumSetNum = static_cast<std::uint8_t>(sets);
    DRAMTypeNum = static_cast<std::uint8_t>(types);
    RegisterNum = static_cast<std::uint8_t>(registers);
    // Covers an absent key as well as a written 0, since ReadInt was given 0 as its default.
    if (MaximumSetNum == 0) return Fail("MaximumSetNum is missing or 0");
    if (DRAMTypeNum == 0) return Fail("DRAMTypeNum is missing or 0");
    if (RegisterNum == 0) return Fail("RegisterNum is missing or 0");
    // Cutting the lists would hide types or registers without a word.
    if (DRAMTypeNum > kMaxDramTypes) return Fail("DRAMTypeNum is above 8");
    if (RegisterNum > kMaxRegisters) return Fail("RegisterNum is above 32");
    if (!Split(file.ReadString(".\\GUIInformation\\DRamSize", ""), &DRamSizes))
        return Fail("DRamSize lists no size");
    for (int i = 0; i < DRAMTypeNum; ++i) {
        S_DramTypeConfig& type = DRAMTypes[i];
        type.name = file.ReadString(Key("DRAMType", i, "DRAMTypeName").c_str(), "");
        if (!Split(file.ReadString(Key("DRAMType", i, "SupportFreq").c_str(), ""), &type.frequencies))
            return Fail("DRAMType" + std::to_string(i) + " lists no SupportFreq");
        const std::string wanted = file.ReadString(Key("DRAMType", i, "DefaultFreq").c_str(), "");
        // Finds the default's place in the list: for "400,333" and a default of 333 it is 1. The
        // texts have to be equal, blanks included; reaching the end means the default is not
        // listed.
        std::size_t at = 0;
        while (at < type.frequencies.size() && type.frequencies[at] != wanted) ++at;
        if (at == type.frequencies.size())
            return Fail("DRAMType" + std::to_string(i) + "'s DefaultFreq is none of its frequencies");
        type.defaultFrequency = static_cast<std::uint8_t>(at);
    }
    // A register without a name or address is accepted with empty texts, unlike a type without
    // frequencies.
    for (int i = 0; i < RegisterNum; ++i) {
        Registers[i].name = file.ReadString(Key("Register", i, "RegisterName").c_str(), "");
        Registers[i].address = file.ReadString(Key("Register", i, "RegisterAddr").c_str(), "");
    }
    return 1;
}
