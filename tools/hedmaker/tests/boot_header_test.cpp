/*
 * Builds headers from INI strings and checks them in two ways. Whole headers are compared with
 * lists of offset, width and value, which also catches bytes written where none belong; single
 * packed fields are read back at their offset from an otherwise empty INI. Both ways go through
 * header_of, which parses the string and uses one constant serial number, so two headers differ
 * only by their INI. The remaining tests cover refused tables, the checksum and the serial number.
 */
#include "boot_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_header.h"
#include "ini_file.h"

namespace hedmaker {
namespace {

using fixtures::Bytes;
using fixtures::expected_header;
using fixtures::kDefaultValues;
using fixtures::kFixedValues;
using fixtures::same_bytes;
using fixtures::Value;
using fixtures::value_at;

// Eight different hexadecimal digits, so swapped bytes or nibbles would show.
constexpr std::uint32_t kSerial = 0x89ABCDEFu;

// A BootHeaderError passes through to the caller; the overflow test relies on that.
Bytes header_of(const std::string& ini) {
    return make_boot_header(IniFile::parse(ini), kSerial);
}

TEST(BootHeader, AnEmptyIniGivesTheDefaultsAndFixedValues) {
    // With no sections each lookup misses, so the configurable fields must show their fallbacks.
    const Bytes expected = expected_header(kSerial, {kFixedValues, kDefaultValues});
    EXPECT_TRUE(same_bytes(header_of(""), expected));
    // Keys of the fixed fields change nothing.
    EXPECT_TRUE(same_bytes(header_of("[NANDConfig]\nBchType=5\naddrCycle=5\nPagePerBlock=64\n"
                                     "PagePerBlockWithGap=64\nPageSize=4096\nReduntSize=128\n"),
                           expected));
}

// Every key of every section set, tables filled to their last entry.
std::string full_ini() {
    // Several values are wider than their field on purpose: BlockNum=0x12345 must end as 0x2345,
    // and R_DA_ODT_G3=0x105 is cut to 0x05 before it is packed. DRAM_AC_Config1_AutoSetting=0
    // stands beside nonzero timings to show that they are then ignored. The literal has to end
    // with the ImageNames header, because the loops below append their keys straight to it.
    std::string ini = R"([NANDConfig]
NAND_ID_Parsing_type=1
ScanDramDisable=1
BchType=5
addrCycle=5
BlockNum=0x12345
PagePerBlock=64
PagePerBlockWithGap=64
PageSize=4096
ReduntSize=128
ACwriteTiming=0x1F2A0044
ACReadTiming=0x1F2AFF44
Config_enable=1
Config_Run_Mode=2
Config_Pin_Mode=5
Config_NAND_Pieces=3

[ScanDram]
LoadAddr=0x9E000000
ExecAddr=0x9E000100
BlockCopies=3

[HWPreInit]
LoadAddr=0x9F000000
ExecAddr=0x9F000200
BlockCopies=4

[BootLoader]
LoadAddr=0x00200000
ExecAddr=0x00200400
BlockCopies=5

[DRAMCPU_Config]
DRAMType=3
DRAMClk0=324
DRAMClk1=400
DRAMClk2=333.5
DRAMClk3=-5
DRAMBootClk=0x13
CPUClk=810
DRAM_pin_mux=2
DDR3_ENABLE=1
DDR3_Reset_Circuit=1
DDR3_Reset_Circuit_Used=3
DRAMSize=4

[SYSTEMOption]
USB_PHY_Driving=0x1C

[DRAMDDRPHY]
PD_DQ_DM_G0=1
PD_DQ_DM_G1=0
PD_DQ_DM_G2=1
PD_DQ_DM_G3=0
PD_DQS_DQSB_G0=0
PD_DQS_DQSB_G1=1
PD_DQS_DQSB_G2=0
PD_DQS_DQSB_G3=1
R_DA_ODT_G0=3
R_DA_ODT_G1=1
R_DA_ODT_G2=2
R_DA_ODT_G3=0x105
LVCMOS_DQ_DM_G0=1
LVCMOS_DQ_DM_G1=0
LVCMOS_DQ_DM_G2=0
LVCMOS_DQ_DM_G3=1
LVCMOS_DQS_DQSB_G0=1
LVCMOS_DQS_DQSB_G1=1
LVCMOS_DQS_DQSB_G2=0
LVCMOS_DQS_DQSB_G3=0
DS_DQ_DM_G0=0
DS_DQ_DM_G1=1
DS_DQ_DM_G2=1
DS_DQ_DM_G3=3
DS_DQS_DQSB_G0=0
DS_DQS_DQSB_G1=0
DS_DQS_DQSB_G2=1
DS_DQS_DQSB_G3=1
S1_S0_CK_CKB=0x3FF
S1_S0_CMD_ADDR_0=1
S1_S0_CMD_ADDR_1=2
S1_S0_DQ_DM_G0=2
S1_S0_DQ_DM_G1=1
S1_S0_DQ_DM_G2=3
S1_S0_DQ_DM_G3=1
S1_S0_DQS_DQSB_G0=2
S1_S0_DQS_DQSB_G1=0
S1_S0_DQS_DQSB_G2=1
S1_S0_DQS_DQSB_G3=3

[DRAMACCONFIG]
DRAM_AC_Config0_AutoSetting=1
DRAM_AC_Config0_tras=0x0F
DRAM_AC_Config0_trc=0x15
DRAM_AC_Config0_trfc=0x2C
DRAM_AC_Config0_trcd=0x16
DRAM_AC_Config0_trp=6
DRAM_AC_Config1_AutoSetting=0
DRAM_AC_Config1_tmrd=7
DRAM_AC_Config1_twtr=7
DRAM_AC_Config1_trtw=7
DRAM_AC_Config1_trtp=7
DRAM_AC_Config1_twr=15
DRAM_AC_Config1_trrd=15
DRAM_AC_Config1_tapcg_r=255
DRAM_AC_Config1_tapcg_w=15

[DRAMCONFIG]
DRAM_ref_period=70000
DRAM_BA_Swap=1
DRAM_power_down_mode=0
DRAM_cl_start=3
DRAM_cl_end=5
DRAM_cas_latency=9
DRAM_dly_dqs_start=2
DRAM_dly_dqs_end=0x17
DRAM_dly_dqs=0
DRAM_rd_speed_start=0x11
DRAM_rd_speed_end=4
DRAM_r_cap_rd_sel_start=1
DRAM_r_cap_rd_sel_end=6
DRAM_r_cap_rd_sel_selection=1
DRAM_dq7_bit_dsel_g3=3
DRAM_dq0_bit_dsel_g3=1
DRAM_dq3_bit_dsel_g2=2
DRAM_dq1_bit_dsel_g1=7
DRAM_dq5_bit_dsel_g0=1
DRAM_r_stg_win_g3=1
DRAM_r_stg_win_g0=3
DRAM_dm_bit_dsel_g2=2
DRAM_dqsb_bit_dsel_g1=3
DRAM_dqs_bit_dsel_g3=1

[NAND_Randomize_Config]
NAND_RANDOM_EN=1
NAND_SEEDGEN_CTRL=2
NAND_PRBS_COE=0x4001
NAND_PreNum0=0x1111
NAND_PreNum1=0x2222
NAND_PreNum2=0x3333
NAND_PreNum3=0x4444
NAND_PreNum4=0x5555
NAND_PreNum5=0x6666
NAND_PreNum6=0x7777
NAND_PreNum7=0x8888

[DEBUGOption]
HWPreInit_Execute_Times=6
HWPreInit_Inner_Execute_Times=0xD
Enable_XXX_PowerDown_In_ScanRam=1
Peri_Post_Point_Enable=0
Avoid_MEM_Freq_Conflict_with_WIFI=1
BootLoaderMSGEnable=2
EFUSEMSGEnable=0
ScanRam_ReadWriteTest_Enable=1
ScanRam_Dly_DQS_Auto_Scan=1
DMEM_Auto_Power_Down_Enable=4
Orlen_PreRegister_Enable=1
ScanRamMSGEnable=1

[DRAMEMRS]
MRS_burst_length=4
EMRS_ocd_operation=0
EMRS2_mode_reg_set=1
EMRS3_mode_reg_set=1

[DDR3_DRAMEMRS]
DDR3_burst_length=2
DDR3_mode=1
DDR3_dll_reset=0
DDR3_pd_mode=0
DDR3_dll_enable=1
DDR3_output_drive_strength=1
DDR3_r_bit2=0
DDR3_r_bit6=1
DDR3_TDQS_Enable=1
DDR3_Qoff=1

[Images]
APPNumImages=13
USERNumImages=6

[ImageNames]
)";
    // Thirteen application and six user names are one more of each kind than the header has places
    // for; the surplus image must leave no trace except in the count.
    for (int i = 0; i <= 12; ++i) ini += "APPImage" + std::to_string(i) + "=A" + std::to_string(i) + "\n";
    for (int i = 0; i <= 5; ++i) ini += "USERImage" + std::to_string(i) + "=U" + std::to_string(i) + "\n";
    // Image i: attribute 0x20 + i in hexadecimal, swap 100 + i; image 0's attribute is too wide.
    for (int i = 0; i <= 12; ++i) {
        char attrib[8];
        // Image 0 gets 1FF, which must be cut to 0xFF. The longest text here has three characters,
        // so the buffer is large enough.
        std::snprintf(attrib, sizeof attrib, "%X", i == 0 ? 0x1FF : 0x20 + i);
        ini += "[A" + std::to_string(i) + "]\nFile=a" + std::to_string(i) + ".img\nFS_Attrib=" + attrib +
               "\nSize=4096\nSwap_nrBlocks=" + std::to_string(100 + i) + "\n";
    }
    // The attribute is written with decimal digits but read as hexadecimal: 40 + i gives the texts
    // 40 to 45, hence 0x40 to 0x45. This works only while the last digit stays below 10. The swap
    // count is read as decimal.
    for (int i = 0; i <= 5; ++i)
        ini += "[U" + std::to_string(i) + "]\nFile=u.img\nFS_Attrib=" + std::to_string(40 + i) +
               "\nSize=1024\nSwap_nrBlocks=" + std::to_string(50 + i) + "\n";
    // 32 pairs are the most the header accepts; one more is refused.
    ini += "[PreRegister]\nPreRegisterNum=32\n";
    // The numbers are written in decimal and exceed the signed 32-bit range from the first
    // register on, so they also exercise the full unsigned range of parse_integer.
    for (int i = 0; i < 32; ++i)
        ini += "Reg" + std::to_string(i) + "=" + std::to_string(0x9C000000u + 4u * i) + "\nVal" +
               std::to_string(i) + "=" + std::to_string(0x01010101u * i) + "\n";
    // 128 entries are the limit. Starting at 0x100 puts a nonzero value into both bytes of each
    // 16-bit entry, so a lost high byte would show.
    ini += "[NAND_MapPageTable_Config]\nnrmapPageTableLoader=128\n";
    for (int i = 0; i < 128; ++i)
        ini += "mapPageTableLoader" + std::to_string(i) + "=" + std::to_string(0x100 + i) + "\n";
    return ini;
}

// Written out by hand from the values in full_ini, as offset, width and value; a change to a key
// there needs the matching change here. Fields that ignore the INI are left to kFixedValues.
std::vector<Value> full_ini_values() {
    // Some packed values, traced. NAND_Boot_Config: 1 << 7 | 2 << 5 | 5 << 2 | 3 = 0xD7.
    // DebugOption1: the execute times 6 & 3 = 2 go to bit 5 and give 0x40, with 0x1D from the
    // flags. DRAM_AC_Config0: trfc 0x2C << 8 and trcd 0x16 << 4 overlap in bit 8, so 0x2C00 |
    // 0x160 = 0x2D60, and trp 6 makes it 0x2D66. DRAM_DQ_DELAY_1: 3 << 30 | 1 << 16 | 2 << 6 =
    // 0xC0010080.
    std::vector<Value> v = {
        {8, 1, 1},            // NAND_ID_Parsing_type
        {18, 1, 1},           // ScanDramDisable
        {19, 1, 128},         // nrmapPageTableLoader
        {22, 2, 0x2345},      // BlockNum, low 16 bits
        {24, 1, 3},           // DRAM_Type
        {25, 1, 0x30},        // DRAMBootClk 0x13 << 4, low 8 bits
        {26, 1, 23},          // 324 * 2 / 27 - 1
        {27, 1, 28},          // 400
        {28, 1, 23},          // 333.5
        {29, 1, 0xFF},        // -5 gives -1
        {30, 1, 29},          // CPU 810 / 27 - 1
        {31, 1, 0},           // count went to RFU5
        {40, 4, 0x1F2A0044},  // ACwriteTiming
        {44, 4, 0x1F2AFF44},  // ACReadTiming
        {49, 1, 0x5D},        // DebugOption1: bits 0, 2, 3, 4, execute times 2
        {54, 1, 3},           // ScanRamBlkCopies
        {56, 4, 0x9E000000},  // ScanRamLoadAddress
        {60, 4, 0x9E000100},  // ScanRamExecAddress
        {65, 1, 32},          // RFU5: debug pre-register count
        {70, 1, 5},           // BtLdrBlkCopies
        {72, 4, 0x00200000},  // BtLdrLoadAddress
        {76, 4, 0x00200400},  // BtLdrExecAddress
        {86, 1, 4},           // DRAMSize
        {87, 1, 0x14},        // DRAM_rd_speed: 0x11 << 4 cut to 8 bits, end 4
        {88, 4, 0xEABB2DA0},  // SCUA_DDR_PHY_CTRL_1
        {92, 4, 0xFF37925A},  // SCUA_DDR_PHY_CTRL_2
        {96, 2, 0x02D2},      // DDR3 MRS: burst 2, mode, bit 9, CAS 9
        {98, 2, 0x5843},      // DDR3 EMRS
        {100, 2, 0},          // EMRS2 and EMRS3 stay 0 for DDR3
        {102, 2, 0},
        {104, 4, 0x0F152D66},  // DRAM_AC_Config0, trcd spilling into trfc
        {108, 4, 0},           // DRAM_AC_Config1 not read
        {112, 1, 2},           // DRAM_pin_mux
        {113, 1, 0xED},        // RFU31
        {114, 1, 0xC0},        // RFU32
        {115, 1, 0x1C},        // RFU33
        {116, 2, 0x1170},      // DRAM_ref_period 70000, low 16 bits
        {118, 1, 0x99},        // DRAM_cl from the CAS latency
        {119, 1, 0x27},        // DRAM_dly_dqs from start and end
        {312, 1, 1},           // DRAM_r_cap_rd_sel_start
        {313, 1, 6},           // DRAM_r_cap_rd_sel_end
        {314, 1, 0x48},        // DRAM option flags: BA swap, DDR3
        {328, 1, 13},          // APP_Part_Nums
        {329, 1, 6},           // User_Part_Nums
        {628, 1, 0xD7},        // NAND_Boot_Config
        {650, 1, 4},           // HWPreInit_BlkCopies
        {656, 4, 0x9F000000},  // HWPreInit_LoadAddress
        {660, 4, 0x9F000200},  // HWPreInit_ExecAddress
        {720, 4, 0xC0010080},  // DRAM_DQ_DELAY_1
        {724, 4, 0x000C0400},  // DRAM_DQ_DELAY_2
        {728, 4, 0x09200C40},  // DRAM_DM_DQS_DELAY
        {740, 1, 1},           // NAND_RANDOM_EN
        {741, 1, 2},           // NAND_SEEDGEN_CTRL
        {742, 2, 0x4001},      // NAND_PRBS_COE
    };
    // Eight 16-bit values from 744 to 759, directly before the page table at 760.
    for (std::uint32_t i = 0; i < 8; ++i) v.push_back({744 + 2 * i, 2, 0x1111 * (i + 1)});
    // Application images 0-3, then 4-11 stored downwards from 719.
    const std::size_t app_attrib[] = {330, 331, 332, 333, 719, 718, 717, 716, 715, 714, 713, 712};
    // The swap counts run downwards with gaps: 319, 318 and 315 belong to user images 2, 3 and 4,
    // and 328 to 333 hold the image counts and the first attributes.
    const std::size_t app_swap[] = {335, 334, 327, 326, 325, 324, 323, 322, 321, 320, 317, 316};
    // Twelve rounds, not thirteen: image 12 has no bytes of its own. Image 0 shows the cut from
    // 0x1FF to 0xFF.
    for (std::uint32_t i = 0; i < 12; ++i) {
        v.push_back({app_attrib[i], 1, i == 0 ? 0xFFu : 0x20 + i});
        v.push_back({app_swap[i], 1, 100 + i});
    }
    const std::size_t user_swap[] = {359, 358, 319, 318, 315};
    // Five rounds for the same reason; user image 5 is counted but not stored.
    for (std::uint32_t i = 0; i < 5; ++i) {
        v.push_back({352 + i, 1, 0x40 + i});
        v.push_back({user_swap[i], 1, 50 + i});
    }
    // Register and value alternate in 8-byte pairs. The last pair, i = 31, lies at 616 and 620 and
    // ends at 624.
    for (std::uint32_t i = 0; i < 32; ++i) {
        v.push_back({368 + 8 * i, 4, 0x9C000000u + 4 * i});
        v.push_back({372 + 8 * i, 4, 0x01010101u * i});
    }
    // 128 entries of 2 bytes fill 760 to 1015, right up to the end signature at 1016, so one entry
    // more would overwrite it.
    for (std::uint32_t i = 0; i < 128; ++i) v.push_back({760 + 2 * i, 2, 0x100 + i});
    return v;
}

TEST(BootHeader, AFullIniFillsEveryFieldFromTheTables) {
    EXPECT_TRUE(
        same_bytes(header_of(full_ini()), expected_header(kSerial, {kFixedValues, full_ini_values()})));
}

// One INI text and the single little-endian value expected from it; width is in bytes, and what is
// printed on failure.
struct FieldCase {
    const char* what;
    const char* ini;
    std::size_t offset;
    std::size_t width;
    std::uint32_t expected;
};

// N is deduced from the array, so tables can grow without a count to maintain. Each case builds
// its own header, so no setting leaks into the next one.
template <std::size_t N>
void expect_fields(const FieldCase (&cases)[N]) {
    for (const FieldCase& c : cases)
        EXPECT_EQ(value_at(header_of(c.ini), c.offset, c.width), c.expected) << c.what;
}

// One packed field at a time, the rest of the INI empty (so the defaults show).
TEST(BootHeader, PackingRules) {
    // The DDR3 CAS cases follow one rule: for latencies 5 to 16, take the latency minus 4, put its
    // low three bits at bit 4 and its bit 3 at bit 2. CAS 9 gives 5 << 4 = 0x50, CAS 12 gives 8
    // and so only 0x04, CAS 16 gives 12 and so 0x40 | 0x04 = 0x44. These are added to 0x1300, the
    // DDR3 word with its defaults; 4 and 17 lie just outside the range and leave it unchanged.
    const FieldCase cases[] = {
        {"boot config enable", "[NANDConfig]\nConfig_enable=3", 628, 1, 0xA1},
        {"boot config run mode & 3", "[NANDConfig]\nConfig_Run_Mode=7", 628, 1, 0x61},
        {"boot config pin mode & 7", "[NANDConfig]\nConfig_Pin_Mode=15", 628, 1, 0x3D},
        {"boot config one piece less", "[NANDConfig]\nConfig_NAND_Pieces=0", 628, 1, 0x20},
        {"boot clock in the high nibble", "[DRAMCPU_Config]\nDRAMBootClk=0x1F", 25, 1, 0xF0},
        {"BA swap", "[DRAMCONFIG]\nDRAM_BA_Swap=3", 314, 1, 0xE0},
        {"BA swap past bit 7 is lost", "[DRAMCONFIG]\nDRAM_BA_Swap=4", 314, 1, 0x20},
        {"power-down off", "[DRAMCONFIG]\nDRAM_power_down_mode=2", 314, 1, 0x00},
        {"DDR3 flag is bit 0 of DDR3_ENABLE", "[DRAMCPU_Config]\nDDR3_ENABLE=2", 314, 1, 0x20},
        {"DDR3_ENABLE=2 still selects DDR3", "[DRAMCPU_Config]\nDDR3_ENABLE=2", 96, 2, 0x1300},
        {"DDR3 defaults", "[DRAMCPU_Config]\nDDR3_ENABLE=1", 98, 2, 0x4000},
        {"DDR3 has no EMRS2", "[DRAMCPU_Config]\nDDR3_ENABLE=1", 100, 2, 0},
        {"DDR3 has no EMRS3", "[DRAMCPU_Config]\nDDR3_ENABLE=1", 102, 2, 0},
        {"DDR3 CAS 9", "[DRAMCPU_Config]\nDDR3_ENABLE=1\n[DRAMCONFIG]\nDRAM_cas_latency=9", 96, 2, 0x1350},
        {"DDR3 CAS 5", "[DRAMCPU_Config]\nDDR3_ENABLE=1\n[DRAMCONFIG]\nDRAM_cas_latency=5", 96, 2, 0x1310},
        {"DDR3 CAS 12", "[DRAMCPU_Config]\nDDR3_ENABLE=1\n[DRAMCONFIG]\nDRAM_cas_latency=12", 96, 2, 0x1304},
        {"DDR3 CAS 16", "[DRAMCPU_Config]\nDDR3_ENABLE=1\n[DRAMCONFIG]\nDRAM_cas_latency=16", 96, 2, 0x1344},
        {"DDR3 CAS 17 adds nothing", "[DRAMCPU_Config]\nDDR3_ENABLE=1\n[DRAMCONFIG]\nDRAM_cas_latency=17", 96,
         2, 0x1300},
        {"DDR3 CAS 4 adds nothing", "[DRAMCPU_Config]\nDDR3_ENABLE=1\n[DRAMCONFIG]\nDRAM_cas_latency=4", 96,
         2, 0x1300},
        {"DDR2 takes no CAS bits", "[DRAMCONFIG]\nDRAM_cas_latency=9", 96, 2, 0x0102},
        {"DDR2 section unread for DDR3", "[DRAMCPU_Config]\nDDR3_ENABLE=1\n[DRAMEMRS]\nMRS_burst_length=7",
         96, 2, 0x1300},
        {"DDR3 section unread for DDR2", "[DDR3_DRAMEMRS]\nDDR3_Qoff=1", 98, 2, 0x4380},
        {"DDR2 MRS all set",
         "[DRAMEMRS]\nMRS_burst_length=15\nMRS_burst_type=1\nMRS_mode=1\nMRS_pd_mode=1\nMRS_mode_reg_def=3",
         96, 2, 0xD18F},
        {"DDR2 EMRS all set",
         "[DRAMEMRS]\nEMRS_dll_enable=1\nEMRS_output_drive_strength=1\nEMRS_posted_cas_additive_latency=7\n"
         "EMRS_r_bit2=1\nEMRS_r_bit6=1\nEMRS_dqs_enable=1\nEMRS_rdqs_enable=1\nEMRS_Qoff=1\nEMRS_mode_reg_"
         "set=3",
         98, 2, 0xEFFF},
        {"DDR2 EMRS2 self refresh", "[DRAMEMRS]\nEMRS2_srt_enable=1", 100, 2, 0x8080},
        {"CAS latency window", "[DRAMCONFIG]\nDRAM_cl_start=2\nDRAM_cl_end=0x15", 118, 1, 0x25},
        {"CAS latency beats the window",
         "[DRAMCONFIG]\nDRAM_cl_start=2\nDRAM_cl_end=3\nDRAM_cas_latency=0x1A", 118, 1, 0xAA},
        {"DQS delay beats the window", "[DRAMCONFIG]\nDRAM_dly_dqs_start=1\nDRAM_dly_dqs=6", 119, 1, 0x66},
        {"read speed window", "[DRAMCONFIG]\nDRAM_rd_speed_start=3\nDRAM_rd_speed_end=0xFE", 87, 1, 0x3E},
        {"debug message flags test nonzero", "[DEBUGOption]\nBootLoaderMSGEnable=0x100\nEFUSEMSGEnable=2", 49,
         1, 0x93},
        {"scan RAM messages on", "[DEBUGOption]\nScanRamMSGEnable=1", 49, 1, 0x10},
        {"pre-init execute times & 3", "[DEBUGOption]\nHWPreInit_Execute_Times=7", 49, 1, 0xF0},
        {"inner execute times & 7", "[DEBUGOption]\nHWPreInit_Inner_Execute_Times=15", 113, 1, 0x17},
        {"peripheral post point off", "[DEBUGOption]\nPeri_Post_Point_Enable=0", 113, 1, 0x00},
        {"read capture selection", "[DRAMCONFIG]\nDRAM_r_cap_rd_sel_selection=1", 113, 1, 0x90},
        {"DQS auto scan", "[DEBUGOption]\nScanRam_Dly_DQS_Auto_Scan=3", 114, 1, 0x40},
        {"negative wraps", "[SYSTEMOption]\nUSB_PHY_Driving=-1", 115, 1, 0xFF},
        {"empty value takes the default", "[DRAMCONFIG]\nDRAM_ref_period=", 116, 2, 0xFFFF},
        {"hexadecimal value", "[DRAMCONFIG]\nDRAM_ref_period=0x1234", 116, 2, 0x1234},
        {"empty block copies", "[ScanDram]\nBlockCopies=", 54, 1, 2},
        {"BchType is fixed", "[NANDConfig]\nBchType=5", 20, 1, 0xFF},
    };
    // For the two-nibble fields a window gives start << 4 | end, cut to 8 bits with the end
    // masked: 2 and 0x15 give 0x25. A nonzero single value replaces the window and fills both
    // nibbles with its low digit, so latency 0x1A gives 0xAA.
    expect_fields(cases);
}

// Values wider than their place keep their upper bits in the neighbouring
// ones; only what passes bit 31 of the word is lost.
TEST(BootHeader, WideValuesSpillIntoNeighbouringBits) {
    // The PHY words cut each value to 8 bits and then shift it without a further mask: 0x1FF
    // becomes 0xFF, and 0xFF << 5 is 0x1FE0. S1_S0_DQ_DM_G0=5 starts at bit 6, so 5 << 6 = 0x140
    // reaches into bit 8. R_DA_ODT_G3 is split: its bit 0 is bit 31 of the word at 88, and the
    // rest starts the word at 92. The AC words skip the first cut, which is why trp 0x123 arrives
    // whole.
    const FieldCase cases[] = {
        {"PHY value is cut to 8 bits first", "[DRAMDDRPHY]\nPD_DQ_DM_G0=0x1FF", 88, 4, 0x00001FE0},
        {"PHY value spills upwards", "[DRAMDDRPHY]\nS1_S0_DQ_DM_G0=5", 88, 4, 0x00000140},
        {"ODT G3 bit 0 ends word 1", "[DRAMDDRPHY]\nR_DA_ODT_G3=0xFF", 88, 4, 0x80000000},
        {"ODT G3 bits 1-7 start word 2", "[DRAMDDRPHY]\nR_DA_ODT_G3=0xFF", 92, 4, 0x0000007F},
        {"word 1 loses what passes bit 31", "[DRAMDDRPHY]\nDS_DQ_DM_G3=0xFF", 88, 4, 0xC0000000},
        {"nothing of word 1 reaches word 2", "[DRAMDDRPHY]\nDS_DQ_DM_G3=0xFF", 92, 4, 0},
        {"clock pair spills past bit 31", "[DRAMDDRPHY]\nS1_S0_CK_CKB=0xFF", 92, 4, 0xFE000000},
        {"AC word 0 keeps the full value",
         "[DRAMACCONFIG]\nDRAM_AC_Config0_AutoSetting=1\nDRAM_AC_Config0_trp=0x123", 104, 4, 0x00000123},
        {"AC word 0 tras past bit 31",
         "[DRAMACCONFIG]\nDRAM_AC_Config0_AutoSetting=1\nDRAM_AC_Config0_tras=0x1FF", 104, 4, 0xFF000000},
        {"AC word 0 off", "[DRAMACCONFIG]\nDRAM_AC_Config0_tras=1", 104, 4, 0},
        {"AC word 1 tmrd past bit 31",
         "[DRAMACCONFIG]\nDRAM_AC_Config1_AutoSetting=2\nDRAM_AC_Config1_tmrd=0xF", 108, 4, 0xE0000000},
        {"AC word 1 all",
         "[DRAMACCONFIG]\nDRAM_AC_Config1_AutoSetting=1\nDRAM_AC_Config1_tmrd=1\nDRAM_AC_Config1_twtr=2\n"
         "DRAM_AC_Config1_trtw=3\nDRAM_AC_Config1_trtp=4\nDRAM_AC_Config1_twr=5\nDRAM_AC_Config1_trrd=6\n"
         "DRAM_AC_Config1_tapcg_r=0x7F\nDRAM_AC_Config1_tapcg_w=0x18",
         108, 4, 0x29C567F8},
        {"DQ delays are masked to 2 bits", "[DRAMCONFIG]\nDRAM_dq7_bit_dsel_g0=0xFF", 724, 4, 0x0000C000},
        {"DM/DQS delays are masked", "[DRAMCONFIG]\nDRAM_dqs_bit_dsel_g0=7\nDRAM_r_stg_win_g1=2", 728, 4,
         0x00000003},
    };
    // In the case that sets all of AC word 1, tapcg_w=0x18 overlaps the lowest bit of tapcg_r,
    // 0x7F << 4. The expected low bits 0x7F8 fit an OR of the two; adding them would give 0x808.
    // The read delays behave differently: they are masked, so 0xFF for dq7 of g0 leaves 3 << 14 =
    // 0xC000 and touches no neighbour.
    expect_fields(cases);
}

// The same text is used for a DRAM clock and the CPU clock, which scale it differently.
struct ClockCase {
    const char* text;
    std::uint8_t dram;
    std::uint8_t cpu;
};

TEST(BootHeader, ClockConversion) {
    // The fraction is dropped towards zero and the low 8 bits are kept. For 13.5 the CPU value is
    // -0.5 and gives 0; for 3500 the DRAM value is 258.26, and 258 keeps 2; for -27 the results
    // are -3 and -2, hence 0xFD and 0xFE. Text without a number reads as 0, which gives -1 and so
    // 0xFF. A plain cast of a double outside the integer range is undefined in C++, so the last
    // four cases pin the result: 0xFF for too large, 0 for too small and for NaN.
    const ClockCase cases[] = {
        {"324", 23, 11},      {"400", 28, 13},  {"333.5", 23, 11},   {"27", 1, 0},
        {"13.5", 0, 0},       {"3500", 2, 128}, {"-27", 0xFD, 0xFE}, {"-5", 0xFF, 0xFF},
        {"0", 0xFF, 0xFF},    {"", 0xFF, 0xFF}, {"400MHz", 28, 13},  {"fast", 0xFF, 0xFF},
        {"1e30", 0xFF, 0xFF}, {"-1e30", 0, 0},  {"inf", 0xFF, 0xFF}, {"nan", 0, 0},
    };
    for (const ClockCase& c : cases) {
        // One header serves both checks, since DRAMClk2 is stored at 28 and CPUClk at 30.
        Bytes h =
            header_of(std::string("[DRAMCPU_Config]\nDRAMClk2=") + c.text + "\nCPUClk=" + c.text + "\n");
        EXPECT_EQ(h[28], c.dram) << "DRAM clock " << c.text;
        EXPECT_EQ(h[30], c.cpu) << "CPU clock " << c.text;
    }
}

// Bytes of a header that differ from the empty INI's, as offsets.
std::vector<std::size_t> changed_offsets(const Bytes& h) {
    const Bytes base = header_of("");
    std::vector<std::size_t> offsets;
    // Stops before the checksum at 1020, which changes along with other bytes and would appear in
    // almost every result. The offsets come out in ascending order.
    for (std::size_t i = 0; i < 1020; ++i)
        if (h[i] != base[i]) offsets.push_back(i);
    return offsets;
}

// Where one image's attribute and swap count belong, and where the count for its kind is kept.
struct ImageCase {
    const char* kind;
    std::uint32_t index;
    std::size_t attrib_offset;
    std::size_t swap_offset;
    std::size_t count_offset;
};

// Only image `index` has a section; it must land at its two bytes and nowhere else.
TEST(BootHeader, ImageOffsets) {
    // The offsets are spelled out rather than computed, because they follow no single formula:
    // application attributes go up from 330 to 333 and then down from 719.
    const ImageCase cases[] = {
        {"APP", 0, 330, 335, 328},  {"APP", 1, 331, 334, 328},  {"APP", 2, 332, 327, 328},
        {"APP", 3, 333, 326, 328},  {"APP", 4, 719, 325, 328},  {"APP", 5, 718, 324, 328},
        {"APP", 6, 717, 323, 328},  {"APP", 7, 716, 322, 328},  {"APP", 8, 715, 321, 328},
        {"APP", 9, 714, 320, 328},  {"APP", 10, 713, 317, 328}, {"APP", 11, 712, 316, 328},
        {"USER", 0, 352, 359, 329}, {"USER", 1, 353, 358, 329}, {"USER", 2, 354, 319, 329},
        {"USER", 3, 355, 318, 329}, {"USER", 4, 356, 315, 329},
    };
    for (const ImageCase& c : cases) {
        const std::string n = std::to_string(c.index);
        // The count has to be index + 1 for the image to be reached at all. The images before it
        // have no name in the INI, so they must leave their bytes as they are in an empty header.
        const std::string ini = std::string("[Images]\n") + c.kind +
                                "NumImages=" + std::to_string(c.index + 1) + "\n[ImageNames]\n" + c.kind +
                                "Image" + n +
                                "=Img\n[Img]\nFile=x.img\nFS_Attrib=3C\n"
                                "Size=1\nSwap_nrBlocks=77\n";
        const Bytes h = header_of(ini);
        // The count byte changes too, from its value in an empty header to index + 1, so three
        // offsets are expected.
        std::vector<std::size_t> expected = {c.attrib_offset, c.swap_offset, c.count_offset};
        // changed_offsets returns ascending offsets, while the table order varies: application
        // image 4 has 719, 325, 328 and must be compared as 325, 328, 719.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(changed_offsets(h), expected) << c.kind << " image " << c.index;
        EXPECT_EQ(h[c.attrib_offset], 0x3C) << c.kind << " image " << c.index;
        EXPECT_EQ(h[c.swap_offset], 77) << c.kind << " image " << c.index;
        EXPECT_EQ(h[c.count_offset], c.index + 1) << c.kind << " image " << c.index;
    }
}

TEST(BootHeader, ImagesPastThePartitionsGoNowhere) {
    // Index 12 is the thirteenth application image and index 5 the sixth user image, the first of
    // each kind without a place.
    const std::string ini =
        "[Images]\nAPPNumImages=13\nUSERNumImages=6\n[ImageNames]\nAPPImage12=A\nUSERImage5=U\n"
        "[A]\nFS_Attrib=7F\nSwap_nrBlocks=9\n[U]\nFS_Attrib=7F\nSwap_nrBlocks=9\n";
    const Bytes h = header_of(ini);
    // Only the two count bytes may differ. The counts are stored as given, not lowered to the
    // number of images that fit.
    EXPECT_EQ(changed_offsets(h), (std::vector<std::size_t>{328, 329}));
    EXPECT_EQ(h[328], 13);
    EXPECT_EQ(h[329], 6);
}

TEST(BootHeader, ImageValuesKeepTheirLow8BitsAndMissingOrBadTextGivesZero) {
    // The ini member holds only the end of a text here: the loop puts it behind the header of
    // section A. A swap count of 300 keeps 300 - 256 = 44; 0x10 read as decimal stops at the x and
    // gives 0; zz has no hexadecimal digit and gives 0 as well.
    const FieldCase cases[] = {
        {"attribute 1FF keeps 0xFF", "FS_Attrib=1FF\nSwap_nrBlocks=5", 330, 1, 0xFF},
        {"its neighbouring swap count as given", "FS_Attrib=1FF\nSwap_nrBlocks=5", 335, 1, 5},
        {"attribute with 0x", "FS_Attrib=0x2a\nSwap_nrBlocks=5", 330, 1, 0x2A},
        {"swap count 300", "FS_Attrib=1\nSwap_nrBlocks=300", 335, 1, 44},
        {"swap count is decimal", "FS_Attrib=1\nSwap_nrBlocks=0x10", 335, 1, 0},
        {"missing attribute", "Swap_nrBlocks=5", 330, 1, 0},
        {"attribute not a number", "FS_Attrib=zz\nSwap_nrBlocks=5", 330, 1, 0},
        {"missing swap count", "FS_Attrib=1", 335, 1, 0},
    };
    for (const FieldCase& c : cases) {
        const std::string ini =
            std::string("[Images]\nAPPNumImages=1\n[ImageNames]\nAPPImage0=A\n[A]\n") + c.ini;
        EXPECT_EQ(value_at(header_of(ini), c.offset, c.width), c.expected) << c.what;
    }
}

TEST(BootHeader, PageTableReadsExactlyItsCount) {
    // The fourth entry is present but lies beyond the count of 3, so it must be ignored.
    // PreRegisterNum=5 differs from that count on purpose: a table read with the wrong count would
    // pick the fourth entry up.
    const std::string ini =
        "[PreRegister]\nPreRegisterNum=5\n[NAND_MapPageTable_Config]\nnrmapPageTableLoader=3\n"
        "mapPageTableLoader0=0x10\nmapPageTableLoader1=0x11\nmapPageTableLoader2="
        "0x12345\nmapPageTableLoader3=0x13\n";
    const Bytes h = header_of(ini);
    EXPECT_EQ(h[19], 3);
    EXPECT_EQ(value_at(h, 760, 2), 0x10u);
    EXPECT_EQ(value_at(h, 762, 2), 0x11u);
    // 0x12345 is cut to 16 bits here instead of spilling into the entry at 766.
    EXPECT_EQ(value_at(h, 764, 2), 0x2345u);
    // Covers the rest of the table up to the end signature.
    for (std::size_t offset = 766; offset < 1016; ++offset) EXPECT_EQ(h[offset], 0) << offset;
}

// The same count is stored in one of two bytes, at 31 or at 65, and the other one stays 0.
struct PreRegisterCase {
    const char* switch_value;
    std::uint8_t pre_register_count;
    std::uint8_t rfu5;
};

TEST(BootHeader, PreRegisterCountGoesWhereTheSwitchSays) {
    // Only the exact value 1 moves the count to 65. The 3 tells this apart from a test of bit 0,
    // and the 2 from a test for nonzero.
    const PreRegisterCase cases[] = {{"", 2, 0}, {"0", 2, 0}, {"1", 0, 2}, {"2", 2, 0}, {"3", 2, 0}};
    for (const PreRegisterCase& c : cases) {
        const Bytes h =
            header_of(std::string("[DEBUGOption]\nOrlen_PreRegister_Enable=") + c.switch_value +
                      "\n[PreRegister]\nPreRegisterNum=2\nReg0=1\nVal0=2\nReg1=0xFFFFFFFF\nVal1=-1\n");
        EXPECT_EQ(h[31], c.pre_register_count) << "switch " << c.switch_value;
        EXPECT_EQ(h[65], c.rfu5) << "switch " << c.switch_value;
        EXPECT_EQ(value_at(h, 368, 4), 1u);
        EXPECT_EQ(value_at(h, 372, 4), 2u);
        EXPECT_EQ(value_at(h, 376, 4), 0xFFFFFFFFu);
        // -1 wraps to the same 32 bits as 0xFFFFFFFF in the register before it.
        EXPECT_EQ(value_at(h, 380, 4), 0xFFFFFFFFu);
        // 384 is where a third pair would begin; with a count of 2 it stays empty.
        EXPECT_EQ(value_at(h, 384, 4), 0u);
    }
}

// Each count is one past its limit, which full_ini shows to be accepted. A count of -1 is read as
// unsigned and becomes 4294967295, so it is refused as too large. The wording is checked because
// run prints it to the operator.
TEST(BootHeader, TablesThatWouldOverflowAreRefused) {
    const struct {
        const char* ini;
        const char* message;
    } cases[] = {
        {"[PreRegister]\nPreRegisterNum=33",
         "PreRegisterNum 33 is more than the 32 pre-registers the header holds"},
        {"[PreRegister]\nPreRegisterNum=-1",
         "PreRegisterNum 4294967295 is more than the 32 pre-registers the header holds"},
        {"[NAND_MapPageTable_Config]\nnrmapPageTableLoader=129",
         "nrmapPageTableLoader 129 is more than the 128 page table entries the header holds"},
    };
    for (const auto& c : cases) {
        try {
            header_of(c.ini);
            // Reached only when nothing was thrown; it records the failure and lets the other
            // cases run.
            ADD_FAILURE() << "accepted " << c.ini;
        } catch (const BootHeaderError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(BootHeaderChecksum, SumsTheWordsBeforeIt) {
    // All other words are zero, so the sum is just the two signature words, 0x69826498.
    Bytes h{};
    const char signatures[] = "R7Q5";
    const char end_signatures[] = "F-14";
    // Copies four characters and leaves out the terminating zero of the literals.
    for (int i = 0; i < 4; ++i) {
        h[i] = static_cast<std::uint8_t>(signatures[i]);
        h[1016 + i] = static_cast<std::uint8_t>(end_signatures[i]);
    }
    h[1020] = 0xAA;  // the checksum word is not part of the sum
    EXPECT_EQ(hal_nand_boot_header_checksum(h.data()), 0x35513752u + 0x34312D46u);

    const std::uint32_t base = hal_nand_boot_header_checksum(h.data());
    // Flipping the lowest bit of one byte moves its word by 1, 0x100, 0x10000 or 0x1000000, so a
    // sum over all 255 words has to change. An unchanged result would mean that the word is left
    // out. Each round starts from a fresh copy, so flips do not add up.
    for (std::size_t i = 0; i < 1020; ++i) {
        Bytes changed = h;
        changed[i] ^= 0x01;
        EXPECT_NE(hal_nand_boot_header_checksum(changed.data()), base) << "byte " << i;
    }
}

TEST(SerialNumber, EightDrawsModulo16MostSignificantFirst) {
    // In the second case the draws reduce to F, 0, F, 0, 0, 0, 0, 3, which read from the left give
    // 0xF0F00003.
    const struct {
        std::vector<std::uint32_t> draws;
        std::uint32_t expected;
    } cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8}, 0x12345678u},
        {{0x1F, 16, 0xFFFFFFFF, 0x20, 0, 0, 0, 0x13}, 0xF0F00003u},
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        std::size_t next = 0;
        // at() throws on a ninth draw, and the check of next below catches fewer than eight.
        EXPECT_EQ(make_serial_number([&] { return c.draws.at(next++); }), c.expected);
        EXPECT_EQ(next, 8u);
    }
}

}  // namespace
}  // namespace hedmaker
