// TLV data: a stream of 32-bit words made of records (type, item count, the
// items), with which the DRAM calibration page hands its DRAM sets to the
// DRAM calibration step. Mode 1 items are one word (value), mode 2 items two
// (address, value). A record of type 0xFFFFFFFF ends the stream. In a step
// record the words lie byte by byte, little-endian.
#pragma once

#include <cl/cl_array.h>

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr std::uint32_t kTLVEndType = 0xFFFFFFFF;
constexpr int kTLVModeValue = 1;
constexpr int kTLVModeAddressValue = 2;
// The words of a step record's data (4,096 bytes): a record never holds more
// items than fit there beside its type and count.
constexpr int kTLVDataWords = 1024;

// The DRAM page's record of one set: its DRAM type, then 24 items of which
// the first two are the frequency (MHz) and the size (MB).
constexpr std::uint32_t kDramSetTypeBase = 0x86000000;
constexpr std::uint32_t kDramSetItemCount = 24;
constexpr std::uint32_t kDramSetUnusedItem = 0xFFFFFFFF;
constexpr std::uint32_t kDramSetWords = 2 + kDramSetItemCount;

struct tagTLVDataValue {
    std::uint32_t address;
    std::uint32_t value;
};

using TLVValueArray = C_CLArray<tagTLVDataValue*, tagTLVDataValue*, 1>;

struct tagDRamCalibrationTLVData {
    std::uint32_t type = 0;
    std::uint32_t count = 0;
    TLVValueArray items;
};

using TLVRecordArray = C_CLArray<tagDRamCalibrationTLVData*, tagDRamCalibrationTLVData*, 1>;

class I_ZVDataPacker {
public:
    virtual int Clear() = 0;
    virtual int SetType(int record, std::uint32_t type) = 0;
    virtual int SetCount(int record, int count) = 0;
    virtual int SetValue(int record, int item, std::uint32_t value, std::uint32_t address) = 0;
    // The record is copied.
    virtual int SetRecord(int record, const tagDRamCalibrationTLVData* data) = 0;
    virtual int SetRecords(int first, int second, const I_CLArray<tagDRamCalibrationTLVData*>* records) = 0;
    virtual int GetWordCount() = 0;
    virtual int Pack(std::uint32_t* words, int capacity) = 0;

protected:
    ~I_ZVDataPacker() = default;
};

class I_ZVDataUnpacker {
public:
    virtual int Clear() = 0;
    virtual std::uint32_t GetType(int record) = 0;
    virtual int GetRecordCount() = 0;
    virtual int GetCount(int record) = 0;
    virtual int Parse(const std::uint32_t* words, int wordCount) = 0;
    virtual tagDRamCalibrationTLVData* GetRecord(int record) = 0;
    virtual I_CLArray<tagTLVDataValue*>* GetValues(int record) = 0;
    virtual I_CLArray<tagDRamCalibrationTLVData*>* GetRecords() = 0;

protected:
    ~I_ZVDataUnpacker() = default;
};

class I_ZVStepCmdDataParser {
public:
    // Deletes the packer, the unpacker and the parser.
    virtual int Release() = 0;
    virtual I_ZVDataPacker* GetPacker(int mode) = 0;
    virtual I_ZVDataUnpacker* GetUnpacker(int mode) = 0;

protected:
    ~I_ZVStepCmdDataParser() = default;
};

// Every operation answers 1, except the word count, which each packer gives.
class C_ZVDataPackerBase : public I_ZVDataPacker {
public:
    virtual ~C_ZVDataPackerBase() = default;
    int Clear() override { return 1; }
    int SetType(int, std::uint32_t) override { return 1; }
    int SetCount(int, int) override { return 1; }
    int SetValue(int, int, std::uint32_t, std::uint32_t) override { return 1; }
    int SetRecord(int, const tagDRamCalibrationTLVData*) override { return 1; }
    int SetRecords(int, int, const I_CLArray<tagDRamCalibrationTLVData*>*) override { return 1; }
    int Pack(std::uint32_t*, int) override { return 1; }
};

// Queries answer 0 (null), the parse 1.
class C_ZVDataUnpackerBase : public I_ZVDataUnpacker {
public:
    virtual ~C_ZVDataUnpackerBase() = default;
    int Clear() override { return 1; }
    std::uint32_t GetType(int) override { return 0; }
    int GetRecordCount() override { return 0; }
    int GetCount(int) override { return 0; }
    int Parse(const std::uint32_t*, int) override { return 1; }
    tagDRamCalibrationTLVData* GetRecord(int) override { return nullptr; }
    I_CLArray<tagTLVDataValue*>* GetValues(int) override { return nullptr; }
    I_CLArray<tagDRamCalibrationTLVData*>* GetRecords() override { return nullptr; }
};

// Every record holds exactly count items once it has any, so the word count
// and what Pack writes always agree. A count beyond what the step's data can
// hold (MaxItemCount), or a null record, is refused and changes nothing.
class C_TLVDataPacker final : public C_ZVDataPackerBase {
public:
    explicit C_TLVDataPacker(int mode) : m_mode(mode) {}

    int Clear() override;
    int SetType(int record, std::uint32_t type) override;
    int SetCount(int record, int count) override;
    int SetValue(int record, int item, std::uint32_t value, std::uint32_t address) override;
    int SetRecord(int record, const tagDRamCalibrationTLVData* data) override;
    int SetRecords(int first, int second, const I_CLArray<tagDRamCalibrationTLVData*>* records) override;
    int GetWordCount() override;
    // 0 also when the records do not fit the capacity (nothing written past it).
    int Pack(std::uint32_t* words, int capacity) override;

    // 1,022 in mode 1, 511 in mode 2.
    std::uint32_t MaxItemCount() const { return (kTLVDataWords - 2) / ItemWords(); }

private:
    int ItemWords() const { return m_mode == kTLVModeAddressValue ? 2 : 1; }
    bool Holdable(const tagDRamCalibrationTLVData* data) const {
        return data != nullptr && data->count <= MaxItemCount();
    }

    int m_lastRecord = -1;
    std::uint32_t m_lastType = 0;
    int m_lastCount = 0;
    TLVRecordArray m_records;
    const int m_mode;
};

// Reads items of one word in mode 1 (as the page packs them) and of two
// words in mode 2. A record cut short by the end of the words fails the parse.
class C_TLVDataUnpacker final : public C_ZVDataUnpackerBase {
public:
    explicit C_TLVDataUnpacker(int mode) : m_mode(mode) {}

    int Clear() override;
    std::uint32_t GetType(int record) override;
    int GetRecordCount() override;
    int GetCount(int record) override;
    int Parse(const std::uint32_t* words, int wordCount) override;
    tagDRamCalibrationTLVData* GetRecord(int record) override;
    I_CLArray<tagTLVDataValue*>* GetValues(int record) override;
    I_CLArray<tagDRamCalibrationTLVData*>* GetRecords() override;

private:
    int m_recordCount = 0;
    TLVRecordArray m_records;
    const int m_mode;
};

// Hands out one packer and one unpacker, made on the first request in the
// mode asked then, and the same objects whatever mode is asked later.
class C_ZVStepCmdTLVDataParser final : public I_ZVStepCmdDataParser {
public:
    C_ZVStepCmdTLVDataParser() = default;
    C_ZVStepCmdTLVDataParser(const C_ZVStepCmdTLVDataParser&) = delete;
    C_ZVStepCmdTLVDataParser& operator=(const C_ZVStepCmdTLVDataParser&) = delete;

    int Release() override;
    I_ZVDataPacker* GetPacker(int mode) override;
    I_ZVDataUnpacker* GetUnpacker(int mode) override;

private:
    ~C_ZVStepCmdTLVDataParser();

    C_TLVDataPacker* m_packer = nullptr;
    C_TLVDataUnpacker* m_unpacker = nullptr;
};

// One DRAM set of the page.
struct S_DramSet {
    std::uint32_t typeIndex;  // 0-based, in the page configuration's order
    std::uint32_t frequencyMhz;
    std::uint32_t sizeMb;
};

// Sets record `record` of a mode-1 packer to the set's record; 1, or 0.
int SetDramSetRecord(I_ZVDataPacker* packer, int record, const S_DramSet& set);

// The packer's words as little-endian bytes; empty when it cannot pack.
std::vector<std::uint8_t> PackToBytes(I_ZVDataPacker* packer);
// Little-endian bytes as words; a last part word is dropped.
std::vector<std::uint32_t> WordsFromBytes(const std::uint8_t* bytes, std::size_t length);
