/* The good-block table of a chip select: good block i is physical block
 * base[i / 128] + offset[i], so the good blocks of each group of 128 lie
 * within 256 blocks of the group's first one. The image (the group bases,
 * then the offsets, each padded to whole kilobytes) is what the flash holds. */
#ifndef HAL_NAND_GBT_H
#define HAL_NAND_GBT_H

#include "hal_os.h"

#define HAL_NAND_GBT_GROUP 128u
#define HAL_NAND_GBT_MAX_OFFSET 255u

typedef struct hal_nand_gbt_s {
    u32 total_block; /* N */
    u32 good_block;  /* G */
    u16* base;       /* one per group of 128 good blocks */
    u8* offset;      /* one per good block */
    void* image;     /* one allocation: bases, then offsets */
    u32 image_size;
    u8 valid;
} hal_nand_gbt_t;
#if __SIZEOF_POINTER__ == 4
HAL_OS_STATIC_ASSERT(sizeof(hal_nand_gbt_t) == 28, "good-block table record is 28 bytes");
#endif

/* A good block and where it is. */
typedef struct hal_nand_good_block_addr_s {
    u32 good_block;
    u32 physical_block;
} hal_nand_good_block_addr_t;

int hal_nand_gbt_buf_alloc(u32 total_block, hal_nand_gbt_t* gbt);
int hal_nand_gbt_buf_free(hal_nand_gbt_t* gbt);
int hal_nand_gbt_buf_free_all(void);
hal_nand_gbt_t* hal_nand_gbt_of(u32 cs);

/* Building: the good blocks of a chip select in rising order, then finish,
 * which clears the unused offsets, records the bad-block count in the
 * profile and the header copy and makes the table valid. */
int hal_nand_gbt_append(hal_nand_gbt_t* gbt, u32 block);
int hal_nand_gbt_finish(u32 cs, hal_nand_gbt_t* gbt);
/* The good-block count an image holds, and whether it agrees with the
 * profile's bad-block count (valid then, else -12018). */
u32 hal_nand_gbt_good_count_of_image(const hal_nand_gbt_t* gbt);
int hal_nand_gbt_check_image(u32 cs, hal_nand_gbt_t* gbt);

/* Look-ups (cs 0 to 3). */
int hal_nand_locate_current_good_block(u32 cs, u32 good, hal_nand_good_block_addr_t* out);
int hal_nand_locate_good_physical_block(u32 good, u32* physical);
int hal_nand_locate_nr_continuous_good_block(u32 cs, u32 start, u32 n, hal_nand_good_block_addr_t* out);
int hal_nand_get_good_blk_addr_from_physical_addr(u32 cs, u32 start_good, u32 physical,
                                                  hal_nand_good_block_addr_t* out);
int hal_nand_check_is_bad_blk_by_gbt(u32 cs, u32 block, u8* is_bad);
int hal_nand_2p_check_is_bad_blk_by_gbt(u32 cs, u32 pair, u8* is_bad);

#endif
