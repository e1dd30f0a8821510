/* Chip profile records of the NAND layer, shared by every part of it.
 *
 * One chip profile describes what is wired to a chip select: its ID, geometry,
 * spare and ECC needs, commands and special features, DMA timings, the layout
 * of the running transfer, strong pages, read-retry and enhanced-SLC data, die
 * addressing and the boot partitions' block counts. The layer keeps two sets of
 * four: the native set, as the chips or their headers say, and the operation
 * set, a copy in which two-plane chips appear as one plane of double pages. */
#ifndef HAL_NAND_TYPES_H
#define HAL_NAND_TYPES_H

#include "hal_os.h"
#include "nand_platform.h"

#define HAL_NAND_MAX_CS 4
#define HAL_NAND_ID_MAX 16

/* Maker codes */
#define HAL_NAND_VENDOR_MICRON 0x2C
#define HAL_NAND_VENDOR_INTEL 0x89
#define HAL_NAND_VENDOR_TOSHIBA 0x98
#define HAL_NAND_VENDOR_HYNIX 0xAD
#define HAL_NAND_VENDOR_SAMSUNG 0xEC

/* How an ID is decoded */
#define HAL_NAND_ID_TYPE_CLASSIC 0
#define HAL_NAND_ID_TYPE_SAMSUNG_NEW 1
#define HAL_NAND_ID_TYPE_MICRON 2
#define HAL_NAND_ID_TYPE_HINIX_NEW 3
#define HAL_NAND_ID_TYPE_TOSHIBA_NEW 4

/* advance_command_* bits */
#define HAL_NAND_ADV_INTERLEAVE_PROGRAM 0x01u
#define HAL_NAND_ADV_CACHE_PROGRAM 0x02u
#define HAL_NAND_ADV_CACHE_READ 0x04u
#define HAL_NAND_ADV_2P_PROGRAM 0x08u
#define HAL_NAND_ADV_CACHE_READ_ENHANCE 0x40u
#define HAL_NAND_ADV_2P_CACHE_PROGRAM 0x80u

/* special_features_* bits */
#define HAL_NAND_HAVE_READ_RETRY 0x001u
#define HAL_NAND_HAVE_ENHANCE_SLC_PROGRAM 0x002u
#define HAL_NAND_HAVE_CACHE_PROGRAM 0x004u
#define HAL_NAND_EXEC_STRONG_PAGE 0x008u
#define HAL_NAND_EXEC_RANDOMIZER 0x010u
#define HAL_NAND_HAVE_CACHE_READ 0x020u
#define HAL_NAND_HAVE_CACHE_READ_ENHANCE 0x040u
#define HAL_NAND_APPLY_2P_PROGRAM 0x080u
#define HAL_NAND_HAVE_2P_CACHE_PROGRAM 0x400u
#define HAL_NAND_2P_FEATURES (HAL_NAND_APPLY_2P_PROGRAM | HAL_NAND_HAVE_2P_CACHE_PROGRAM)
/* What this layer can execute: the supported-feature mask. */
#define HAL_NAND_SUPPORTED_FEATURES 0x4FFu

/* ECC requirement codes beyond the plain 0 to 6 */
#define HAL_NAND_ECC_40_BIT_PER_1024B 10
#define HAL_NAND_ECC_100_BIT_PER_1024B 12

#define HAL_NAND_STRONG_PAGE_MAX 128
#define HAL_NAND_READ_RETRY_MAX_REGS 8
#define HAL_NAND_READ_RETRY_TABLE_SIZE 56
#define HAL_NAND_READ_RETRY_BIT_MAP_SIZE 7
#define HAL_NAND_SLC_MAX_REGS 8
#define HAL_NAND_BL_PARTITION_COUNTS 7

/* Read-retry data (vendor levels of the read reference voltages). */
typedef struct hal_nand_read_retry_s {
    u8 kind;        /* 0: levels from power-on values and a table; 1: from the chip's OTP area */
    u8 retry_count; /* levels, level 0 (power-on) not counted */
    u8 reg_count;   /* registers written per level, at most 8 */
    /* bit i set: table entry i is an absolute value, else an offset to the power-on value */
    u8 fix_value_bit_map[HAL_NAND_READ_RETRY_BIT_MAP_SIZE];
    u8 reg_addr[HAL_NAND_READ_RETRY_MAX_REGS];
    u8 power_on_value[HAL_NAND_READ_RETRY_MAX_REGS];
    u8 table[HAL_NAND_READ_RETRY_TABLE_SIZE]; /* entry row x reg_count + register; row r is level r + 1 */
    u8 level_table[HAL_NAND_READ_RETRY_TABLE_SIZE]; /* the values written, computed at initialisation */
} hal_nand_read_retry_t;

/* Enhanced SLC programming registers. */
typedef struct hal_nand_enhance_slc_s {
    u8 reg_count;
    u8 fix_value_bit_map;
    u8 reg_addr[HAL_NAND_SLC_MAX_REGS];
    u8 power_on_value[HAL_NAND_SLC_MAX_REGS];
    u8 table[HAL_NAND_SLC_MAX_REGS];
    u8 value[HAL_NAND_SLC_MAX_REGS]; /* computed */
} hal_nand_enhance_slc_t;

/* The vendor's read-retry operations; an empty slot does nothing. */
typedef struct hal_nand_read_retry_ops_s {
    int (*init)(u32 context, u32 cs, u32 read_defaults);
    int (*execute)(u32 context, u32 cs, u32 level);
    int (*undo)(u32 context, u32 cs);
} hal_nand_read_retry_ops_t;

/* The page operations the page API reaches through a chip select; the
 * one-plane and the two-plane suite have the same slots. */
typedef struct hal_nand_ecc_rw_callback_suite_s {
    int (*ecc_read_page)(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare,
                         u16* max_bit_err, u8* is_all_ff);
    int (*ecc_write_page)(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                          hal_nand_work_buf_t* spare);
    int (*erase_block)(u32 context, u32 cs, u32 block);
    int (*async_ecc_read_page)(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                               hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff, u8 control,
                               hal_nand_work_buf_t* next_data, hal_nand_work_buf_t* next_spare, u32 next_page,
                               u32 page_after_next, u8 kind);
    int (*ecc_cache_write_page)(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                hal_nand_work_buf_t* spare, u8 control);
    int (*check_is_bad_blk_by_gbt)(u32 cs, u32 block, u8* is_bad);
    int (*ecc_cache_write_page_ping_pong)(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                          hal_nand_work_buf_t* spare, u8 control);
} hal_nand_ecc_rw_callback_suite_t;

/* One chip select's profile. Sizes marked x 512 count 512-byte sectors. */
typedef struct hal_nand_chip_profile_s {
    u8 id[HAL_NAND_ID_MAX]; /* as read */
    u8 id_len;              /* valid ID bytes; 0 = no chip */
    u8 vendor_id;           /* a known maker's code, else no profile */
    u8 nand_id;             /* device code, ID byte 1 */

    u16 page_size;           /* x 512 */
    u16 block_size;          /* x 512 */
    u16 block_size_with_gap; /* x 512 */
    u16 page_per_block;
    u16 page_per_block_with_gap; /* row stride of a block */
    u16 spare_bytes_number;      /* per page */
    u16 ecc_requirement;         /* code; selects the read-retry threshold */
    u16 bit_per_cell;
    u16 internal_die_number;
    u16 plane_number;
    u16 addr_cycle; /* page operations */
    u16 erase_addr_cycle;

    u32 capacity;    /* MiB */
    u32 total_block; /* extended blocks included */
    u32 total_bad_block;
    u32 total_block_per_plane;
    u16 total_good_block_pairs;

    u32 advance_command_nand; /* HAL_NAND_ADV_* the chip has */
    u32 advance_command_apply;
    u32 advance_command_mask;
    u32 advance_command_execute; /* nand & apply & mask */

    u32 special_features_nand; /* HAL_NAND_HAVE_* / EXEC_* the chip has */
    u32 special_features_apply;
    u32 special_features_execute; /* nand & apply & HAL_NAND_SUPPORTED_FEATURES */

    u32 driver_management_1;
    u32 driver_management_2;

    u8 parallel_program_page;

    u16 read_dma_timing; /* register form */
    u16 write_dma_timing;

    /* Layout of the running transfer, set by the page operations; the
     * builders only fill in defaults where they are zero. */
    u16 transfer_data_sectors;    /* x 512 */
    u16 transfer_block_size;      /* x 512 */
    u16 transfer_spare_total;     /* spare bytes moved per page */
    u16 transfer_spare_per_chunk; /* spare bytes moved per chunk */
    u16 transfer_spare_stride;    /* between chunks' spare in the caller's buffer */

    /* 0, then the chosen BCH mode three times; the last is the one every ECC
     * page operation uses (hal_nand_profile_ecc_mode). */
    u8 ecc_modes[4];

    u16 strong_page_block; /* usable (lower) pages per block in strong-page mode */
    u8 strong_page_list[HAL_NAND_STRONG_PAGE_MAX];

    hal_nand_read_retry_t read_retry;
    hal_nand_enhance_slc_t enhance_slc;
    u8 read_retry_level; /* current level, kept by the page reads; 0 = power-on */
    /* The cache-program work buffers belong to the chip select's data
     * (hal_nand_cs_data_t): copies of a profile never own them. */

    u16 die_extended_block_number; /* blocks per die beyond the nominal capacity */
    u16 die_block_shift;           /* bits of the block number within a die */
    u32 die_block_number;          /* blocks per die, extension included */
    /* Two or more dies with an extension: rows of later dies start at their
     * own shift, not after the previous die's blocks. */
    u8 die_extended_flag;

    /* Set by every ID builder: a header made from this profile carries no AC
     * timing override, the automatic search decides. */
    u8 auto_timing;
    u8 auto_timing_found; /* these three survive chip detection */
    u8 auto_timing_read;
    u8 auto_timing_write;

    u8 invalid_check_kind; /* where the factory bad-block mark is read */

    hal_nand_read_retry_ops_t read_retry_ops;

    u32 page_shift; /* bits of the page number within a block */

    /* header (always 1), secondhdr, scanram, smallbl, hwpreinit, good block table, boot loader */
    u8 bl_partition_nr_block[HAL_NAND_BL_PARTITION_COUNTS];

    hal_nand_ecc_rw_callback_suite_t ecc_suite;
} hal_nand_chip_profile_t;

static inline u8 hal_nand_profile_ecc_mode(const hal_nand_chip_profile_t* p) {
    return p->ecc_modes[3];
}

/* A set of four profiles with the chip selects that answered and those that
 * have a profile; the first supported one is the boot chip select. */
typedef struct hal_nand_feature_s {
    hal_nand_chip_profile_t profile[HAL_NAND_MAX_CS];
    u8 number_of_detected_cs;
    u8 detected_cs[HAL_NAND_MAX_CS];
    u8 number_of_supported_cs;
    u8 supported_cs[HAL_NAND_MAX_CS];
    u8 same_geometry; /* every chip select alike: one cache-program pair shared */
    u32 supported_feature_mask;
} hal_nand_feature_t;

/* The interface timing for ID, parameter page and feature commands, in
 * header form. */
#define HAL_NAND_SAFE_AC_TIMING 0x1F2A5544u

#endif
