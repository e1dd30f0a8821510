#include "hal_nand_bthdr.h"

#include "hal_nand_result.h"

/* The header pages on flash are not read yet: every chip select reads as
 * blank, which the smart load treats as a chip without a header. */
int hal_nand_header_read(s32 cs, s32 read_which, void* buf, u32 size) {
    (void)cs;
    (void)read_which;
    (void)buf;
    (void)size;
    return HAL_NAND_ERR_BLANK_PAGE;
}

/* ------------------------------------------------------------ boot partition sizes */

static u32 hal_nand_div_round_up(u32 value, u32 unit) {
    return unit ? (value + unit - 1) / unit : 0;
}

/* Blocks of a partition that stores `copies` data copies of `pages` pages in
 * each block copy; a partition without data takes half its block copies. */
static u8 hal_nand_partition_blocks(u32 pages, u32 data_copies, u32 block_copies, u32 usable_pages) {
    u32 blocks = hal_nand_div_round_up(pages * data_copies, usable_pages);

    return (u8)(blocks ? blocks : block_copies / 2);
}

/* The good block table's image: 1 KiB of offsets per 1,024 blocks and the
 * 16-bit group bases, each rounded up to whole kilobytes. */
static u8 hal_nand_gbt_blocks(u32 total_block, u32 usable_pages) {
    u32 offsets_kb = hal_nand_div_round_up(hal_nand_div_round_up(total_block, 128) * 128, 1024);
    u32 bases_kb = hal_nand_div_round_up(2 * hal_nand_div_round_up(total_block, 128), 1024);

    return (u8)hal_nand_div_round_up(offsets_kb + bases_kb, usable_pages);
}

void hal_nand_boot_partition_nr_blocks(const NandProfileHeader_st* h, u32 usable_pages, u32 total_block,
                                       u8 nr_block[HAL_NAND_BL_PARTITION_COUNTS]) {
    nr_block[0] = 1;
    nr_block[1] = hal_nand_partition_blocks(4, h->SecondHdrPageCopies, h->SecondHdrBlkCopies, usable_pages);
    nr_block[2] = hal_nand_partition_blocks(h->ScanRamDataSector, h->ScanRamBlkDataCopy, h->ScanRamBlkCopies,
                                            usable_pages);
    nr_block[3] = hal_nand_partition_blocks(h->SmallBLDataSector, h->SmallBLBlkDataCopy, h->SmallBLBlkCopies,
                                            usable_pages);
    nr_block[4] = hal_nand_partition_blocks(h->HWPreInit_DataSector, h->HWPreInit_BlkDataCopy,
                                            h->HWPreInit_BlkCopies, usable_pages);
    nr_block[5] = hal_nand_gbt_blocks(total_block, usable_pages);
    nr_block[6] =
        hal_nand_partition_blocks(h->BtLdrDataSector, h->BtLdrBlkDataCopy, h->BtLdrBlkCopies, usable_pages);
}
