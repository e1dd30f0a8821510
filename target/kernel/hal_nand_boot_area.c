/*
 * Works out where the boot partitions lie on the boot chip select. Block counts go into the chip
 * profiles, good and physical block addresses into the control data's bl_partition_addr table, and
 * start blocks into the boot header. Two paths fill the table: allocation searches for good blocks
 * and writes the start fields, while the fill path resolves start fields the header already holds.
 * Sector setters must run before the copy setters that read their results, and allocation must go
 * in rising index order because each partition starts after the one below it. The totals and the
 * header update then read the table and the counts.
 */
#include "hal_nand_boot_area.h"

#include "hal_nand_basic.h"
#include "hal_nand_diag.h"
#include "hal_nand_profile.h"
#include "hal_nand_result.h"

#define HAL_NAND_MAX_BLOCK_COPIES 2u  /* the address table has two entries per partition */
#define HAL_NAND_GBT_START_LIMIT 256u /* a GBT copy's start is one header byte */
/* Pages taken by one copy of the second header, used to fit page copies into a block: 128 usable
   pages give 32 copies. */
#define HAL_NAND_SECONDHDR_PAGES 4u

/* ------------------------------------------------------------ the boot chip select */

u32 hal_nand_boot_cs(void) {
    /* The first supported chip select is the boot one. The mask keeps the result in 0 to 3, so it
       can index the per-chip-select arrays directly. */
    return p_hal_nand_control_data->native.supported_cs[0] & 3;
}

hal_nand_chip_profile_t* hal_nand_boot_profile(void) {
    return hal_nand_native_profile(hal_nand_boot_cs());
}

/* Returns a pointer into the shared control data, so whatever a caller writes through it changes
   the driver's header in memory and is seen by the other functions here. */
NandProfileHeader_st* hal_nand_boot_header(void) {
    return &p_hal_nand_control_data->driver_header[hal_nand_boot_cs()].header.boot;
}

u32 hal_nand_usable_pages(void) {
    return hal_nand_boot_pages_per_block(hal_nand_boot_profile());
}

/* Division rounding up: 5000 bytes in units of 1024 give (5000 + 1023) / 1024 = 5. A unit of 0
   gives 0 instead of a division fault. */
static u32 hal_nand_div_up(u32 value, u32 unit) {
    return unit ? (value + unit - 1) / unit : 0;
}

/* ------------------------------------------------------------ block counts */

static u32 hal_nand_count(hal_nand_chip_profile_t* p, u32 cs, enum hal_nand_bl_partition_count which,
                          u32 update) {
    u8 counts[HAL_NAND_BL_PARTITION_COUNTS];

    /* Without update the stored count is returned as it is, so some earlier step must have put it
       in the profile. With update the counts are worked out from the boot header and the total
       blocks of chip select cs. */
    if (update) {
        hal_nand_boot_partition_nr_blocks(hal_nand_boot_header(), hal_nand_usable_pages(),
                                          hal_nand_native_profile(cs)->total_block, counts);
        /* One call stores one count, although the array has a slot for each kind. The other
           entries of the profile stay old until their own function is called with update set. */
        p->bl_partition_nr_block[which] = counts[which];
    }
    return p->bl_partition_nr_block[which];
}

u32 hal_nand_header_calculate_nr_block(u32 update) {
    return hal_nand_count(hal_nand_boot_profile(), hal_nand_boot_cs(), HAL_NAND_BL_COUNT_HEADER, update);
}
u32 hal_nand_secondhdr_calculate_nr_block(u32 update) {
    return hal_nand_count(hal_nand_boot_profile(), hal_nand_boot_cs(), HAL_NAND_BL_COUNT_SECONDHDR, update);
}
u32 hal_nand_scanram_calculate_nr_block(u32 update) {
    return hal_nand_count(hal_nand_boot_profile(), hal_nand_boot_cs(), HAL_NAND_BL_COUNT_SCANRAM, update);
}
u32 hal_nand_smallbl_calculate_nr_block(u32 update) {
    return hal_nand_count(hal_nand_boot_profile(), hal_nand_boot_cs(), HAL_NAND_BL_COUNT_SMALLBL, update);
}
u32 hal_nand_hwpreinit_calculate_nr_block(u32 update) {
    return hal_nand_count(hal_nand_boot_profile(), hal_nand_boot_cs(), HAL_NAND_BL_COUNT_HWPREINIT, update);
}
u32 hal_nand_bl_calculate_nr_block(u32 update) {
    return hal_nand_count(hal_nand_boot_profile(), hal_nand_boot_cs(), HAL_NAND_BL_COUNT_BL, update);
}
/* Unlike the counts above, this one is kept in the profile of the given chip select and based on
   that chip's total blocks, so chips of different sizes can have different counts. */
u32 hal_nand_gbt_calculate_nr_block(u32 cs, u32 update) {
    return hal_nand_count(hal_nand_native_profile(cs), cs, HAL_NAND_BL_COUNT_GBT, update);
}

/* The order of this table is the partition index used throughout: pairs of first and second copy,
   with indexes 6 to 13 holding two entries for each of the four chip selects. */
static const char* const hal_nand_bl_partition_names[HAL_NAND_BOOT_PARTITIONS] = {
    "header",    "header copy",    "scanram",   "scanram copy",   "smallbl", "smallbl copy", "cs-0",
    "cs-0",      "cs-1",           "cs-1",      "cs-2",           "cs-2",    "cs-3",         "cs-3",
    "secondhdr", "secondhdr copy", "hwpreinit", "hwpreinit copy", "bl",      "bl copy"};

/* Gives the stored block count, the name and the placement kind of a table index. It does not
   recompute the count, so the counts must be up to date first. physical is 1 for partitions whose
   start is a physical block number, and 0 for those from the second header on, whose start is a
   good-block number. */
int hal_nand_boot_partition_calculate_nr_block(u32 index, u32* nr_block, u8* physical, const char** name) {
    *physical = index < HAL_NAND_BL_INDEX_SECONDHDR;
    *name = index < HAL_NAND_BOOT_PARTITIONS ? hal_nand_bl_partition_names[index] : "unknown";
    switch (index) {
        case 0:
        case 1:
            *nr_block = hal_nand_header_calculate_nr_block(0);
            return 0;
        case 2:
        case 3:
            *nr_block = hal_nand_scanram_calculate_nr_block(0);
            return 0;
        case 4:
        case 5:
            *nr_block = hal_nand_smallbl_calculate_nr_block(0);
            return 0;
        case 14:
        case 15:
            *nr_block = hal_nand_secondhdr_calculate_nr_block(0);
            return 0;
        case 16:
        case 17:
            *nr_block = hal_nand_hwpreinit_calculate_nr_block(0);
            return 0;
        case 18:
        case 19:
            *nr_block = hal_nand_bl_calculate_nr_block(0);
            return 0;
        default:
            break;
    }
    /* Two indexes belong to each chip select: with the group starting at 6, index 9 gives (9 - 6)
       / 2 = 1, the second copy of chip select 1. */
    if (index >= HAL_NAND_BL_INDEX_GBT && index < HAL_NAND_BL_INDEX_SECONDHDR) {
        *nr_block = hal_nand_gbt_calculate_nr_block((index - HAL_NAND_BL_INDEX_GBT) / 2, 0);
        return 0;
    }
    *nr_block = 0;
    *physical = 0;
    /* An unknown index still sets all outputs, with a count of 0, so a caller that ignores the
       error reads defined values. */
    HAL_NAND_CRIT("boot_partition_index not recognized.[%d]\n", index);
    return -EINVAL;
}

/* ------------------------------------------------------------ data copies and sectors */

u32 hal_nand_get_suggest_data_copy(u32 pages) {
    u32 usable = hal_nand_usable_pages();

    if (pages == 0) return 0;
    return usable <= pages ? 1 : usable / pages;
}

/* Reads the ScanRamDataSector field, so hal_nand_scanram_set_data_sector must have stored the
   current size first. The sector count is passed as a page count, which means each 1 KiB sector
   takes a page of its own. */
u32 hal_nand_scanram_set_data_copy(void) {
    NandProfileHeader_st* h = hal_nand_boot_header();

    h->ScanRamBlkDataCopy = (u8)hal_nand_get_suggest_data_copy(h->ScanRamDataSector);
    printk("ScanRamBlkDataCopy[%d]\n", h->ScanRamBlkDataCopy);
    return h->ScanRamBlkDataCopy;
}

u32 hal_nand_smallbl_set_data_copy(void) {
    NandProfileHeader_st* h = hal_nand_boot_header();

    h->SmallBLBlkDataCopy = (u8)hal_nand_get_suggest_data_copy(h->SmallBLDataSector);
    printk("SmallBLBlkDataCopy[%d]\n", h->SmallBLBlkDataCopy);
    return h->SmallBLBlkDataCopy;
}

/* HWPreInit_DataSector has already been divided by the sectors per page in its setter, so it can
   be used here directly as a number of pages. */
u32 hal_nand_hwpreinit_set_data_copy(void) {
    NandProfileHeader_st* h = hal_nand_boot_header();

    h->HWPreInit_BlkDataCopy = (u8)hal_nand_get_suggest_data_copy(h->HWPreInit_DataSector);
    printk("HWPreInit_BlkDataCopy[%d]\n", h->HWPreInit_BlkDataCopy);
    return h->HWPreInit_BlkDataCopy;
}

u32 hal_nand_bl_set_data_copy(void) {
    NandProfileHeader_st* h = hal_nand_boot_header();

    h->BtLdrBlkDataCopy = (u8)hal_nand_get_suggest_data_copy(h->BtLdrDataSector);
    printk("BtLdrBlkDataCopy[%d]\n", h->BtLdrBlkDataCopy);
    return h->BtLdrBlkDataCopy;
}

/* Needs no size setter before it, since the length of a second header copy is a constant. */
u32 hal_nand_secondhdr_set_data_copy(void) {
    NandProfileHeader_st* h = hal_nand_boot_header();

    h->SecondHdrPageCopies = (u8)hal_nand_get_suggest_data_copy(HAL_NAND_SECONDHDR_PAGES);
    printk("SecondHdrPageCopies[%d]\n", h->SecondHdrPageCopies);
    return h->SecondHdrPageCopies;
}

/* 1 KiB sectors per page of the nK-per-page boot format. */
static u32 hal_nand_nk_per_page(void) {
    u32 nk = hal_nand_boot_profile()->page_size / 4u;

    /* At least 1, because callers divide by it and hal_nand_div_up would turn a unit of 0 into a
       size of 0. */
    return nk ? nk : 1;
}

/* Stores the size in 1 KiB units, rounded up, so a last partial sector is counted: 2049 bytes
   become 3. */
u32 hal_nand_scanram_set_data_sector(u32 size_in_byte) {
    NandProfileHeader_st* h = hal_nand_boot_header();

    h->ScanRamDataSector = (u16)hal_nand_div_up(size_in_byte, 1024);
    printk("size_in_byte[%d]ScanRamDataSector[%d]\n", size_in_byte, h->ScanRamDataSector);
    return h->ScanRamDataSector;
}

u32 hal_nand_smallbl_set_data_sector(u32 size_in_byte) {
    NandProfileHeader_st* h = hal_nand_boot_header();

    h->SmallBLDataSector = (u16)hal_nand_div_up(size_in_byte, 1024);
    printk("size_in_byte[%d]SmallBLDataSector[%d]\n", size_in_byte, h->SmallBLDataSector);
    return h->SmallBLDataSector;
}

u32 hal_nand_hwpreinit_set_data_sector(u32 size_in_byte) {
    NandProfileHeader_st* h = hal_nand_boot_header();

    /* Rounds up twice, first to 1 KiB sectors and then to pages holding several of them: 5000
       bytes are 5 sectors, and at 4 sectors per page the field becomes 2. It therefore counts
       pages, unlike the scanram and smallbl fields. */
    h->HWPreInit_DataSector =
        (u16)hal_nand_div_up(hal_nand_div_up(size_in_byte, 1024), hal_nand_nk_per_page());
    printk("size_in_byte[%d]HWPreInit_DataSector[%d]\n", size_in_byte, h->HWPreInit_DataSector);
    return h->HWPreInit_DataSector;
}

u32 hal_nand_bl_set_data_sector(u32 size_in_byte) {
    NandProfileHeader_st* h = hal_nand_boot_header();

    h->BtLdrDataSector = (u16)hal_nand_div_up(hal_nand_div_up(size_in_byte, 1024), hal_nand_nk_per_page());
    printk("size_in_byte[%d]BtLdrDataSector[%d]\n", size_in_byte, h->BtLdrDataSector);
    return h->BtLdrDataSector;
}

/* ------------------------------------------------------------ partitions */

static int hal_nand_cs_active(const NandProfileHeader_st* h, u32 cs) {
    return (h->MAX_CS >> (4 + cs)) & 1;
}

/* Counts partitions, not their copies. The total starts at 1 for the header, which has no copy
   count to test, and each active chip select adds one although it has two table entries. */
u16 hal_nand_boot_partition_total(void) {
    const NandProfileHeader_st* h = hal_nand_boot_header();
    u16 total = 1;
    u32 cs;

    total += h->ScanRamBlkCopies != 0;
    total += h->SmallBLBlkCopies != 0;
    total += h->HWPreInit_BlkCopies != 0;
    total += h->SecondHdrBlkCopies != 0;
    for (cs = 0; cs < 4; cs++) total += (u16)hal_nand_cs_active(h, cs);
    total += h->BtLdrBlkCopies != 0;
    return total;
}

/* Whether partition `index` has a copy on the boot chip select. */
static int hal_nand_partition_exists(u32 index) {
    const NandProfileHeader_st* h = hal_nand_boot_header();
    /* The low bit tells first copy from second, as each pair starts at an even index. A copy count
       of 1 then makes the even index exist and the odd one not. The header and the tables of
       active chip selects have both copies without a count. */
    u32 copy = index & 1;

    if (index < HAL_NAND_BL_INDEX_SCANRAM) return 1;
    if (index < HAL_NAND_BL_INDEX_SMALLBL) return h->ScanRamBlkCopies > copy;
    if (index < HAL_NAND_BL_INDEX_GBT) return h->SmallBLBlkCopies > copy;
    if (index < HAL_NAND_BL_INDEX_SECONDHDR)
        return hal_nand_cs_active(h, (index - HAL_NAND_BL_INDEX_GBT) / 2);
    if (index < HAL_NAND_BL_INDEX_HWPREINIT) return h->SecondHdrBlkCopies > copy;
    if (index < HAL_NAND_BL_INDEX_BL) return h->HWPreInit_BlkCopies > copy;
    return index < HAL_NAND_BOOT_PARTITIONS && h->BtLdrBlkCopies > copy;
}

/* With the group starting at 6, chip select 1 and copy 1 give 6 + 2 + 1 = 9. Any copy value other
   than 1 selects the first copy, and on a bad chip select the output is left unset. */
int hal_nand_gbt_get_boot_partition_index(u32 cs, u32 copy, u16* index) {
    if (cs > 3) return -EINVAL;
    *index = (u16)(HAL_NAND_BL_INDEX_GBT + 2 * cs + (copy == 1));
    return 0;
}

/* Hands back the address of the header byte, not its value, so the fill path can read the start
   through it and allocation can store one. Each copy has its own byte because the two need not be
   adjacent. */
int hal_nand_gbt_get_start_block(u32 cs, u32 copy, u8** field) {
    NandProfileHeader_st* h = hal_nand_boot_header();
    u8* copy_0[4] = {&h->CS0_BlockMappingTable_StartBlock, &h->CS1_BlockMappingTable_StartBlock,
                     &h->CS2_BlockMappingTable_StartBlock, &h->CS3_BlockMappingTable_StartBlock};
    u8* copy_1[4] = {&h->CS0_BlockMappingTable_StartBlock2, &h->CS1_BlockMappingTable_StartBlock2,
                     &h->CS2_BlockMappingTable_StartBlock2, &h->CS3_BlockMappingTable_StartBlock2};

    if (cs > 3) return -EINVAL;
    *field = copy == 1 ? copy_1[cs] : copy_0[cs];
    return 0;
}

/* ------------------------------------------------------------ placement */

static hal_nand_good_block_addr_t* hal_nand_bl_addr(u32 index) {
    return &p_hal_nand_control_data->bl_partition_addr[index];
}

/* More copies than the table's two entries per partition are refused. */
static int hal_nand_check_copies(u32 index, u32 copies) {
    /* The second test keeps the last pair inside the table: index 18 with 2 copies ends exactly at
       20. Without the first, a third copy would overwrite the next partition's entries. */
    if (copies <= HAL_NAND_MAX_BLOCK_COPIES && index + copies <= HAL_NAND_BOOT_PARTITIONS) return 0;
    HAL_NAND_CRIT("%s:idx[%d] copies[%d] over %d\n", __func__, index, copies, HAL_NAND_MAX_BLOCK_COPIES);
    return -EINVAL;
}

/* Resolves the copies of one partition from a known start block and stores their addresses. The
   start is a physical or a good-block number depending on the partition's kind. Zero copies
   succeed and leave the table alone. */
int hal_nand_locate_start_block(u32 index, u32 start, u32 copies) {
    hal_nand_good_block_addr_t entry;
    const char* name;
    u32 k, nr_block;
    u8 physical;
    int ret = hal_nand_check_copies(index, copies);

    for (k = 0; ret == 0 && k < copies; k++) {
        ret = hal_nand_boot_partition_calculate_nr_block(index + k, &nr_block, &physical, &name);
        if (ret) break;
        entry.good_block = entry.physical_block = 0;
        ret = physical ? hal_nand_get_good_blk_addr_from_physical_addr(hal_nand_boot_cs(), 0, start, &entry)
                       : hal_nand_locate_current_good_block(hal_nand_boot_cs(), start, &entry);
        printk("%s block at [%d,%d]. copies[%d]ret[%d]nr[%d]idx[%d]\n", name, entry.good_block,
               entry.physical_block, copies, ret, nr_block, index + k);
        /* A failed lookup is printed but not stored, so the table keeps its previous entry for
           that copy. */
        if (ret == 0) *hal_nand_bl_addr(index + k) = entry;
        /* Copies follow each other by the block count, in the same numbering as the start: a
           physical start of 10 with 3 blocks per copy puts the second copy at physical block 13. */
        start += nr_block;
    }
    return ret;
}

/* Rebuilds the address table from the start fields of a header that is already filled in. It uses
   the stored block counts, so these must be in the profiles beforehand. The first failure stops
   the rest and is returned. */
int hal_nand_boot_partition_fill_good_block_addrs(void) {
    const NandProfileHeader_st* h = hal_nand_boot_header();
    u8* field;
    u32 cs;
    int ret;

    /* Clearing first means partitions that are absent or not reached after an error read as block
       0 and not as an address from an earlier run. */
    memset(p_hal_nand_control_data->bl_partition_addr, 0, sizeof p_hal_nand_control_data->bl_partition_addr);
    ret = hal_nand_locate_start_block(HAL_NAND_BL_INDEX_HEADER, 0, 2);
    if (ret == 0)
        ret =
            hal_nand_locate_start_block(HAL_NAND_BL_INDEX_SCANRAM, h->ScanRamStartBlock, h->ScanRamBlkCopies);
    if (ret == 0)
        ret =
            hal_nand_locate_start_block(HAL_NAND_BL_INDEX_SMALLBL, h->SmallBLStartBlock, h->SmallBLBlkCopies);
    for (cs = 0; ret == 0 && cs < 4; cs++) {
        if (!hal_nand_cs_active(h, cs)) continue;
        hal_nand_gbt_get_start_block(cs, 0, &field);
        /* Located one copy at a time, since the second copy has a start byte of its own and cannot
           be derived from the first plus the block count. */
        ret = hal_nand_locate_start_block(HAL_NAND_BL_INDEX_GBT + 2 * cs, *field, 1);
        hal_nand_gbt_get_start_block(cs, 1, &field);
        if (ret == 0) ret = hal_nand_locate_start_block(HAL_NAND_BL_INDEX_GBT + 2 * cs + 1, *field, 1);
    }
    if (ret == 0)
        ret = hal_nand_locate_start_block(HAL_NAND_BL_INDEX_SECONDHDR, h->SecondHdrStartBlock,
                                          h->SecondHdrBlkCopies);
    /* A data size of 0 or 0xFFFF skips this partition whatever its copy count says, and its two
       entries stay zero. */
    if (ret == 0 && h->HWPreInit_DataSector != 0 && h->HWPreInit_DataSector != 0xFFFF)
        ret = hal_nand_locate_start_block(HAL_NAND_BL_INDEX_HWPREINIT, h->HWPreInit_StartBlock,
                                          h->HWPreInit_BlkCopies);
    if (ret == 0)
        ret = hal_nand_locate_start_block(HAL_NAND_BL_INDEX_BL, h->BtLdrStartBlock, h->BtLdrBlkCopies);
    return ret;
}

/* ------------------------------------------------------------ allocation */

/* The first good block after the nearest existing partition below `index`. */
static u32 hal_nand_alloc_start(u32 index) {
    const char* name;
    u32 prev, nr_block;
    u8 physical;

    /* Walks down past absent partitions: with no smallbl, the first chip select table starts after
       scanram. The entry found must already be filled, and its stored count already refreshed, or
       the new partition would overlap it. */
    for (prev = index; prev-- > 0;) {
        if (!hal_nand_partition_exists(prev)) continue;
        hal_nand_boot_partition_calculate_nr_block(prev, &nr_block, &physical, &name);
        printk("previous_partition_name[%s]:idx[%d]nr_blk[%d]\n", name, prev, nr_block);
        printk("start_idx[%d]prev index[%d]nr_block[%d].block addr at %d, %d.\n", index, prev, nr_block,
               hal_nand_bl_addr(prev)->good_block, hal_nand_bl_addr(prev)->physical_block);
        /* The sum is in good-block numbering even after a physically placed partition, as the
           search functions take their start that way. A partition at good block 5 with 3 blocks
           makes the next one start at 8. */
        return hal_nand_bl_addr(prev)->good_block + nr_block;
    }
    return 0;
}

/* `copies` copies of `nr_block` blocks each from the first good block after
 * the previous partition. A continuous partition's copies are one run of
 * good blocks: whoever reads it finds copy k + 1 physically right after
 * copy k, whatever factory-bad blocks lie before the run. */
static int hal_nand_alloc_copies(u32 index, u32 copies, u32 nr_block, int continuous) {
    hal_nand_good_block_addr_t run = {0, 0}, entry;
    u32 start, k;
    int ret = hal_nand_check_copies(index, copies);

    if (ret || copies == 0) return ret;
    start = index == HAL_NAND_BL_INDEX_HEADER ? 0 : hal_nand_alloc_start(index);
    /* The run is sought for all copies together, so a bad block between two copies moves the whole
       partition further on. If no run is found, nothing has been stored yet. */
    if (continuous)
        ret = hal_nand_locate_nr_continuous_good_block(hal_nand_boot_cs(), start, copies * nr_block, &run);
    for (k = 0; ret == 0 && k < copies; k++) {
        /* Inside a run without bad blocks both numberings advance in step, so every copy follows
           by addition: a run at good 5, physical 6 with 3 blocks per copy puts the second copy at
           good 8, physical 9. */
        entry.good_block = run.good_block + k * nr_block;
        entry.physical_block = run.physical_block + k * nr_block;
        /* For separate copies the values just computed are replaced by a lookup for each one,
           since bad blocks between them make the physical distance larger than the good one. */
        if (!continuous)
            ret = hal_nand_locate_current_good_block(hal_nand_boot_cs(), start + k * nr_block, &entry);
        if (ret) break;
        *hal_nand_bl_addr(index + k) = entry;
        HAL_NAND_DEBUG(3, "start_idx[%d]nr_block[%d].blk addr:%d, %d.\n", index + k, nr_block,
                       entry.good_block, entry.physical_block);
    }
    if (ret) HAL_NAND_CRIT("%s, line %d fail\n", __func__, __LINE__);
    return ret;
}

static int hal_nand_alloc_header(void) {
    int ret;

    /* Each header copy is one block: blocks 0 and 1, whatever follows. */
    hal_nand_header_calculate_nr_block(1);
    /* The size is given as 1 here, while the refreshed header count is what hal_nand_alloc_start
       later adds to find room for the next partition. */
    ret = hal_nand_alloc_copies(HAL_NAND_BL_INDEX_HEADER, 2, 1, 0);
    if (ret) return ret;
    /* The search skips bad blocks, so a bad block 0 or 1 would push a copy further on. The header
       has to sit at exactly these two places, and each case has its own error code. */
    if (hal_nand_bl_addr(0)->physical_block != 0) return HAL_NAND_ERR_HEADER_BLK_0;
    if (hal_nand_bl_addr(1)->physical_block != 1) return HAL_NAND_ERR_HEADER_BLK_1;
    return 0;
}

/* A physically placed partition: continuous blocks, its start a physical block. */
static int hal_nand_alloc_physical(u32 index, u32 copies, u32 nr_block, u16* start_field) {
    int ret = hal_nand_alloc_copies(index, copies, nr_block, 1);

    /* Just the first copy's start is recorded; later copies are found by adding the block count.
       With no copies the header field keeps its old value, as the table entry was not filled. */
    if (ret == 0 && copies) *start_field = (u16)hal_nand_bl_addr(index)->physical_block;
    return ret;
}

/* A good-index placed partition: its start a good-block number. */
static int hal_nand_alloc_good_index(u32 index, u32 copies, u32 nr_block, u16* start_field) {
    int ret = hal_nand_alloc_copies(index, copies, nr_block, 0);

    /* Readers of this field must count good blocks from the chip's start. With one bad block
       before the partition, good block 20 is physical block 21, and 20 is what is stored. */
    if (ret == 0 && copies) *start_field = (u16)hal_nand_bl_addr(index)->good_block;
    return ret;
}

/* Places both table copies for one chip select. The blocks are taken from the boot chip select,
   whichever chip select the table belongs to; cs picks the count, the index and the header bytes. */
static int hal_nand_alloc_gbt(u32 cs) {
    u32 nr_block = hal_nand_gbt_calculate_nr_block(cs, 1), copy;
    u8* field;
    int ret = 0;

    printk("gbt require [%d] block\n", nr_block);
    for (copy = 0; ret == 0 && copy < 2; copy++) {
        u32 index = HAL_NAND_BL_INDEX_GBT + 2 * cs + copy;

        /* Each copy is a run of its own, so bad blocks may lie between the copies but not inside
           one. The second call starts after the first copy, whose entry was just stored. */
        ret = hal_nand_alloc_copies(index, 1, nr_block, 1);
        if (ret) break;
        /* The header keeps one byte of the start. */
        if (hal_nand_bl_addr(index)->physical_block >= HAL_NAND_GBT_START_LIMIT) {
            HAL_NAND_CRIT("%s:gbt copy[%d] at blk[%d] beyond a one-byte start\n", __func__, copy,
                          hal_nand_bl_addr(index)->physical_block);
            return -EINVAL;
        }
        hal_nand_gbt_get_start_block(cs, copy, &field);
        *field = (u8)hal_nand_bl_addr(index)->physical_block;
    }
    return ret;
}

/* Places all partitions afresh and writes their starts into the boot header. Each step asks for
   its count with update set, which also refreshes the value that the next step's start is computed
   from. A failure returns at once, with the starts and table entries of earlier steps already
   written. */
int hal_nand_alloc_all_boot_partition_good_block(void) {
    NandProfileHeader_st* h = hal_nand_boot_header();
    int step = 0, ret;
    u32 cs;

    memset(p_hal_nand_control_data->bl_partition_addr, 0, sizeof p_hal_nand_control_data->bl_partition_addr);
    ret = hal_nand_alloc_header();
    printk("[%d]:allocate header good block.ret[%d]\n", step++, ret);
    if (ret) return ret;
    ret = hal_nand_alloc_physical(HAL_NAND_BL_INDEX_SCANRAM, h->ScanRamBlkCopies,
                                  hal_nand_scanram_calculate_nr_block(1), &h->ScanRamStartBlock);
    printk("[%d]:allocate scanram good block.ret[%d]\n", step++, ret);
    if (ret) return ret;
    ret = hal_nand_alloc_physical(HAL_NAND_BL_INDEX_SMALLBL, h->SmallBLBlkCopies,
                                  hal_nand_smallbl_calculate_nr_block(1), &h->SmallBLStartBlock);
    printk("[%d]:allocate smallbl good block.ret[%d]\n", step++, ret);
    if (ret) return ret;
    for (cs = 0; cs < 4; cs++) {
        /* An inactive chip select is skipped without leaving a gap, because the search for the
           previous partition passes over its two indexes. */
        if (!hal_nand_cs_active(h, cs)) continue;
        ret = hal_nand_alloc_gbt(cs);
        printk("[%d]:allocate gbt good block.ret[%d]cs[%d]\n", step++, ret, cs);
        if (ret) return ret;
    }
    ret = hal_nand_alloc_good_index(HAL_NAND_BL_INDEX_SECONDHDR, h->SecondHdrBlkCopies,
                                    hal_nand_secondhdr_calculate_nr_block(1), &h->SecondHdrStartBlock);
    printk("[%d]:allocate secondhdr good block.ret[%d]\n", step++, ret);
    if (ret) return ret;
    ret = hal_nand_alloc_good_index(HAL_NAND_BL_INDEX_HWPREINIT, h->HWPreInit_BlkCopies,
                                    hal_nand_hwpreinit_calculate_nr_block(1), &h->HWPreInit_StartBlock);
    printk("[%d]:allocate hwpreinit good block.ret[%d]\n", step++, ret);
    if (ret) return ret;
    ret = hal_nand_alloc_good_index(HAL_NAND_BL_INDEX_BL, h->BtLdrBlkCopies,
                                    hal_nand_bl_calculate_nr_block(1), &h->BtLdrStartBlock);
    printk("[%d]:allocate bl good block.ret[%d]\n", step++, ret);
    return ret;
}

/* ------------------------------------------------------------ totals */

int hal_nand_get_total_boot_partition_info(hal_nand_boot_total_partition_info_t* info) {
    hal_nand_good_block_addr_t end;
    const char* name;
    u32 index, last = 0, nr_block;
    u8 physical;
    int ret;

    /* The last partition is the one with the highest physical start, not the highest index. Absent
       ones are left out, since their entries do not describe a place, and on a tie the later index
       wins. */
    for (index = 1; index < HAL_NAND_BOOT_PARTITIONS; index++)
        if (hal_nand_partition_exists(index) &&
            hal_nand_bl_addr(index)->physical_block >= hal_nand_bl_addr(last)->physical_block)
            last = index;
    hal_nand_boot_partition_calculate_nr_block(last, &nr_block, &physical, &name);
    printk("last partition[%s]:index[%d]phy start[%d]nr_block[%d]nr[%d]\n", name, last,
           hal_nand_bl_addr(last)->physical_block, nr_block, hal_nand_boot_partition_total());
    end = *hal_nand_bl_addr(last);
    /* Moves from the partition's first block to its last in the numbering it was placed by: a
       physical start of 30 with 4 blocks ends at physical 33. A single block needs no lookup, as
       its start is also its end. */
    if (nr_block > 1 && physical)
        ret = hal_nand_get_good_blk_addr_from_physical_addr(hal_nand_boot_cs(), end.good_block,
                                                            end.physical_block + nr_block - 1, &end);
    else if (nr_block > 1)
        ret = hal_nand_locate_current_good_block(hal_nand_boot_cs(), end.good_block + nr_block - 1, &end);
    else
        ret = 0;
    if (ret) return ret;
    info->start_phy_block = hal_nand_bl_addr(0)->physical_block;
    info->start_good_block = hal_nand_bl_addr(0)->good_block;
    info->end_phy_block = end.physical_block;
    info->end_good_block = end.good_block;
    /* Bad blocks make physical numbers run ahead of good ones, so the difference of the two spans
       is how many were skipped: from 0 to physical 40 and good 38 gives 2. */
    info->nr_bad = (u16)((info->end_phy_block - info->start_phy_block) -
                         (info->end_good_block - info->start_good_block));
    info->total_partition = hal_nand_boot_partition_total();
    return 0;
}

/* ------------------------------------------------------------ counts into the headers */

int hal_nand_update_partition_nr_block_to_header(hal_nand_feature_t* set, void* headers[4]) {
    NandDriverHeader_st* h;
    u32 i, cs;

    for (i = 0; i < set->number_of_supported_cs && i < HAL_NAND_MAX_CS; i++) {
        cs = set->supported_cs[i] & 3;
        /* headers is indexed by chip select number, not by position in the supported list, so a
           list holding 0 and 2 uses entries 0 and 2. */
        h = headers[cs];
        /* A chip select without a header, or whose auxiliary part has version 0, is passed over
           and does not make the call fail. */
        if (!h || h->aux.aux_version == 0) continue;
        memcpy(h->aux.bl_partition_nr_block, set->profile[cs].bl_partition_nr_block,
               sizeof h->aux.bl_partition_nr_block);
        printk("update bl_partition_nr_block[%d] to header.cs[%d]\n",
               h->aux.bl_partition_nr_block[HAL_NAND_BL_COUNT_BL], cs);
        /* Both checksums are worked out after the copy, so that they match the new contents. */
        hal_nand_cal_header_checksum(&h->boot);
        hal_nand_cal_aux_header_checksum(&h->aux);
    }
    return 0;
}
