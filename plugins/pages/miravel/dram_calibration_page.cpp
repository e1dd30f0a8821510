/*
 * Turns the choices made on the DRAM calibration page into the step record's binary data and reads
 * such data back. PackDramChoices writes one TLV set for each frequency, all with the same type
 * and size. ReadStoredDram accepts only data of that form whose type the configuration knows. The
 * rest resets the page's selections, makes its window where windows are built in, and exports the
 * factory.
 */
#include "dram_calibration_page.h"

#include <stepbase/tlv_data.h>
#include <stepcontract/export.h>

#include <algorithm>
#include <cstring>
#include <new>

#ifdef FABRINO_PAGE_WINDOWS
#include "dram_calibration_window.h"
#endif

// Reads digits after leading blanks and stops at the first character that is none: "12x" in base
// 10 gives 12, and a text without digits gives 0. The limit counts the blanks too.
std::uint32_t ReadNumber(std::string_view text, std::size_t limit, int base) {
    text = text.substr(0, limit);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    std::uint64_t number = 0;
    for (char c : text) {
        int digit = base;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit >= base) break;
        // Capped at every digit, the 64-bit product cannot overflow, and a number too large for 32
        // bits comes out as 0xFFFFFFFF.
        number = std::min<std::uint64_t>(number * base + digit, 0xFFFFFFFF);
    }
    return static_cast<std::uint32_t>(number);
}

bool ReadDramSize(std::string_view text, std::uint32_t* size) {
    constexpr std::string_view kBlanks = " \t";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return false;
    text = text.substr(first, text.find_last_not_of(kBlanks) + 1 - first);
    // The size is hexadecimal with or without the prefix: "0x400" and "400" both give 1024. A bare
    // "0x" keeps its "x" and is refused below.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.size() > 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
        return false;
    *size = ReadNumber(text, text.size(), 16);
    return true;
}

bool PackDramChoices(const S_DramChoices& choices, S_USBSTEPCONTAIN* record) {
    const std::size_t sets = choices.frequencyTexts.size();
    if (sets == 0 || sets * kDramSetWords * 4 > sizeof record->BinaryData) return false;
    std::uint32_t size = 0;
    if (!ReadDramSize(choices.sizeText, &size)) return false;
    C_TLVDataPacker packer(kTLVModeValue);
    for (std::size_t i = 0; i < sets; ++i) {
        const S_DramSet set{.typeIndex = static_cast<std::uint32_t>(choices.typeIndex),
                            .frequencyMhz = ReadNumber(choices.frequencyTexts[i], 15, 10),
                            .sizeMb = size};
        if (!SetDramSetRecord(&packer, static_cast<int>(i), set)) return false;
    }
    const std::vector<std::uint8_t> bytes = PackToBytes(&packer);
    if (bytes.empty() || bytes.size() > sizeof record->BinaryData) return false;
    // The record is touched only once everything has been packed and fits, so a failure leaves its
    // old data whole. Clearing first removes the tail of longer earlier data.
    std::memset(record->BinaryData, 0, sizeof record->BinaryData);
    std::memcpy(record->BinaryData, bytes.data(), bytes.size());
    record->DataLength = static_cast<std::uint32_t>(bytes.size());
    return true;
}

// Use *stored only after true: it is filled set by set, and a later set can still fail.
bool ReadStoredDram(const S_USBSTEPCONTAIN& record, const C_ConfigParser& config, S_StoredDram* stored) {
    if (record.DataLength == 0 || record.DataLength > sizeof record.BinaryData || record.DataLength % 4 != 0)
        return false;
    const std::vector<std::uint32_t> words = WordsFromBytes(record.BinaryData, record.DataLength);
    // Read as the page packs them: one word an item.
    C_TLVDataUnpacker unpacker(kTLVModeValue);
    if (!unpacker.Parse(words.data(), static_cast<int>(words.size()))) return false;
    const int count = unpacker.GetRecordCount();
    if (count < 1 || count > kMaxDramSets) return false;
    const std::uint32_t type = unpacker.GetType(0);
    // The lower bound is tested first because the subtraction is unsigned and would wrap for a
    // smaller type.
    if (type < kDramSetTypeBase || type - kDramSetTypeBase >= config.DRAMTypeNum) return false;
    stored->typeIndex = static_cast<int>(type - kDramSetTypeBase);
    stored->frequencies.clear();
    for (int i = 0; i < count; ++i) {
        const tagDRamCalibrationTLVData* set = unpacker.GetRecord(i);
        if (set == nullptr || set->type != type || set->count != kDramSetItemCount ||
            set->items.GetCount() != static_cast<int>(kDramSetItemCount))
            return false;
        const std::uint32_t size = set->items.GetAt(1)->value;
        // The page has one size for all sets, so the first set gives it and a differing one makes
        // the data unreadable here.
        if (i > 0 && size != stored->sizeMb) return false;
        stored->sizeMb = size;
        stored->frequencies.push_back(set->items.GetAt(0)->value);
    }
    return true;
}

void C_DRAMCalibrationDlg::ResetPage() {
    m_restoredSets = 0;
    m_typeSelection = 0;
    m_setCountSelection = 0;
    m_sizeSelection = 2;
    m_recordGiven = 0;
}

CPageWindow* C_DRAMCalibrationDlg::MakeWindow() {
#ifdef FABRINO_PAGE_WINDOWS
    return new CDRAMCalibrationWindow(this);
#else
    return nullptr;
#endif
}

FABRINO_PLUGIN_EXPORT int CreateDRAMCalibrationUIInterFace(I_ZVUSBFabToolPlugInUI** page) {
    if (page == nullptr) return 0;
    *page = new (std::nothrow) C_DRAMCalibrationDlg;
    // 1 says that the slot was written; when memory ran out it holds null.
    return 1;
}
