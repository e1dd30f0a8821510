/*
 * Drives a hardware BCH codec that adds parity to NAND pages before programming and corrects them
 * after reading. hal_bch_init resets the codec and maps an SRAM window, which must exist before
 * encode or decode will run. Both then go through hal_bch_configure, hal_bch_trigger and
 * hal_bch_wait_complete: encode hands the whole page to one run, while decode runs sector by
 * sector, with hal_bch_enhance_by_sw collecting results and retrying failed sectors as erased
 * ones. The settings and results of the current operation sit in one control block, and the window
 * is shared too, with no lock here, so operations must not overlap.
 */
#include "hal_bch.h"

#include "hal_nand_diag.h"
#include "hal_nand_result.h"
#include "hal_scua.h"

#define HAL_BCH_LOG_CRIT(fmt, ...) HAL_NAND_CRIT(fmt, ##__VA_ARGS__)
#define HAL_BCH_LOG_DEBUG(fmt, ...) HAL_NAND_DEBUG(3, fmt, ##__VA_ARGS__)

#define HAL_BCH_WAIT_MS 1000
/* These status reads have no delay between them; they start once DONE has shown up or the wait has
   run out. */
#define HAL_BCH_BUSY_POLLS 500
/* Bounds both resets. The polls are 1 us apart, so one round gives up after about 50 us. */
#define HAL_BCH_RESET_POLLS 50

/* Rows run from the strongest mode (0) to the weakest (5). Parity takes 14 bits per correctable
   bit: 60 x 14 / 8 = 105 bytes in row 0. Parity and software bytes share the slot, as in row 1,
   where 70 + 10 = 80 of 96 are used. The table is writable and read again at every configuration,
   so a changed software byte count applies from the next encode or decode. */
hal_bch_mode_param_t hal_bch_apply_mode_param[HAL_BCH_MODE_COUNT] = {
    {105, 128, 23, 2}, {70, 96, 10, 2}, {42, 64, 6, 2}, {28, 64, 4, 2}, {14, 32, 2, 1}, {7, 32, 9, 1},
};
/* Software bytes are what parity leaves of a slot that is a multiple of 32: 96 - 70 = 26 in row 1.
   Row 3 stops at 28 although 36 are left, because 28 is the largest count its selector row offers. */
const hal_bch_mode_param_t hal_bch_aligned_32_mode_param[HAL_BCH_MODE_COUNT] = {
    {105, 128, 23, 2}, {70, 96, 26, 2}, {42, 64, 22, 2}, {28, 64, 28, 2}, {14, 32, 18, 1}, {7, 32, 25, 1},
};
/* The same limits for slots that are multiples of 16, for example 80 - 70 = 10 in row 1. */
const hal_bch_mode_param_t hal_bch_aligned_16_mode_param[HAL_BCH_MODE_COUNT] = {
    {105, 112, 7, 2}, {70, 80, 10, 2}, {42, 48, 6, 2}, {28, 48, 20, 2}, {14, 16, 2, 1}, {7, 16, 9, 1},
};
/* The position of a count in its row is the selector written to the configuration register, so
   entries can't be reordered. A 0 marks an unused place, which the search passes over. */
const u8 hal_bch_software_byte_index[HAL_BCH_MODE_COUNT][7] = {
    {3, 7, 11, 15, 19, 23, 0},  {2, 6, 10, 14, 18, 22, 26}, {2, 6, 10, 14, 18, 22, 0},
    {4, 8, 12, 16, 20, 24, 28}, {2, 6, 10, 14, 18, 0, 0},   {1, 5, 9, 13, 17, 21, 25},
};
static const u16 hal_bch_correct_bits[HAL_BCH_MODE_COUNT] = {60, 40, 24, 16, 8, 4};
/* Each threshold lies below the mode's correctable bits, 48 against 60 in mode 0, so it can be
   reached while a sector still decodes. */
static const u16 hal_bch_threshold[HAL_BCH_MODE_COUNT] = {48, 32, 20, 13, 6, 3};

/* These tables stay zero until a decode makes the slot for the mode's default software byte count;
   hal_bch_make_all_ff_slot then fills the one for that mode. */
u8 all_ff_parity_of_bch_60[256];
u8 all_ff_parity_of_bch_40[96];
u8 all_ff_parity_of_bch_24[64];
u8 all_ff_parity_of_bch_16[64];
u8 all_ff_parity_of_bch_8[32];
u8 all_ff_parity_of_bch_4[32];
static u8* const hal_bch_all_ff_table[HAL_BCH_MODE_COUNT] = {
    all_ff_parity_of_bch_60, all_ff_parity_of_bch_40, all_ff_parity_of_bch_24,
    all_ff_parity_of_bch_16, all_ff_parity_of_bch_8,  all_ff_parity_of_bch_4,
};
/* Mode 0 has room for two copies of its 128-byte slot, the other modes for exactly one slot. */
static const u16 hal_bch_all_ff_table_size[HAL_BCH_MODE_COUNT] = {256, 96, 64, 64, 32, 32};
/* The mode table's own software byte counts: the layouts the named tables hold. */
static const u8 hal_bch_mode_software_bytes[HAL_BCH_MODE_COUNT] = {23, 10, 6, 4, 2, 9};

/* Erased-sector slots by mode and software byte selector: page formats narrow
 * a mode's software bytes, which moves the parity within the slot. Each is
 * made with the codec the first time a decode needs it. */
#define HAL_BCH_SELECTORS 7
/* Equals the largest slot size in the mode table. A larger slot would overrun a row, so
   hal_bch_make_all_ff_slot refuses it. */
#define HAL_BCH_MAX_SLOT 128
static u8 hal_bch_all_ff_slots[HAL_BCH_MODE_COUNT][HAL_BCH_SELECTORS][HAL_BCH_MAX_SLOT];
static u8 hal_bch_all_ff_slot_made[HAL_BCH_MODE_COUNT]; /* a bit per selector */

/* parity_save is set once, here. The clearing in hal_bch_configure stops just before this field,
   so the pointer survives every operation. */
static hal_bch_control_data_t hal_bch_control_data = {.parity_save = hal_bch_control_data.parity_save_area};
hal_bch_control_data_t* p_hal_bch_control_data = &hal_bch_control_data;

/* NULL while closed, which hal_bch_configure checks. The window holds one sector followed by its
   slot, so the largest modes need 1024 + 128 = 1152 bytes of it. */
static u8* hal_bch_sram_work_buf;

/* ------------------------------------------------------------ queries */

void* hal_nand_get_sram_work_buf(void) {
    return hal_bch_sram_work_buf;
}
u32 hal_nand_get_sram_work_buf_phy_addr(void) {
    return NAND_SRAM_BCH_WINDOW_PHY;
}
u32 hal_nand_get_sram_work_buf_size(void) {
    return NAND_SRAM_BCH_WINDOW_SIZE;
}

/* Any level other than 0 silences hal_bch_print_decode_result; critical messages still appear. The
   first open sets it back to 0. */
void hal_bch_set_supress_message_level(u8 level) {
    p_hal_bch_control_data->supress_message_level = level;
}
EXPORT_SYMBOL(hal_bch_set_supress_message_level);

u8 hal_bch_get_supress_message_level(void) {
    return p_hal_bch_control_data->supress_message_level;
}

/* Hands out the live table row, not a copy: a write through the pointer changes how the next
   encode or decode lays out its slots. */
int hal_bch_get_ecc_mode_param(u32 ecc_mode, hal_bch_mode_param_t** param) {
    if (ecc_mode >= HAL_BCH_MODE_COUNT) {
        *param = 0;
        return HAL_NAND_ERR_FAIL;
    }
    *param = &hal_bch_apply_mode_param[ecc_mode];
    return 0;
}

/* Modes outside the table, ECC_SEL_OFF included, yield threshold 1 and 0 correctable bits. */
u16 hal_bch_get_ecc_threshold(u32 ecc_mode, u16* correct_bits) {
    if (ecc_mode < HAL_BCH_MODE_COUNT) {
        *correct_bits = hal_bch_correct_bits[ecc_mode];
        return hal_bch_threshold[ecc_mode];
    }
    printk(ecc_mode == ECC_SEL_OFF ? "ECC_SEL_OFF\n" : "Unknow ECC_SEL\n");
    *correct_bits = 0;
    return 1;
}

/* Tries the strongest mode first and returns the first one whose parity and software bytes fit the
   spare area. With 16 sectors and 448 spare bytes, mode 0 needs 128 x 8 = 1024 and mode 1 needs 80
   x 8 = 640, but mode 2 needs 48 x 8 = 384, so the result is 2. The sum is of bytes used, not of
   the full slot sizes. */
u8 hal_bch_suggest_ecc_quality(u32 spare_bytes, u32 nr_512_sectors) {
    u32 mode;

    if (nr_512_sectors < 2) return 5;
    for (mode = 0; mode < HAL_BCH_MODE_COUNT; mode++) {
        const hal_bch_mode_param_t* p = &hal_bch_apply_mode_param[mode];
        u16 need =
            (u16)((p->parity_byte_number + p->max_software_byte_number) * (nr_512_sectors / p->sector_unit));

        if (p->sector_unit <= nr_512_sectors && spare_bytes >= need) return (u8)mode;
    }
    return ECC_SEL_OFF;
}

/* Rows ascend, so the first entry that is large enough is also the smallest. In mode 0 a wanted
   count of 20 gives index 5 with chosen set to 23, while 24 finds nothing and gives 255 with
   chosen set to 0. */
u8 hal_bch_get_sofatware_byte_index(u32 ecc_mode, u32 wanted, u8* chosen) {
    u8 i;

    if (ecc_mode < HAL_BCH_MODE_COUNT)
        for (i = 0; i < 7; i++) {
            u8 entry = hal_bch_software_byte_index[ecc_mode][i];

            if (entry != 0 && entry >= wanted) {
                *chosen = entry;
                return i;
            }
        }
    *chosen = 0;
    return 255;
}

/* ------------------------------------------------------------ diagnostics */

void hal_bch_print_all_regs(void) {
    HAL_BCH_LOG_DEBUG("\nreg_bch_configuration[0x%08x]\n", hal_readl(reg_bch_configuration));
    HAL_BCH_LOG_DEBUG("reg_bch_data_pointer[0x%08x]\n", hal_readl(reg_bch_data_pointer));
    HAL_BCH_LOG_DEBUG("reg_bch_parity_pointer[0x%08x]\n", hal_readl(reg_bch_parity_pointer));
    HAL_BCH_LOG_DEBUG("reg_bch_interrupt_status[0x%08x]\n", hal_readl(reg_bch_interrupt_status));
    HAL_BCH_LOG_DEBUG("reg_bch_software_clear_flag[0x%08x]\n", hal_readl(reg_bch_software_clear_flag));
    HAL_BCH_LOG_DEBUG("reg_bch_interrupt_mask[0x%08x]\n", hal_readl(reg_bch_interrupt_mask));
    HAL_BCH_LOG_DEBUG("reg_bch_report_status[0x%08x]\n", hal_readl(reg_bch_report_status));
    HAL_BCH_LOG_DEBUG("reg_bch_sector_error_report[0x%08x]\n", hal_readl(reg_bch_sector_error_report));
    HAL_BCH_LOG_DEBUG("reg_bch_sector_fail_report[0x%08x]\n", hal_readl(reg_bch_sector_fail_report));
}

void hal_bch_print_config(void) {
    u32 config = hal_readl(reg_bch_configuration);

    HAL_BCH_LOG_DEBUG("bch codec[0x%02x]\n", (config >> 4) & 1);
    HAL_BCH_LOG_DEBUG("bch correct mode[0x%02x]\n", (config >> 8) & 7);
    HAL_BCH_LOG_DEBUG("bch data mode[0x%02x]\n", (config >> 11) & 1);
    HAL_BCH_LOG_DEBUG("bch sector number[%d]\n", ((config >> 16) & 0x1F) + 1);
    HAL_BCH_LOG_DEBUG("bch software byte sel[0x%02x]\n", (config >> 28) & 3);
}

void hal_bch_print_decode_result(int result) {
    const hal_bch_control_data_t* d = p_hal_bch_control_data;

    if (d->supress_message_level) return;
    HAL_BCH_LOG_DEBUG("bch ret[%d] %s at page[%d]\n", result,
                      result == HAL_BCH_ERR_DECODE_FAIL ? "HAL_BCH_ERR_DECODE_FAIL" : "", d->page_addr);
    HAL_BCH_LOG_DEBUG("bch run_count[%d]\n", d->run_count);
    HAL_BCH_LOG_DEBUG("bch sect_curr[%d]\n", d->sect_curr);
    HAL_BCH_LOG_DEBUG("bch sect_index_of_max_err_cnt[%d]\n", d->sect_index_of_max_err_cnt);
    HAL_BCH_LOG_DEBUG("bch max_err_cnt[%d]\n", d->max_err_cnt);
    HAL_BCH_LOG_DEBUG("bch total_err_cnt[%d]\n", d->total_err_cnt);
    HAL_BCH_LOG_DEBUG("bch report_status[0x%08x]\n", d->report_status);
    HAL_BCH_LOG_DEBUG("bch sts_of_correct[0x%08x]\n", d->sts_of_correct);
    HAL_BCH_LOG_DEBUG("bch decode_fail[0x%08x]\n", d->decode_fail);
    HAL_BCH_LOG_DEBUG("bch sts_of_become_all_ff[0x%08x]\n", d->sts_of_become_all_ff);
}

/* ------------------------------------------------------------ resets */

static void hal_bch_clear_done(void) {
    /* Writing the DONE bit back acknowledges it. Left set, it would let the next
       hal_bch_polling_done return before its run has ended. */
    hal_writel(reg_bch_interrupt_status, HAL_BCH_STS_DONE);
}

/* The codec drops the flag to 0 once the reset is through. The first read comes without a delay,
   the later ones 1 us apart. */
int hal_bch_sw_reset(void) {
    int polls;

    hal_writel(reg_bch_software_clear_flag, 1);
    for (polls = 0; polls < HAL_BCH_RESET_POLLS; polls++) {
        if (polls > 0) {
            printk("hal_bch_sw_reset delay 25ns\n");
            udelay(1);
        }
        if (hal_readl(reg_bch_software_clear_flag) == 0) {
            u32 report = hal_readl(reg_bch_report_status);

            /* A finish bit that outlives the reset is only logged; the reset still counts as done. */
            if (report & HAL_BCH_REPORT_FINISHED)
                HAL_BCH_LOG_CRIT(
                    "%s line[%d]:bch reset but reg_bch_report_status[0x%08x] finish bit is still 1.\n",
                    __func__, __LINE__, report);
            return 0;
        }
    }
    HAL_BCH_LOG_CRIT("%s line[%d]:bch sw reset fail\n", __func__, __LINE__);
    return HAL_BCH_ERR_FAIL;
}

/* With keep_configuration set, the mask and configuration registers are read before the reset and
   written back after it, even if the reset failed, so the caller need not configure again. */
int hal_bch_controller_reset(u32 keep_configuration) {
    u32 mask, config;
    int ret;

    if (!keep_configuration) {
        hal_bch_clear_done();
        return hal_bch_sw_reset();
    }
    mask = hal_readl(reg_bch_interrupt_mask);
    config = hal_readl(reg_bch_configuration);
    hal_bch_clear_done();
    ret = hal_bch_sw_reset();
    /* START is masked out so that restoring the register does not launch a run. */
    hal_writel(reg_bch_configuration, config & ~HAL_BCH_CFG_START);
    hal_writel(reg_bch_interrupt_mask, mask);
    return ret;
}

int hal_bch_hw_reset(void) {
    unsigned long flags;
    int attempt, polls;

    for (attempt = 0; attempt < 2; attempt++) {
        u32 source;

        /* Interrupts and preemption stay off on this processor while the clock source is switched,
           so no other local code runs until the former source is back. */
        local_irq_save(flags);
        preempt_disable();
        source = hal_peripheral_get_pll_src_sel();
        /* The reset bit is raised and dropped under source 0; the source read just before is put
           back afterwards. */
        hal_peripheral_pll_src_sel(0);
        hal_writel(reg_scua_reset, HAL_SCUA_RESET_BCH);
        udelay(1);
        hal_writel(reg_scua_reset, hal_readl(reg_scua_reset) & ~HAL_SCUA_RESET_BCH);
        hal_peripheral_pll_src_sel(source);
        preempt_enable();
        local_irq_restore(flags);
        /* Success means the reset bit reads back as 0. If it never does, the whole pulse is
           repeated once before giving up. */
        for (polls = 0; polls < HAL_BCH_RESET_POLLS; polls++) {
            if (!(hal_readl(reg_scua_reset) & HAL_SCUA_RESET_BCH)) return 0;
            udelay(1);
        }
    }
    HAL_BCH_LOG_CRIT("%s line[%d]:bch hw reset fail\n", __func__, __LINE__);
    return HAL_BCH_ERR_FAIL;
}

int hal_bch_controller_init(void) {
    int ret;

    hal_bch_clear_done();
    ret = hal_bch_hw_reset();
    /* Both resets return either 0 or HAL_BCH_ERR_FAIL, so the OR yields exactly one of these two
       values. The controller reset runs even when the hardware reset failed. */
    return ret | hal_bch_controller_reset(0);
}

int hal_bch_controller_uninit(void) {
    return 0;
}

/* ------------------------------------------------------------ runs */

void hal_bch_trigger(void) {
    hal_bch_control_data_t* d = p_hal_bch_control_data;

    /* hal_bch_polling_done waits for exactly these bits, so they must be set before the run
       starts. */
    d->pending = HAL_BCH_STS_DONE;
    d->req_count++;
    /* Reuses the value that hal_bch_configure read back, so a configuration must come first. Later
       sectors of a decode change only pointers or window contents and start with the same value. */
    hal_writel(reg_bch_configuration, d->config | HAL_BCH_CFG_START);
}

/* Ticks left when the pending bits came up, 0 when the time ran out. */
long hal_bch_polling_done(u32 ms) {
    /* Converts milliseconds to ticks: 1000 ms gives HZ ticks. */
    unsigned long deadline = jiffies + ms * HZ / 1000;
    u32 pending = p_hal_bch_control_data->pending;

    for (;;) {
        long left;

        if ((hal_readl(reg_bch_interrupt_status) & pending) == pending) {
            left = (long)(deadline - jiffies);
            /* A run seen complete at or after the deadline still returns 1, because 0 is reserved
               for a timeout. */
            return left > 0 ? left : 1;
        }
        /* The signed difference keeps the comparison right when jiffies wraps. Status is tested
           first, so a run that ended in the meantime is not reported as late. */
        if ((long)(jiffies - deadline) >= 0) return 0;
        /* A run takes about a microsecond; finer polling only burns the bus. */
        udelay(1);
    }
}

/* Waits for DONE, then for BUSY to drop, and leaves DONE cleared for the next run. After a failure
   it resets the codec but keeps the configuration, and returns the first error found. */
int hal_bch_wait_complete(void) {
    hal_bch_control_data_t* d = p_hal_bch_control_data;
    long left = hal_bch_polling_done(HAL_BCH_WAIT_MS);
    int ret = 0, polls;

    if (left == 0) {
        HAL_BCH_LOG_CRIT("%s, wait next time out\n", __func__);
        ret = HAL_NAND_ERR_TIME_OUT;
    } else if (left < 0) {
        HAL_BCH_LOG_CRIT("%s, wait next aborted. %i\n", __func__, (int)left);
        ret = HAL_NAND_ERR_WAIT_ABORTED;
    }
    for (polls = 0; polls < HAL_BCH_BUSY_POLLS; polls++)
        if (!(hal_readl(reg_bch_interrupt_status) & HAL_BCH_STS_BUSY)) break;
    /* An earlier timeout keeps its own code; the busy error is reported only when DONE did arrive. */
    if (polls == HAL_BCH_BUSY_POLLS && ret == 0) ret = HAL_NAND_ERR_CONTROLLER_BUSY;
    if (ret == 0) {
        hal_bch_clear_done();
        return 0;
    }
    HAL_BCH_LOG_CRIT("%s, bch controller is busy or time out.ret[%i] sts[0x%08x].config[0x%08x]\n", __func__,
                     ret, hal_readl(reg_bch_interrupt_status), hal_readl(reg_bch_configuration));
    printk("bch:req_count[%d]isr_count[%d]run_count[%d]\n", d->req_count, d->isr_count, d->run_count);
    hal_bch_controller_reset(1);
    hal_bch_clear_done();
    return ret;
}

static u32 hal_bch_sector_bytes(const hal_bch_control_data_t* d) {
    return d->mode_param->sector_unit * 512u;
}

/* Checks the request, fills the control block and programs the codec without starting it. For
   encode (codec 0) the run covers the whole page; for decode (codec 1) it covers one sector, and
   the first sector is already in place on return. */
static int hal_bch_configure(u32 ecc_mode, u16 codec, hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare,
                             u32 nr_512_sectors, u32 page_addr) {
    hal_bch_control_data_t* d = p_hal_bch_control_data;
    const hal_bch_mode_param_t* p;
    u32 sectors;
    u8 chosen, sel;

    if (ecc_mode >= HAL_BCH_MODE_COUNT) {
        HAL_BCH_LOG_CRIT("illegal eccMode[%d]page_addr[%d]\n", ecc_mode, page_addr);
        return HAL_NAND_ERR_FAIL;
    }
    if (!hal_bch_sram_work_buf) {
        HAL_BCH_LOG_CRIT("bch is not opened, no sram window. page_addr[%d]\n", page_addr);
        return HAL_BCH_ERR_FAIL;
    }
    /* Clears the fields from mode_param up to, but not including, parity_save. This depends on the
       field order in the structure. Counters, the parity_save pointer and the SRAM flags lie
       outside the range and keep their values. */
    memset(&d->mode_param, 0, (size_t)((u8*)&d->parity_save - (u8*)&d->mode_param));
    /* Only the per-sector pass of a decode reads these flags, so encode leaves them as they were. */
    if (codec) {
        d->data_in_sram = data->in_sram;
        d->spare_in_sram = spare->in_sram;
    }
    p = d->mode_param = &hal_bch_apply_mode_param[ecc_mode];
    d->data_buf = data;
    d->spare_buf = spare;
    d->all_ff_parity_size = hal_bch_all_ff_table_size[ecc_mode];
    d->page_addr = page_addr;
    d->codec = codec;
    d->ecc_mode = (u16)ecc_mode;

    /* The default counts, such as 10 against a limit of 26 in mode 1, select data mode 0. */
    if (p->max_software_byte_number <= hal_bch_aligned_32_mode_param[ecc_mode].max_software_byte_number)
        d->data_mode = 0;
    else if (p->max_software_byte_number <= hal_bch_aligned_16_mode_param[ecc_mode].max_software_byte_number)
        d->data_mode = 1;
    else {
        HAL_BCH_LOG_CRIT("illegal max_software_byte_number[%d]page_addr[%d]\n", p->max_software_byte_number,
                         page_addr);
        return HAL_BCH_ERR_FAIL;
    }
    sel = hal_bch_get_sofatware_byte_index(ecc_mode, p->max_software_byte_number, &chosen);
    if (sel == 255) {
        HAL_BCH_LOG_CRIT("illegal max_software_byte_number[%d]page_addr[%d]\n", p->max_software_byte_number,
                         page_addr);
        return HAL_BCH_ERR_FAIL;
    }
    d->software_byte_sel = sel;

    /* The codec's sector field and its report bit maps hold 32 sectors. */
    sectors = nr_512_sectors / p->sector_unit;
    /* 16 units of 512 bytes in a two-unit mode make 8 codec sectors. A request smaller than one
       sector comes out as 0 and is refused. The upper limit also keeps the shift by sect_curr in
       hal_bch_enhance_by_sw below 32. */
    if (sectors == 0 || sectors > HAL_BCH_MAX_SECTORS) {
        HAL_BCH_LOG_CRIT("illegal sector count[%d]page_addr[%d]\n", nr_512_sectors, page_addr);
        return HAL_BCH_ERR_FAIL;
    }
    d->sect_count_to_do = (u8)sectors;

    hal_writel(reg_bch_interrupt_status, HAL_BCH_STS_DONE);
    hal_writel(reg_bch_interrupt_mask, 1);
    if (codec == 0) {
        /* The codec reads and writes the caller's buffers directly here, so hal_bch_encode has to
           map them first. */
        hal_writel(reg_bch_data_pointer, data->bus_addr);
        hal_writel(reg_bch_parity_pointer, spare->bus_addr);
    } else {
        /* One sector per run, out of SRAM: buffers elsewhere go through the window. */
        if (d->data_in_sram) {
            hal_writel(reg_bch_data_pointer, data->bus_addr);
        } else {
            nand_platform_sdma_memcpy_dram_to_sram(hal_bch_sram_work_buf, data->vir_addr,
                                                   hal_bch_sector_bytes(d));
            hal_writel(reg_bch_data_pointer, NAND_SRAM_BCH_WINDOW_PHY);
        }
        if (d->spare_in_sram) {
            hal_writel(reg_bch_parity_pointer, spare->bus_addr);
        } else {
            /* The slot goes right behind the sector, at offset 1024 in two-unit modes and 512 in
               the others. hal_bch_window_slot must compute the same place for later sectors. */
            nand_platform_sdma_memcpy_dram_to_sram(hal_bch_sram_work_buf + hal_bch_sector_bytes(d),
                                                   spare->vir_addr, p->parity_area_size);
            hal_writel(reg_bch_parity_pointer, NAND_SRAM_BCH_WINDOW_PHY + hal_bch_sector_bytes(d));
        }
        sectors = 1;
    }
    /* The sector field holds the count minus one. Encoding 8 sectors in mode 1 with selector 2 and
       data mode 0 gives 0x100 + 0x70000 + 0x20000000 = 0x20070100. */
    hal_writel(reg_bch_configuration, ecc_mode << 8 | (u32)codec << 4 | (u32)d->data_mode << 11 |
                                          (sectors - 1) << 16 | (u32)sel << 28);
    d->config = hal_readl(reg_bch_configuration);
    return 0;
}

/* ------------------------------------------------------------ the per-sector pass */

static u32 hal_bch_slot_bytes(const hal_bch_control_data_t* d) {
    return d->mode_param->parity_area_size;
}

static u8* hal_bch_sector_of_buf(const hal_bch_control_data_t* d) {
    return (u8*)d->data_buf->vir_addr + d->sect_curr * hal_bch_sector_bytes(d);
}

static u8* hal_bch_slot_of_buf(const hal_bch_control_data_t* d) {
    /* Slots lie back to back in the spare buffer: in mode 0, sector 3 has its slot at 3 x 128 =
       384 and its data at 3 x 1024 = 3072. */
    return (u8*)d->spare_buf->vir_addr + d->sect_curr * hal_bch_slot_bytes(d);
}

static u8* hal_bch_window_slot(const hal_bch_control_data_t* d) {
    return hal_bch_sram_work_buf + hal_bch_sector_bytes(d);
}

/* Buffers outside SRAM get the codec's corrections back from the window. */
static void hal_bch_store_data(const hal_bch_control_data_t* d) {
    if (!d->data_in_sram)
        nand_platform_sdma_memcpy_sram_to_dram(hal_bch_sector_of_buf(d), hal_bch_sram_work_buf,
                                               hal_bch_sector_bytes(d));
}

static void hal_bch_store_slot(const hal_bch_control_data_t* d) {
    if (!d->spare_in_sram)
        nand_platform_sdma_memcpy_sram_to_dram(hal_bch_slot_of_buf(d), hal_bch_window_slot(d),
                                               hal_bch_slot_bytes(d));
}

static void hal_bch_load_slot(const hal_bch_control_data_t* d) {
    if (!d->spare_in_sram)
        nand_platform_sdma_memcpy_dram_to_sram(hal_bch_window_slot(d), hal_bch_slot_of_buf(d),
                                               hal_bch_slot_bytes(d));
}

static int hal_bch_run_again(hal_bch_control_data_t* d) {
    d->run_count++;
    hal_bch_trigger();
    return hal_bch_wait_complete();
}

/* Points the codec at the current sector, in place or through the window, and runs it. */
static int hal_bch_run_sector(hal_bch_control_data_t* d) {
    /* A buffer in SRAM is decoded in place by moving the pointer. Otherwise the pointer stays on
       the window and the window's contents change. Data and spare are decided separately. */
    if (d->data_in_sram)
        hal_writel(reg_bch_data_pointer, d->data_buf->bus_addr + d->sect_curr * hal_bch_sector_bytes(d));
    else
        nand_platform_sdma_memcpy_dram_to_sram(hal_bch_sram_work_buf, hal_bch_sector_of_buf(d),
                                               hal_bch_sector_bytes(d));
    if (d->spare_in_sram)
        hal_writel(reg_bch_parity_pointer, d->spare_buf->bus_addr + d->sect_curr * hal_bch_slot_bytes(d));
    else
        hal_bch_load_slot(d);
    return hal_bch_run_again(d);
}

static void hal_bch_final_rule(hal_bch_control_data_t* d) {
    /* An all-zero report counts as a failed decode even if the codec did not flag one. Neither an
       all-zero nor an erased page reports an error count. */
    if (d->report_status & HAL_BCH_REPORT_ALL_00) {
        d->report_status |= HAL_BCH_REPORT_FAILED;
        d->max_err_cnt = 0;
    }
    if (d->report_status & HAL_BCH_REPORT_ALL_FF) d->max_err_cnt = 0;
}

/* The codec coded several sectors in one run: take its whole-run reports. */
static int hal_bch_take_whole_run(hal_bch_control_data_t* d, u32 report) {
    u32 errors = (report >> HAL_BCH_REPORT_ERR_CNT_SHIFT) & HAL_BCH_REPORT_ERR_CNT_MASK;

    d->max_err_cnt = d->total_err_cnt = (u16)errors;
    d->decode_fail = hal_readl(reg_bch_sector_fail_report);
    d->sts_of_correct = hal_readl(reg_bch_sector_error_report);
    d->report_status = report;
    /* The sector reports above are read before this, since the reset is expected to clear the
       codec's status. */
    if (report & HAL_BCH_REPORT_FAILED) hal_bch_sw_reset();
    if (report & HAL_BCH_REPORT_ALL_FF) {
        d->report_status &= ~HAL_BCH_REPORT_FAILED;
        d->sts_of_become_all_ff = 0xFF;
        d->decode_fail = 0;
    }
    /* The window holds only one sector, so copying back is possible just for a single-sector
       request. */
    if (d->sect_count_to_do == 1 && errors > 0) {
        hal_bch_store_data(d);
        hal_bch_store_slot(d);
    }
    d->sect_curr = d->sect_count_to_do;
    hal_bch_final_rule(d);
    return 0;
}

/* An erased sector with a few flipped bits is no codeword. Its slot is turned
 * into the erased sector's codeword slot with the same flips (slot bytes
 * complemented against the all-FF table) and the sector runs once more. */
static void hal_bch_replace_parity(hal_bch_control_data_t* d) {
    u8* slot = hal_bch_slot_of_buf(d);
    u32 i;

    /* The slot is changed in the caller's buffer, so the original is kept for the case that the
       second run fails as well. */
    memcpy(d->parity_save, slot, hal_bch_slot_bytes(d));
    /* A slot byte that should read 0xFF but lost bit 2 is 0xFB. With a table byte of 0x3A, 0xFB ^
       0x3A = 0xC1, and its complement is 0x3E, which is 0x3A with bit 2 flipped. An intact 0xFF
       turns into 0x3A itself. */
    for (i = 0; i < hal_bch_slot_bytes(d); i++) slot[i] = (u8) ~(slot[i] ^ d->all_ff_parity[i]);
    hal_bch_load_slot(d);
    d->parity_replaced = 1;
}

/* Expects the first sector's run to be complete. Each round judges the current sector, stores it
   and starts the next one. A failed sector does not end the pass, so the sectors after it are
   still corrected; a failed wait does end it. */
static int hal_bch_enhance_by_sw(void) {
    hal_bch_control_data_t* d = p_hal_bch_control_data;
    u32 report, last_report = 0;
    int ret;

    d->run_count++;
    if (d->codec == 0) return 0;
    d->sect_curr = 0;
    for (;;) {
        u32 bit;

        report = hal_readl(reg_bch_report_status);
        /* A non-zero value in bits 16 to 20 is taken as one run over several sectors, which needs
           no per-sector pass. */
        if (((report >> 16) & 0x1F) != 0 || d->sect_count_to_do == 0)
            return hal_bch_take_whole_run(d, report);
        if (d->sect_curr >= d->sect_count_to_do) {
            HAL_BCH_LOG_CRIT("bch:sect_curr>sect_count_to_do. %d, %d\n", d->sect_curr, d->sect_count_to_do);
            return 1;
        }
        bit = 1u << d->sect_curr;
        /* The page's all-zero flag comes from the first sector alone. */
        if (d->sect_curr == 0) d->report_status |= report & HAL_BCH_REPORT_ALL_00;
        if (!(report & HAL_BCH_REPORT_FAILED)) {
            u32 errors = (report >> HAL_BCH_REPORT_ERR_CNT_SHIFT) & HAL_BCH_REPORT_ERR_CNT_MASK;

            if (errors > 0) hal_bch_store_data(d);
            if (d->parity_replaced) {
                if (d->sect_curr == 0) d->report_status |= HAL_BCH_REPORT_ALL_FF;
                d->sts_of_become_all_ff |= bit;
                /* The buffer still holds the replacement slot from hal_bch_replace_parity, so it
                   is overwritten with the 0xFF bytes of an erased slot. */
                memset(hal_bch_slot_of_buf(d), 0xFF, hal_bch_slot_bytes(d));
                d->parity_replaced = 0;
            } else {
                if (errors > 0) hal_bch_store_slot(d);
                /* The page counts as erased only if sector 0 set the flag and no later sector
                   cleared it, as an ordinary good or failed sector does. */
                d->report_status &= ~HAL_BCH_REPORT_ALL_FF;
            }
            if (errors > 0) {
                d->sts_of_correct |= bit;
                d->total_err_cnt += (u16)errors;
                if (errors > d->max_err_cnt) {
                    d->max_err_cnt = (u16)errors;
                    d->sect_index_of_max_err_cnt = d->sect_curr;
                }
            }
        } else {
            hal_bch_sw_reset();
            /* An intact erased sector is no codeword either, so it arrives as a failure. With
               ALL_FF reported as well, it is accepted and adds no errors. */
            if (report & HAL_BCH_REPORT_ALL_FF) {
                hal_bch_store_data(d);
                hal_bch_store_slot(d);
                if (d->sect_curr == 0) d->report_status |= HAL_BCH_REPORT_ALL_FF;
            } else if (d->all_ff_parity && !d->parity_replaced) {
                hal_bch_replace_parity(d);
                ret = hal_bch_run_again(d);
                if (ret) return ret;
                /* sect_curr has not moved, so the next round reads the second run's report for the
                   same sector. parity_replaced prevents a third run. */
                continue;
            } else {
                if (d->parity_replaced) {
                    /* The sector was not an erased one after all, so the caller gets back the slot
                       as it was read. */
                    memcpy(hal_bch_slot_of_buf(d), d->parity_save, hal_bch_slot_bytes(d));
                    d->parity_replaced = 0;
                    hal_bch_store_data(d);
                } else {
                    hal_bch_store_data(d);
                    hal_bch_store_slot(d);
                }
                d->decode_fail |= bit;
                d->report_status &= ~HAL_BCH_REPORT_ALL_FF;
            }
        }
        last_report = report;
        if (++d->sect_curr >= d->sect_count_to_do) break;
        ret = hal_bch_run_sector(d);
        if (ret) return ret;
    }
    /* Builds the report word as if one run had covered the page; 5 errors in total appear as
       0x500. The field keeps only the low ten bits, while total_err_cnt holds the full sum. */
    d->report_status |= (u32)(d->total_err_cnt & HAL_BCH_REPORT_ERR_CNT_MASK) << HAL_BCH_REPORT_ERR_CNT_SHIFT;
    d->report_status |= last_report & HAL_BCH_REPORT_FINISHED;
    if (d->decode_fail) d->report_status |= HAL_BCH_REPORT_FAILED;
    hal_bch_final_rule(d);
    return 0;
}

/* ------------------------------------------------------------ encode and decode */

int hal_bch_encode(u32 ecc_mode, hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare, u32 nr_512_sectors,
                   u32 page_addr) {
    int ret = hal_nand_map_work_buf(data);

    if (ret == 0) ret = hal_nand_map_work_buf(spare);
    if (ret == 0) ret = hal_bch_configure(ecc_mode, 0, data, spare, nr_512_sectors, page_addr);
    if (ret == 0) {
        hal_bch_trigger();
        ret = hal_bch_wait_complete();
    }
    if (ret == 0) {
        /* For an encode this only counts the run and returns 0. */
        ret = hal_bch_enhance_by_sw();
        hal_bch_clear_done();
    }
    /* Both buffers are unmapped on every path, even if mapping one of them failed, so
       hal_nand_unmap_work_buf has to cope with a buffer that was never mapped. */
    hal_nand_unmap_work_buf(data);
    hal_nand_unmap_work_buf(spare);
    return ret;
}

/* The slot of an erased sector in `mode`'s current layout, as this codec
 * encodes it through the window, into `slot` (the mode's slot size). */
static int hal_bch_encode_erased_sector(u32 mode, u8* slot) {
    /* Calls hal_bch_encode, which overwrites both the window and the control block, so an
       operation already configured must be configured again afterwards. */
    const hal_bch_mode_param_t* p = &hal_bch_apply_mode_param[mode];
    u32 sector_bytes = p->sector_unit * 512u;
    hal_nand_work_buf_t data = {.vir_addr = hal_bch_sram_work_buf,
                                .bus_addr = NAND_SRAM_BCH_WINDOW_PHY,
                                .size = sector_bytes,
                                .in_sram = 1,
                                .flags = HAL_NAND_WORK_BUF_ALLOCATED | HAL_NAND_WORK_BUF_NOT_OWNED};
    hal_nand_work_buf_t spare = {.vir_addr = hal_bch_sram_work_buf + sector_bytes,
                                 .bus_addr = NAND_SRAM_BCH_WINDOW_PHY + sector_bytes,
                                 .size = p->parity_area_size,
                                 .in_sram = 1,
                                 .flags = HAL_NAND_WORK_BUF_ALLOCATED | HAL_NAND_WORK_BUF_NOT_OWNED};
    int ret;

    memset(hal_bch_sram_work_buf, 0xFF, sector_bytes + p->parity_area_size);
    ret = hal_bch_encode(mode, &data, &spare, p->sector_unit, 0);
    if (ret == 0) memcpy(slot, spare.vir_addr, p->parity_area_size);
    return ret;
}

/* The selector of the mode's current software byte count, or 255. */
static u8 hal_bch_current_selector(u32 mode, u8* chosen) {
    return hal_bch_get_sofatware_byte_index(mode, hal_bch_apply_mode_param[mode].max_software_byte_number,
                                            chosen);
}

/* The erased-sector slot for the mode's current software byte count, once made. */
static const u8* hal_bch_find_all_ff_slot(u32 mode) {
    u8 chosen, sel = hal_bch_current_selector(mode, &chosen);

    /* The bound also catches 255, the value for no matching selector, before it is used as a shift
       or an index. */
    return sel < HAL_BCH_SELECTORS && (hal_bch_all_ff_slot_made[mode] & (1u << sel))
               ? hal_bch_all_ff_slots[mode][sel]
               : NULL;
}

/* Makes that slot with the codec; when it cannot, the rescue is skipped. */
static void hal_bch_make_all_ff_slot(u32 mode) {
    const hal_bch_mode_param_t* p = &hal_bch_apply_mode_param[mode];
    u8 chosen, sel = hal_bch_current_selector(mode, &chosen);
    u32 i;

    if (sel >= HAL_BCH_SELECTORS || p->parity_area_size > HAL_BCH_MAX_SLOT) return;
    /* The bit below is set only after a successful encode, so a failed attempt is repeated by the
       next decode in this layout. */
    if (hal_bch_encode_erased_sector(mode, hal_bch_all_ff_slots[mode][sel])) return;
    hal_bch_all_ff_slot_made[mode] |= (u8)(1u << sel);
    /* The mode table's own layout also fills the mode's named table. */
    if (chosen == hal_bch_mode_software_bytes[mode])
        for (i = 0; i < hal_bch_all_ff_table_size[mode]; i++)
            hal_bch_all_ff_table[mode][i] = hal_bch_all_ff_slots[mode][sel][i % p->parity_area_size];
}

/* Corrects the buffers in place. A DRAM buffer is copied through the window by its virtual
   address, and only an SRAM buffer has its bus address used, so nothing is mapped here. On failure
   max_err_cnt stays 0. */
int hal_bch_decode(u32 ecc_mode, hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare, u32 nr_512_sectors,
                   u32 page_addr, u16* max_err_cnt, u8* is_all_ff_or_zero) {
    hal_bch_control_data_t* d = p_hal_bch_control_data;
    int ret;

    *max_err_cnt = 0;
    *is_all_ff_or_zero = 0;
    /* This also rejects a mode outside the table before the slot lookup uses it as an index. */
    ret = hal_bch_configure(ecc_mode, 1, data, spare, nr_512_sectors, page_addr);
    /* The first decode in a layout makes its erased-sector slot through the
     * window, then stages its own first sector there again. */
    if (ret == 0 && !hal_bch_find_all_ff_slot(ecc_mode)) {
        hal_bch_make_all_ff_slot(ecc_mode);
        ret = hal_bch_configure(ecc_mode, 1, data, spare, nr_512_sectors, page_addr);
    }
    if (ret) return ret;
    /* Must follow the last hal_bch_configure, which clears this field. NULL, when the slot could
       not be made, turns off the second run. */
    d->all_ff_parity = hal_bch_find_all_ff_slot(ecc_mode);
    hal_bch_trigger();
    ret = hal_bch_wait_complete();
    if (ret) return ret;
    ret = hal_bch_enhance_by_sw();
    /* Sectors that could be corrected have already been written back at this point, even though
       the page as a whole fails. */
    if (ret == 0 && (d->report_status & HAL_BCH_REPORT_FAILED)) ret = HAL_BCH_ERR_DECODE_FAIL;
    hal_bch_clear_done();
    if (ret == 0) {
        *max_err_cnt = d->max_err_cnt;
        *is_all_ff_or_zero = (d->report_status & HAL_BCH_REPORT_ALL_FF) ? 1 : 0;
    } else if (ret == HAL_BCH_ERR_DECODE_FAIL) {
        *is_all_ff_or_zero = (d->report_status & HAL_BCH_REPORT_ALL_00) ? 2 : 0;
        hal_bch_print_decode_result(ret);
    }
    return ret;
}

int hal_bch_test_decode(u32 ecc_mode, hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare,
                        u32 nr_512_sectors, u32 page_addr, u16* max_err_cnt, u8* is_all_ff_or_zero) {
    return hal_bch_decode(ecc_mode, data, spare, nr_512_sectors, page_addr, max_err_cnt, is_all_ff_or_zero);
}

/* ------------------------------------------------------------ open and close */

int hal_bch_init(void) {
    hal_bch_control_data_t* d = p_hal_bch_control_data;
    int ret = 0;

    /* Only the first open touches the hardware; later ones just raise the count. */
    if (d->ref_count == 0) {
        d->supress_message_level = 0;
        ret = hal_bch_controller_init();
        if (ret == 0) {
            /* The window is memory to the processor, as the SRAM zone is. */
            hal_bch_sram_work_buf =
                (u8 __force*)ioremap_wc(NAND_SRAM_BCH_WINDOW_PHY, NAND_SRAM_BCH_WINDOW_SIZE);
            if (!hal_bch_sram_work_buf) ret = HAL_BCH_ERR_FAIL;
        }
    }
    /* The count rises after a failed setup too, so that open still needs its matching
       hal_bch_uninit. */
    d->ref_count++;
    HAL_BCH_LOG_DEBUG("%s ret[%d], ref_count[%d]", __func__, ret, d->ref_count);
    return ret;
}

int hal_bch_uninit(void) {
    hal_bch_control_data_t* d = p_hal_bch_control_data;
    s32 count = d->ref_count - 1;

    /* An unbalanced close is refused: the count stays at zero. */
    if (count < 0) {
        HAL_BCH_LOG_CRIT("%s < 0 ret[%d] ref_count[%d]", __func__, HAL_BCH_ERR_FAIL, count);
        return HAL_BCH_ERR_FAIL;
    }
    d->ref_count = count;
    if (count > 0) {
        HAL_BCH_LOG_DEBUG("%s > 0 ret[%d] ref_count[%d]", __func__, 0, count);
        return 0;
    }
    if (hal_bch_sram_work_buf) iounmap((void __iomem __force*)hal_bch_sram_work_buf);
    /* With the pointer cleared, hal_bch_configure refuses work until the next open maps the window
       again. */
    hal_bch_sram_work_buf = 0;
    HAL_BCH_LOG_DEBUG("%s == 0 ret[%d]", __func__, 0);
    return 0;
}
