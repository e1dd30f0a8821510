/*
 * The 1,024-byte NAND boot header that the boot ROM reads. One declaration for
 * the header maker on the PC and for the NAND layer and tools on the board, so
 * the layout below is checked field by field: it must not move on either side.
 * Fixed-width fields only (no pointers, no long), so 32-bit ARM sees the same
 * record as x86-64. All multi-byte fields are little endian.
 */
#ifndef HAL_NAND_BOOT_HEADER_H
#define HAL_NAND_BOOT_HEADER_H

#if defined(__KERNEL__)
#include <linux/stddef.h>
#include <linux/types.h>
#else
#include <stddef.h>
#include <stdint.h>
#endif

#ifdef __cplusplus
/* C++ spells the check static_assert and C11 spells it _Static_assert; the macro lets one list of
   layout checks serve both languages. */
#define HAL_NAND_BOOT_HEADER_ASSERT static_assert
extern "C" {
#else
#define HAL_NAND_BOOT_HEADER_ASSERT _Static_assert
#endif

#define HAL_NAND_BOOT_HEADER_SIZE 1024u
/* 255 words of 4 bytes are 1,020 bytes, which is exactly the offset of CheckSum, so the sum covers
   the whole record except its own result. */
#define HAL_NAND_BOOT_HEADER_SUM_WORDS 255u
/* Each pair takes two 32-bit words, so 32 pairs fill 256 bytes, from offset 368 up to 624. */
#define HAL_NAND_BOOT_HEADER_PRE_REGISTER_PAIRS 32u
#define HAL_NAND_BOOT_HEADER_PAGE_TABLE_ENTRIES 128u

/* The signatures as the bytes that lie in the record ... */
#define HAL_NAND_BOOT_HEADER_SIGNATURE "R7Q5"
/* Each signature literal has a fifth byte, the terminating NUL, but its field holds four. Copy
   four bytes, not sizeof the literal, or the next field is overwritten. */
#define HAL_NAND_BOOT_HEADER_END_SIGNATURE "F-14"

/* ... and as the little-endian words a reader of the record compares. */
#define HAL_NAND_BOOT_HEADER_WORD(a, b, c, d)                                              \
    ((uint32_t)(uint8_t)(a) | (uint32_t)(uint8_t)(b) << 8 | (uint32_t)(uint8_t)(c) << 16 | \
     (uint32_t)(uint8_t)(d) << 24)
/* The first character ends up in the lowest byte: 'R' 0x52, '7' 0x37, 'Q' 0x51 and '5' 0x35 give
   0x35513752. */
#define HAL_NAND_BOOT_HEADER_SIGNATURE_WORD HAL_NAND_BOOT_HEADER_WORD('R', '7', 'Q', '5')
/* By the same packing the bytes 0x46, 0x2D, 0x31 and 0x34 give 0x34312D46. */
#define HAL_NAND_BOOT_HEADER_END_SIGNATURE_WORD HAL_NAND_BOOT_HEADER_WORD('F', '-', '1', '4')

/* The record carries no packing attribute. Its fields are ordered so that each 16-bit field falls
   on an even offset and each 32-bit field on a multiple of four, which leaves the compiler no
   padding to add. A new field has to be carved out of reserved bytes of the same size and
   alignment, or everything after it moves. */
typedef struct NandProfileHeader_st {
    /* Four characters with no terminator, so compare them as bytes or as a word, not with string
       functions. */
    uint8_t Signature[4];
    uint16_t SecondHdrStartBlock;
    uint8_t SecondHdrBlkCopies;
    uint8_t SecondHdrPageCopies;
    uint8_t NAND_ID_Parsing_type;
    uint8_t MAX_CS;
    uint16_t BadBlockNum;
    uint32_t USB_SerialNumber;
    uint8_t BtDevice;
    uint8_t NandType;
    uint8_t ScanDramDisable;
    uint8_t nrmapPageTableLoader;
    uint8_t BchType;
    uint8_t addrCycle;
    uint16_t BlockNum;
    uint8_t DRAM_Type;
    uint8_t DRAMParaCnt;
    uint8_t DRAMClk0;
    uint8_t DRAMClk1;
    uint8_t DRAMClk2;
    uint8_t DRAMClk3;
    uint8_t CPUClk;
    /* The byte could hold up to 255, but PreRegisters has room for only 32 pairs; a larger count
       would run a reader into the fields after the table. */
    uint8_t PreRegisterCount;
    uint16_t PagePerBlock;
    uint16_t PagePerBlockWithGap;
    uint16_t PageSize;
    uint16_t ReduntSize;
    uint32_t ACwriteTiming;
    uint32_t ACReadTiming;
    uint8_t ISP_Main_Version;
    uint8_t DebugOption1;
    /* Start block, data sector, two copy counts, load address and exec address take 16 bytes here.
       The BtLdr group repeats that order from offset 66, with ISP_Sub_Version and RFU5 in between. */
    uint16_t ScanRamStartBlock;
    uint16_t ScanRamDataSector;
    uint8_t ScanRamBlkCopies;
    uint8_t ScanRamBlkDataCopy;
    uint32_t ScanRamLoadAddress;
    uint32_t ScanRamExecAddress;
    uint8_t ISP_Sub_Version;
    /* This reserved byte keeps BtLdrStartBlock on an even offset, 66; without it the compiler
       would pad there by itself. */
    uint8_t RFU5;
    uint16_t BtLdrStartBlock;
    uint16_t BtLdrDataSector;
    uint8_t BtLdrBlkCopies;
    uint8_t BtLdrBlkDataCopy;
    uint32_t BtLdrLoadAddress;
    uint32_t BtLdrExecAddress;
    /* This group has the same first four fields as ScanRam and BtLdr but no load and exec
       addresses, so code written for those groups cannot simply be pointed at it. */
    uint16_t SmallBLStartBlock;
    uint16_t SmallBLDataSector;
    uint8_t SmallBLBlkCopies;
    uint8_t SmallBLBlkDataCopy;
    uint8_t DRAMSize;
    uint8_t DRAM_rd_speed;
    uint32_t SCUA_DDR_PHY_CTRL_1;
    uint32_t SCUA_DDR_PHY_CTRL_2;
    uint16_t MRS;
    uint16_t EMRS;
    uint16_t EMRS2;
    uint16_t EMRS3;
    uint32_t DRAM_AC_Config0;
    uint32_t DRAM_AC_Config1;
    uint8_t DRAM_pin_mux;
    /* Three reserved bytes fill offsets 113 to 115, so that DRAM_ref_period begins at 116. */
    uint8_t RFU31;
    uint8_t RFU32;
    uint8_t RFU33;
    uint16_t DRAM_ref_period;
    uint8_t DRAM_cl;
    uint8_t DRAM_dly_dqs;
    /* The four tables lie back to back, 48 bytes each, so table n starts at 120 + 48n; the last
       one, at 264, ends at 312. */
    uint8_t DRAMPara0[48];
    uint8_t DRAMPara1[48];
    uint8_t DRAMPara2[48];
    uint8_t DRAMPara3[48];
    uint8_t DRAM_r_cap_rd_sel_start;
    uint8_t DRAM_r_cap_rd_sel_end;
    /* The swap counts run from high part numbers to low, with the USER and APP parts interleaved,
       and parts 1 and 0 stand further on. Address them by name; an index counted from part 0 would
       land on the wrong part. */
    uint8_t USER_Part5_Swap_nrBlocks;
    uint8_t USER_Part4_Swap_nrBlocks;
    uint8_t APP_Part11_Swap_nrBlocks;
    uint8_t APP_Part10_Swap_nrBlocks;
    uint8_t USER_Part3_Swap_nrBlocks;
    uint8_t USER_Part2_Swap_nrBlocks;
    uint8_t APP_Part9_Swap_nrBlocks;
    uint8_t APP_Part8_Swap_nrBlocks;
    uint8_t APP_Part7_Swap_nrBlocks;
    uint8_t APP_Part6_Swap_nrBlocks;
    uint8_t APP_Part5_Swap_nrBlocks;
    uint8_t APP_Part4_Swap_nrBlocks;
    uint8_t APP_Part3_Swap_nrBlocks;
    uint8_t APP_Part2_Swap_nrBlocks;
    uint8_t APP_Part_Nums;
    uint8_t User_Part_Nums;
    uint8_t APP_FS_Part0_Attrib;
    uint8_t APP_FS_Part1_Attrib;
    uint8_t APP_FS_Part2_Attrib;
    uint8_t APP_FS_Part3_Attrib;
    uint8_t APP_Part1_Swap_nrBlocks;
    uint8_t APP_Part0_Swap_nrBlocks;
    /* For APP parts 0 to 3 the start and count pairs rise in order, four bytes apart: part n
       starts at 336 + 4n, so part 3 has its start block at 348 and its count at 350. */
    uint16_t APP_Part0_StartBlock;
    uint16_t APP_Part0_nrBlocks;
    uint16_t APP_Part1_StartBlock;
    uint16_t APP_Part1_nrBlocks;
    uint16_t APP_Part2_StartBlock;
    uint16_t APP_Part2_nrBlocks;
    uint16_t APP_Part3_StartBlock;
    uint16_t APP_Part3_nrBlocks;
    /* All six user attributes stand together in rising order, unlike the APP attributes, of which
       0 to 3 are at offset 330 and 4 to 11 at 712. */
    uint8_t User_FS_Part0_Attrib;
    uint8_t User_FS_Part1_Attrib;
    uint8_t User_FS_Part2_Attrib;
    uint8_t User_FS_Part3_Attrib;
    uint8_t User_FS_Part4_Attrib;
    uint8_t User_FS_Part5_Attrib;
    uint8_t USER_Part1_Swap_nrBlocks;
    uint8_t USER_Part0_Swap_nrBlocks;
    uint16_t User_Part0_StartBlock;
    uint16_t User_Part0_nrBlocks;
    uint16_t User_Part1_StartBlock;
    uint16_t User_Part1_nrBlocks;
    /* Pair i is {register address, value} at words 2i and 2i + 1. */
    uint32_t PreRegisters[2 * HAL_NAND_BOOT_HEADER_PRE_REGISTER_PAIRS];
    /* Reserved bytes of which two places are in use. */
    union {
        /* This view overlaps both named fields below, so clearing or copying all 24 bytes also
           replaces the boot configuration and the save-parameter start block. Clear first, then
           set those two. */
        uint8_t RFU_9[24];
        struct {
            uint8_t RFU_9_0[4];
            /* bit 7 enable, bits 5-6 run mode, bits 2-4 pin mode, bits 0-1 NAND pieces - 1 */
            uint8_t NAND_Boot_Config;
            /* The 17 bytes cover offsets 629 to 645, which puts the 16-bit field after them on the
               even offset 646. The inner struct adds up to 4 + 1 + 17 + 2 = 24 bytes, the same as
               RFU_9. */
            uint8_t RFU_9_5[17];
            uint16_t SaveParameterStartBlock;
        };
    };
    uint8_t RFU_10; /* save-parameter block copies */
    uint8_t RFU_11;
    /* Here the copy counts come before the start block and data sector, the reverse of the ScanRam
       and BtLdr groups. */
    uint8_t HWPreInit_BlkCopies;
    uint8_t HWPreInit_BlkDataCopy;
    uint16_t HWPreInit_StartBlock;
    uint16_t HWPreInit_DataSector;
    uint32_t HWPreInit_LoadAddress;
    uint32_t HWPreInit_ExecAddress;
    /* The remaining parts are stored highest number first, again with user and APP parts mixed:
       user 5 and 4, APP 11 and 10, user 3 and 2, then APP 9 down to 4. */
    uint16_t User_Part5_StartBlock;
    uint16_t User_Part5_nrBlocks;
    uint16_t User_Part4_StartBlock;
    uint16_t User_Part4_nrBlocks;
    uint16_t APP_Part11_StartBlock;
    uint16_t APP_Part11_nrBlocks;
    uint16_t APP_Part10_StartBlock;
    uint16_t APP_Part10_nrBlocks;
    uint16_t User_Part3_StartBlock;
    uint16_t User_Part3_nrBlocks;
    uint16_t User_Part2_StartBlock;
    uint16_t User_Part2_nrBlocks;
    uint16_t APP_Part9_StartBlock;
    uint16_t APP_Part9_nrBlocks;
    uint16_t APP_Part8_StartBlock;
    uint16_t APP_Part8_nrBlocks;
    uint16_t APP_Part7_StartBlock;
    uint16_t APP_Part7_nrBlocks;
    uint16_t APP_Part6_StartBlock;
    uint16_t APP_Part6_nrBlocks;
    uint16_t APP_Part5_StartBlock;
    uint16_t APP_Part5_nrBlocks;
    uint16_t APP_Part4_StartBlock;
    uint16_t APP_Part4_nrBlocks;
    /* The order falls here as well: the attribute of APP part n is at 712 + (11 - n), so part 4 is
       at 719. */
    uint8_t APP_FS_Part11_Attrib;
    uint8_t APP_FS_Part10_Attrib;
    uint8_t APP_FS_Part9_Attrib;
    uint8_t APP_FS_Part8_Attrib;
    uint8_t APP_FS_Part7_Attrib;
    uint8_t APP_FS_Part6_Attrib;
    uint8_t APP_FS_Part5_Attrib;
    uint8_t APP_FS_Part4_Attrib;
    uint32_t DRAM_DQ_DELAY_1;
    uint32_t DRAM_DQ_DELAY_2;
    uint32_t DRAM_DM_DQS_DELAY;
    /* The StartBlock2 bytes for CS0 to CS3 come before the StartBlock bytes. Each is a single
       byte, so it cannot hold a block number above 255. */
    uint8_t CS0_BlockMappingTable_StartBlock2;
    uint8_t CS1_BlockMappingTable_StartBlock2;
    uint8_t CS2_BlockMappingTable_StartBlock2;
    uint8_t CS3_BlockMappingTable_StartBlock2;
    uint8_t CS0_BlockMappingTable_StartBlock;
    uint8_t CS1_BlockMappingTable_StartBlock;
    uint8_t CS2_BlockMappingTable_StartBlock;
    uint8_t CS3_BlockMappingTable_StartBlock;
    uint8_t NAND_RANDOM_EN;
    uint8_t NAND_SEEDGEN_CTRL;
    uint16_t NAND_PRBS_COE;
    uint16_t NAND_PreNum0;
    uint16_t NAND_PreNum1;
    uint16_t NAND_PreNum2;
    uint16_t NAND_PreNum3;
    uint16_t NAND_PreNum4;
    uint16_t NAND_PreNum5;
    uint16_t NAND_PreNum6;
    uint16_t NAND_PreNum7;
    /* 128 entries of two bytes run from offset 760 up to 1016, where the end signature begins. */
    uint16_t mapPageTableLoader[HAL_NAND_BOOT_HEADER_PAGE_TABLE_ENTRIES];
    /* This is the last of the 255 summed words, so it has to be in place before the checksum is
       taken. */
    uint8_t EndSignature[4];
    /* Set this last: changing any of the 1,020 bytes before it makes the stored sum stale. */
    uint32_t CheckSum;
} NandProfileHeader_st;

/* A field that moves stops the build with its own name in the message. The macro leaves out the
   final semicolon, which each use supplies. */
#define HAL_NAND_BOOT_HEADER_AT(field, offset) \
    HAL_NAND_BOOT_HEADER_ASSERT(offsetof(NandProfileHeader_st, field) == (offset), #field " moved")

/* The size check catches growth that the offsets cannot show, such as a field added after
   CheckSum. */
HAL_NAND_BOOT_HEADER_ASSERT(sizeof(NandProfileHeader_st) == HAL_NAND_BOOT_HEADER_SIZE, "boot header size");
HAL_NAND_BOOT_HEADER_AT(Signature, 0);
HAL_NAND_BOOT_HEADER_AT(SecondHdrStartBlock, 4);
HAL_NAND_BOOT_HEADER_AT(SecondHdrBlkCopies, 6);
HAL_NAND_BOOT_HEADER_AT(SecondHdrPageCopies, 7);
HAL_NAND_BOOT_HEADER_AT(NAND_ID_Parsing_type, 8);
HAL_NAND_BOOT_HEADER_AT(MAX_CS, 9);
HAL_NAND_BOOT_HEADER_AT(BadBlockNum, 10);
HAL_NAND_BOOT_HEADER_AT(USB_SerialNumber, 12);
HAL_NAND_BOOT_HEADER_AT(BtDevice, 16);
HAL_NAND_BOOT_HEADER_AT(NandType, 17);
HAL_NAND_BOOT_HEADER_AT(ScanDramDisable, 18);
HAL_NAND_BOOT_HEADER_AT(nrmapPageTableLoader, 19);
HAL_NAND_BOOT_HEADER_AT(BchType, 20);
HAL_NAND_BOOT_HEADER_AT(addrCycle, 21);
HAL_NAND_BOOT_HEADER_AT(BlockNum, 22);
HAL_NAND_BOOT_HEADER_AT(DRAM_Type, 24);
HAL_NAND_BOOT_HEADER_AT(DRAMParaCnt, 25);
HAL_NAND_BOOT_HEADER_AT(DRAMClk0, 26);
/* Some runs of equal fields are pinned only at their ends, as DRAMClk0 and DRAMClk3 are here. That
   fixes the length of the run but not the order inside it, so take care when rearranging the
   middle ones. */
HAL_NAND_BOOT_HEADER_AT(DRAMClk3, 29);
HAL_NAND_BOOT_HEADER_AT(CPUClk, 30);
HAL_NAND_BOOT_HEADER_AT(PreRegisterCount, 31);
HAL_NAND_BOOT_HEADER_AT(PagePerBlock, 32);
HAL_NAND_BOOT_HEADER_AT(PagePerBlockWithGap, 34);
HAL_NAND_BOOT_HEADER_AT(PageSize, 36);
HAL_NAND_BOOT_HEADER_AT(ReduntSize, 38);
HAL_NAND_BOOT_HEADER_AT(ACwriteTiming, 40);
HAL_NAND_BOOT_HEADER_AT(ACReadTiming, 44);
HAL_NAND_BOOT_HEADER_AT(ISP_Main_Version, 48);
HAL_NAND_BOOT_HEADER_AT(DebugOption1, 49);
HAL_NAND_BOOT_HEADER_AT(ScanRamStartBlock, 50);
HAL_NAND_BOOT_HEADER_AT(ScanRamDataSector, 52);
HAL_NAND_BOOT_HEADER_AT(ScanRamBlkCopies, 54);
HAL_NAND_BOOT_HEADER_AT(ScanRamBlkDataCopy, 55);
HAL_NAND_BOOT_HEADER_AT(ScanRamLoadAddress, 56);
HAL_NAND_BOOT_HEADER_AT(ScanRamExecAddress, 60);
HAL_NAND_BOOT_HEADER_AT(ISP_Sub_Version, 64);
HAL_NAND_BOOT_HEADER_AT(RFU5, 65);
HAL_NAND_BOOT_HEADER_AT(BtLdrStartBlock, 66);
HAL_NAND_BOOT_HEADER_AT(BtLdrDataSector, 68);
HAL_NAND_BOOT_HEADER_AT(BtLdrBlkCopies, 70);
HAL_NAND_BOOT_HEADER_AT(BtLdrBlkDataCopy, 71);
HAL_NAND_BOOT_HEADER_AT(BtLdrLoadAddress, 72);
HAL_NAND_BOOT_HEADER_AT(BtLdrExecAddress, 76);
HAL_NAND_BOOT_HEADER_AT(SmallBLStartBlock, 80);
HAL_NAND_BOOT_HEADER_AT(SmallBLDataSector, 82);
HAL_NAND_BOOT_HEADER_AT(SmallBLBlkCopies, 84);
HAL_NAND_BOOT_HEADER_AT(SmallBLBlkDataCopy, 85);
HAL_NAND_BOOT_HEADER_AT(DRAMSize, 86);
HAL_NAND_BOOT_HEADER_AT(DRAM_rd_speed, 87);
HAL_NAND_BOOT_HEADER_AT(SCUA_DDR_PHY_CTRL_1, 88);
HAL_NAND_BOOT_HEADER_AT(SCUA_DDR_PHY_CTRL_2, 92);
HAL_NAND_BOOT_HEADER_AT(MRS, 96);
HAL_NAND_BOOT_HEADER_AT(EMRS, 98);
HAL_NAND_BOOT_HEADER_AT(EMRS2, 100);
HAL_NAND_BOOT_HEADER_AT(EMRS3, 102);
HAL_NAND_BOOT_HEADER_AT(DRAM_AC_Config0, 104);
HAL_NAND_BOOT_HEADER_AT(DRAM_AC_Config1, 108);
HAL_NAND_BOOT_HEADER_AT(DRAM_pin_mux, 112);
HAL_NAND_BOOT_HEADER_AT(RFU31, 113);
HAL_NAND_BOOT_HEADER_AT(RFU32, 114);
HAL_NAND_BOOT_HEADER_AT(RFU33, 115);
HAL_NAND_BOOT_HEADER_AT(DRAM_ref_period, 116);
HAL_NAND_BOOT_HEADER_AT(DRAM_cl, 118);
HAL_NAND_BOOT_HEADER_AT(DRAM_dly_dqs, 119);
HAL_NAND_BOOT_HEADER_AT(DRAMPara0, 120);
HAL_NAND_BOOT_HEADER_AT(DRAMPara1, 168);
HAL_NAND_BOOT_HEADER_AT(DRAMPara2, 216);
HAL_NAND_BOOT_HEADER_AT(DRAMPara3, 264);
HAL_NAND_BOOT_HEADER_AT(DRAM_r_cap_rd_sel_start, 312);
HAL_NAND_BOOT_HEADER_AT(DRAM_r_cap_rd_sel_end, 313);
HAL_NAND_BOOT_HEADER_AT(USER_Part5_Swap_nrBlocks, 314);
HAL_NAND_BOOT_HEADER_AT(USER_Part4_Swap_nrBlocks, 315);
HAL_NAND_BOOT_HEADER_AT(APP_Part11_Swap_nrBlocks, 316);
HAL_NAND_BOOT_HEADER_AT(APP_Part10_Swap_nrBlocks, 317);
HAL_NAND_BOOT_HEADER_AT(USER_Part3_Swap_nrBlocks, 318);
HAL_NAND_BOOT_HEADER_AT(USER_Part2_Swap_nrBlocks, 319);
HAL_NAND_BOOT_HEADER_AT(APP_Part9_Swap_nrBlocks, 320);
HAL_NAND_BOOT_HEADER_AT(APP_Part2_Swap_nrBlocks, 327);
HAL_NAND_BOOT_HEADER_AT(APP_Part_Nums, 328);
HAL_NAND_BOOT_HEADER_AT(User_Part_Nums, 329);
HAL_NAND_BOOT_HEADER_AT(APP_FS_Part0_Attrib, 330);
HAL_NAND_BOOT_HEADER_AT(APP_FS_Part3_Attrib, 333);
HAL_NAND_BOOT_HEADER_AT(APP_Part1_Swap_nrBlocks, 334);
HAL_NAND_BOOT_HEADER_AT(APP_Part0_Swap_nrBlocks, 335);
HAL_NAND_BOOT_HEADER_AT(APP_Part0_StartBlock, 336);
HAL_NAND_BOOT_HEADER_AT(APP_Part3_nrBlocks, 350);
HAL_NAND_BOOT_HEADER_AT(User_FS_Part0_Attrib, 352);
HAL_NAND_BOOT_HEADER_AT(User_FS_Part5_Attrib, 357);
HAL_NAND_BOOT_HEADER_AT(USER_Part1_Swap_nrBlocks, 358);
HAL_NAND_BOOT_HEADER_AT(USER_Part0_Swap_nrBlocks, 359);
HAL_NAND_BOOT_HEADER_AT(User_Part0_StartBlock, 360);
HAL_NAND_BOOT_HEADER_AT(User_Part1_nrBlocks, 366);
HAL_NAND_BOOT_HEADER_AT(PreRegisters, 368);
HAL_NAND_BOOT_HEADER_AT(RFU_9, 624);
/* Both union views are checked, since RFU_9 alone would not show a shift inside the inner struct.
   As a value for this byte, 0x81 has bit 7 set, both modes 0 and the low bits 1: enabled, with two
   NAND pieces. */
HAL_NAND_BOOT_HEADER_AT(NAND_Boot_Config, 628);
HAL_NAND_BOOT_HEADER_AT(SaveParameterStartBlock, 646);
HAL_NAND_BOOT_HEADER_AT(RFU_10, 648);
HAL_NAND_BOOT_HEADER_AT(RFU_11, 649);
HAL_NAND_BOOT_HEADER_AT(HWPreInit_BlkCopies, 650);
HAL_NAND_BOOT_HEADER_AT(HWPreInit_BlkDataCopy, 651);
HAL_NAND_BOOT_HEADER_AT(HWPreInit_StartBlock, 652);
HAL_NAND_BOOT_HEADER_AT(HWPreInit_DataSector, 654);
HAL_NAND_BOOT_HEADER_AT(HWPreInit_LoadAddress, 656);
HAL_NAND_BOOT_HEADER_AT(HWPreInit_ExecAddress, 660);
HAL_NAND_BOOT_HEADER_AT(User_Part5_StartBlock, 664);
HAL_NAND_BOOT_HEADER_AT(User_Part5_nrBlocks, 666);
HAL_NAND_BOOT_HEADER_AT(User_Part4_StartBlock, 668);
/* From 668 to this field lie 22 sixteen-bit fields, and 668 + 21 * 2 = 710. */
HAL_NAND_BOOT_HEADER_AT(APP_Part4_nrBlocks, 710);
HAL_NAND_BOOT_HEADER_AT(APP_FS_Part11_Attrib, 712);
HAL_NAND_BOOT_HEADER_AT(APP_FS_Part4_Attrib, 719);
HAL_NAND_BOOT_HEADER_AT(DRAM_DQ_DELAY_1, 720);
HAL_NAND_BOOT_HEADER_AT(DRAM_DQ_DELAY_2, 724);
HAL_NAND_BOOT_HEADER_AT(DRAM_DM_DQS_DELAY, 728);
HAL_NAND_BOOT_HEADER_AT(CS0_BlockMappingTable_StartBlock2, 732);
HAL_NAND_BOOT_HEADER_AT(CS3_BlockMappingTable_StartBlock2, 735);
HAL_NAND_BOOT_HEADER_AT(CS0_BlockMappingTable_StartBlock, 736);
HAL_NAND_BOOT_HEADER_AT(CS3_BlockMappingTable_StartBlock, 739);
HAL_NAND_BOOT_HEADER_AT(NAND_RANDOM_EN, 740);
HAL_NAND_BOOT_HEADER_AT(NAND_SEEDGEN_CTRL, 741);
HAL_NAND_BOOT_HEADER_AT(NAND_PRBS_COE, 742);
HAL_NAND_BOOT_HEADER_AT(NAND_PreNum0, 744);
HAL_NAND_BOOT_HEADER_AT(NAND_PreNum7, 758);
HAL_NAND_BOOT_HEADER_AT(mapPageTableLoader, 760);
HAL_NAND_BOOT_HEADER_AT(EndSignature, 1016);
/* This offset must stay equal to four times HAL_NAND_BOOT_HEADER_SUM_WORDS; if either changes
   alone, the sum covers the wrong bytes. */
HAL_NAND_BOOT_HEADER_AT(CheckSum, 1020);

/* A little-endian word at b, and the wrap-around sum of `words` of them
 * from record. Both read bytes, so they give the same answer for a record in
 * memory and for one read from a file, on any host. */
static inline uint32_t hal_nand_le_word(const uint8_t* b) {
    /* Each byte is widened to uint32_t before the shift, because a plain uint8_t becomes a signed
       int and a top byte of 0x80 or more would overflow it at << 24. The bytes 52 37 51 35 in hex
       give 0x35513752, the signature word. */
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

/* The caller must provide 4 * words readable bytes; the pointer needs no alignment, and zero words
   give a sum of 0. */
static inline uint32_t hal_nand_le_word_sum(const void* record, uint32_t words) {
    const uint8_t* bytes = (const uint8_t*)record;
    uint32_t sum = 0;
    /* Unsigned addition drops the carry out of 32 bits, so 0xFFFFFFFF + 2 gives 1 on every host. */
    for (uint32_t i = 0; i < words; ++i) sum += hal_nand_le_word(bytes + 4u * i);
    return sum;
}

/* The checksum the boot ROM expects at CheckSum: the wrap-around sum of the
 * 255 little-endian words before it. */
static inline uint32_t hal_nand_boot_header_checksum(const void* header) {
    /* The stored CheckSum is not read, so the same call serves to fill in a new header and to
       verify one by comparing the result with the word at offset 1020. */
    return hal_nand_le_word_sum(header, HAL_NAND_BOOT_HEADER_SUM_WORDS);
}

#ifdef __cplusplus
}
#endif

#endif
