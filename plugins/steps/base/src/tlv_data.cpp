/*
 * Builds and reads streams of 32-bit words made of records: a type word, a count word, then the
 * items, which take one word each or, in address-value mode, an address word followed by a value
 * word. The packer is filled in the order type, count, values, and Pack writes the result; the
 * unpacker parses such words back until an end type or the end of the input. Two helpers convert
 * between words and little-endian bytes. The parser object creates one packer and one unpacker on
 * demand and owns both.
 */
#include "stepbase/tlv_data.h"

#include <algorithm>

namespace {

void AddItems(tagDRamCalibrationTLVData* record, int count) {
    for (int i = 0; i < count; ++i) record->items.Add(new tagTLVDataValue{0, 0});
}

// Items added or removed at the end until the record holds its count.
void FitItems(tagDRamCalibrationTLVData* record) {
    // With 5 items and a count of 3, the items at 4 and 3 go and nothing is added; with 1 item,
    // two zero items are added. Removing from the end keeps the indices of the remaining items.
    const int count = static_cast<int>(record->count);
    while (record->items.GetCount() > count) record->items.RemoveAt(record->items.GetCount() - 1);
    AddItems(record, count - record->items.GetCount());
}

// A record's type, count and items into another record, which then holds
// exactly count items when it holds any. The count is one the packer holds.
void CopyRecordInto(tagDRamCalibrationTLVData* target, const tagDRamCalibrationTLVData& source) {
    // SetRecord may be given a record this packer already holds. Without this test RemoveAll would
    // empty the source before it is read.
    if (target == &source) return;
    target->type = source.type;
    target->count = source.count;
    target->items.RemoveAll();
    // Items beyond the source's count are dropped here; items missing below it are filled with
    // zeros by FitItems. Each item is copied, so the two records share none.
    const int copied = std::min(source.items.GetCount(), static_cast<int>(source.count));
    for (int i = 0; i < copied; ++i) target->items.Add(new tagTLVDataValue(*source.items.GetAt(i)));
    if (source.items.GetCount() > 0 || target->count > 0) FitItems(target);
}

tagDRamCalibrationTLVData* CopyRecord(const tagDRamCalibrationTLVData& source) {
    auto* copy = new tagDRamCalibrationTLVData;
    CopyRecordInto(copy, source);
    return copy;
}

bool InRange(int index, int count) {
    return index >= 0 && index < count;
}

}  // namespace

int C_TLVDataPacker::Clear() {
    m_records.RemoveAll();
    m_lastRecord = -1;
    return 1;
}

// Changes a held record or appends one right at the end: with 2 records, 0 and 1 are changed, 2 is
// appended and 3 is refused, so no gap can arise.
int C_TLVDataPacker::SetType(int record, std::uint32_t type) {
    if (record < 0 || record > m_records.GetCount()) return 0;
    if (record == m_records.GetCount()) m_records.Add(new tagDRamCalibrationTLVData);
    m_records.GetAt(record)->type = type;
    m_lastRecord = record;
    m_lastType = type;
    return 1;
}

// The record must exist, so SetType comes first. Adjusting the items here is what makes the
// indices below count valid for SetValue.
int C_TLVDataPacker::SetCount(int record, int count) {
    if (!InRange(record, m_records.GetCount()) || count < 0 || std::uint32_t(count) > MaxItemCount())
        return 0;
    tagDRamCalibrationTLVData* target = m_records.GetAt(record);
    target->count = static_cast<std::uint32_t>(count);
    FitItems(target);
    m_lastRecord = record;
    m_lastCount = count;
    return 1;
}

int C_TLVDataPacker::SetValue(int record, int item, std::uint32_t value, std::uint32_t address) {
    if (!InRange(record, m_records.GetCount())) return 0;
    tagDRamCalibrationTLVData* target = m_records.GetAt(record);
    if (!InRange(item, target->items.GetCount())) return 0;
    tagTLVDataValue* slot = target->items.GetAt(item);
    slot->value = value;
    // In the other mode the address argument is ignored, as Pack writes no address there.
    if (m_mode == kTLVModeAddressValue) slot->address = address;
    m_lastRecord = record;
    return 1;
}

int C_TLVDataPacker::SetRecord(int record, const tagDRamCalibrationTLVData* data) {
    if (!Holdable(data) || record < 0) return 0;
    // Unlike SetType, an index past the end is accepted and means append: with 2 records, index 7
    // becomes record 2, and that real position is what gets remembered.
    if (record >= m_records.GetCount()) {
        m_records.Add(CopyRecord(*data));
        record = m_records.GetCount() - 1;
    } else {
        CopyRecordInto(m_records.GetAt(record), *data);
    }
    m_lastRecord = record;
    return 1;
}

int C_TLVDataPacker::SetRecords(int first, int second, const I_CLArray<tagDRamCalibrationTLVData*>* records) {
    if (records == nullptr || first < 0 || second < 0) return 0;
    // All or nothing: the records held stay when one is refused.
    for (int i = 0; i < records->GetCount(); ++i)
        if (!Holdable(records->GetAt(i))) return 0;
    Clear();
    for (int i = 0; i < records->GetCount(); ++i) m_records.Add(CopyRecord(*records->GetAt(i)));
    return 1;
}

// Two header words per record plus its items: records of 2 and 3 items need 4 + 5 = 9 words, or 6
// + 8 = 14 with addresses. Records from an end record onward are counted too, though Pack stops
// there.
int C_TLVDataPacker::GetWordCount() {
    int words = 0;
    for (int i = 0; i < m_records.GetCount(); ++i)
        words += 2 + ItemWords() * static_cast<int>(m_records.GetAt(i)->count);
    return words;
}

int C_TLVDataPacker::Pack(std::uint32_t* words, int capacity) {
    if (words == nullptr || capacity <= 0) return 0;
    // The records up to the end record, measured first: nothing is written
    // unless all of them fit.
    int records = 0;
    // 64-bit, so that the total cannot overflow before it is compared with the capacity.
    long long needed = 0;
    for (; records < m_records.GetCount() && m_records.GetAt(records)->type != kTLVEndType; ++records)
        needed += 2 + ItemWords() * static_cast<long long>(m_records.GetAt(records)->items.GetCount());
    if (needed > capacity) return 0;
    std::uint32_t* out = words;
    for (int r = 0; r < records; ++r) {
        const tagDRamCalibrationTLVData* record = m_records.GetAt(r);
        *out++ = record->type;
        *out++ = record->count;
        for (int i = 0; i < record->items.GetCount(); ++i) {
            const tagTLVDataValue* item = record->items.GetAt(i);
            if (m_mode == kTLVModeAddressValue) *out++ = item->address;
            *out++ = item->value;
        }
    }
    return 1;
}

int C_TLVDataUnpacker::Clear() {
    m_records.RemoveAll();
    m_recordCount = 0;
    return 1;
}

// An index outside the list reads as the end type, so a caller can walk the records until it sees
// that type.
std::uint32_t C_TLVDataUnpacker::GetType(int record) {
    return InRange(record, m_records.GetCount()) ? m_records.GetAt(record)->type : kTLVEndType;
}

int C_TLVDataUnpacker::GetRecordCount() {
    return m_recordCount;
}

// -1 tells a record that does not exist from one with no items.
int C_TLVDataUnpacker::GetCount(int record) {
    return InRange(record, m_records.GetCount()) ? static_cast<int>(m_records.GetAt(record)->count) : -1;
}

// Replaces the earlier records. Damaged input leaves the unpacker empty instead of holding the
// records read so far; only null input leaves the old ones in place.
int C_TLVDataUnpacker::Parse(const std::uint32_t* words, int wordCount) {
    if (words == nullptr) return 0;
    Clear();
    const long long itemWords = m_mode == kTLVModeAddressValue ? 2 : 1;
    long long at = 0;
    while (at < wordCount && words[at] != kTLVEndType) {
        // The header must be complete before its count word is read, and the items must fit in the
        // words left. For {7, 3, a, b} without addresses, 3 items are declared but 2 words remain,
        // so it is refused. The 64-bit product keeps a huge count from wrapping to a small one,
        // and the test comes before any item is allocated.
        const bool cut =
            wordCount - at < 2 || static_cast<long long>(words[at + 1]) * itemWords > wordCount - at - 2;
        if (cut) {
            Clear();
            return 0;
        }
        const std::uint32_t count = words[at + 1];
        auto* record = new tagDRamCalibrationTLVData;
        m_records.Add(record);
        record->type = words[at];
        record->count = count;
        at += 2;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t address = itemWords == 2 ? words[at++] : 0;
            record->items.Add(new tagTLVDataValue{address, words[at++]});
        }
    }
    m_recordCount = m_records.GetCount();
    return 1;
}

// The record stays the unpacker's, and the next Parse or Clear takes it off the list, so the
// pointer should not be kept across them.
tagDRamCalibrationTLVData* C_TLVDataUnpacker::GetRecord(int record) {
    return InRange(record, m_records.GetCount()) ? m_records.GetAt(record) : nullptr;
}

I_CLArray<tagTLVDataValue*>* C_TLVDataUnpacker::GetValues(int record) {
    return InRange(record, m_records.GetCount()) ? &m_records.GetAt(record)->items : nullptr;
}

I_CLArray<tagDRamCalibrationTLVData*>* C_TLVDataUnpacker::GetRecords() {
    return &m_records;
}

C_ZVStepCmdTLVDataParser::~C_ZVStepCmdTLVDataParser() {
    delete m_packer;
    delete m_unpacker;
}

int C_ZVStepCmdTLVDataParser::Release() {
    delete this;
    return 1;
}

// The mode counts only on the first call; later calls return the same packer in its first mode.
// The caller must not delete it. GetUnpacker works alike.
I_ZVDataPacker* C_ZVStepCmdTLVDataParser::GetPacker(int mode) {
    if (m_packer == nullptr) m_packer = new C_TLVDataPacker(mode);
    return m_packer;
}

I_ZVDataUnpacker* C_ZVStepCmdTLVDataParser::GetUnpacker(int mode) {
    if (m_unpacker == nullptr) m_unpacker = new C_TLVDataUnpacker(mode);
    return m_unpacker;
}

// SetType and SetCount have to succeed first, in this order, because they create the record and
// the item slots that the SetValue calls fill. The slots after frequency and size get the unused
// marker.
int SetDramSetRecord(I_ZVDataPacker* packer, int record, const S_DramSet& set) {
    if (packer == nullptr || !packer->SetType(record, kDramSetTypeBase + set.typeIndex) ||
        !packer->SetCount(record, kDramSetItemCount))
        return 0;
    packer->SetValue(record, 0, set.frequencyMhz, 0);
    packer->SetValue(record, 1, set.sizeMb, 0);
    for (int item = 2; item < static_cast<int>(kDramSetItemCount); ++item)
        packer->SetValue(record, item, kDramSetUnusedItem, 0);
    return 1;
}

// Empty when there is nothing to pack or Pack refuses. The packer must not be null.
std::vector<std::uint8_t> PackToBytes(I_ZVDataPacker* packer) {
    const int count = packer->GetWordCount();
    if (count <= 0) return {};
    std::vector<std::uint32_t> words(static_cast<std::size_t>(count));
    if (!packer->Pack(words.data(), count)) return {};
    std::vector<std::uint8_t> bytes;
    bytes.reserve(words.size() * 4);
    // Shifting puts the low byte first whatever the machine's byte order: 0x12345678 becomes 78 56
    // 34 12.
    for (const std::uint32_t word : words)
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(word >> shift));
    return bytes;
}

// One to three bytes left at the end are dropped, so 10 bytes give 2 words. Widening each byte to
// 32 unsigned bits before shifting matters for p[3], where a high byte would otherwise reach the
// sign bit of an int.
std::vector<std::uint32_t> WordsFromBytes(const std::uint8_t* bytes, std::size_t length) {
    std::vector<std::uint32_t> words(length / 4);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::uint8_t* p = bytes + 4 * i;
        words[i] = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                   std::uint32_t{p[3]} << 24;
    }
    return words;
}
