/*
 * Converts between the procedure list and the text in the record's BinaryData. The text is a count
 * of eight hexadecimal digits, then for each procedure an index of eight digits, its text and an
 * end mark; DataLength alone tells where it stops. Texts decoded from the record are cut by
 * SetProcedureText to fit their field, and typed indexes are read with the same digit reader as
 * stored ones.
 */
#include "user_procedures.h"

#include <os/code_page.h>
#include <os/debug_output.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t kHexWidth = 8;
constexpr std::size_t kIndexTextLimit = 15;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The hexadecimal digits at the text's start; false when there is none.
bool ReadHex(std::string_view text, std::uint32_t* value) {
    // 64 bits leave room for one more digit before the limit is applied. Once at 0xFFFFFFFF,
    // further digits leave the value there instead of wrapping round.
    std::uint64_t number = 0;
    std::size_t digits = 0;
    for (; digits < text.size() && HexDigit(text[digits]) >= 0; ++digits)
        number = std::min<std::uint64_t>(number * 16 + HexDigit(text[digits]), 0xFFFFFFFF);
    *value = static_cast<std::uint32_t>(number);
    return digits > 0;
}

}  // namespace

std::uint32_t DataToProcedures(const S_USBSTEPCONTAIN& record, std::vector<tagUserProcedure>* procedures) {
    os::DebugOutput("Begin ConvertBinaryDataToUIParam\r\n");
    procedures->clear();
    const std::string_view data(reinterpret_cast<const char*>(record.BinaryData),
                                std::min<std::size_t>(record.DataLength, sizeof record.BinaryData));
    std::uint32_t count = 0;
    // Shorter data leaves the count at 0, so the loop does not run.
    if (data.size() >= kHexWidth) ReadHex(data.substr(0, kHexWidth), &count);
    // The table never shows more: a larger count would make rows without end.
    count = std::min(count, kMaxUserProcedures);
    std::size_t at = kHexWidth;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Keeps substr within the data and ends the reading at a cut index.
        if (data.size() < at + kHexWidth) break;
        tagUserProcedure procedure{};
        ReadHex(data.substr(at, kHexWidth), &procedure.Index);
        at += kHexWidth;
        const std::size_t end = data.find(kProcedureEnd, at);
        // A text without its end mark is dropped, and the procedures before it stay.
        if (end == std::string_view::npos) break;
        SetProcedureText(&procedure, data.substr(at, end - at));
        procedures->push_back(procedure);
        at = end + 1;
    }
    os::DebugOutput("End ConvertBinaryDataToUIParam\r\n");
    // Can be larger than the list, so callers must not use it to index the list unchecked.
    return count;
}

void ProceduresToData(const std::vector<tagUserProcedure>& procedures, S_USBSTEPCONTAIN* record) {
    char hex[kHexWidth + 1];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(procedures.size()));
    std::string text = hex;
    for (const tagUserProcedure& procedure : procedures) {
        std::snprintf(hex, sizeof hex, "%08X", procedure.Index);
        text += hex;
        text += procedure.Text;
        text += kProcedureEnd;
    }
    // 30 procedures take at most 2,168 bytes; more are never kept.
    const std::size_t length = std::min(text.size(), sizeof record->BinaryData);
    std::memcpy(record->BinaryData, text.data(), length);
    record->DataLength = static_cast<std::uint32_t>(length);
}

std::uint32_t ReadProcedureIndex(std::string_view text, std::uint32_t row) {
    // The limit comes first, so leading blanks and a "0x" count towards the 15 characters.
    text = text.substr(0, kIndexTextLimit);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    std::uint32_t index = 0;
    return ReadHex(text, &index) ? index : row;
}

void SetProcedureText(tagUserProcedure* procedure, std::string_view text) {
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    // One byte is left for the terminating zero, and a multi-byte character that would cross the
    // limit is left out whole.
    const std::size_t length =
        os::WholeCharactersLength(os::AnsiCodePage(), text, sizeof procedure->Text - 1);
    std::memcpy(procedure->Text, text.data(), length);
    // Ends the text and clears what a longer earlier text left behind.
    std::memset(procedure->Text + length, 0, sizeof procedure->Text - length);
}
