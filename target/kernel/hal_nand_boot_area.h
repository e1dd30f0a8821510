/* The boot area's layout on the boot chip select: the 20 boot partitions
 * (header, scanram, smallbl, the chip selects' good-block tables, secondhdr,
 * hwpreinit, boot loader, each in two copies), their block counts, where each
 * copy lies and how new places are chosen, and the totals. The numbers come
 * from the boot chip select's header copy. */
#ifndef HAL_NAND_BOOT_AREA_H
#define HAL_NAND_BOOT_AREA_H

#include "../tools/hal_nand_ioctl_records.h"
#include "hal_nand_bthdr.h"
#include "hal_nand_gbt.h"
#include "hal_os.h"

/* The boot chip select (the first supported one), its profile and its copy
 * of the boot header; its usable pages per block (the strong pages in
 * strong-page mode). */
u32 hal_nand_boot_cs(void);
hal_nand_chip_profile_t* hal_nand_boot_profile(void);
NandProfileHeader_st* hal_nand_boot_header(void);
u32 hal_nand_usable_pages(void);

/* Block counts in the profile, in this order. */
enum hal_nand_bl_partition_count {
    HAL_NAND_BL_COUNT_HEADER,
    HAL_NAND_BL_COUNT_SECONDHDR,
    HAL_NAND_BL_COUNT_SCANRAM,
    HAL_NAND_BL_COUNT_SMALLBL,
    HAL_NAND_BL_COUNT_HWPREINIT,
    HAL_NAND_BL_COUNT_GBT,
    HAL_NAND_BL_COUNT_BL
};

/* Partition indexes; each has its copy at the next index. */
#define HAL_NAND_BL_INDEX_HEADER 0
#define HAL_NAND_HEADER_BLOCKS 2 /* physical blocks 0 and 1 */
#define HAL_NAND_BL_INDEX_SCANRAM 2
#define HAL_NAND_BL_INDEX_SMALLBL 4
#define HAL_NAND_BL_INDEX_GBT 6 /* + 2 x chip select */
#define HAL_NAND_BL_INDEX_SECONDHDR 14
#define HAL_NAND_BL_INDEX_HWPREINIT 16
#define HAL_NAND_BL_INDEX_BL 18

HAL_OS_STATIC_ASSERT(sizeof(hal_nand_boot_total_partition_info_t) == 20, "totals record is 20 bytes");

u32 hal_nand_header_calculate_nr_block(u32 update);
u32 hal_nand_secondhdr_calculate_nr_block(u32 update);
u32 hal_nand_scanram_calculate_nr_block(u32 update);
u32 hal_nand_smallbl_calculate_nr_block(u32 update);
u32 hal_nand_hwpreinit_calculate_nr_block(u32 update);
u32 hal_nand_bl_calculate_nr_block(u32 update);
u32 hal_nand_gbt_calculate_nr_block(u32 cs, u32 update);
int hal_nand_boot_partition_calculate_nr_block(u32 index, u32* nr_block, u8* physical, const char** name);

u32 hal_nand_get_suggest_data_copy(u32 pages);
u32 hal_nand_scanram_set_data_copy(void);
u32 hal_nand_smallbl_set_data_copy(void);
u32 hal_nand_hwpreinit_set_data_copy(void);
u32 hal_nand_bl_set_data_copy(void);
u32 hal_nand_secondhdr_set_data_copy(void);
u32 hal_nand_scanram_set_data_sector(u32 size_in_byte);
u32 hal_nand_smallbl_set_data_sector(u32 size_in_byte);
u32 hal_nand_hwpreinit_set_data_sector(u32 size_in_byte);
u32 hal_nand_bl_set_data_sector(u32 size_in_byte);

u16 hal_nand_boot_partition_total(void);
int hal_nand_get_total_boot_partition_info(hal_nand_boot_total_partition_info_t* info);
int hal_nand_gbt_get_boot_partition_index(u32 cs, u32 copy, u16* index);
int hal_nand_gbt_get_start_block(u32 cs, u32 copy, u8** field);

int hal_nand_locate_start_block(u32 index, u32 start, u32 copies);
int hal_nand_boot_partition_fill_good_block_addrs(void);
int hal_nand_alloc_all_boot_partition_good_block(void);
/* The block counts of each supported chip select's profile into its
 * auxiliary header (version 1 and up), both checksums refreshed. */
int hal_nand_update_partition_nr_block_to_header(hal_nand_feature_t* set, void* headers[4]);

#endif
