/*
 * Keeps, for each of four chip selects, the map from good-block numbers to physical blocks. A
 * table is allocated first, then either built by appending blocks in rising order and finishing,
 * or filled with a stored image and checked against the profile's bad-block count. Both ways end
 * by settling the valid flag, which gates the look-ups. Searches in both directions rely on
 * physical blocks rising strictly with the good-block number.
 */
#include "hal_nand_gbt.h"

#include "hal_nand_basic.h"
#include "hal_nand_diag.h"
#include "hal_nand_result.h"

static u32 hal_nand_round_up(u32 value, u32 unit) {
    return (value + unit - 1) / unit * unit;
}

hal_nand_gbt_t* hal_nand_gbt_of(u32 cs) {
    return &p_hal_nand_control_data->gbt[cs & 3];
}

/* ------------------------------------------------------------ records */

int hal_nand_gbt_buf_alloc(u32 total_block, hal_nand_gbt_t* gbt) {
    u32 groups = hal_nand_round_up(total_block, HAL_NAND_GBT_GROUP) / HAL_NAND_GBT_GROUP;
    u32 bases = hal_nand_round_up(2 * groups, 1024);
    u32 offsets = hal_nand_round_up(groups * HAL_NAND_GBT_GROUP, 1024);

    /* The record must be zeroed or hold an earlier table, since its old image is freed here. For
       2048 blocks, 16 bases pad to 1024 bytes and the image takes 3072. */
    hal_nand_gbt_buf_free(gbt);
    gbt->image = kzalloc(bases + offsets, GFP_KERNEL);
    if (!gbt->image) {
        HAL_NAND_CRIT("alloc gbt fail. req size[%d]total_block[%d]\n", bases + offsets, total_block);
        return -ENOMEM;
    }
    gbt->total_block = total_block;
    gbt->good_block = 0;
    gbt->image_size = bases + offsets;
    gbt->base = (u16*)gbt->image;
    gbt->offset = (u8*)gbt->image + bases;
    gbt->valid = 0;
    return 0;
}

int hal_nand_gbt_buf_free(hal_nand_gbt_t* gbt) {
    kfree(gbt->image);
    memset(gbt, 0, sizeof *gbt);
    return 0;
}

int hal_nand_gbt_buf_free_all(void) {
    int cs, ret = 0;

    for (cs = 3; cs >= 0; cs--) {
        int r = hal_nand_gbt_buf_free(hal_nand_gbt_of((u32)cs));

        if (ret == 0) ret = r;
    }
    return ret;
}

/* ------------------------------------------------------------ building */

static u32 hal_nand_gbt_physical(const hal_nand_gbt_t* gbt, u32 good) {
    return gbt->base[good / HAL_NAND_GBT_GROUP] + gbt->offset[good];
}

int hal_nand_gbt_append(hal_nand_gbt_t* gbt, u32 block) {
    u32 i = gbt->good_block, group = i / HAL_NAND_GBT_GROUP;

    /* Refuses a block that does not lie beyond the last one appended, since searches and image
       counting depend on rising order. The table is left as it was. */
    if (!gbt->image || i >= gbt->total_block || block >= gbt->total_block ||
        (i > 0 && block <= hal_nand_gbt_physical(gbt, i - 1))) {
        HAL_NAND_CRIT("%s:blk[%d] cannot be good block[%d] of total_block[%d]\n", __func__, block, i,
                      gbt->total_block);
        return HAL_NAND_ERR_PHY_BLK_ADDR_OUT_OF_RANGE;
    }
    if (i % HAL_NAND_GBT_GROUP == 0) gbt->base[group] = (u16)block;
    /* An offset holds one byte: a member further from its group's first
     * block would map to another block. */
    if (block - gbt->base[group] > HAL_NAND_GBT_MAX_OFFSET) {
        HAL_NAND_CRIT("%s:blk[%d] more than %d past group base[%d]\n", __func__, block,
                      HAL_NAND_GBT_MAX_OFFSET, gbt->base[group]);
        /* With a base of 300, block 555 still fits as offset 255, but 556 ends up here. */
        gbt->valid = 0;
        return HAL_NAND_ERR_INVALID_GBT;
    }
    gbt->offset[i] = (u8)(block - gbt->base[group]);
    gbt->good_block = i + 1;
    return 0;
}

int hal_nand_gbt_finish(u32 cs, hal_nand_gbt_t* gbt) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    u32 end = hal_nand_round_up(gbt->total_block, HAL_NAND_GBT_GROUP);

    if (!gbt->image) return HAL_NAND_ERR_GBT_NOT_ALLOCATED;
    /* Clears the offsets from good_block to the end of the last group: a leftover nonzero one
       could be taken for a good block when the image is counted later. */
    memset(gbt->offset + gbt->good_block, 0, end - gbt->good_block);
    p->total_bad_block = gbt->total_block - gbt->good_block;
    p_hal_nand_control_data->driver_header[cs & 3].header.boot.BadBlockNum = (u16)p->total_bad_block;
    gbt->valid = 1;
    return 0;
}

/* The last good block is the last nonzero offset of the last group in use
 * (a group's later members never have offset 0), or its first member. */
u32 hal_nand_gbt_good_count_of_image(const hal_nand_gbt_t* gbt) {
    u32 groups = hal_nand_round_up(gbt->total_block, HAL_NAND_GBT_GROUP) / HAL_NAND_GBT_GROUP;
    u32 group = 0, index, g;

    if (!gbt->image || groups == 0) return 0;
    /* Group 0 is the untested fallback, because its base may rightly be block 0. With 300 good
       blocks this stops at group 2 and the next loop at index 43, giving 2 * 128 + 43 + 1 = 300. */
    for (g = groups; g-- > 1;)
        if (gbt->base[g]) {
            group = g;
            break;
        }
    for (index = HAL_NAND_GBT_GROUP - 1; index > 0; index--)
        if (gbt->offset[group * HAL_NAND_GBT_GROUP + index]) break;
    HAL_NAND_DEBUG(3, "last good block offset[%d], offset idx[%d], map idx[%d], k[%d]\n",
                   gbt->offset[group * HAL_NAND_GBT_GROUP + index], index, group,
                   group * HAL_NAND_GBT_GROUP + index);
    return group * HAL_NAND_GBT_GROUP + index + 1;
}

/* Every good block inside the chip, each after the one before: a table
 * read from flash may say otherwise, and its blocks are erased and written. */
static int hal_nand_gbt_blocks_rise(const hal_nand_gbt_t* gbt, u32 good) {
    u32 i, at, prev = 0;

    for (i = 0; i < good; i++) {
        at = hal_nand_gbt_physical(gbt, i);
        if (at >= gbt->total_block || (i > 0 && at <= prev)) {
            HAL_NAND_CRIT("good block[%d] at blk[%d] after blk[%d] of total_block[%d]\n", i, at, prev,
                          gbt->total_block);
            return 0;
        }
        prev = at;
    }
    return 1;
}

int hal_nand_gbt_check_image(u32 cs, hal_nand_gbt_t* gbt) {
    const hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    u32 good = hal_nand_gbt_good_count_of_image(gbt);

    HAL_NAND_DEBUG(3, "header total_good_block[%d], table total_good_block[%d], total_phy_block[%d]\n",
                   p->total_block - p->total_bad_block, good, gbt->total_block);
    /* The count is stored even when the check fails, so only valid tells whether the table may be
       used. A chip of 1024 blocks with 20 bad ones in its profile needs exactly 1004 here. */
    gbt->good_block = good;
    gbt->valid = p->total_bad_block == gbt->total_block - good && hal_nand_gbt_blocks_rise(gbt, good);
    if (gbt->valid) return 0;
    HAL_NAND_CRIT("bad block not match.header bad[%d], table bad[%d]\n", p->total_bad_block,
                  gbt->total_block - good);
    return HAL_NAND_ERR_INVALID_GBT;
}

/* ------------------------------------------------------------ look-ups */

int hal_nand_locate_current_good_block(u32 cs, u32 good, hal_nand_good_block_addr_t* out) {
    const hal_nand_gbt_t* gbt = hal_nand_gbt_of(cs);
    u32 total = hal_nand_native_profile(cs)->total_block;

    if (good >= total) {
        HAL_NAND_DEBUG(3, "%s, line %d fail. which_cs[%d]good_block_index[%d]total_phy_block[%d]\n", __func__,
                       __LINE__, cs, good, total);
        return HAL_NAND_ERR_GOOD_BLK_INDEX_OUT_OF_RANGE;
    }
    /* Tested before validity, so a freed table, whose good_block is 0, answers with the over-good
       code rather than the invalid-table one. */
    if (good >= gbt->good_block) return HAL_NAND_ERR_GOOD_BLK_INDEX_OVER_GOOD;
    if (!gbt->valid || !gbt->image) return HAL_NAND_ERR_INVALID_GBT;
    out->good_block = good;
    out->physical_block = hal_nand_gbt_physical(gbt, good);
    return 0;
}

/* Uses the first supported chip select. On failure physical receives the good-block number
   unchanged, so only the return value tells a mapped address from this fallback. */
int hal_nand_locate_good_physical_block(u32 good, u32* physical) {
    hal_nand_good_block_addr_t addr;
    int ret =
        hal_nand_locate_current_good_block(p_hal_nand_control_data->native.supported_cs[0], good, &addr);

    *physical = ret ? good : addr.physical_block;
    return ret;
}

/* Looks for n physically adjacent good blocks, trying start, start + n and so on. Blocks rise
   strictly, so if good block i + n lies exactly n past block i, nothing between is missing. With n
   = 4, good block 8 at 10 and 12 at 15 differ by 5, so the search moves to 12. When i + n passes
   the last good block, the look-up's error is returned. */
int hal_nand_locate_nr_continuous_good_block(u32 cs, u32 start, u32 n, hal_nand_good_block_addr_t* out) {
    hal_nand_good_block_addr_t first, last;
    u32 i;
    int ret;

    for (i = start;; i += n ? n : 1) {
        ret = hal_nand_locate_current_good_block(cs, i, &first);
        if (ret) return ret;
        if (n < 2) break;
        ret = hal_nand_locate_current_good_block(cs, i + n, &last);
        if (ret) return ret;
        if (last.physical_block - first.physical_block == n) break;
    }
    *out = first;
    return 0;
}

int hal_nand_get_good_blk_addr_from_physical_addr(u32 cs, u32 start_good, u32 physical,
                                                  hal_nand_good_block_addr_t* out) {
    const hal_nand_gbt_t* gbt = hal_nand_gbt_of(cs);
    u32 total = hal_nand_native_profile(cs)->total_block, i, at;

    if (start_good >= total) return HAL_NAND_ERR_GOOD_BLK_INDEX_OUT_OF_RANGE;
    if (start_good >= gbt->good_block) return HAL_NAND_ERR_GOOD_BLK_INDEX_OVER_GOOD;
    if (physical >= total) {
        printk("which_cs[%d], phy_blk_addr[%d], total_phy_block[%d]start_good_block_index[%d]\n", cs,
               physical, total, start_good);
        return HAL_NAND_ERR_PHY_BLK_ADDR_OUT_OF_RANGE;
    }
    if (!gbt->valid || !gbt->image) return HAL_NAND_ERR_INVALID_GBT;
    for (i = start_good; i < gbt->good_block; i++) {
        at = hal_nand_gbt_physical(gbt, i);
        /* Rising order lets the scan stop here. A good block lying before start_good also gets the
           bad-block code, as the scan never looks back. */
        if (at > physical) break;
        if (at == physical) {
            out->good_block = i;
            out->physical_block = physical;
            return 0;
        }
    }
    return HAL_NAND_ERR_BAD_BLOCK;
}

/* The good-block number of a physical block, when it has one. The group is
 * found from the block down; within a group the search starts at the member
 * the block could be, never past the group's last member. */
static int hal_nand_gbt_find(const hal_nand_gbt_t* gbt, u32 block, u32* good) {
    u32 last_group = (gbt->good_block - 1) / HAL_NAND_GBT_GROUP;
    /* A block's good-block number never exceeds its physical number, so block / 128 is the highest
       group it can be in; bad blocks only push it lower. */
    u32 group = block / HAL_NAND_GBT_GROUP, index, members;

    if (gbt->good_block == 0) return 0;
    if (group > last_group) group = last_group;
    while (group > 0 && gbt->base[group] > block) group--;
    if (gbt->base[group] > block) return 0;
    members = gbt->good_block - group * HAL_NAND_GBT_GROUP;
    if (members > HAL_NAND_GBT_GROUP) members = HAL_NAND_GBT_GROUP;
    /* Member k sits at offset k or more, so the distance from the base bounds the index. With base
       256 in group 2 and only block 258 bad, block 261 starts at index 5, which holds 262, and is
       found at index 4 as good block 260. */
    index = block - gbt->base[group];
    if (index > members - 1) index = members - 1;
    for (;; index--) {
        if (gbt->base[group] + gbt->offset[group * HAL_NAND_GBT_GROUP + index] == block) {
            *good = group * HAL_NAND_GBT_GROUP + index;
            return 1;
        }
        if (index == 0) return 0;
    }
}

static int hal_nand_gbt_usable(u32 cs, const char* caller) {
    const hal_nand_gbt_t* gbt;

    /* Has to come first: hal_nand_gbt_of masks the number to two bits, so chip select 4 would
       silently read the table of 0. */
    if (cs > 3) {
        HAL_NAND_CRIT("%s, illegal cs[%d]\n", caller, cs);
        return HAL_NAND_ERR_FAIL;
    }
    gbt = hal_nand_gbt_of(cs);
    if (!gbt->valid) {
        HAL_NAND_CRIT("%s, HAL_NAND_ERR_INVALID_GBT\n", caller);
        return HAL_NAND_ERR_INVALID_GBT;
    }
    if (!gbt->image) {
        HAL_NAND_CRIT("%s, HAL_NAND_ERR_INVALID_GBT\n", caller);
        return HAL_NAND_ERR_GBT_NOT_ALLOCATED;
    }
    return 0;
}

static int hal_nand_gbt_in_range(u32 cs, u32 block, const char* caller) {
    if (block < hal_nand_gbt_of(cs)->total_block) return 0;
    HAL_NAND_CRIT("%s, HAL_NAND_ERR_PHY_BLK_ADDR_OUT_OF_RANGE.blk[%d]\n", caller, block);
    return HAL_NAND_ERR_PHY_BLK_ADDR_OUT_OF_RANGE;
}

/* On an error is_bad is 0 as well, so it means a good block only together with a return of 0. */
int hal_nand_check_is_bad_blk_by_gbt(u32 cs, u32 block, u8* is_bad) {
    u32 good;
    int ret;

    *is_bad = 0;
    ret = hal_nand_gbt_usable(cs, __func__);
    if (ret == 0) ret = hal_nand_gbt_in_range(cs, block, __func__);
    if (ret) return ret;
    if (!hal_nand_gbt_find(hal_nand_gbt_of(cs), block, &good)) {
        *is_bad = 1;
        HAL_NAND_DEBUG(3, "%s, %d is factory bad block\n", __func__, block);
    }
    return 0;
}

/* A pair covers physical blocks 2 * pair and 2 * pair + 1, pair 10 being 20 and 21, and counts as
   bad when either is missing from the table. */
int hal_nand_2p_check_is_bad_blk_by_gbt(u32 cs, u32 pair, u8* is_bad) {
    const hal_nand_gbt_t* gbt;
    u32 even = 2 * pair, odd = 2 * pair + 1, good;
    int ret;

    *is_bad = 0;
    ret = hal_nand_gbt_usable(cs, __func__);
    if (ret == 0) ret = hal_nand_gbt_in_range(cs, even, __func__);
    if (ret == 0) ret = hal_nand_gbt_in_range(cs, odd, __func__);
    if (ret) return ret;
    gbt = hal_nand_gbt_of(cs);
    /* One search settles both: in rising order a good even block must come directly before the odd
       one. The good > 0 test keeps good - 1 from wrapping. */
    if (hal_nand_gbt_find(gbt, odd, &good) && good > 0 && hal_nand_gbt_physical(gbt, good - 1) == even)
        return 0;
    if (hal_nand_gbt_find(gbt, odd, &good) && good == 0)
        printk("not found plane 0 blk at lower bucket.blk[%d]\n", odd);
    *is_bad = 1;
    HAL_NAND_DEBUG(3, "%s, %d is factory bad block.blk0[%d]blk1[%d]\n", __func__, pair, even, odd);
    return 0;
}
