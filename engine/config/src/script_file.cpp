// Script files: the CPU type and the steps, one "Step" element each.
#include <cl/cl_paths.h>
#include <cl/cl_string.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "config_paths.h"
#include "config_xml.h"
#include "script_file_parser_impl.h"

namespace config {

namespace {

// Signed, as the script has always held them: 0xFFFFFFFF is written -1.
std::string Decimal(std::uint32_t value) {
    return std::to_string(static_cast<std::int32_t>(value));
}

// A record's text field, which need not end with a NUL.
std::string FieldText(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

// A missing element leaves the three options and the position as they were, and a missing value
// leaves just its own option.
void ReadCheckOptions(IZVXmlNode* step, const char* name, std::uint32_t* verify, std::uint32_t* showOption,
                      std::uint32_t* disableVerifyOption, int* position) {
    NodeRef element;
    if (!FindElement(step, name, 0, &element, position)) return;
    ReadU32(element.Get(), "Verify", verify);
    ReadU32(element.Get(), "ShowOption", showOption);
    ReadU32(element.Get(), "DisableVerifyOption", disableVerifyOption);
}

// Gives -1 for anything but a hexadecimal digit, the closing NUL included, which is how
// ReadHexPairs stops at the end of its text.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// Whole hexadecimal digit pairs, up to `room` bytes; the first character that
// is not a digit, or a lone last digit, ends the data. The bytes read.
std::uint32_t ReadHexPairs(const char* text, std::uint8_t* out, std::uint32_t room) {
    std::uint32_t count = 0;
    for (; count < room; ++count, text += 2) {
        const int high = HexDigit(text[0]);
        if (high < 0) break;
        // text[1] is read only after text[0] proved to be a digit, so the read never goes beyond
        // the NUL. "4A7" gives the byte 0x4A and a count of 1: the 7 meets the NUL and is dropped.
        const int low = HexDigit(text[1]);
        if (low < 0) break;
        out[count] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return count;
}

void ReadData(IZVXmlNode* step, int from, S_USBSTEPCONTAIN* record) {
    NodeRef data;
    if (!FindElement(step, "Data", from, &data)) return;
    // In a zero-filled record this default is 0, so a block without its "Length" value yields no
    // bytes.
    std::uint32_t length = record->DataLength;
    ReadU32(data.Get(), "Length", &length);
    // The cap comes before the digits are read because the length is the room ReadHexPairs may
    // fill.
    length = std::min<std::uint32_t>(length, kStepBinaryDataSize);
    std::string hex;
    ReadString(data.Get(), "BinaryData", &hex);
    // The stored length is what was really decoded: "Length" 4 with the digits "0102" gives a
    // DataLength of 2.
    record->DataLength = ReadHexPairs(hex.c_str(), record->BinaryData, length);
}

// Two capital digits a byte, high half first, the form ReadHexPairs takes back: the bytes 0x4A and
// 0x07 become "4A07".
std::string HexPairs(const std::uint8_t* bytes, std::uint32_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text(2 * static_cast<std::size_t>(count), '0');
    for (std::uint32_t i = 0; i < count; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return text;
}

// The first failure skips the remaining values and is returned, so that WriteStep can take the
// whole step out again.
HRESULT WriteCheckOptions(IZVXmlNode* step, const char* name, std::uint32_t verify, std::uint32_t showOption,
                          std::uint32_t disableVerifyOption) {
    NodeRef element;
    HRESULT hr = AddElement(step, name, &element);
    if (Succeeded(hr)) hr = AddValue(element.Get(), "Verify", Decimal(verify));
    if (Succeeded(hr)) hr = AddValue(element.Get(), "ShowOption", Decimal(showOption));
    if (Succeeded(hr)) hr = AddValue(element.Get(), "DisableVerifyOption", Decimal(disableVerifyOption));
    return hr;
}

}  // namespace

// The path is stored before the file is read, so it stays set to the new script even when loading
// fails.
int C_ZVUSBScriptFileParser::OpenScriptFile(const char* path) {
    m_scriptPath = ScriptFilePath(path);
    if (m_scriptPath.empty()) return kConfigEmptyScriptPath;
    return ReadScript(m_scriptPath);
}

// The old steps go first, so a failed load leaves an empty list; the CPU type stays as it was
// then, and also when the script names none. The CPU element is handled before the steps because
// ReadStep derives a code in every record from m_cpuType.
int C_ZVUSBScriptFileParser::ReadScript(const std::string& path) {
    m_steps.clear();
    XmlRef<IZVXmlFile> document;
    NodeRef top;
    if (Failed(ZVX_LoadXmlFile(path.c_str(), document.Out())) || Failed(document->GetRootNode(top.Out())))
        return kConfigScriptNotLoaded;

    NodeRef cpu;
    std::string type;
    if (FindElement(top.Get(), "CPU", 0, &cpu) && ReadString(cpu.Get(), "Type", &type)) {
        m_cpuType = type;
        ReadChipInfo(m_cpuType);  // a type without chip information still reads
    }
    NodeRef element;
    // FindElement sets at to the position it found, and ++at moves past it. With steps at child
    // positions 1 and 3, the searches start at 0, 2 and 4, and the last one ends the loop.
    for (int at = 0; FindElement(top.Get(), "Step", at, &element, &at); ++at) {
        auto step = std::make_unique<S_USBSTEPCONTAIN>();  // zero-filled
        ReadStep(element.Get(), step.get());
        m_steps.push_back(std::move(step));
    }
    return kConfigOk;
}

// Values the element lacks keep what the record held, which is zero for the fresh record
// ReadScript passes.
void C_ZVUSBScriptFileParser::ReadStep(IZVXmlNode* element, S_USBSTEPCONTAIN* step) const {
    step->CPUTypeCode = CPUTypeCodeFromName(m_cpuType.c_str());
    ReadU32(element, "Index", &step->Index);
    ReadU32(element, "ActionType", &step->ActionType);
    ReadU32(element, "ChipType", &step->ChipType);
    ReadU32(element, "Disabled", &step->Disabled);
    ReadU32(element, "ContinueDoStep", &step->ContinueDoStep);
    ReadText(element, "ActionName", step->ActionName, sizeof step->ActionName);
    ReadText(element, "AliasName", step->AliasName, sizeof step->AliasName);
    ReadText(element, "CodeFile", step->CodeFile, sizeof step->CodeFile);
    ReadText(element, "Length", step->LengthText, sizeof step->LengthText);
    // The number is derived from the text on reading; WriteStep saves the text, not this number,
    // so the script keeps the length as it was written.
    step->Length = static_cast<std::uint32_t>(StringToNumber(step->LengthText, sizeof step->LengthText));

    ReadCheckOptions(element, "CheckSum", &step->CheckSumVerify, &step->CheckSumShowOption,
                     &step->CheckSumDisableVerifyOption, nullptr);
    // Stays -1 when there is no "ReadBack" element, so the search for "Data" then starts at 0;
    // with "ReadBack" at position 11 it starts at 12.
    int readBack = -1;
    ReadCheckOptions(element, "ReadBack", &step->ReadBackVerify, &step->ReadBackShowOption,
                     &step->ReadBackDisableVerifyOption, &readBack);
    // The data block is looked for only after the read-back options.
    ReadData(element, readBack + 1, step);
}

// The path is used as given: unlike in OpenScriptFile, a relative one is not put below
// conf\Script, and the stored script path does not change.
int C_ZVUSBScriptFileParser::SaveScriptFile(const char* path) {
    return WriteNewDocument(path != nullptr ? path : "", [this](IZVXmlNode* top) { WriteScript(top); });
}

void C_ZVUSBScriptFileParser::WriteScript(IZVXmlNode* top) const {
    NodeRef cpu;
    if (Succeeded(AddElement(top, "CPU", &cpu))) AddValue(cpu.Get(), "Type", m_cpuType);
    // Fetched once, so that all code files of one save are made relative to the same folder. The
    // result of WriteStep is not used, so one failed step does not keep the later ones from being
    // written.
    const std::string currentFolder = CurrentFolder();
    for (std::size_t i = 0; i < m_steps.size(); ++i)
        WriteStep(top, static_cast<int>(i), *m_steps[i], currentFolder);
}

HRESULT C_ZVUSBScriptFileParser::WriteStep(IZVXmlNode* top, int position, const S_USBSTEPCONTAIN& step,
                                           const std::string& currentFolder) const {
    NodeRef element;
    HRESULT hr = AddElement(top, "Step", &element);
    if (Failed(hr)) return hr;
    IZVXmlNode* node = element.Get();
    C_CLString codeFile;
    // The record's code file is stored relative to the current folder; the record itself is not
    // changed.
    GetRelativePath(&codeFile, currentFolder.c_str(), FieldText(step.CodeFile, sizeof step.CodeFile).c_str(),
                    0);
    // HexPairs reads this many bytes of the record, so a larger DataLength must be cut first.
    // "Length" and "BinaryData" both use the cut value and therefore agree.
    const std::uint32_t dataLength = std::min<std::uint32_t>(step.DataLength, kStepBinaryDataSize);

    // "Index" is the step's place in the list, not the record's own Index: records holding 0 and 2
    // are written as 0 and 1.
    const struct {
        const char* name;
        std::string text;
    } values[] = {
        {"Index", Decimal(static_cast<std::uint32_t>(position))},
        {"ActionName", FieldText(step.ActionName, sizeof step.ActionName)},
        {"AliasName", FieldText(step.AliasName, sizeof step.AliasName)},
        {"ActionType", Decimal(step.ActionType)},
        {"ChipType", Decimal(step.ChipType)},
        {"Disabled", Decimal(step.Disabled)},
        {"ContinueDoStep", Decimal(step.ContinueDoStep)},
        {"Length", FieldText(step.LengthText, sizeof step.LengthText)},
        {"CodeFile", codeFile},
    };
    for (const auto& value : values) {
        // Once one value fails, hr keeps that failure and everything that follows is skipped, down
        // to the removal of the element.
        if (Succeeded(hr)) hr = AddValue(node, value.name, value.text);
    }
    if (Succeeded(hr))
        hr = WriteCheckOptions(node, "CheckSum", step.CheckSumVerify, step.CheckSumShowOption,
                               step.CheckSumDisableVerifyOption);
    if (Succeeded(hr))
        hr = WriteCheckOptions(node, "ReadBack", step.ReadBackVerify, step.ReadBackShowOption,
                               step.ReadBackDisableVerifyOption);
    // "Data" has to follow "ReadBack", because ReadStep searches for it only from the position
    // after that element. It is written even for a step without data, with the length 0 and an
    // empty text.
    NodeRef data;
    if (Succeeded(hr)) hr = AddElement(node, "Data", &data);
    if (Succeeded(hr)) hr = AddValue(data.Get(), "Length", Decimal(dataLength));
    if (Succeeded(hr)) hr = AddValue(data.Get(), "BinaryData", HexPairs(step.BinaryData, dataLength));
    // A step that cannot be written whole is left out; the others are written.
    if (Failed(hr)) top->RemoveChild(node);
    return hr;
}

}  // namespace config
