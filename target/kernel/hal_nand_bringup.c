/* Bringing the layer up for its first user and down after its last, and
 * carrying it over a system sleep. A bring-up that fails is counted like a
 * good one (its caller balances every init with an uninit) and remembered:
 * until the count is back at 0 the layer stays down, later inits answer the
 * stored failure and requests are refused. */
#include "hal_bch.h"
#include "hal_nand.h"
#include "hal_nand_basic.h"
#include "hal_nand_boot_area.h"
#include "hal_nand_boot_pages.h"
#include "hal_nand_cache.h"
#include "hal_nand_debug_ioctl.h"
#include "hal_nand_diag.h"
#include "hal_nand_isp_ioctl.h"
#include "hal_nand_profile.h"
#include "hal_nand_result.h"
#include "hal_nand_retry.h"
#include "hal_nand_user_part.h"
#include "hal_scua.h"

#define HAL_NAND_RESET_TIMEOUT_MS 100
#define HAL_NAND_CACHE_PROGRAM_PAGES 32
#define HAL_NAND_DEFAULT_PAGE_SECTORS 32
#define HAL_NAND_DEFAULT_TIMING 0x2A
#define HAL_NAND_DEFAULT_DMA_TIMING 0x55
#define HAL_NAND_DEFAULT_PAGES_PER_BLOCK 512
/* Matches HAL_NAND_DEFAULT_PAGES_PER_BLOCK, since 1 << 9 = 512; change the two together. */
#define HAL_NAND_DEFAULT_PAGE_SHIFT 9

/* The codec was opened by this bring-up and is closed with it. */
static u8 hal_nand_bch_opened;

/* ------------------------------------------------------------ defaults */

void hal_nand_init_ecc_rw_callback_suite(void) {
    u32 cs;

    /* A bring-up runs this loop twice: from hal_nand_basic_init, and again after the profile load
       but before hal_nand_assign_operation_feature, so that step starts from one-plane suites on
       every native profile. */
    for (cs = 0; cs < HAL_NAND_MAX_CS; cs++)
        hal_nand_native_profile(cs)->ecc_suite = hal_nand_one_plane_suite;
}

/* Puts one native profile into a known state before the chips are identified, so values from an
   earlier bring-up do not carry over. The fields up to ecc_suite are set for each chip select, the
   rest for chip select 0 alone. */
static void hal_nand_profile_defaults(u32 cs, hal_nand_chip_profile_t* p) {
    p->page_size = HAL_NAND_DEFAULT_PAGE_SECTORS;
    p->internal_die_number = 1;
    p->die_extended_flag = 0;
    p->read_retry_level = 0;
    p->auto_timing = 1;
    p->auto_timing_read = p->auto_timing_write = HAL_NAND_DEFAULT_TIMING;
    p->auto_timing_found = 0;
    p->invalid_check_kind = 0;
    p->ecc_suite = hal_nand_one_plane_suite;
    /* Geometry, address cycles and DMA timing get defaults on chip select 0 only, the one chip
       select that hal_nand_basic_init lists as present. The other profiles keep whatever these
       fields held. */
    if (cs != 0) return;
    p->page_per_block = p->page_per_block_with_gap = HAL_NAND_DEFAULT_PAGES_PER_BLOCK;
    p->addr_cycle = 5;
    p->page_shift = HAL_NAND_DEFAULT_PAGE_SHIFT;
    p->special_features_execute = 0;
    p->read_dma_timing = p->write_dma_timing =
        (u16)hal_nand_convert_dma_timing_to_register_value(HAL_NAND_DEFAULT_DMA_TIMING);
}

static void hal_nand_map_boot_rom_windows(hal_nand_control_data_t* c) {
    /* Each window is mapped only while its pointer is NULL. Mapping again over a live pointer
       would lose the earlier mapping, which could then no longer be unmapped. */
    if (!c->boot_rom_header)
        c->boot_rom_header = (u8 __force*)ioremap_wc(NAND_SRAM_BOOT_HEADER_PHY, NAND_SRAM_BOOT_HEADER_SIZE);
    if (!c->boot_rom_state)
        c->boot_rom_state = (u8 __force*)ioremap_wc(NAND_SRAM_BOOT_STATE_PHY, NAND_SRAM_BOOT_STATE_SIZE);
}

static void hal_nand_unmap_boot_rom_windows(hal_nand_control_data_t* c) {
    if (c->boot_rom_header) iounmap((void __iomem __force*)c->boot_rom_header);
    if (c->boot_rom_state) iounmap((void __iomem __force*)c->boot_rom_state);
    /* Clearing both pointers lets the next bring-up map the windows again and makes a second unmap
       do nothing. */
    c->boot_rom_header = c->boot_rom_state = NULL;
}

/* Resets the shared control data to its state before detection. It has to come first in a
   bring-up: the later steps fill in or read the profiles, chip select lists and tables that are
   cleared here. */
void hal_nand_basic_init(void) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    hal_nand_feature_t* native = &c->native;
    u32 cs;

    printk("NAND DETECT PERIHERAL CLOCK RATE IS[%d]\n", hal_pll2_clk_rate_get());
    DrvNand_WP_Initial();
    DrvNand_WP_Enable();
    hal_nand_init_ecc_rw_callback_suite();
    c->onfi_valid = c->onfi_version = 0;
    c->header_loaded = 0;
    hal_nand_map_boot_rom_windows(c);
    for (cs = 0; cs < HAL_NAND_MAX_CS; cs++) hal_nand_profile_defaults(cs, &native->profile[cs]);
    /* With a count of 1 and the lists zeroed below, entry 0 names chip select 0, so until the
       profile load the layer works with exactly that one. */
    native->number_of_detected_cs = native->number_of_supported_cs = 1;
    memset(native->detected_cs, 0, sizeof native->detected_cs);
    memset(native->supported_cs, 0, sizeof native->supported_cs);
    native->same_geometry = 1;
    native->supported_feature_mask = HAL_NAND_SUPPORTED_FEATURES;
    c->safe_ac_timing = hal_nand_convert_ac_timing_to_register_value(HAL_NAND_SAFE_AC_TIMING);
    /* Drops good-block tables still held from before; hal_nand_bring_up_boot_area loads them again
       near the end of the bring-up. */
    hal_nand_gbt_buf_free_all();
    memset(c->bl_partition_addr, 0, sizeof c->bl_partition_addr);
}

/* ------------------------------------------------------------ bring-up */

static int hal_nand_step_failed(const char* step, int ret) {
    HAL_NAND_DEBUG(3, "%s fail ret[%d]\n", step, ret);
    return ret;
}

static void hal_nand_init_retry_of_each_cs(void) {
    const hal_nand_feature_t* native = &p_hal_nand_control_data->native;
    u32 i;

    /* Walks the list of supported chip selects, not the numbers 0, 1, 2: with a list of 0 and 2
       the second round works on chip select 2. The second bound keeps the index inside the table,
       and the mask keeps the number within 0 to 3. */
    for (i = 0; i < native->number_of_supported_cs && i < HAL_NAND_MAX_CS; i++) {
        u32 cs = native->supported_cs[i] & 3;
        const hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);

        if (hal_nand_feature_executed(p, HAL_NAND_HAVE_READ_RETRY))
            printk("retry is on. cs[%d]read_retry_count[%d]\n", cs, p->read_retry.retry_count);
        hal_nand_init_read_retry(0, cs, 0);
        hal_nand_init_enhance_slc_program(0, cs, 0);
        hal_nand_undo_read_retry(0, cs);
    }
}

/* The tables and where the boot partitions lie. Without them the
 * bring-up ends unless reading them is switched off. */
static int hal_nand_bring_up_boot_area(void) {
    int ret = hal_nand_gbt_load();

    if (ret) {
        HAL_NAND_DEBUG(3, "hal_nand_gbt_load fail ret[%d]\n", ret);
        /* With hal_nand_disable_read_header set, the failure is only logged and the next step
           still runs; the function then returns 0 even if both steps failed. */
        if (!hal_nand_disable_read_header) return ret;
    }
    ret = hal_nand_boot_partition_fill_good_block_addrs();
    if (ret) {
        HAL_NAND_DEBUG(3, "hal_nand_boot_partition_fill_good_block_addrs fail ret[%d]\n", ret);
        if (!hal_nand_disable_read_header) return ret;
    }
    return 0;
}

/* Runs the steps in dependency order and stops at the first that fails. Nothing is undone here:
   whatever the finished steps allocated or opened stays until the last hal_nand_uninit calls
   hal_nand_take_down. A new step that acquires something therefore needs its release there. */
static int hal_nand_bring_up(void) {
    int ret;

    hal_nand_basic_init();
    ret = hal_nand_alloc_command_work_buffer();
    if (ret) return hal_nand_step_failed("hal_nand_alloc_command_work_buffer", ret);
    ret = hal_nand_alloc_read_write_work_buffer();
    if (ret) return hal_nand_step_failed("hal_nand_alloc_read_write_work_buffer", ret);
    hal_nand_user_partition_forget();
    ret = hal_nand_controller_init();
    if (ret) return hal_nand_step_failed("hal_nand_controller_init", ret);
    printk("NAND CHECK GID:\n");
    ret = hal_nand_init_intr();
    if (ret) return hal_nand_step_failed("hal_nand_init_intr", ret);
    ret = hal_bch_init();
    /* Set before the result is tested, so that the take-down also balances a hal_bch_init that
       failed. */
    hal_nand_bch_opened = 1; /* counted by the codec whatever its result */
    if (ret) return hal_nand_step_failed("hal_bch_init", ret);
    ret = hal_nand_smart_load_profile();
    if (ret) return hal_nand_step_failed("hal_nand_smart_load_profile", ret);
    hal_nand_init_retry_of_each_cs();
    hal_nand_alloc_all_cache_program_work_buf(HAL_NAND_CACHE_PROGRAM_PAGES);
    hal_nand_adjust_Micron_nand_timing();
    hal_nand_init_ecc_rw_callback_suite(); /* the profile load may have chosen others */
    hal_nand_assign_operation_feature();
    /* Alike chips as loaded may still differ as operated (one plane of
     * double pages on one chip select, not on another). */
    ret = hal_nand_check_alike_chip_selects(&p_hal_nand_control_data->operation);
    if (ret) return hal_nand_step_failed("hal_nand_check_alike_chip_selects", ret);
    ret = hal_nand_alloc_2p_read_sram_work_buf();
    if (ret) return hal_nand_step_failed("hal_nand_alloc_2p_read_sram_work_buf", ret);
    ret = hal_nand_bring_up_boot_area();
    /* No hal_nand_step_failed here, as the callee has already logged which of its steps failed. */
    if (ret) return ret;
    /* The result does not decide the bring-up, unlike in hal_nand_resume, which passes it on. */
    hal_nand_user_partition_info_init();
    return 0;
}

int hal_nand_init(void) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    int ret;

    printk("run_mode[%d]pin_mode[%d]pieces[%d]\n", hal_nand_run_mode, hal_nand_pin_mode, hal_nand_pieces);
    /* Example: a first init that fails with -12 leaves ref_count 1 and init_failure -12. A second
       init touches no hardware, raises the count to 2 and answers -12 too. Two uninits are then
       needed before another init tries the bring-up again. */
    if (c->ref_count > 0) {
        c->ref_count++;
        return c->init_failure;
    }
    ret = hal_nand_bring_up();
    c->init_failure = ret;
    c->ref_count++;
    HAL_NAND_DEBUG(3, "%s ret[%d], ref_count[%d]\n", __func__, ret, c->ref_count);
    return ret;
}
EXPORT_SYMBOL(hal_nand_init);

int hal_nand_layer_is_up(void) {
    /* The count alone is not enough, because it is also above 0 after a failed bring-up. */
    return p_hal_nand_control_data->ref_count > 0 && p_hal_nand_control_data->init_failure == 0;
}

/* ------------------------------------------------------------ take-down */

/* Everything a bring-up may have left, whichever step it reached. */
static void hal_nand_take_down(void) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;

    /* The next bring-up reads the chips' registers as their power-on values. */
    hal_nand_read_retry_put_back_levels(&c->native);
    hal_nand_isp_release();
    hal_nand_debug_release();
    hal_nand_set_interrupt_mask(0);
    hal_nand_uninit_intr();
    /* The flag is set only once hal_bch_init has been called, so a bring-up that ended earlier
       does not release a codec use it never took. */
    if (hal_nand_bch_opened) hal_bch_uninit();
    hal_nand_bch_opened = 0;
    hal_nand_controller_uninit();
    hal_nand_gbt_buf_free_all();
    hal_nand_free_2p_read_sram_work_buf();
    hal_nand_free_all_cache_program_work_buf();
    hal_nand_free_read_write_work_buffer();
    hal_nand_free_command_work_buffer();
    hal_nand_unmap_boot_rom_windows(c);
    nand_platform_uninit_sram_zone();
    c->init_failure = 0;
}

int hal_nand_uninit(void) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    /* Signed, so that an uninit without a matching init shows up as -1 and not as a huge count. */
    s32 count = c->ref_count - 1;

    if (count > 0) {
        c->ref_count = count;
        HAL_NAND_DEBUG(3, "%s > 0 ret[%d] ref_count[%d]", __func__, 0, count);
        return 0;
    }
    if (count < 0) {
        /* Kept at 0, not -1: otherwise the next good bring-up would raise the count only to 0 and
           hal_nand_layer_is_up would report the layer as down. Nothing is taken down on this path. */
        c->ref_count = 0;
        HAL_NAND_CRIT("%s < 0 ret[%d] ref_count[%d]", __func__, HAL_NAND_ERR_FAIL, count);
        return HAL_NAND_ERR_FAIL;
    }
    c->ref_count = 0;
    hal_nand_take_down();
    HAL_NAND_DEBUG(3, "%s == 0 ret[%d]", __func__, 0);
    return 0;
}
EXPORT_SYMBOL(hal_nand_uninit);

/* ------------------------------------------------------------ sleep */

/* A layer that is down has no controller mapped and no buffers: sleep and
 * wake leave it alone. */
int hal_nand_suspend(void) {
    if (!hal_nand_layer_is_up()) return 0;
    printk("hal_nand_suspend:reg_nand_INTR_STS[0x%08x]\n", hal_readl(reg_nand_INTR_STS));
    /* A read or program left running by a ping-pong run would be lost over
     * the sleep. */
    hal_nand_cache_finish_pending_transfer(0, __func__);
    return 0;
}
EXPORT_SYMBOL(hal_nand_suspend);

static void hal_nand_keep_first(int* ret, int next) {
    /* Later failures do not replace the first: results 0, -5, -7 leave -5. */
    if (*ret == 0) *ret = next;
}

/* Every supported chip select once, the later ones quietly. */
static int hal_nand_resume_reset_chips(void) {
    const hal_nand_feature_t* native = &p_hal_nand_control_data->native;
    int ret = 0;
    u32 i;

    /* A chip that fails its reset does not end the loop; the remaining ones are still reset and
       the first failure is returned. */
    for (i = 0; i < native->number_of_supported_cs && i < HAL_NAND_MAX_CS; i++) {
        u32 cs = native->supported_cs[i] & 3;
        u32 flags = i == 0 ? 0 : HAL_NAND_WAIT_QUIET | HAL_NAND_WAIT_SHORT_OWNER;
        int r = hal_nand_reset_nand(0, cs, HAL_NAND_RESET_TIMEOUT_MS, flags);

        printk("hal_nand_resume cs[%d]reset_nand[%d]\n", cs, r);
        hal_nand_keep_first(&ret, r);
    }
    return ret;
}

/* Sets up the hardware again after a sleep while keeping the buffers, profiles and ref_count of
   the running layer. A failure is only returned to the caller; init_failure is left as it was. */
int hal_nand_resume(void) {
    int ret, r;

    if (!hal_nand_layer_is_up()) return 0;
    printk("hal_nand_resume enter:reg_nand_INTR_STS[0x%08x]\n", hal_readl(reg_nand_INTR_STS));
    ret = hal_nand_controller_init();
    printk("hal_nand_resume nand_controller_init ret[%d]\n", ret);
    /* The chip resets go through the controller, so without it nothing further is tried. Failures
       after this point do not stop the remaining steps; the first one becomes the result. */
    if (ret) return ret;
    ret = hal_nand_resume_reset_chips();
    printk("hal_nand_resume reset_nand:reg_nand_INTR_STS[0x%08x]ret[%d]\n", hal_readl(reg_nand_INTR_STS),
           ret);
    r = hal_bch_controller_init();
    printk("hal_nand_resume bch_controller_init ret[%d]\n", r);
    hal_nand_keep_first(&ret, r);
    r = hal_nand_user_partition_info_init();
    printk("hal_nand_resume user_partition_info_init:ret[%d]\n", r);
    hal_nand_keep_first(&ret, r);
    return ret;
}
EXPORT_SYMBOL(hal_nand_resume);
