/*
 * Builds the bytes of a NAND boot header from an INI configuration and a serial number.
 * make_boot_header starts from a zeroed HeaderImage, copies single keys and packs groups of keys
 * by table, and leaves clocks, delays, mode registers, images and counted lists to helpers that
 * write into the same image. Fixed values come after everything read from the configuration, and
 * the checksum comes last because it is computed over the finished bytes. Lists too long for their
 * arrays throw BootHeaderError, while surplus images are passed over. The clock conversions and
 * the serial number generator can also be called on their own.
 */
#include "boot_header.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <span>
#include <string>

namespace hedmaker {
namespace {

// Where a field lies in the record, and how many bytes it has.
struct Field {
    std::size_t offset;
    std::size_t width;
};

// Offset and width come from the struct itself, so the tables follow a change of layout. For an
// array member the width is that of the whole array, and element() narrows it to one entry.
#define FIELD(name) (Field{offsetof(NandProfileHeader_st, name), sizeof(NandProfileHeader_st::name)})

// The index is not checked against the array's width, so callers must bound it first. With 4-byte
// entries, index 6 lies 24 bytes into the array.
Field element(Field array, std::size_t width, std::size_t index) {
    return Field{array.offset + index * width, width};
}

// The header as bytes; fields are stored byte by byte so the file is little
// endian whatever the host, and a value keeps only the low bits its field has.
class HeaderImage {
public:
    // Writes the low byte first and drops what does not fit: 0x1234 in a one-byte field is stored
    // as 0x34. At most four bytes are written, so the rest of a wider field keeps what it had.
    void set(Field f, std::uint32_t value) {
        for (std::size_t i = 0; i < f.width && i < 4; ++i, value >>= 8)
            bytes_[f.offset + i] = static_cast<std::uint8_t>(value);
    }
    // Copies exactly as many bytes as the field has and does not stop at a null, so the text must
    // be at least that long, counting its terminator.
    void set_text(Field f, const char* text) {
        for (std::size_t i = 0; i < f.width; ++i) bytes_[f.offset + i] = static_cast<std::uint8_t>(text[i]);
    }
    BootHeaderBytes& bytes() { return bytes_; }

private:
    // Starts as zeros, which is what a field keeps when no step sets it, such as EMRS2 and EMRS3
    // with DDR3.
    BootHeaderBytes bytes_{};
};

constexpr const char* kNandConfig = "NANDConfig";
constexpr const char* kDramCpuConfig = "DRAMCPU_Config";
constexpr const char* kDramDdrPhy = "DRAMDDRPHY";
constexpr const char* kDramAcConfig = "DRAMACCONFIG";
constexpr const char* kDramConfig = "DRAMCONFIG";
constexpr const char* kDebugOption = "DEBUGOption";
constexpr const char* kDdr2Emrs = "DRAMEMRS";
constexpr const char* kDdr3Emrs = "DDR3_DRAMEMRS";

// A mask that cuts nothing. Rows using it rely on the configuration for values that fit, since a
// larger one also sets bits of the places above.
constexpr std::uint32_t kAll = 0xFFFFFFFFu;

// Integer keys that go straight into a field of their own.
struct Plain {
    const char* section;
    const char* key;
    std::uint32_t fallback;
    Field field;
};

// One key's share of a packed word: (value & mask) << shift. The shift is
// done in 64 bits and cut to 32, so a value wider than its place also sets
// the bits above it and only what passes bit 31 is lost.
struct Bits {
    const char* section;
    const char* key;
    std::uint32_t fallback;
    std::uint32_t mask;
    unsigned shift;
};

// For example, 3 shifted by 31 is 0x180000000, of which 0x80000000 remains.
std::uint32_t shifted(std::uint32_t value, unsigned shift) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) << shift);
}

// Rows are joined with OR, so their order does not matter, and where two values overlap the bits
// merge instead of one replacing the other.
std::uint32_t pack(const IniFile& ini, std::span<const Bits> rows) {
    std::uint32_t word = 0;
    for (const Bits& b : rows) word |= shifted(ini.integer(b.section, b.key, b.fallback) & b.mask, b.shift);
    return word;
}

// make_boot_header stores these in one loop before any other step. HeaderImage::set cuts each
// value to its field's width, without an error for one that is too large.
const Plain kPlainKeys[] = {
    {kNandConfig, "NAND_ID_Parsing_type", 0, FIELD(NAND_ID_Parsing_type)},
    {kNandConfig, "ScanDramDisable", 0, FIELD(ScanDramDisable)},
    {kNandConfig, "BlockNum", 0, FIELD(BlockNum)},
    {kNandConfig, "ACwriteTiming", 0, FIELD(ACwriteTiming)},
    {kNandConfig, "ACReadTiming", 0, FIELD(ACReadTiming)},
    {"ScanDram", "LoadAddr", 0, FIELD(ScanRamLoadAddress)},
    {"ScanDram", "ExecAddr", 0, FIELD(ScanRamExecAddress)},
    {"ScanDram", "BlockCopies", 2, FIELD(ScanRamBlkCopies)},
    {"HWPreInit", "LoadAddr", 0, FIELD(HWPreInit_LoadAddress)},
    {"HWPreInit", "ExecAddr", 0, FIELD(HWPreInit_ExecAddress)},
    {"HWPreInit", "BlockCopies", 2, FIELD(HWPreInit_BlkCopies)},
    {"BootLoader", "LoadAddr", 0, FIELD(BtLdrLoadAddress)},
    {"BootLoader", "ExecAddr", 0, FIELD(BtLdrExecAddress)},
    {"BootLoader", "BlockCopies", 2, FIELD(BtLdrBlkCopies)},
    {kDramCpuConfig, "DRAMType", 0, FIELD(DRAM_Type)},
    {kDramCpuConfig, "DRAM_pin_mux", 0, FIELD(DRAM_pin_mux)},
    {kDramCpuConfig, "DRAMSize", 0, FIELD(DRAMSize)},
    {"SYSTEMOption", "USB_PHY_Driving", 48, FIELD(RFU33)},
    {kDramConfig, "DRAM_ref_period", 65535, FIELD(DRAM_ref_period)},
    {kDramConfig, "DRAM_r_cap_rd_sel_start", 0, FIELD(DRAM_r_cap_rd_sel_start)},
    {kDramConfig, "DRAM_r_cap_rd_sel_end", 0, FIELD(DRAM_r_cap_rd_sel_end)},
    {"NAND_Randomize_Config", "NAND_RANDOM_EN", 0, FIELD(NAND_RANDOM_EN)},
    {"NAND_Randomize_Config", "NAND_SEEDGEN_CTRL", 0, FIELD(NAND_SEEDGEN_CTRL)},
    {"NAND_Randomize_Config", "NAND_PRBS_COE", 0, FIELD(NAND_PRBS_COE)},
    {"NAND_Randomize_Config", "NAND_PreNum0", 0, FIELD(NAND_PreNum0)},
    {"NAND_Randomize_Config", "NAND_PreNum1", 0, FIELD(NAND_PreNum1)},
    {"NAND_Randomize_Config", "NAND_PreNum2", 0, FIELD(NAND_PreNum2)},
    {"NAND_Randomize_Config", "NAND_PreNum3", 0, FIELD(NAND_PreNum3)},
    {"NAND_Randomize_Config", "NAND_PreNum4", 0, FIELD(NAND_PreNum4)},
    {"NAND_Randomize_Config", "NAND_PreNum5", 0, FIELD(NAND_PreNum5)},
    {"NAND_Randomize_Config", "NAND_PreNum6", 0, FIELD(NAND_PreNum6)},
    {"NAND_Randomize_Config", "NAND_PreNum7", 0, FIELD(NAND_PreNum7)},
};

// The places are bit 7, bits 5-6, bits 2-4 and bits 0-1, and each mask matches its place. The
// fallbacks alone give 1 << 5 | 1, which is 0x21.
const Bits kNandBootConfig[] = {
    {kNandConfig, "Config_enable", 0, 1, 7},
    {kNandConfig, "Config_Run_Mode", 1, 3, 5},
    {kNandConfig, "Config_Pin_Mode", 0, 7, 2},
    {kNandConfig, "Config_NAND_Pieces", 1, 3, 0},
};

// The low four bits stay zero: a DRAMBootClk of 3 becomes 0x30.
const Bits kDramParaCnt[] = {{kDramCpuConfig, "DRAMBootClk", 0, kAll, 4}};

// The byte at USER_Part5_Swap_nrBlocks carries the DRAM option flags.
const Bits kDramOptionFlags[] = {
    {kDramConfig, "DRAM_BA_Swap", 0, kAll, 6},
    {kDramConfig, "DRAM_power_down_mode", 1, 1, 5},
    {kDramCpuConfig, "DDR3_ENABLE", 0, 1, 3},
};

// These masks keep each key within its own bits, so no value can disturb a neighbour. The
// fallbacks alone give 0x10.
const Bits kRfu31[] = {
    {kDebugOption, "HWPreInit_Inner_Execute_Times", 0, 7, 0},
    {kDebugOption, "Enable_XXX_PowerDown_In_ScanRam", 0, 1, 3},
    {kDebugOption, "Peri_Post_Point_Enable", 1, 1, 4},
    {kDramCpuConfig, "DDR3_Reset_Circuit", 0, 1, 5},
    {kDramCpuConfig, "DDR3_Reset_Circuit_Used", 0, 1, 6},
    {kDramConfig, "DRAM_r_cap_rd_sel_selection", 0, 1, 7},
};

const Bits kRfu32[] = {
    {kDebugOption, "ScanRam_Dly_DQS_Auto_Scan", 0, 1, 6},
    {kDebugOption, "Avoid_MEM_Freq_Conflict_with_WIFI", 0, 1, 7},
};

// The layout repeats every 7 bits per group, from bits 5, 12, 19 and 26. The mask of 0xFF is wider
// than the one or two bits between neighbouring shifts, so a large value reaches into the next
// key: PD_DQ_DM_G0 = 3 sets bit 5 and also bit 6, where S1_S0_DQ_DM_G0 begins.
const Bits kDdrPhyCtrl1[] = {
    {kDramDdrPhy, "PD_DQ_DM_G0", 0, 0xFF, 5},      {kDramDdrPhy, "S1_S0_DQ_DM_G0", 0, 0xFF, 6},
    {kDramDdrPhy, "LVCMOS_DQ_DM_G0", 0, 0xFF, 8},  {kDramDdrPhy, "DS_DQ_DM_G0", 0, 0xFF, 9},
    {kDramDdrPhy, "R_DA_ODT_G0", 0, 0xFF, 10},     {kDramDdrPhy, "PD_DQ_DM_G1", 0, 0xFF, 12},
    {kDramDdrPhy, "S1_S0_DQ_DM_G1", 0, 0xFF, 13},  {kDramDdrPhy, "LVCMOS_DQ_DM_G1", 0, 0xFF, 15},
    {kDramDdrPhy, "DS_DQ_DM_G1", 0, 0xFF, 16},     {kDramDdrPhy, "R_DA_ODT_G1", 0, 0xFF, 17},
    {kDramDdrPhy, "PD_DQ_DM_G2", 0, 0xFF, 19},     {kDramDdrPhy, "S1_S0_DQ_DM_G2", 0, 0xFF, 20},
    {kDramDdrPhy, "LVCMOS_DQ_DM_G2", 0, 0xFF, 22}, {kDramDdrPhy, "DS_DQ_DM_G2", 0, 0xFF, 23},
    {kDramDdrPhy, "R_DA_ODT_G2", 0, 0xFF, 24},     {kDramDdrPhy, "PD_DQ_DM_G3", 0, 0xFF, 26},
    {kDramDdrPhy, "S1_S0_DQ_DM_G3", 0, 0xFF, 27},  {kDramDdrPhy, "LVCMOS_DQ_DM_G3", 0, 0xFF, 29},
    {kDramDdrPhy, "DS_DQ_DM_G3", 0, 0xFF, 30},     {kDramDdrPhy, "R_DA_ODT_G3", 0, 0xFF, 31},
};

// R_DA_ODT_G3 straddles the two words: its bits 1-7 start the second one.
const Bits kDdrPhyCtrl2[] = {
    {kDramDdrPhy, "PD_DQS_DQSB_G0", 0, 0xFF, 1},      {kDramDdrPhy, "S1_S0_DQS_DQSB_G0", 0, 0xFF, 2},
    {kDramDdrPhy, "LVCMOS_DQS_DQSB_G0", 0, 0xFF, 4},  {kDramDdrPhy, "DS_DQS_DQSB_G0", 0, 0xFF, 5},
    {kDramDdrPhy, "PD_DQS_DQSB_G1", 0, 0xFF, 6},      {kDramDdrPhy, "S1_S0_DQS_DQSB_G1", 0, 0xFF, 7},
    {kDramDdrPhy, "LVCMOS_DQS_DQSB_G1", 0, 0xFF, 9},  {kDramDdrPhy, "DS_DQS_DQSB_G1", 0, 0xFF, 10},
    {kDramDdrPhy, "PD_DQS_DQSB_G2", 0, 0xFF, 11},     {kDramDdrPhy, "S1_S0_DQS_DQSB_G2", 0, 0xFF, 12},
    {kDramDdrPhy, "LVCMOS_DQS_DQSB_G2", 0, 0xFF, 14}, {kDramDdrPhy, "DS_DQS_DQSB_G2", 0, 0xFF, 15},
    {kDramDdrPhy, "PD_DQS_DQSB_G3", 0, 0xFF, 16},     {kDramDdrPhy, "S1_S0_DQS_DQSB_G3", 0, 0xFF, 17},
    {kDramDdrPhy, "LVCMOS_DQS_DQSB_G3", 0, 0xFF, 19}, {kDramDdrPhy, "DS_DQS_DQSB_G3", 0, 0xFF, 20},
    {kDramDdrPhy, "S1_S0_CMD_ADDR_0", 0, 0xFF, 21},   {kDramDdrPhy, "S1_S0_CMD_ADDR_1", 0, 0xFF, 23},
    {kDramDdrPhy, "S1_S0_CK_CKB", 0, 0xFF, 25},
};

// With trp 5 and trcd 6 the low byte is 0x65. A trcd of 16 no longer fits its four bits and sets
// bit 8, the lowest bit of trfc.
const Bits kAcConfig0[] = {
    {kDramAcConfig, "DRAM_AC_Config0_tras", 0, kAll, 24}, {kDramAcConfig, "DRAM_AC_Config0_trc", 0, kAll, 16},
    {kDramAcConfig, "DRAM_AC_Config0_trfc", 0, kAll, 8},  {kDramAcConfig, "DRAM_AC_Config0_trcd", 0, kAll, 4},
    {kDramAcConfig, "DRAM_AC_Config0_trp", 0, kAll, 0},
};

// tmrd has only the top three bits, so a value of 8 is shifted out of the word altogether and
// leaves 0 there.
const Bits kAcConfig1[] = {
    {kDramAcConfig, "DRAM_AC_Config1_tmrd", 0, kAll, 29},
    {kDramAcConfig, "DRAM_AC_Config1_twtr", 0, kAll, 26},
    {kDramAcConfig, "DRAM_AC_Config1_trtw", 0, kAll, 23},
    {kDramAcConfig, "DRAM_AC_Config1_trtp", 0, kAll, 20},
    {kDramAcConfig, "DRAM_AC_Config1_twr", 0, kAll, 16},
    {kDramAcConfig, "DRAM_AC_Config1_trrd", 0, kAll, 12},
    {kDramAcConfig, "DRAM_AC_Config1_tapcg_r", 0, kAll, 4},
    {kDramAcConfig, "DRAM_AC_Config1_tapcg_w", 0, kAll, 0},
};

// No row covers bits 4-6 or 9-11, so they stay zero for DDR2. The fallbacks alone give 0x102.
const Bits kDdr2Mrs[] = {
    {kDdr2Emrs, "MRS_burst_length", 2, 7, 0}, {kDdr2Emrs, "MRS_burst_type", 0, 1, 3},
    {kDdr2Emrs, "MRS_mode", 0, 1, 7},         {kDdr2Emrs, "MRS_dll_reset", 1, 1, 8},
    {kDdr2Emrs, "MRS_pd_mode", 0, 1, 12},     {kDdr2Emrs, "MRS_mode_reg_def", 0, 3, 14},
};

// Bits 14 and 15 hold the register number, which is 1, 2 and 3 by fallback in this table and the
// next two. Here the fallbacks give 7 << 7 | 1 << 14, which is 0x4380.
const Bits kDdr2Emrs1[] = {
    {kDdr2Emrs, "EMRS_dll_enable", 0, 1, 0},
    {kDdr2Emrs, "EMRS_output_drive_strength", 0, 1, 1},
    {kDdr2Emrs, "EMRS_posted_cas_additive_latency", 0, 7, 3},
    {kDdr2Emrs, "EMRS_r_bit2", 0, 1, 2},
    {kDdr2Emrs, "EMRS_r_bit6", 0, 1, 6},
    {kDdr2Emrs, "EMRS_ocd_operation", 7, 7, 7},
    {kDdr2Emrs, "EMRS_dqs_enable", 0, 1, 10},
    {kDdr2Emrs, "EMRS_rdqs_enable", 0, 1, 11},
    {kDdr2Emrs, "EMRS_Qoff", 0, 1, 13},
    {kDdr2Emrs, "EMRS_mode_reg_set", 1, 3, 14},
};

const Bits kDdr2Emrs2[] = {
    {kDdr2Emrs, "EMRS2_srt_enable", 0, 1, 7},
    {kDdr2Emrs, "EMRS2_mode_reg_set", 2, 3, 14},
};

const Bits kDdr2Emrs3[] = {{kDdr2Emrs, "EMRS3_mode_reg_set", 3, 3, 14}};

// Bits 2 and 4-6 have no row because they carry the CAS latency, which read_mode_registers adds.
// The fallbacks alone give 0x1100.
const Bits kDdr3Mrs[] = {
    {kDdr3Emrs, "DDR3_burst_length", 0, 3, 0},
    {kDdr3Emrs, "DDR3_mode", 0, 1, 7},
    {kDdr3Emrs, "DDR3_dll_reset", 1, 1, 8},
    {kDdr3Emrs, "DDR3_pd_mode", 1, 1, 12},
};
// Set whatever the configuration says, as no key reaches this bit.
constexpr std::uint32_t kDdr3MrsFixed = 1u << 9;

const Bits kDdr3Emrs1[] = {
    {kDdr3Emrs, "DDR3_dll_enable", 0, 1, 0},   {kDdr3Emrs, "DDR3_output_drive_strength", 0, 1, 1},
    {kDdr3Emrs, "DDR3_r_bit2", 0, 1, 2},       {kDdr3Emrs, "DDR3_r_bit6", 0, 1, 6},
    {kDdr3Emrs, "DDR3_TDQS_Enable", 0, 1, 11}, {kDdr3Emrs, "DDR3_Qoff", 0, 1, 12},
};
// The same bit that EMRS_mode_reg_set sets by fallback for DDR2, but here no key can change it.
constexpr std::uint32_t kDdr3EmrsFixed = 1u << 14;

// CAS latencies 5 to 16 in the DDR3 standard's encoding of mode register 0.
constexpr std::uint32_t kDdr3CasLatencyBits[] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60,
                                                 0x70, 0x04, 0x14, 0x24, 0x34, 0x44};

// Latency 11 is entry 6 and gives 0x70, and 12 is entry 7 and gives 0x04. The range check comes
// first because a latency below 5 would wrap to a huge index. Outside the range the latency bits
// stay clear.
std::uint32_t ddr3_cas_latency_bits(std::uint32_t latency) {
    return latency >= 5 && latency <= 16 ? kDdr3CasLatencyBits[latency - 5] : 0;
}

// A start/end window in two nibbles; a nonzero fixed value stands for both ends.
std::uint32_t window(const IniFile& ini, const char* start_key, const char* end_key, const char* fixed_key) {
    // A null fixed_key means the window has no single-value form, as with DRAM_rd_speed.
    std::uint32_t fixed = fixed_key ? ini.integer(kDramConfig, fixed_key, 0) : 0;
    // A fixed value of 5 gives 0x55. Only the lower nibble is masked, so an upper one above 15
    // runs past bit 7 and is cut only by the width of the field.
    if (fixed != 0) return shifted(fixed, 4) | (fixed & 0xF);
    return shifted(ini.integer(kDramConfig, start_key, 0), 4) | (ini.integer(kDramConfig, end_key, 0) & 0xF);
}

std::uint32_t debug_option1(const IniFile& ini) {
    // Any nonzero value counts as 1, so a setting of 5 cannot spill into the next flag.
    auto on = [&](const char* key) -> std::uint32_t {
        return ini.integer(kDebugOption, key, 0) != 0 ? 1 : 0;
    };
    // Bit 4 is always set. Bit 7 works the other way round from the rest: it is set when
    // ScanRamMSGEnable is off. With all these keys at 0 the result is 0x90.
    return on("BootLoaderMSGEnable") | on("EFUSEMSGEnable") << 1 | on("DMEM_Auto_Power_Down_Enable") << 2 |
           on("ScanRam_ReadWriteTest_Enable") << 3 | 1u << 4 |
           (ini.integer(kDebugOption, "HWPreInit_Execute_Times", 0) & 3) << 5 |
           (on("ScanRamMSGEnable") ? 0u : 1u << 7);
}

// DQ bit delays, the DM/DQS delays and the read stage windows.
void read_delays(const IniFile& ini, HeaderImage& h) {
    std::uint32_t dq_delay_1 = 0;  // groups 3 and 2
    std::uint32_t dq_delay_2 = 0;  // groups 1 and 0
    std::uint32_t dm_dqs = 0;
    for (unsigned g = 0; g < 4; ++g) {
        const std::string group = "_g" + std::to_string(g);
        for (unsigned bit = 0; bit < 8; ++bit) {
            std::uint32_t v =
                ini.integer(kDramConfig, "DRAM_dq" + std::to_string(bit) + "_bit_dsel" + group, 0) & 3;
            // Two bits per DQ line, sixteen per group, with the odd group in the upper half. Bit 5
            // of group 3 lands at 2 * 5 + 16 = 26 in dq_delay_1.
            std::uint32_t place = v << (2 * bit + (g % 2 == 1 ? 16 : 0));
            (g >= 2 ? dq_delay_1 : dq_delay_2) |= place;
        }
        // From the bottom up, the word has a byte of DQS delays, a byte of DQSB delays and a byte
        // of DM delays, two bits per group, then one window bit per group from bit 24. Group 2
        // uses shifts 26, 20, 12 and 4 in the order of these lines.
        dm_dqs |= (ini.integer(kDramConfig, "DRAM_r_stg_win" + group, 0) & 1) << (24 + g);
        dm_dqs |= (ini.integer(kDramConfig, "DRAM_dm_bit_dsel" + group, 0) & 3) << (16 + 2 * g);
        dm_dqs |= (ini.integer(kDramConfig, "DRAM_dqsb_bit_dsel" + group, 0) & 3) << (8 + 2 * g);
        dm_dqs |= (ini.integer(kDramConfig, "DRAM_dqs_bit_dsel" + group, 0) & 3) << (2 * g);
    }
    h.set(FIELD(DRAM_DQ_DELAY_1), dq_delay_1);
    h.set(FIELD(DRAM_DQ_DELAY_2), dq_delay_2);
    h.set(FIELD(DRAM_DM_DQS_DELAY), dm_dqs);
}

// DDR3_ENABLE decides which of the two register sections is read; the other one has no effect. The
// DDR3 path sets only MRS and EMRS.
void read_mode_registers(const IniFile& ini, HeaderImage& h) {
    if (ini.integer(kDramCpuConfig, "DDR3_ENABLE", 0) == 0) {
        h.set(FIELD(MRS), pack(ini, kDdr2Mrs));
        h.set(FIELD(EMRS), pack(ini, kDdr2Emrs1));
        h.set(FIELD(EMRS2), pack(ini, kDdr2Emrs2));
        h.set(FIELD(EMRS3), pack(ini, kDdr2Emrs3));
        return;
    }
    // This is the key that also fixes the DRAM_cl window. A latency of 11 with the other keys at
    // their fallbacks gives an MRS of 0x1370.
    std::uint32_t cas = ddr3_cas_latency_bits(ini.integer(kDramConfig, "DRAM_cas_latency", 0));
    h.set(FIELD(MRS), pack(ini, kDdr3Mrs) | kDdr3MrsFixed | cas);
    h.set(FIELD(EMRS), pack(ini, kDdr3Emrs1) | kDdr3EmrsFixed);
}

// Partition fields an image fills, by image number.
const Field kAppAttrib[] = {
    FIELD(APP_FS_Part0_Attrib), FIELD(APP_FS_Part1_Attrib),  FIELD(APP_FS_Part2_Attrib),
    FIELD(APP_FS_Part3_Attrib), FIELD(APP_FS_Part4_Attrib),  FIELD(APP_FS_Part5_Attrib),
    FIELD(APP_FS_Part6_Attrib), FIELD(APP_FS_Part7_Attrib),  FIELD(APP_FS_Part8_Attrib),
    FIELD(APP_FS_Part9_Attrib), FIELD(APP_FS_Part10_Attrib), FIELD(APP_FS_Part11_Attrib),
};
// Runs parallel to kAppAttrib and must be at least as long, because read_images checks its index
// against the attribute list only.
const Field kAppSwap[] = {
    FIELD(APP_Part0_Swap_nrBlocks), FIELD(APP_Part1_Swap_nrBlocks),  FIELD(APP_Part2_Swap_nrBlocks),
    FIELD(APP_Part3_Swap_nrBlocks), FIELD(APP_Part4_Swap_nrBlocks),  FIELD(APP_Part5_Swap_nrBlocks),
    FIELD(APP_Part6_Swap_nrBlocks), FIELD(APP_Part7_Swap_nrBlocks),  FIELD(APP_Part8_Swap_nrBlocks),
    FIELD(APP_Part9_Swap_nrBlocks), FIELD(APP_Part10_Swap_nrBlocks), FIELD(APP_Part11_Swap_nrBlocks),
};
const Field kUserAttrib[] = {
    FIELD(User_FS_Part0_Attrib), FIELD(User_FS_Part1_Attrib), FIELD(User_FS_Part2_Attrib),
    FIELD(User_FS_Part3_Attrib), FIELD(User_FS_Part4_Attrib),
};
// Stops at part 4 because the byte of part 5 holds the DRAM option flags. Images are read after
// those flags, so another entry here would overwrite them.
const Field kUserSwap[] = {
    FIELD(USER_Part0_Swap_nrBlocks), FIELD(USER_Part1_Swap_nrBlocks), FIELD(USER_Part2_Swap_nrBlocks),
    FIELD(USER_Part3_Swap_nrBlocks), FIELD(USER_Part4_Swap_nrBlocks),
};

// Images past the header's partitions are counted but have nowhere to go.
void read_images(const IniFile& ini, HeaderImage& h, const char* count_key, const char* name_key,
                 Field count_field, std::span<const Field> attrib, std::span<const Field> swap) {
    // Stored without a limit: with 20 APP images the count field is given 20, while only the first
    // 12 are described.
    std::uint32_t count = ini.integer("Images", count_key, 0);
    h.set(count_field, count);
    for (std::uint32_t i = 0; i < count && i < attrib.size(); ++i) {
        // The name found here is itself a section holding the image's settings. The text 10 there
        // means 16 as FS_Attrib but 10 as Swap_nrBlocks.
        std::string section = ini.text("ImageNames", name_key + std::to_string(i));
        h.set(attrib[i], parse_integer(ini.text(section, "FS_Attrib"), 16));
        h.set(swap[i], parse_integer(ini.text(section, "Swap_nrBlocks"), 10));
    }
}

void read_pre_registers(const IniFile& ini, HeaderImage& h) {
    std::uint32_t count = ini.integer("PreRegister", "PreRegisterNum", 0);
    // Checked before anything is stored, since element() would let further pairs run into the
    // fields behind the array.
    if (count > HAL_NAND_BOOT_HEADER_PRE_REGISTER_PAIRS)
        throw BootHeaderError("PreRegisterNum " + std::to_string(count) + " is more than the " +
                              std::to_string(HAL_NAND_BOOT_HEADER_PRE_REGISTER_PAIRS) +
                              " pre-registers the header holds");
    for (std::uint32_t i = 0; i < count; ++i) {
        // Register and value alternate, so pair 3 fills entries 6 and 7.
        h.set(element(FIELD(PreRegisters), 4, 2 * i),
              ini.integer("PreRegister", "Reg" + std::to_string(i), 0));
        h.set(element(FIELD(PreRegisters), 4, 2 * i + 1),
              ini.integer("PreRegister", "Val" + std::to_string(i), 0));
    }
    bool debug_pre_registers = ini.integer(kDebugOption, "Orlen_PreRegister_Enable", 0) == 1;
    // The count goes into just one of the two fields and the other stays zero. Only a setting of
    // exactly 1 chooses RFU5.
    h.set(debug_pre_registers ? FIELD(RFU5) : FIELD(PreRegisterCount), count);
}

void read_page_table(const IniFile& ini, HeaderImage& h) {
    const char* section = "NAND_MapPageTable_Config";
    std::uint32_t count = ini.integer(section, "nrmapPageTableLoader", 0);
    if (count > HAL_NAND_BOOT_HEADER_PAGE_TABLE_ENTRIES)
        throw BootHeaderError("nrmapPageTableLoader " + std::to_string(count) + " is more than the " +
                              std::to_string(HAL_NAND_BOOT_HEADER_PAGE_TABLE_ENTRIES) +
                              " page table entries the header holds");
    h.set(FIELD(nrmapPageTableLoader), count);
    // Entries are two bytes wide, so only the low 16 bits of each value are kept.
    for (std::uint32_t i = 0; i < count; ++i)
        h.set(element(FIELD(mapPageTableLoader), 2, i),
              ini.integer(section, "mapPageTableLoader" + std::to_string(i), 0));
}

// Must run after the configuration has been read, so that these values win over whatever was
// stored before.
void set_fixed_values(HeaderImage& h) {
    h.set(FIELD(BtDevice), 4);
    h.set(FIELD(BchType), 0xFF);
    h.set(FIELD(CS0_BlockMappingTable_StartBlock), 0xFF);
    h.set(FIELD(CS1_BlockMappingTable_StartBlock), 0xFF);
    h.set(FIELD(CS2_BlockMappingTable_StartBlock), 0xFF);
    h.set(FIELD(CS3_BlockMappingTable_StartBlock), 0xFF);
    h.set(FIELD(SecondHdrStartBlock), 2);
    h.set(FIELD(SecondHdrBlkCopies), 2);
    h.set(FIELD(RFU_10), 2);
    h.set(FIELD(addrCycle), 3);
    h.set(FIELD(SecondHdrPageCopies), 1);
    h.set(FIELD(SaveParameterStartBlock), 8);
    h.set(FIELD(PagePerBlock), 32);
    h.set(FIELD(PagePerBlockWithGap), 32);
    h.set(FIELD(PageSize), 2048);
    h.set(FIELD(ReduntSize), 0);
}

// The float nearest to 1/27, which lies slightly above it. That matters because the result is
// truncated: a clock of 432 gives just over 15 and becomes 15, where a factor slightly too small
// would give 14.
constexpr float kOneTwentySeventh = std::bit_cast<float>(0x3D17B426u);

// A plain cast of a negative, huge or NaN value to a byte is undefined;
// truncate, clamp to 64 bits, then keep the low 8 bits.
std::uint8_t low_byte_of_integer_part(long double value) {
    if (std::isnan(value)) return 0;
    long double whole = std::trunc(value);
    std::int64_t clamped;
    // 2^63 itself does not fit a signed 64-bit integer, so this test includes it. The lower one
    // excludes -2^63, which does fit.
    if (whole >= 0x1p63L)
        clamped = std::numeric_limits<std::int64_t>::max();
    else if (whole < -0x1p63L)
        clamped = std::numeric_limits<std::int64_t>::min();
    else
        clamped = static_cast<std::int64_t>(whole);
    // A negative number keeps its two's complement low byte, so -1 becomes 0xFF.
    return static_cast<std::uint8_t>(static_cast<std::uint64_t>(clamped));
}

}  // namespace

// Twice the clock in units of 27, less one: 400 gives 800 / 27 - 1 = 28.6, stored as 28. A clock
// of 0 gives -1 and so 0xFF.
std::uint8_t dram_clock_field(double clock) {
    return low_byte_of_integer_part(static_cast<long double>(clock) * 2 * kOneTwentySeventh - 1);
}

// As for DRAM but without the doubling: 594 gives 22 - 1 = 21.
std::uint8_t cpu_clock_field(double clock) {
    return low_byte_of_integer_part(static_cast<long double>(clock) * kOneTwentySeventh - 1);
}

// Calls draw eight times and keeps the low four bits of each result, the first as the top digit.
// Draws of 1 to 8 in turn give 0x12345678.
std::uint32_t make_serial_number(const std::function<std::uint32_t()>& draw) {
    std::uint32_t serial = 0;
    for (int digit = 0; digit < 8; ++digit) serial = serial << 4 | draw() % 16;
    return serial;
}

std::uint32_t random_serial_number() {
    std::random_device device;
    return make_serial_number([&device] { return static_cast<std::uint32_t>(device()); });
}

// The result depends only on the arguments, so the same configuration and serial number give the
// same bytes. A BootHeaderError from the list readers passes through to the caller.
BootHeaderBytes make_boot_header(const IniFile& ini, std::uint32_t serial_number) {
    HeaderImage h;
    for (const Plain& p : kPlainKeys) h.set(p.field, ini.integer(p.section, p.key, p.fallback));

    // BchType, addrCycle and the page geometry of [NANDConfig] are replaced by fixed values below.
    h.set(FIELD(NAND_Boot_Config), pack(ini, kNandBootConfig));

    h.set(FIELD(DRAMClk0), dram_clock_field(ini.floating(kDramCpuConfig, "DRAMClk0")));
    h.set(FIELD(DRAMClk1), dram_clock_field(ini.floating(kDramCpuConfig, "DRAMClk1")));
    h.set(FIELD(DRAMClk2), dram_clock_field(ini.floating(kDramCpuConfig, "DRAMClk2")));
    h.set(FIELD(DRAMClk3), dram_clock_field(ini.floating(kDramCpuConfig, "DRAMClk3")));
    h.set(FIELD(CPUClk), cpu_clock_field(ini.floating(kDramCpuConfig, "CPUClk")));
    h.set(FIELD(DRAMParaCnt), pack(ini, kDramParaCnt));
    h.set(FIELD(USER_Part5_Swap_nrBlocks), pack(ini, kDramOptionFlags));
    h.set(FIELD(RFU31), pack(ini, kRfu31));
    h.set(FIELD(RFU32), pack(ini, kRfu32));
    h.set(FIELD(DebugOption1), debug_option1(ini));

    h.set(FIELD(SCUA_DDR_PHY_CTRL_1), pack(ini, kDdrPhyCtrl1));
    // The first word has room only for bit 0 of R_DA_ODT_G3, at bit 31. A value of 3 sets that bit
    // and leaves 3 >> 1 = 1 for the bottom of this word.
    h.set(FIELD(SCUA_DDR_PHY_CTRL_2),
          pack(ini, kDdrPhyCtrl2) | (ini.integer(kDramDdrPhy, "R_DA_ODT_G3", 0) & 0xFF) >> 1);

    // With the switch at 0 the timing keys are not read and the word stays zero. The second word
    // has its own switch.
    if (ini.integer(kDramAcConfig, "DRAM_AC_Config0_AutoSetting", 0) != 0)
        h.set(FIELD(DRAM_AC_Config0), pack(ini, kAcConfig0));
    if (ini.integer(kDramAcConfig, "DRAM_AC_Config1_AutoSetting", 0) != 0)
        h.set(FIELD(DRAM_AC_Config1), pack(ini, kAcConfig1));

    h.set(FIELD(DRAM_cl), window(ini, "DRAM_cl_start", "DRAM_cl_end", "DRAM_cas_latency"));
    h.set(FIELD(DRAM_dly_dqs), window(ini, "DRAM_dly_dqs_start", "DRAM_dly_dqs_end", "DRAM_dly_dqs"));
    h.set(FIELD(DRAM_rd_speed), window(ini, "DRAM_rd_speed_start", "DRAM_rd_speed_end", nullptr));
    read_delays(ini, h);
    read_mode_registers(ini, h);

    read_images(ini, h, "APPNumImages", "APPImage", FIELD(APP_Part_Nums), kAppAttrib, kAppSwap);
    read_images(ini, h, "USERNumImages", "USERImage", FIELD(User_Part_Nums), kUserAttrib, kUserSwap);
    read_pre_registers(ini, h);
    read_page_table(ini, h);

    h.set_text(FIELD(Signature), HAL_NAND_BOOT_HEADER_SIGNATURE);
    h.set_text(FIELD(EndSignature), HAL_NAND_BOOT_HEADER_END_SIGNATURE);
    h.set(FIELD(USB_SerialNumber), serial_number);
    set_fixed_values(h);
    // The CheckSum field is still zero while the sum is taken. Any field set after this would
    // leave the stored sum out of date.
    h.set(FIELD(CheckSum), hal_nand_boot_header_checksum(h.bytes().data()));
    return h.bytes();
}

}  // namespace hedmaker
