/*
 * Prepares one NAND block with a counting pattern and later reads it back, so a caller can tell
 * whether the timing in force works. The writing half erases a block, programs its first pages
 * from page_buf[0] and returns the block number. The reading half takes that number, reads the
 * same pages into page_buf[0] and compares them with a fresh pattern in page_buf[1]. Both run
 * between an enter and a leave step that keep the randomizer off meanwhile. The two halves share
 * page_buf[0] and the spare buffer, so they must not overlap.
 */
#include "hal_nand_test_block.h"

#include "hal_nand_bad_block.h"
#include "hal_nand_basic.h"
#include "hal_nand_diag.h"
#include "hal_nand_page.h"
#include "hal_nand_result.h"
#include "hal_nand_retry.h"

/* What preparing and checking the block change and put back on every path. */
typedef struct hal_nand_test_block_save_s {
    hal_nand_randomizer_save_t randomizer;
    u32 ac_timing;
    u32 wait_ctrl;
    u32 write_protected;
} hal_nand_test_block_save_t;

/* The timing and wait value are saved before anything is changed. With `lift_protection` 0, or
   protection already off, write_protected is 0 and the leave step does not switch protection on. */
static void hal_nand_test_block_enter(hal_nand_test_block_save_t* save, int lift_protection) {
    save->ac_timing = hal_nand_get_ac_timing();
    save->wait_ctrl = hal_nand_save_reg_nand_SUCMD_WAIT_CTRL;
    save->write_protected = lift_protection && DrvNand_WP_Get();
    if (save->write_protected) DrvNand_WP_Disable();
    hal_nand_randomizer_select(0, 0, 0, &save->randomizer);
}

/* Undoes the enter step in reverse order, the timing register last. Each enter needs one leave
   with the same `save`, the only place where the old state is held. */
static void hal_nand_test_block_leave(const hal_nand_test_block_save_t* save) {
    hal_nand_randomizer_unselect(0, &save->randomizer);
    if (save->write_protected) DrvNand_WP_Enable();
    hal_nand_save_reg_nand_SUCMD_WAIT_CTRL = save->wait_ctrl;
    hal_nand_set_ac_timing(save->ac_timing, 0);
}

/* The number is the distance from the start of native.profile, so `p` must point into that array;
   a pointer to a copy or to an operation profile gives a meaningless chip select. */
u32 hal_nand_test_block_cs(const hal_nand_chip_profile_t* p) {
    return (u32)(p - p_hal_nand_control_data->native.profile) & 3;
}

static u32 hal_nand_test_block_pages(const hal_nand_chip_profile_t* p) {
    return p->page_per_block < HAL_NAND_TEST_BLOCK_PAGES ? p->page_per_block : HAL_NAND_TEST_BLOCK_PAGES;
}

/* page_size counts units of 512 bytes: 8 means 4096 bytes. */
static u32 hal_nand_page_bytes_of(const hal_nand_chip_profile_t* p) {
    return p->page_size * 512u;
}

void hal_nand_fill_test_pattern(void* buf, u32 bytes) {
    u8* b = buf;
    u32 i;

    /* Word 256, for example, lies at bytes 512 and 513 as 0x00, 0x01. An odd last byte is left
       untouched. */
    for (i = 0; i + 1 < bytes; i += 2) {
        b[i] = (u8)(i / 2);
        b[i + 1] = (u8)(i / 2 >> 8);
    }
}

/* The default spare buffer of the page operations. */
static hal_nand_work_buf_t* hal_nand_test_spare_buf(void) {
    return &p_hal_nand_control_data->sram_buf[1];
}

static int hal_nand_write_test_pages(hal_nand_chip_profile_t* p, u32 cs, u32 block) {
    hal_nand_work_buf_t* data = &p_hal_nand_control_data->page_buf[0];
    hal_nand_work_buf_t* spare = hal_nand_test_spare_buf();
    u32 page;
    int ret = 0;

    /* Checking the block's marks used both buffers: fill them afterwards. */
    hal_nand_fill_test_pattern(data->vir_addr, hal_nand_page_bytes_of(p));
    memset(spare->vir_addr, 0xFF, spare->size);
    for (page = 0; page < hal_nand_test_block_pages(p) && ret == 0; page++)
        ret = hal_nand_ecc_write_raw_physical_page(0, cs, block * p->page_per_block + page, data, spare);
    return ret;
}

int hal_nand_test_rw_init(hal_nand_chip_profile_t* p) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    u32 cs = hal_nand_test_block_cs(p), block;
    hal_nand_test_block_save_t save;
    u8 sts;
    int ret;

    if (!c->page_buf[0].vir_addr || c->page_buf[0].size < hal_nand_page_bytes_of(p) ||
        !hal_nand_test_spare_buf()->vir_addr)
        return HAL_NAND_ERR_FAIL;
    hal_nand_test_block_enter(&save, 1);
    /* Starting at 1 keeps block 0 from being erased here, and makes a positive return a block
       number. */
    for (block = 1; block < p->total_block; block++) {
        /* The checked erase leaves a factory-bad block and its mark alone. */
        if (hal_nand_erase_block_with_factory_bad_checking(0, (s32)cs, block, &sts) != 0) continue;
        ret = hal_nand_write_test_pages(p, cs, block);
        if (ret == 0) {
            hal_nand_test_block_leave(&save);
            return (int)block;
        }
        /* Reached with some pages possibly programmed, so the block is erased whether the search
           goes on or stops. */
        hal_nand_erase_block(0, cs, block);
        /* Only a failed program is the block's own; any other failure (codec,
         * controller, protection) would meet every block alike and erase the
         * whole chip for nothing. */
        if (ret != HAL_NAND_ERR_PROGRAM_FAIL) break;
    }
    hal_nand_test_block_leave(&save);
    HAL_NAND_CRIT("%s:no block of cs[%d] to test on\n", __func__, cs);
    return HAL_NAND_ERR_FAIL;
}

/* First and last word first: a timing that is too fast shows there. */
static int hal_nand_check_test_page(const u16* got, const u16* want, u32 words, u32 block, u32 page) {
    if (got[0] != want[0] || got[words - 1] != want[words - 1]) {
        printk("test_blk[%d]page[%d]timing[0x%08x] not match 1\n", block, page,
               hal_readl(reg_nand_AC_TIMING));
        return HAL_NAND_ERR_FAIL;
    }
    if (memcmp(got, want, words * 2)) {
        printk("test_blk[%d]page[%d]timing[0x%08x] not match 2\n", block, page,
               hal_readl(reg_nand_AC_TIMING));
        return HAL_NAND_ERR_FAIL;
    }
    return 0;
}

int hal_nand_test_page_read(hal_nand_chip_profile_t* p, u32 block) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    u32 cs = hal_nand_test_block_cs(p), bytes = hal_nand_page_bytes_of(p), page;
    hal_nand_test_block_save_t save;
    u16 max_bit_err;
    u8 is_all_ff;
    int ret = 0;

    /* A page under 2 bytes is refused because the comparison looks at word `words - 1`, which
       would wrap for zero words. */
    if (!c->page_buf[0].vir_addr || !c->page_buf[1].vir_addr || c->page_buf[1].size < bytes || bytes < 2)
        return HAL_NAND_ERR_FAIL;
    hal_nand_fill_test_pattern(c->page_buf[1].vir_addr, bytes);
    hal_nand_test_block_enter(&save, 0);
    for (page = 0; page < hal_nand_test_block_pages(p) && ret == 0; page++) {
        if (hal_nand_ecc_read_raw_physical_page(0, cs, block * p->page_per_block + page, &c->page_buf[0],
                                                hal_nand_test_spare_buf(), &max_bit_err, &is_all_ff, 1)) {
            ret = HAL_NAND_ERR_FAIL;
            break;
        }
        ret = hal_nand_check_test_page(c->page_buf[0].vir_addr, c->page_buf[1].vir_addr, bytes / 2, block,
                                       page);
        if (ret) hal_nand_get_ac_timing(); /* the wait register as the failing read had it */
    }
    hal_nand_test_block_leave(&save);
    return ret;
}
