/* Boot partition pages on the boot chip select. The boot ROM and the early
 * loaders read them with BCH mode 0 (60 bits per 1 KiB sector, 3 user bytes
 * of 0xFF) outside the layer's page layout, in one of two formats, both
 * written raw:
 * - 1K per page (scanram, smallbl, the good-block tables): the sector, its
 *   128-byte spare chunk, 0xFF up to 1,536 bytes;
 * - nK per page (secondhdr, hwpreinit, boot loader): nK = page bytes / 2,048
 *   slots of 2,048 bytes, each a sector, its spare chunk and 0xFF.
 * Page k of a run that starts at block s is page index k mod U of block
 * s + k / U (U = usable pages per block, through the strong-page list in
 * strong-page mode); d data copies of an n-page datum follow each other in a
 * run. */
#ifndef HAL_NAND_BOOT_PAGES_H
#define HAL_NAND_BOOT_PAGES_H

#include "hal_nand.h"
#include "hal_nand_bthdr.h"
#include "hal_nand_gbt.h"
#include "hal_os.h"

#define HAL_NAND_ECC_60_MODE 0u
#define HAL_NAND_ECC_60_USER_BYTES 3u
#define HAL_NAND_ECC_60_SECTOR 1024u
#define HAL_NAND_ECC_60_CHUNK 128u           /* the spare chunk of one sector */
#define HAL_NAND_ECC_60_1K_PAGE 1536u        /* bytes written of a 1K-per-page page */
#define HAL_NAND_ECC_60_NK_SLOT 2048u        /* one sector's slot of an nK-per-page page */
#define HAL_NAND_SECONDHDR_NR_DATA_SECTOR 4u /* pages of one second-header data copy */
#define HAL_NAND_BOOT_NO_BLOCK 0xFFFFFFFFu   /* a datum read without an alternate block */

u32 hal_nand_ecc_60_sector_size_in_byte(void);
/* BCH mode 0 with 3 user bytes for one BCH-60 operation (boot pages, header
 * pages): begin returns the mode's own count, which end puts back. */
u8 hal_nand_ecc_60_begin(void);
void hal_nand_ecc_60_end(u8 saved);
u32 hal_nand_convert_byte_size_to_ecc_60_sector(u32 bytes);
/* Sectors per nK-per-page page of a chip select: 0 when its pages hold no
 * 2 KiB slot, and every boot-partition operation is then refused (-22). */
u32 hal_nand_get_boot_ecc_60_nk_per_page_number(u32 cs);
u32 hal_nand_ecc_60_nk_sector_size_in_byte(void);
u32 hal_nand_convert_byte_size_to_ecc_60_nk_per_page_sector(u32 bytes);

/* One page of each format: 1,024 or nK x 1,024 bytes of data. */
int hal_nand_ecc_60_write_1K_per_page(u32 ignored, u32 cs, u32 page, const u8* data);
int hal_nand_ecc_60_read_1K_per_page(u32 ignored, u32 cs, u32 page, u8* dest);
int hal_nand_boot_ecc_60_write_nk_per_page(u32 ignored, u32 cs, u32 page, const u8* data);
int hal_nand_boot_ecc_60_read_nk_per_page(u32 ignored, u32 cs, u32 page, u8* dest);

/* d data copies of an n-page datum (1K format) as a run from a physical
 * block; each block is erased as the run reaches it, bad ones included. */
int hal_nand_ecc_60_write_1K_per_page_block(u32 start_block, const u8* data, u32 n, u32 d);
/* An n-page datum of the 1K format; a page that fails in both blocks is
 * taken from the next data copy. `list`: the strong-page list, or NULL. */
int hal_nand_ecc_60_read_data(u32 primary, u32 alternate, u32 usable_pages, u8* dest, u32 n, const u8* list,
                              u32 ignored);
/* `count` pages from page `start_page` of data copy j of an n-page datum:
 * from a physical start block (1K format) or a good-block number (nK). */
int hal_nand_ecc_60_1k_per_page_read_data_copy(u32 start_block, u32 n, u32 j, u8* dest, u32 start_page,
                                               u32 count);
int hal_nand_boot_ecc_60_nk_per_page_read_data_copy(u32 good_block, u32 n, u32 j, u8* dest, u32 start_page,
                                                    u32 count);

/* Pages of one block copy and data copy of a partition; *count in: pages
 * wanted, out: pages read. */
int hal_nand_scanram_read_data_copy(u32 block_copy, u32 data_copy, u8* dest, u32 start_page, u32* count);
int hal_nand_smallbl_read_data_copy(u32 block_copy, u32 data_copy, u8* dest, u32 start_page, u32* count);
int hal_nand_secondhdr_read_data_copy(u32 block_copy, u32 data_copy, u8* dest, u32 start_page, u32* count);
int hal_nand_hwpreinit_read_data_copy(u32 block_copy, u32 data_copy, u8* dest, u32 start_page, u32* count);
int hal_nand_bl_read_data_copy(u32 block_copy, u32 data_copy, u8* dest, u32 start_page, u32* count);

int hal_nand_scanram_write(const u8* data, u32 size);
int hal_nand_smallbl_write(const u8* data, u32 size);
int hal_nand_scanram_read(u8* dest);
int hal_nand_smallbl_read(u8* dest);

/* The streaming writer of the nK-format partitions: Start, Continue with
 * pieces of whole pages (all but the last), End. */
typedef struct hal_nand_boot_copy_slot_s {
    u32 next_good_block;
    u32 physical_block;
    u32 page_base;      /* first page of the current block */
    u32 pages_in_block; /* written in the current block */
} hal_nand_boot_copy_slot_t;

typedef struct hal_nand_boot_write_ctx_s {
    u32 accumulated; /* bytes */
    u32 nk;
    s32 error; /* stays until the next Start */
    u32 cs;
    hal_nand_feature_t* profile_set;
    hal_nand_chip_profile_t* profile;
    NandProfileHeader_st* header;
    aux_header_t* aux;
    u32 block_copies;
    u32 first_index;
    u8* work_buf; /* one page: nK x 1,024 bytes */
    u32 work_buf_size;
    u32 data_copies;
    u32 data_sectors;
    hal_nand_boot_copy_slot_t copy[2];
    u32 pages_written; /* per block copy, against the partition's blocks */
} hal_nand_boot_write_ctx_t;

int hal_nand_ecc_write_boot_partition_start(hal_nand_boot_write_ctx_t* ctx, u32 first_index, u32 copies);
int hal_nand_secondhdr_write_start(hal_nand_boot_write_ctx_t* ctx);
int hal_nand_hwpreinit_write_start(hal_nand_boot_write_ctx_t* ctx);
int hal_nand_bl_write_start(hal_nand_boot_write_ctx_t* ctx);
int hal_nand_ecc_write_boot_partition_continue(hal_nand_boot_write_ctx_t* ctx, const u8* data, u32 size);
int hal_nand_ecc_write_boot_partition_end(hal_nand_boot_write_ctx_t* ctx);
int hal_nand_secondhdr_write_end(hal_nand_boot_write_ctx_t* ctx);
int hal_nand_hwpreinit_write_end(hal_nand_boot_write_ctx_t* ctx);
int hal_nand_bl_write_end(hal_nand_boot_write_ctx_t* ctx);

/* The second header as one datum, written and read by the layer itself. */
int hal_nand_write_secondhdr(const u8* data, u32 size);
int hal_nand_secondhdr_read(u8* dest, u32 size, u32 offset);

/* The good-block tables of the chip selects on flash: written as a 1K run
 * at each of the two blocks their header start bytes name, read back with
 * the other copy standing in for a failing page, loaded at bring-up. */
int hal_nand_gbt_write(u32 cs, hal_nand_gbt_t* gbt);
int hal_nand_gbt_read(u32 cs, hal_nand_gbt_t* gbt);
int hal_nand_gbt_load(void);

#endif
