// The TLV words: what the packer writes, what the unpacker reads back, and
// input that would make either run past its buffer.
#include <gtest/gtest.h>
#include <stepbase/tlv_data.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using Words = std::vector<std::uint32_t>;

// In mode 1 a stream carries no addresses, so address is 0 there.
struct Item {
    std::uint32_t address, value;
    bool operator==(const Item&) const = default;
};
struct Record {
    std::uint32_t type;
    std::vector<Item> items;
    bool operator==(const Record&) const = default;
};

// The parser's objects, released with the fixture.
struct Parser {
    // Packers and unpackers are asked from this parser, so their pointers are used only while this
    // object lives.
    Parser() : parser(new C_ZVStepCmdTLVDataParser) {}
    ~Parser() { parser->Release(); }
    I_ZVStepCmdDataParser* parser;
};

// Copies the unpacker's records into plain values that compare with ==, and checks on the way that
// each reported count matches the items really held.
std::vector<Record> Records(I_ZVDataUnpacker* unpacker) {
    std::vector<Record> records;
    for (int r = 0; r < unpacker->GetRecordCount(); ++r) {
        Record record{unpacker->GetType(r), {}};
        const I_CLArray<tagTLVDataValue*>* items = unpacker->GetValues(r);
        EXPECT_EQ(unpacker->GetCount(r), items->GetCount());
        for (int i = 0; i < items->GetCount(); ++i)
            record.items.push_back({items->GetAt(i)->address, items->GetAt(i)->value});
        records.push_back(record);
    }
    return records;
}

// A set is 26 words: the type, the count 24, then 24 values, of which frequency and size are given
// and the other 22 stay all ones.
Words DramSetWords(std::uint32_t type, std::uint32_t frequency, std::uint32_t size) {
    Words words{type, 24, frequency, size};
    words.resize(kDramSetWords, 0xFFFFFFFF);
    return words;
}

// The mode fixes the words per item: one value in mode 1, address and value in mode 2. The records
// are what must be left after the parse, also when it fails.
struct ParseCase {
    const char* name;
    int mode;
    Words words;
    int result;
    std::vector<Record> records;
};

TEST(TLVDataTest, ParsesRecordsAndRefusesOnesCutShort) {
    // In mode 2 the first stream reads as type 5, count 2, then the pairs 0x1000/7 and 0x1004/9.
    // The type 0xFFFFFFFF ends the stream and what follows is ignored. A record cut short fails
    // the whole parse: in the last case the complete record 5 is dropped as well, because the 6
    // after it has no count.
    const ParseCase cases[] = {
        {"mode-2 stream", 2, {5, 2, 0x1000, 7, 0x1004, 9}, 1, {{5, {{0x1000, 7}, {0x1004, 9}}}}},
        {"mode-1 stream", 1, {5, 2, 7, 9, 6, 0}, 1, {{5, {{0, 7}, {0, 9}}}, {6, {}}}},
        {"leading end", 2, {0xFFFFFFFF, 5, 2, 0x1000, 7}, 1, {}},
        {"end after a record", 1, {5, 1, 7, 0xFFFFFFFF, 6, 1, 8}, 1, {{5, {{0, 7}}}}},
        {"empty", 1, {}, 1, {}},
        {"count past the words", 2, {5, 3, 0x1000, 7, 0x1004, 9}, 0, {}},
        {"huge count", 1, {5, 0xFFFFFFFF, 7}, 0, {}},
        {"type without count", 1, {5, 1, 7, 6}, 0, {}},
    };
    for (const ParseCase& c : cases) {
        // A new parser for each case, since an unpacker keeps the mode it was first asked for.
        Parser p;
        I_ZVDataUnpacker* unpacker = p.parser->GetUnpacker(c.mode);
        const std::uint32_t none = 0;  // no words, but not a null pointer
        const std::uint32_t* words = c.words.empty() ? &none : c.words.data();
        EXPECT_EQ(unpacker->Parse(words, static_cast<int>(c.words.size())), c.result) << c.name;
        EXPECT_EQ(Records(unpacker), c.records) << c.name;
    }
    Parser p;
    EXPECT_EQ(p.parser->GetUnpacker(1)->Parse(nullptr, 4), 0);
    // Without such a record the getters answer all ones, -1 or null and do not touch memory.
    EXPECT_EQ(p.parser->GetUnpacker(1)->GetType(0), 0xFFFFFFFFu);
    EXPECT_EQ(p.parser->GetUnpacker(1)->GetCount(-1), -1);
    EXPECT_EQ(p.parser->GetUnpacker(1)->GetRecord(0), nullptr);
}

TEST(TLVDataTest, TwoPageSetsPackInto52Words) {
    Parser p;
    I_ZVDataPacker* packer = p.parser->GetPacker(kTLVModeValue);
    // The set's first field ends up in the low bits of the type: 1 gives 0x86000001 and 0 gives
    // 0x86000000.
    ASSERT_EQ(SetDramSetRecord(packer, 0, {1, 400, 0x80}), 1);
    ASSERT_EQ(SetDramSetRecord(packer, 1, {1, 333, 0x80}), 1);
    ASSERT_EQ(packer->GetWordCount(), 52);
    Words expected = DramSetWords(0x86000001, 400, 0x80);
    const Words second = DramSetWords(0x86000001, 333, 0x80);
    expected.insert(expected.end(), second.begin(), second.end());
    const std::vector<std::uint8_t> bytes = PackToBytes(packer);
    ASSERT_EQ(bytes.size(), 208u);
    // Byte 8 starts the third word, the frequency: 400 is 0x190, so 0x90 comes first and 0x01
    // next.
    EXPECT_EQ(bytes[8], 0x90);  // 400, low byte first
    EXPECT_EQ(bytes[9], 0x01);
    EXPECT_EQ(WordsFromBytes(bytes.data(), bytes.size()), expected);

    // Read back as they were packed.
    I_ZVDataUnpacker* unpacker = p.parser->GetUnpacker(kTLVModeValue);
    ASSERT_EQ(unpacker->Parse(expected.data(), static_cast<int>(expected.size())), 1);
    ASSERT_EQ(unpacker->GetRecordCount(), 2);
    EXPECT_EQ(unpacker->GetType(1), 0x86000001u);
    EXPECT_EQ(unpacker->GetCount(1), 24);
    EXPECT_EQ(unpacker->GetValues(1)->GetAt(0)->value, 333u);
    // Index 23 is the last of the 24 values, one the set did not fill.
    EXPECT_EQ(unpacker->GetValues(1)->GetAt(23)->value, 0xFFFFFFFFu);
}

TEST(TLVDataTest, ModeTwoRoundTripsAddressesAndValues) {
    Parser p;
    I_ZVDataPacker* packer = p.parser->GetPacker(kTLVModeAddressValue);
    packer->SetType(0, 5);
    packer->SetCount(0, 2);
    // The setter takes the value before the address, but the packed item has the address first, as
    // the expected words show.
    packer->SetValue(0, 0, 7, 0x1000);
    packer->SetValue(0, 1, 9, 0x1004);
    // Two head words plus two items of two words make 6.
    Words words(static_cast<std::size_t>(packer->GetWordCount()));
    ASSERT_EQ(packer->Pack(words.data(), static_cast<int>(words.size())), 1);
    EXPECT_EQ(words, (Words{5, 2, 0x1000, 7, 0x1004, 9}));
}

TEST(TLVDataTest, PackStopsAtAnEndRecordAndNeverWritesPastItsCapacity) {
    Parser p;
    I_ZVDataPacker* packer = p.parser->GetPacker(kTLVModeValue);
    SetDramSetRecord(packer, 0, {0, 400, 0x80});
    // The end record stops the packing and is not written itself: words 26 to 59 keep their zeros,
    // and the set after it is left out.
    packer->SetType(1, kTLVEndType);
    SetDramSetRecord(packer, 2, {0, 333, 0x80});
    Words words(60, 0);
    ASSERT_EQ(packer->Pack(words.data(), 60), 1);
    Words expected = DramSetWords(0x86000000, 400, 0x80);
    expected.resize(60, 0);
    EXPECT_EQ(words, expected);

    // One word short: nothing at all is written, the word after stays.
    packer->Clear();
    SetDramSetRecord(packer, 0, {0, 400, 0x80});
    // A fill that no packed word equals, so a partial write would show.
    Words buffer(kDramSetWords, 0xA5A5A5A5);
    EXPECT_EQ(packer->Pack(buffer.data(), kDramSetWords - 1), 0);
    EXPECT_EQ(buffer, Words(kDramSetWords, 0xA5A5A5A5));
    EXPECT_EQ(packer->Pack(nullptr, 4), 0);
    EXPECT_EQ(packer->Pack(buffer.data(), 0), 0);

    packer->Clear();
    // With no records there is nothing to write and packing succeeds, yet a null buffer or a
    // capacity of 0 is refused.
    EXPECT_EQ(packer->Pack(buffer.data(), 1), 1);  // no records
    EXPECT_EQ(packer->GetWordCount(), 0);
}

TEST(TLVDataTest, SettersRefuseRecordsAndItemsThatDoNotExist) {
    Parser p;
    I_ZVDataPacker* packer = p.parser->GetPacker(kTLVModeValue);
    EXPECT_EQ(packer->SetType(-1, 5), 0);
    // An index equal to the record count appends, as SetType(0, 5) does below; with no records
    // yet, index 1 would leave a gap.
    EXPECT_EQ(packer->SetType(1, 5), 0);  // beyond the record count
    EXPECT_EQ(packer->SetCount(0, 2), 0);
    EXPECT_EQ(packer->SetValue(0, 0, 7, 0), 0);
    ASSERT_EQ(packer->SetType(0, 5), 1);
    // The order is type, count, values: SetCount creates the items that SetValue fills.
    EXPECT_EQ(packer->SetValue(0, 0, 7, 0), 0);  // no items yet
    ASSERT_EQ(packer->SetCount(0, 2), 1);
    EXPECT_EQ(packer->SetValue(0, 2, 7, 0), 0);
    EXPECT_EQ(packer->SetValue(0, -1, 7, 0), 0);
    EXPECT_EQ(packer->SetValue(1, 0, 7, 0), 0);
    EXPECT_EQ(packer->SetValue(0, 1, 9, 0), 1);
    EXPECT_EQ(packer->SetRecord(0, nullptr), 0);
    EXPECT_EQ(packer->SetRecords(0, -1, nullptr), 0);
}

TEST(TLVDataTest, SetCountOnARecordWithItemsResizesThem) {
    Parser p;
    I_ZVDataPacker* packer = p.parser->GetPacker(kTLVModeValue);
    SetDramSetRecord(packer, 0, {0, 400, 0x80});
    // Cutting 24 items to 3 keeps the first three, so the total is 2 + 3 = 5 words.
    ASSERT_EQ(packer->SetCount(0, 3), 1);
    EXPECT_EQ(packer->GetWordCount(), 5);
    Words words(8, 0xA5A5A5A5);
    ASSERT_EQ(packer->Pack(words.data(), 5), 1);
    EXPECT_EQ(words, (Words{0x86000000, 3, 400, 0x80, 0xFFFFFFFF, 0xA5A5A5A5, 0xA5A5A5A5, 0xA5A5A5A5}));

    // Growing from 3 to 5 keeps the old items and adds zeros, neither the all-ones fill nor the
    // values cut off before. The total is 7 words, and the eighth in the buffer stays untouched.
    ASSERT_EQ(packer->SetCount(0, 5), 1);
    EXPECT_EQ(packer->GetWordCount(), 7);
    ASSERT_EQ(packer->Pack(words.data(), 7), 1);
    EXPECT_EQ(words, (Words{0x86000000, 5, 400, 0x80, 0xFFFFFFFF, 0, 0, 0xA5A5A5A5}));
}

TEST(TLVDataTest, RecordsSetWholeAreCopiedAndFitTheirCount) {
    Parser p;
    I_ZVDataUnpacker* unpacker = p.parser->GetUnpacker(kTLVModeValue);
    // Two records, type 5 with values 7 and 9 and type 6 with value 8: 4 + 3 = 7 words.
    const Words stream{5, 2, 7, 9, 6, 1, 8};
    ASSERT_EQ(unpacker->Parse(stream.data(), static_cast<int>(stream.size())), 1);
    I_ZVDataPacker* packer = p.parser->GetPacker(kTLVModeValue);
    ASSERT_EQ(packer->SetRecords(0, 0, unpacker->GetRecords()), 1);
    // Clearing the source would break the packing below if the packer had kept pointers to its
    // records.
    unpacker->Clear();  // the packer holds copies
    Words words(7);
    ASSERT_EQ(packer->Pack(words.data(), 7), 1);
    EXPECT_EQ(words, stream);

    tagDRamCalibrationTLVData odd;
    odd.type = 9;
    odd.count = 2;  // no items: the copy gets two zero items
    // Index 0 exists, so its record is replaced and the one with type 6 stays behind it.
    ASSERT_EQ(packer->SetRecord(0, &odd), 1);
    // Any index past the end appends here, unlike SetType, which refuses a gap.
    ASSERT_EQ(packer->SetRecord(7, &odd), 1);  // appended
    EXPECT_EQ(packer->GetWordCount(), 4 + 3 + 4);
    words.assign(11, 0xA5A5A5A5);
    ASSERT_EQ(packer->Pack(words.data(), 11), 1);
    EXPECT_EQ(words, (Words{9, 2, 0, 0, 6, 1, 8, 9, 2, 0, 0}));
}

// The packer's words, or none when it cannot pack.
Words Packed(I_ZVDataPacker* packer) {
    // An empty result can stand for a failed packing as well as for no records, so the tests
    // compare it with words taken earlier.
    const std::vector<std::uint8_t> bytes = PackToBytes(packer);
    return WordsFromBytes(bytes.data(), bytes.size());
}

// The count is set apart from the number of items, so a test can build records whose two sizes
// disagree. The caller owns the result.
tagDRamCalibrationTLVData* NewRecord(std::uint32_t type, std::uint32_t count, int items) {
    auto* record = new tagDRamCalibrationTLVData;
    record->type = type;
    record->count = count;
    for (int i = 0; i < items; ++i) record->items.Add(new tagTLVDataValue{0, 7});
    return record;
}

// Records whose count the step's 4,096 bytes cannot hold are refused, whole
// and by every setter: the records already set stay as they were.
TEST(TLVDataTest, ACountTheStepsDataCannotHoldIsRefusedAndChangesNothing) {
    // 4,096 bytes are 1,024 words, and two go to type and count. That leaves 1,022 values in mode
    // 1 and 1,022 / 2 = 511 pairs in mode 2. The counts with the top bit set turn negative as a
    // signed int and would slip under a signed upper limit.
    const struct {
        const char* name;
        int mode;
        std::uint32_t count;
        int items;
        int result;
    } cases[] = {
        {"the most of mode 1", kTLVModeValue, 1022, 0, 1},
        {"one more", kTLVModeValue, 1023, 0, 0},
        {"the most of mode 2", kTLVModeAddressValue, 511, 3, 1},
        {"one more in mode 2", kTLVModeAddressValue, 512, 0, 0},
        {"sign bit, fewer items", kTLVModeValue, 0x80000000, 1, 0},
        {"all bits, fewer items", kTLVModeValue, 0xFFFFFFFF, 2, 0},
        {"huge, no items", kTLVModeValue, 0x7FFFFFFF, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parser p;
        I_ZVDataPacker* packer = p.parser->GetPacker(c.mode);
        ASSERT_EQ(packer->SetType(0, 5), 1);
        ASSERT_EQ(packer->SetCount(0, 1), 1);
        const Words before = Packed(packer);
        // SetRecord copies, so the test keeps and frees its own record, which both calls below can
        // use.
        const std::unique_ptr<tagDRamCalibrationTLVData> record(NewRecord(9, c.count, c.items));
        TLVRecordArray records;
        // A good record stands before the doubtful one, so a refusal has to come before anything
        // is taken over.
        records.Add(NewRecord(6, 0, 0));
        records.Add(NewRecord(9, c.count, c.items));
        // SetCount takes an int. Without the cap 0x80000000 would arrive negative and be refused
        // as such, not for its size.
        const int count = static_cast<int>(std::min<std::uint32_t>(c.count, 0x7FFFFFFF));
        // Index 0 replaces a record and index 1 appends one, so both ways are held to the limit.
        EXPECT_EQ(packer->SetRecord(0, record.get()), c.result);
        EXPECT_EQ(packer->SetRecord(1, record.get()), c.result);
        if (c.result == 1) {
            // Each record fills the step's data exactly.
            EXPECT_EQ(packer->GetWordCount(), 2 * kTLVDataWords);
            // Replaces both full records with an empty one and a full one; SetCount then grows the
            // empty one to the limit, which brings the total back to two full records. The limit
            // holds for each record, not for their sum.
            EXPECT_EQ(packer->SetRecords(0, 0, &records), 1);
            EXPECT_EQ(packer->SetCount(0, count), 1);
            EXPECT_EQ(packer->GetWordCount(), 2 * kTLVDataWords);
            continue;
        }
        // The comparison covers the earlier record with its single item, so neither a replacement
        // nor an append may have left a trace.
        EXPECT_EQ(Packed(packer), before);
        EXPECT_EQ(packer->SetRecords(0, 0, &records), 0);
        EXPECT_EQ(Packed(packer), before);
        EXPECT_EQ(packer->SetCount(0, count), 0);
        EXPECT_EQ(Packed(packer), before);
    }
}

TEST(TLVDataTest, ANullRecordAmongRecordsIsRefusedAndChangesNothing) {
    Parser p;
    I_ZVDataPacker* packer = p.parser->GetPacker(kTLVModeValue);
    ASSERT_EQ(SetDramSetRecord(packer, 0, {0, 400, 0x80}), 1);
    const Words before = Packed(packer);
    TLVRecordArray records;
    // The valid record comes first, so copying one by one until the null turns up would already
    // have changed the packer.
    records.Add(new tagDRamCalibrationTLVData);
    records.Add(nullptr);
    EXPECT_EQ(packer->SetRecords(0, 0, &records), 0);
    EXPECT_EQ(Packed(packer), before);
}

TEST(TLVDataTest, TheParserHandsOutOnePackerAndOneUnpackerWhateverTheMode) {
    Parser p;
    I_ZVDataPacker* packer = p.parser->GetPacker(kTLVModeValue);
    // The second request's mode is ignored, and the same object comes back.
    EXPECT_EQ(p.parser->GetPacker(kTLVModeAddressValue), packer);
    I_ZVDataUnpacker* unpacker = p.parser->GetUnpacker(kTLVModeAddressValue);
    EXPECT_EQ(p.parser->GetUnpacker(kTLVModeValue), unpacker);
    // The unpacker keeps the mode of its first request: two-word items.
    const Words stream{5, 1, 0x1000, 7};
    // Success itself shows the mode: with one-word items 0x1000 would be the whole item, and the 7
    // would start a record without a count and fail the parse.
    ASSERT_EQ(unpacker->Parse(stream.data(), 4), 1);
    EXPECT_EQ(Records(unpacker), (std::vector<Record>{{5, {{0x1000, 7}}}}));
}

}  // namespace
