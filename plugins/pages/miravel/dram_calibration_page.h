// The DRAM calibration page: a DRAM type, a number of DRAM sets, a DRAM size
// and each set's frequency, packed into the step record's data as TLV words
// (one record of 24 items per set) for the DRAM calibration step.
#pragma once

#include <page_base.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dram_config.h"

// What the page packs: each set's frequency text, in set order.
struct S_DramChoices {
    int typeIndex = 0;
    std::string sizeText;
    std::vector<std::string> frequencyTexts;
};

// A stored step's choices, read back from its data.
struct S_StoredDram {
    int typeIndex = 0;
    std::uint32_t sizeMb = 0;
    std::vector<std::uint32_t> frequencies;
};

// The record's data holds 4,096 bytes: 39 sets of 104.
constexpr int kMaxDramSets = 39;

// The leading digits of the first `limit` characters (blanks before them
// skipped); 0 when there are none.
std::uint32_t ReadNumber(std::string_view text, std::size_t limit, int base);
// A DRAM size text: a hexadecimal number (MB) of 1 to 8 digits, 0x before
// them or not, blanks around it allowed. False for any other text, which
// would pack as another size than it shows.
bool ReadDramSize(std::string_view text, std::uint32_t* size);

// Packs the choices into the record's data; false (data as it was) when
// they do not fit it or the size text is no size.
bool PackDramChoices(const S_DramChoices& choices, S_USBSTEPCONTAIN* record);
// The stored sets when the data is the page's own for this configuration
// (mode-1 records of 24 items, one DRAM type it offers); false otherwise.
bool ReadStoredDram(const S_USBSTEPCONTAIN& record, const C_ConfigParser& config, S_StoredDram* stored);

class C_DRAMCalibrationDlg final : public C_TorvikPageBase {
public:
    static constexpr const char* kConfigPath = "conf/DRAMCalibrationConfig.conf";

    C_DRAMCalibrationDlg() = default;

    int m_restoredSets = 0;
    int m_typeSelection = 0;
    int m_setCountSelection = 0;
    int m_sizeSelection = 2;
    std::string m_configPath = kConfigPath;
    C_ConfigParser m_config;
    // 1 after SetSettings; 0 at the start and once the window is gone.
    int m_recordGiven = 0;

protected:
    CPageWindow* MakeWindow() override;
    void RecordGiven() override { m_recordGiven = 1; }
    void ResetPage() override;
};
