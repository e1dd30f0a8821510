#include "hal_nand_bad_block.h"

#include "hal_nand_basic.h"
#include "hal_nand_diag.h"
#include "hal_nand_page.h"
#include "hal_nand_result.h"
#include "hal_nand_retry.h"

#define HAL_NAND_TAG_PAGES_MAX 4
/* Blocks below this hold the boot partitions, scrambled with the boot seeds. */
#define HAL_NAND_BOOT_RANDOMIZER_BLOCKS 50u

u32 hal_nand_tag_byte(u32 cs) {
    return hal_nand_native_profile(cs)->page_size == 1 ? 5 : 0;
}

/* The pages whose tag tells, in the order they are read. */
static u32 hal_nand_tag_pages(const hal_nand_chip_profile_t* p, u32 block,
                              u32 pages[HAL_NAND_TAG_PAGES_MAX]) {
    u32 f = block * p->page_per_block, l = f + p->page_per_block - 1;

    switch (p->invalid_check_kind) {
        case 1:
            pages[0] = f, pages[1] = l;
            return 2;
        case 2:
            pages[0] = l, pages[1] = l - 1;
            return 2;
        case 3:
            pages[0] = f, pages[1] = f + 1;
            return 2;
        default:
            break;
    }
    if (p->bit_per_cell == 1)
        pages[0] = f, pages[1] = f + 1, pages[2] = l, pages[3] = l - 1;
    else
        pages[0] = l, pages[1] = l - 1, pages[2] = f, pages[3] = f + 1;
    return 4;
}

static int hal_nand_is_system_tag(u8 tag) {
    return tag == NAND_ORG_BAD_TAG || tag == NAND_USER_BAD_TAG || tag == NAND_FIRST_SCAN_BAD_TAG ||
           tag == NAND_SYSTEM_TAG || tag == NAND_USER_UNSTABLE_TAG;
}

/* The tag byte of one page read raw. Unscrambled, the spare bytes up to the
 * tag are all the bus has to carry; through the randomizer the whole page
 * in the physical layout, whose stream the randomizer follows. */
static int hal_nand_read_tag(u32 cs, u32 page, u8* tag) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    hal_nand_work_buf_t* spare = &c->sram_buf[1];
    u32 at = hal_nand_tag_byte(cs);
    int ret;

    ((u8*)spare->vir_addr)[at] = 0;
    if (hal_nand_native_profile(cs)->page_size > 1 && !hal_nand_randomizer_get_enable()) {
        ret = hal_nand_read_physical_spare(0, cs, page, spare, at + 1);
    } else {
        hal_nand_use_physical_init(cs);
        ret = hal_nand_read_physical_page(0, cs, page, &c->page_buf[0], spare);
    }
    *tag = ((u8*)spare->vir_addr)[at];
    return ret;
}

/* The tag as the chip holds it, the randomizer off for the read. */
static int hal_nand_read_raw_tag(u32 cs, u32 page, u8* tag) {
    u32 enable = hal_nand_randomizer_get_enable(), seeds = hal_nand_randomizer_get_seed_gen_ctrl();
    int ret;

    hal_nand_randomizer_off();
    ret = hal_nand_read_tag(cs, page, tag);
    hal_nand_randomizer_enable(enable);
    hal_nand_randomizer_set_seed_gen_ctrl(seeds);
    return ret;
}

/* The tag unscrambled with the setting of the block's partition kind. */
static int hal_nand_read_derandomized_tag(u32 cs, u32 block, u32 page, u8* tag) {
    hal_nand_randomizer_save_t save;
    int ret;

    hal_nand_randomizer_select(1, block >= HAL_NAND_BOOT_RANDOMIZER_BLOCKS, 0, &save);
    ret = hal_nand_read_tag(cs, page, tag);
    hal_nand_randomizer_unselect(0, &save);
    return ret;
}

/* One tag page: 0 with *sts set when the page says the block is bad, 1 when
 * it reads good, or a read error. *mark tells that the status is the maker's
 * mark as the chip holds it, not a tag that was written scrambled. */
static int hal_nand_check_tag_page(u32 cs, u32 block, u32 page, u8 randomized, u8* sts, u8* mark) {
    u32 in_block = page % hal_nand_native_profile(cs)->page_per_block;
    u8 raw, plain;
    int ret = randomized ? hal_nand_read_raw_tag(cs, page, &raw) : hal_nand_read_tag(cs, page, &raw);

    if (ret) {
        HAL_NAND_CRIT("1 hal_nand_detect_factory_bad read fail at blk[%d]ret[%d]\n", block, ret);
        return ret;
    }
    if (raw == NAND_GOOD_TAG) return 1;
    *mark = 1;
    if (!randomized) {
        *sts = raw;
        HAL_NAND_DEBUG(3, "found factory bad at[%d]page[%d]drsts[0x%02x]rsts[0x%02x]sts[0x%02x]\n", block,
                       in_block, raw, raw, raw);
        return 0;
    }
    ret = hal_nand_read_derandomized_tag(cs, block, page, &plain);
    if (ret) {
        HAL_NAND_CRIT("2 hal_nand_detect_factory_bad read fail at blk[%d]ret[%d]\n", block, ret);
        return ret;
    }
    /* Data that the chip holds as all 0xFF was never scrambled: the read
     * handed back 0xFF for it, and the raw tag is the maker's mark. */
    if (hal_nand_raw_data_is_all_ff())
        plain = raw;
    else if (hal_nand_is_system_tag(plain))
        *mark = 0;
    HAL_NAND_DEBUG(3, "found factory bad at[%d]page[%d]drsts[0x%02x]rsts[0x%02x]sts[0x%02x]\n", block,
                   in_block, raw, plain, raw);
    if (plain == NAND_GOOD_TAG) {
        *sts = NAND_GOOD_TAG;
        *mark = 0;
        return 1;
    }
    *sts = hal_nand_is_system_tag(plain) ? plain : raw;
    return 0;
}

static int hal_nand_detect_tags(s32 cs_in, u32 block, u8* sts, u8 randomized, u8* mark) {
    u32 cs = cs_in < 0 || cs_in > 3 ? 3 : (u32)cs_in;
    const hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    u32 pages[HAL_NAND_TAG_PAGES_MAX], count, i, saved_ac;
    int ret = 0;

    *sts = NAND_GOOD_TAG;
    *mark = 0;
    if (block >= p->total_block) return HAL_NAND_ERR_PHY_BLK_ADDR_OUT_OF_RANGE;
    count = hal_nand_tag_pages(p, block, pages);
    saved_ac = hal_nand_get_ac_timing();
    hal_nand_set_ac_timing(
        (p_hal_nand_control_data->safe_ac_timing & ~0xFF00u) | (p->read_dma_timing & 0xFFu) << 8, 2);
    for (i = 0; i < count; i++) {
        ret = hal_nand_check_tag_page(cs, block, pages[i], randomized, sts, mark);
        if (ret <= 0) break;
    }
    hal_nand_set_ac_timing(saved_ac, 0);
    return ret > 0 ? 0 : ret;
}

int hal_nand_detect_factory_bad(u32 ignored, s32 cs, u32 block, u8* sts, u8 randomized) {
    u8 mark;

    (void)ignored;
    return hal_nand_detect_tags(cs, block, sts, randomized, &mark);
}

static u8 hal_nand_boot_randomized(void) {
    const hal_nand_feature_t* native = &p_hal_nand_control_data->native;

    return (native->profile[native->supported_cs[0] & 3].special_features_apply & HAL_NAND_EXEC_RANDOMIZER) !=
           0;
}

int hal_nand_erase_block_with_factory_bad_checking(u32 ignored, s32 cs, u32 block, u8* sts) {
    u8 randomized = hal_nand_boot_randomized(), before, mark;
    int ret = hal_nand_detect_tags(cs, block, sts, randomized, &mark);

    (void)ignored;
    if (ret) return ret;
    before = *sts;
    /* The maker's mark is ordinary cells on many parts: an erase would
     * clear it and the block would pass for good from then on. */
    if (before != NAND_USER_UNSTABLE_TAG && before != NAND_GOOD_TAG && (!randomized || mark))
        return HAL_NAND_ERR_ERASE_FAIL;
    ret = hal_nand_erase_block(0, (u32)cs, block);
    if (ret && (before == NAND_USER_UNSTABLE_TAG || before == NAND_GOOD_TAG)) {
        HAL_NAND_DEBUG(3, "erase blk become fail[%d]cs[%d]ret[%d]sts[0x%02x]\n", block, cs, ret, *sts);
        return ret;
    }
    if (before == NAND_GOOD_TAG) return 0;
    ret = hal_nand_detect_tags(cs, block, sts, randomized, &mark);
    if (before == NAND_USER_UNSTABLE_TAG) {
        /* An unstable block comes back only when it now reads good. */
        if (ret || *sts != NAND_GOOD_TAG) return HAL_NAND_ERR_ERASE_FAIL;
        HAL_NAND_DEBUG(3, "1 erase blk become good[%d]cs[%d]ret[%d]sts[0x%02x]\n", block, cs, ret, *sts);
        return 0;
    }
    if (*sts != NAND_GOOD_TAG) return HAL_NAND_ERR_ERASE_FAIL;
    HAL_NAND_DEBUG(3, "2 erase blk become good[%d]cs[%d]ret[%d]sts[0x%02x]\n", block, cs, ret, *sts);
    return ret;
}

int hal_nand_erase_block_smartly(u32 ignored, s32 cs, u32 block, u8* sts) {
    hal_nand_feature_t* native = &p_hal_nand_control_data->native;
    hal_nand_chip_profile_t* boot = &native->profile[native->supported_cs[0] & 3];
    u32 saved = boot->special_features_apply;
    int ret;

    if (boot->page_size > 1) boot->special_features_apply |= HAL_NAND_EXEC_RANDOMIZER;
    ret = hal_nand_erase_block_with_factory_bad_checking(ignored, cs, block, sts);
    boot->special_features_apply = saved;
    return ret;
}
