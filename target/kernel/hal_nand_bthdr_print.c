/* The boot header dump: one kernel-log line per field in record order. */
#include "hal_nand_bthdr.h"

/* Dumps a boot header to the kernel log from tables that describe each scalar field by its log
   name, byte offset and width. hal_nand_print_header sets the order: it walks four such tables
   and, between them, prints the arrays and the fields that need another format or label. A table
   entry is fetched from the raw header bytes by hal_nand_header_value and formatted by its width,
   so adding a scalar field takes one table line and no new code. The tables are constant and the
   header is only read, so no state passes from one call to the next. */
typedef struct hal_nand_header_field_s {
    const char* name;
    u16 offset;
    u8 width; /* bytes */
} hal_nand_header_field_t;

/* Offset and width come from the compiler, so an entry follows its member when the structure
   changes. The sizeof operand is not evaluated, so the null pointer is never read. The separate
   text lets a log name differ from the member's: RFU5 is logged as DebugPreRegisterCount. */
#define HAL_NAND_HEADER_FIELD_AS(field, shown)                                    \
    {                                                                             \
        .name = shown, .offset = __builtin_offsetof(NandProfileHeader_st, field), \
        .width = sizeof(((NandProfileHeader_st*)0)->field),                       \
    }
/* The log name is the member's own spelling, so renaming a member also changes the text that log
   readers or scripts see. */
#define HAL_NAND_HEADER_FIELD(field) HAL_NAND_HEADER_FIELD_AS(field, #field)

/* Fields logged before the DRAM parameter arrays. Line order here decides only the log order: each
   entry carries its own offset, so moving a line never changes the value printed for it. */
static const hal_nand_header_field_t hal_nand_header_fields_front[] = {
    HAL_NAND_HEADER_FIELD(SecondHdrStartBlock),
    HAL_NAND_HEADER_FIELD(SecondHdrBlkCopies),
    HAL_NAND_HEADER_FIELD(SecondHdrPageCopies),
    HAL_NAND_HEADER_FIELD(NAND_ID_Parsing_type),
    HAL_NAND_HEADER_FIELD(MAX_CS),
    HAL_NAND_HEADER_FIELD(BadBlockNum),
    HAL_NAND_HEADER_FIELD(USB_SerialNumber),
    HAL_NAND_HEADER_FIELD(BtDevice),
    HAL_NAND_HEADER_FIELD(NandType),
    HAL_NAND_HEADER_FIELD(ScanDramDisable),
    HAL_NAND_HEADER_FIELD(nrmapPageTableLoader),
    HAL_NAND_HEADER_FIELD(BchType),
    HAL_NAND_HEADER_FIELD(addrCycle),
    HAL_NAND_HEADER_FIELD(BlockNum),
    HAL_NAND_HEADER_FIELD(DRAM_Type),
    HAL_NAND_HEADER_FIELD(DRAMParaCnt),
    HAL_NAND_HEADER_FIELD(DRAMClk0),
    HAL_NAND_HEADER_FIELD(DRAMClk1),
    HAL_NAND_HEADER_FIELD(DRAMClk2),
    HAL_NAND_HEADER_FIELD(DRAMClk3),
    HAL_NAND_HEADER_FIELD(CPUClk),
    HAL_NAND_HEADER_FIELD(PreRegisterCount),
    HAL_NAND_HEADER_FIELD(PagePerBlock),
    HAL_NAND_HEADER_FIELD(PagePerBlockWithGap),
    HAL_NAND_HEADER_FIELD(PageSize),
    HAL_NAND_HEADER_FIELD(ReduntSize),
    HAL_NAND_HEADER_FIELD(ACwriteTiming),
    HAL_NAND_HEADER_FIELD(ACReadTiming),
    HAL_NAND_HEADER_FIELD(ISP_Main_Version),
    HAL_NAND_HEADER_FIELD(DebugOption1),
    HAL_NAND_HEADER_FIELD(ScanRamStartBlock),
    HAL_NAND_HEADER_FIELD(ScanRamDataSector),
    HAL_NAND_HEADER_FIELD(ScanRamBlkCopies),
    HAL_NAND_HEADER_FIELD(ScanRamBlkDataCopy),
    HAL_NAND_HEADER_FIELD(ScanRamLoadAddress),
    HAL_NAND_HEADER_FIELD(ScanRamExecAddress),
    HAL_NAND_HEADER_FIELD(ISP_Sub_Version),
    HAL_NAND_HEADER_FIELD_AS(RFU5, "DebugPreRegisterCount"),
    HAL_NAND_HEADER_FIELD(BtLdrStartBlock),
    HAL_NAND_HEADER_FIELD(BtLdrDataSector),
    HAL_NAND_HEADER_FIELD(BtLdrBlkCopies),
    HAL_NAND_HEADER_FIELD(BtLdrBlkDataCopy),
    HAL_NAND_HEADER_FIELD(BtLdrLoadAddress),
    HAL_NAND_HEADER_FIELD(BtLdrExecAddress),
    HAL_NAND_HEADER_FIELD(SmallBLStartBlock),
    HAL_NAND_HEADER_FIELD(SmallBLDataSector),
    HAL_NAND_HEADER_FIELD(SmallBLBlkCopies),
    HAL_NAND_HEADER_FIELD(SmallBLBlkDataCopy),
    HAL_NAND_HEADER_FIELD(DRAMSize),
    HAL_NAND_HEADER_FIELD(DRAM_rd_speed),
    HAL_NAND_HEADER_FIELD(SCUA_DDR_PHY_CTRL_1),
    HAL_NAND_HEADER_FIELD(SCUA_DDR_PHY_CTRL_2),
    HAL_NAND_HEADER_FIELD(MRS),
    HAL_NAND_HEADER_FIELD(EMRS),
    HAL_NAND_HEADER_FIELD(EMRS2),
    HAL_NAND_HEADER_FIELD(EMRS3),
    HAL_NAND_HEADER_FIELD(DRAM_AC_Config0),
    HAL_NAND_HEADER_FIELD(DRAM_AC_Config1),
    HAL_NAND_HEADER_FIELD(DRAM_pin_mux),
    HAL_NAND_HEADER_FIELD(RFU31),
    HAL_NAND_HEADER_FIELD(RFU32),
    HAL_NAND_HEADER_FIELD(RFU33),
    HAL_NAND_HEADER_FIELD(DRAM_ref_period),
    HAL_NAND_HEADER_FIELD(DRAM_cl),
    HAL_NAND_HEADER_FIELD(DRAM_dly_dqs),
};

/* Fields logged between the DRAM parameter arrays and PreRegisters. The numbering does not simply
   rise: USER_Part5 comes before USER_Part4, and APP_Part11 before APP_Part10. */
static const hal_nand_header_field_t hal_nand_header_fields_partitions[] = {
    HAL_NAND_HEADER_FIELD(DRAM_r_cap_rd_sel_start),
    HAL_NAND_HEADER_FIELD(DRAM_r_cap_rd_sel_end),
    HAL_NAND_HEADER_FIELD(USER_Part5_Swap_nrBlocks),
    HAL_NAND_HEADER_FIELD(USER_Part4_Swap_nrBlocks),
    HAL_NAND_HEADER_FIELD(APP_Part11_Swap_nrBlocks),
    HAL_NAND_HEADER_FIELD(APP_Part10_Swap_nrBlocks),
    HAL_NAND_HEADER_FIELD(USER_Part3_Swap_nrBlocks),
    HAL_NAND_HEADER_FIELD(USER_Part2_Swap_nrBlocks),
    HAL_NAND_HEADER_FIELD(APP_Part9_Swap_nrBlocks),
    HAL_NAND_HEADER_FIELD(APP_Part8_Swap_nrBlocks),
    HAL_NAND_HEADER_FIELD(APP_Part7_Swap_nrBlocks),
    HAL_NAND_HEADER_FIELD(APP_Part6_Swap_nrBlocks),
    HAL_NAND_HEADER_FIELD(APP_Part5_Swap_nrBlocks),
    HAL_NAND_HEADER_FIELD(APP_Part4_Swap_nrBlocks),
    HAL_NAND_HEADER_FIELD(APP_Part3_Swap_nrBlocks),
    HAL_NAND_HEADER_FIELD(APP_Part2_Swap_nrBlocks),
    HAL_NAND_HEADER_FIELD(APP_Part_Nums),
    HAL_NAND_HEADER_FIELD(User_Part_Nums),
    HAL_NAND_HEADER_FIELD(APP_FS_Part0_Attrib),
    HAL_NAND_HEADER_FIELD(APP_FS_Part1_Attrib),
    HAL_NAND_HEADER_FIELD(APP_FS_Part2_Attrib),
    HAL_NAND_HEADER_FIELD(APP_FS_Part3_Attrib),
    HAL_NAND_HEADER_FIELD(APP_Part1_Swap_nrBlocks),
    HAL_NAND_HEADER_FIELD(APP_Part0_Swap_nrBlocks),
    HAL_NAND_HEADER_FIELD(APP_Part0_StartBlock),
    HAL_NAND_HEADER_FIELD(APP_Part0_nrBlocks),
    HAL_NAND_HEADER_FIELD(APP_Part1_StartBlock),
    HAL_NAND_HEADER_FIELD(APP_Part1_nrBlocks),
    HAL_NAND_HEADER_FIELD(APP_Part2_StartBlock),
    HAL_NAND_HEADER_FIELD(APP_Part2_nrBlocks),
    HAL_NAND_HEADER_FIELD(APP_Part3_StartBlock),
    HAL_NAND_HEADER_FIELD(APP_Part3_nrBlocks),
    HAL_NAND_HEADER_FIELD(User_FS_Part0_Attrib),
    HAL_NAND_HEADER_FIELD(User_FS_Part1_Attrib),
    HAL_NAND_HEADER_FIELD(User_FS_Part2_Attrib),
    HAL_NAND_HEADER_FIELD(User_FS_Part3_Attrib),
    HAL_NAND_HEADER_FIELD(User_FS_Part4_Attrib),
    HAL_NAND_HEADER_FIELD(User_FS_Part5_Attrib),
    HAL_NAND_HEADER_FIELD(USER_Part1_Swap_nrBlocks),
    HAL_NAND_HEADER_FIELD(USER_Part0_Swap_nrBlocks),
    HAL_NAND_HEADER_FIELD(User_Part0_StartBlock),
    HAL_NAND_HEADER_FIELD(User_Part0_nrBlocks),
    HAL_NAND_HEADER_FIELD(User_Part1_StartBlock),
    HAL_NAND_HEADER_FIELD(User_Part1_nrBlocks),
};

/* Fields logged after the reserved bytes and before the block mapping table starts. Entries sit
   two to a row and are logged left to right, then down. */
static const hal_nand_header_field_t hal_nand_header_fields_hwpreinit[] = {
    HAL_NAND_HEADER_FIELD(HWPreInit_BlkCopies),   HAL_NAND_HEADER_FIELD(HWPreInit_BlkDataCopy),
    HAL_NAND_HEADER_FIELD(HWPreInit_StartBlock),  HAL_NAND_HEADER_FIELD(HWPreInit_DataSector),
    HAL_NAND_HEADER_FIELD(HWPreInit_LoadAddress), HAL_NAND_HEADER_FIELD(HWPreInit_ExecAddress),
    HAL_NAND_HEADER_FIELD(User_Part5_StartBlock), HAL_NAND_HEADER_FIELD(User_Part5_nrBlocks),
    HAL_NAND_HEADER_FIELD(User_Part4_StartBlock), HAL_NAND_HEADER_FIELD(User_Part4_nrBlocks),
    HAL_NAND_HEADER_FIELD(APP_Part11_StartBlock), HAL_NAND_HEADER_FIELD(APP_Part11_nrBlocks),
    HAL_NAND_HEADER_FIELD(APP_Part10_StartBlock), HAL_NAND_HEADER_FIELD(APP_Part10_nrBlocks),
    HAL_NAND_HEADER_FIELD(User_Part3_StartBlock), HAL_NAND_HEADER_FIELD(User_Part3_nrBlocks),
    HAL_NAND_HEADER_FIELD(User_Part2_StartBlock), HAL_NAND_HEADER_FIELD(User_Part2_nrBlocks),
    HAL_NAND_HEADER_FIELD(APP_Part9_StartBlock),  HAL_NAND_HEADER_FIELD(APP_Part9_nrBlocks),
    HAL_NAND_HEADER_FIELD(APP_Part8_StartBlock),  HAL_NAND_HEADER_FIELD(APP_Part8_nrBlocks),
    HAL_NAND_HEADER_FIELD(APP_Part7_StartBlock),  HAL_NAND_HEADER_FIELD(APP_Part7_nrBlocks),
    HAL_NAND_HEADER_FIELD(APP_Part6_StartBlock),  HAL_NAND_HEADER_FIELD(APP_Part6_nrBlocks),
    HAL_NAND_HEADER_FIELD(APP_Part5_StartBlock),  HAL_NAND_HEADER_FIELD(APP_Part5_nrBlocks),
    HAL_NAND_HEADER_FIELD(APP_Part4_StartBlock),  HAL_NAND_HEADER_FIELD(APP_Part4_nrBlocks),
    HAL_NAND_HEADER_FIELD(APP_FS_Part11_Attrib),  HAL_NAND_HEADER_FIELD(APP_FS_Part10_Attrib),
    HAL_NAND_HEADER_FIELD(APP_FS_Part9_Attrib),   HAL_NAND_HEADER_FIELD(APP_FS_Part8_Attrib),
    HAL_NAND_HEADER_FIELD(APP_FS_Part7_Attrib),   HAL_NAND_HEADER_FIELD(APP_FS_Part6_Attrib),
    HAL_NAND_HEADER_FIELD(APP_FS_Part5_Attrib),   HAL_NAND_HEADER_FIELD(APP_FS_Part4_Attrib),
    HAL_NAND_HEADER_FIELD(DRAM_DQ_DELAY_1),       HAL_NAND_HEADER_FIELD(DRAM_DQ_DELAY_2),
    HAL_NAND_HEADER_FIELD(DRAM_DM_DQS_DELAY),
};

/* The last table; the page table map and the end signature follow it in the log. */
static const hal_nand_header_field_t hal_nand_header_fields_randomizer[] = {
    HAL_NAND_HEADER_FIELD(NAND_RANDOM_EN), HAL_NAND_HEADER_FIELD(NAND_SEEDGEN_CTRL),
    HAL_NAND_HEADER_FIELD(NAND_PRBS_COE),  HAL_NAND_HEADER_FIELD(NAND_PreNum0),
    HAL_NAND_HEADER_FIELD(NAND_PreNum1),   HAL_NAND_HEADER_FIELD(NAND_PreNum2),
    HAL_NAND_HEADER_FIELD(NAND_PreNum3),   HAL_NAND_HEADER_FIELD(NAND_PreNum4),
    HAL_NAND_HEADER_FIELD(NAND_PreNum5),   HAL_NAND_HEADER_FIELD(NAND_PreNum6),
    HAL_NAND_HEADER_FIELD(NAND_PreNum7),
};

/* Joins width bytes, lowest address least significant, by starting at the last byte and shifting
   it up. Bytes 34 12 with width 2 give 0x12 first, then 0x1234. Going bytewise makes the result
   independent of the CPU's byte order and of alignment. Width 0 gives 0; above 4, only the lowest
   four bytes would survive in the u32. */
static u32 hal_nand_header_value(const u8* bytes, u32 width) {
    u32 value = 0;

    while (width--) value = value << 8 | bytes[width];
    return value;
}

static void hal_nand_print_header_field(const u8* h, const hal_nand_header_field_t* f) {
    u32 value = hal_nand_header_value(h + f->offset, f->width);

    /* Two hex digits per byte show the field's size in the log: a value of 5 appears as 0x05,
       0x0005 or 0x00000005. Any width other than 1 or 2 takes the eight-digit form. */
    if (f->width == 1)
        printk("%s[0x%02x]\n", f->name, value);
    else if (f->width == 2)
        printk("%s[0x%04x]\n", f->name, value);
    else
        printk("%s[0x%08x]\n", f->name, value);
}

/* count is in entries, not bytes; with 0 nothing is logged. */
static void hal_nand_print_header_fields(const u8* h, const hal_nand_header_field_t* fields, u32 count) {
    u32 i;

    for (i = 0; i < count; i++) hal_nand_print_header_field(h, &fields[i]);
}

/* A macro because the entry count needs the array itself: inside a function the table would be a
   pointer and sizeof would give the pointer's size. Pass only real arrays. */
#define HAL_NAND_PRINT_FIELDS(h, table) hal_nand_print_header_fields(h, table, sizeof table / sizeof table[0])

/* para must hold at least 48 bytes. The index is logged in hex, so the last line of a set is 0x2f,
   not 47. */
static void hal_nand_print_dram_para(const char* name, const u8* para) {
    u32 i;

    for (i = 0; i < 48; i++) printk("%s[0x%02x]=[0x%02x]\n", name, i, para[i]);
}

/* These fields stay out of the tables because their formats or labels differ: RFU_10 is logged as
   SaveParameterBlkCopies and RFU_11 as RFU_21. */
static void hal_nand_print_reserved(const NandProfileHeader_st* h) {
    u32 i;

    /* Hex without a 0x prefix, so [10] means 16. */
    printk("NAND_Boot_Config[%02x]\n", h->NAND_Boot_Config);
    /* The index is decimal and the value hex. The bound is a literal, so it has to change together
       with the length of RFU_9. */
    for (i = 0; i < 22; i++) printk("RFU_9[%02d]=[%02x]\n", i, h->RFU_9[i]);
    /* Decimal, unlike the hex used by the tables. */
    printk("SaveParameterStartBlock[%d]\n", h->SaveParameterStartBlock);
    printk("SaveParameterBlkCopies[%d]\n", h->RFU_10);
    printk("RFU_21[0x%02x]\n", h->RFU_11);
}

/* Reads the start blocks of all chip selects by indexing from chip select 0's member. This relies
   on the single-byte members of the other chip selects following it in ascending order without a
   gap; a layout change there would put other fields under these labels. */
static void hal_nand_print_gbt_starts(const NandProfileHeader_st* h) {
    const u8* second = &h->CS0_BlockMappingTable_StartBlock2;
    const u8* first = &h->CS0_BlockMappingTable_StartBlock;
    u32 cs;

    /* All second start blocks are logged before the first ones, in decimal padded to three digits:
       block 7 shows as 007. */
    for (cs = 0; cs < HAL_NAND_MAX_CS; cs++)
        printk("CS%d_BlockMappingTable_StartBlock2[%03d]\n", cs, second[cs]);
    for (cs = 0; cs < HAL_NAND_MAX_CS; cs++)
        printk("CS%d_BlockMappingTable_StartBlock[%03d]\n", cs, first[cs]);
}

/* h must point to a complete header. Neither signature nor checksum is verified, so a damaged
   header can be dumped too, and the result is 0 whatever the header holds. */
int hal_nand_print_header(const NandProfileHeader_st* h) {
    /* Table offsets count bytes, so they must be added to a byte pointer, not to h. */
    const u8* bytes = (const u8*)h;
    u32 i;

    /* The signature is a byte array, shown as one little-endian word: its first character is the
       lowest byte, so "ABCD" would read 0x44434241. */
    printk("Signature[0x%08x]\n", hal_nand_header_value(h->Signature, 4));
    HAL_NAND_PRINT_FIELDS(bytes, hal_nand_header_fields_front);
    /* Each table entry describes one scalar, so the four arrays are logged on their own, one line
       per byte: 192 lines in all. */
    hal_nand_print_dram_para("DRAMPara0", h->DRAMPara0);
    hal_nand_print_dram_para("DRAMPara1", h->DRAMPara1);
    hal_nand_print_dram_para("DRAMPara2", h->DRAMPara2);
    hal_nand_print_dram_para("DRAMPara3", h->DRAMPara3);
    HAL_NAND_PRINT_FIELDS(bytes, hal_nand_header_fields_partitions);
    /* The array is flat, two elements per pair: pair n is elements 2n and 2n+1, and the logged
       index counts elements. */
    for (i = 0; i < 2 * HAL_NAND_BOOT_HEADER_PRE_REGISTER_PAIRS; i++)
        printk("PreRegisters[%02d]=[%02x]\n", i, h->PreRegisters[i]);
    hal_nand_print_reserved(h);
    HAL_NAND_PRINT_FIELDS(bytes, hal_nand_header_fields_hwpreinit);
    hal_nand_print_gbt_starts(h);
    HAL_NAND_PRINT_FIELDS(bytes, hal_nand_header_fields_randomizer);
    for (i = 0; i < HAL_NAND_BOOT_HEADER_PAGE_TABLE_ENTRIES; i++)
        printk("map[%03d]=[%03d]\n", i, h->mapPageTableLoader[i]);
    printk("EndSignature[0x%08x]\n", hal_nand_header_value(h->EndSignature, 4));
    /* The stored checksum, not a recomputed one; use hal_nand_check_header_checksum to learn
       whether it matches. */
    printk("CheckSum[0x%08x]\n", h->CheckSum);
    return 0;
}
