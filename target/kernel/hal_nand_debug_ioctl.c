/* Debug requests of /dev/hal_nand: open (70) allocates the debug buffer and
 * lifts write protection, close (71) protects and frees it, and a command
 * (78) runs one action on a chip select while the buffer exists. */
#include "hal_nand_debug_ioctl.h"

#include "hal_bch.h"
#include "hal_nand_bad_block.h"
#include "hal_nand_basic.h"
#include "hal_nand_boot_pages.h"
#include "hal_nand_diag.h"
#include "hal_nand_page.h"
#include "hal_nand_profile.h"
#include "hal_nand_result.h"
#include "hal_nand_retry.h"
#include "hal_nand_timing.h"
#include "hal_scua.h"

#define HAL_NAND_DEBUG_DATA_SIZE 65536u
#define HAL_NAND_DEBUG_SPARE_SIZE 1024u

typedef struct hal_nand_debug_control_data_s {
    u32 debug_sig;
    hal_nand_work_buf_t buf;   /* data area, then the spare area */
    hal_nand_work_buf_t data;  /* the data area of buf */
    hal_nand_work_buf_t spare; /* the spare area of buf */
} hal_nand_debug_control_data_t;

static hal_nand_debug_control_data_t hal_nand_debug_control_data;

static void __user* hal_nand_debug_user(u32 addr) {
    return (void __user*)(uintptr_t)addr;
}

void hal_nand_debug_release(void) {
    hal_nand_debug_control_data_t* d = &hal_nand_debug_control_data;

    hal_nand_free_work_buf(&d->buf);
    memset(&d->data, 0, sizeof d->data);
    memset(&d->spare, 0, sizeof d->spare);
    d->debug_sig = 0;
}

/* The buffer is not mapped for the device as a whole: every transfer maps
 * the area it moves (data or spare) for its own duration, and memory that is
 * mapped twice is stale on a board without coherent DMA. A second open
 * renews the buffer; one whose buffer cannot be had leaves the session as it
 * was. */
static void hal_nand_debug_open(hal_nand_debug_open_t* r) {
    hal_nand_debug_control_data_t* d = &hal_nand_debug_control_data;
    hal_nand_work_buf_t buf;

    if (r->debug_sig != HAL_NAND_DEBUG_OPEN_SIGNATURE) {
        HAL_NAND_DEBUG(3, "NAND_IOCTL_HAL_NAND_DEBUG_OPEN debug_sig not match[%x]\n", r->debug_sig);
        r->ret = -1;
        return;
    }
    memset(&buf, 0, sizeof buf);
    if (hal_nand_alloc_work_buf(&buf, HAL_NAND_DEBUG_DATA_SIZE + HAL_NAND_DEBUG_SPARE_SIZE, 0, 0)) {
        HAL_NAND_DEBUG(3, "NAND_IOCTL_HAL_NAND_DEBUG_OPEN fail to allocate chunk mem[%x]\n",
                       HAL_NAND_DEBUG_DATA_SIZE);
        r->ret = -ENOMEM;
        return;
    }
    hal_nand_debug_release();
    d->buf = buf;
    hal_nand_convert_to_work_addr(&d->data, d->buf.vir_addr, HAL_NAND_DEBUG_DATA_SIZE, 0);
    hal_nand_convert_to_work_addr(&d->spare, (u8*)d->buf.vir_addr + HAL_NAND_DEBUG_DATA_SIZE,
                                  HAL_NAND_DEBUG_SPARE_SIZE, 0);
    d->debug_sig = r->debug_sig;
    DrvNand_WP_Initial();
    DrvNand_WP_Disable();
    r->ret = 0;
}

static u8* hal_nand_debug_data(void) {
    return (u8*)hal_nand_debug_control_data.data.vir_addr;
}

static u8* hal_nand_debug_spare(void) {
    return (u8*)hal_nand_debug_control_data.spare.vir_addr;
}

/* Only a chip select with a profile has a geometry to select: the number
 * indexes four profiles. */
static int hal_nand_debug_cs_supported(u32 cs) {
    const hal_nand_feature_t* native = &p_hal_nand_control_data->native;
    u32 i;

    for (i = 0; i < native->number_of_supported_cs && i < HAL_NAND_MAX_CS; i++)
        if (native->supported_cs[i] == cs) return 1;
    return 0;
}

/* Programs and erases need the flash writable whoever protected it since
 * the open (an in-system-programming close does); the state found is put
 * back afterwards. */
static u32 hal_nand_debug_lift_wp(void) {
    u32 was = DrvNand_WP_Get();

    DrvNand_WP_Disable();
    return was;
}

static void hal_nand_debug_put_back_wp(u32 was) {
    if (was) DrvNand_WP_Enable();
}

static void hal_nand_debug_keep_first(int* first, int ret) {
    if (*first == 0) *first = ret;
}

/* ------------------------------------------------------------ 3: read pages */

/* One page into the data and spare areas; what no transfer filled reads
 * 0xFF, never an earlier request's bytes. */
static int hal_nand_debug_read_one(hal_nand_debug_command_t* r, u32 cs, u32 page, u32 page_bytes) {
    hal_nand_debug_control_data_t* d = &hal_nand_debug_control_data;

    memset(hal_nand_debug_data(), 0xFF, page_bytes);
    memset(hal_nand_debug_spare(), 0xFF, HAL_NAND_DEBUG_SPARE_SIZE);
    if (r->debug_option == HAL_NAND_DEBUG_READ_ECC)
        return hal_nand_ecc_read_physical_page(0, cs, page, &d->data, &d->spare, &r->max_err_cnt,
                                               &r->is_all_ff_or_zero);
    return hal_nand_read_physical_page(0, cs, page, &d->data, &d->spare);
}

static int hal_nand_debug_copy_page_out(const hal_nand_debug_command_t* r, u32 i, u32 page_bytes) {
    int ret = 0;

    if (r->data_buf &&
        copy_to_user(hal_nand_debug_user(r->data_buf + i * page_bytes), hal_nand_debug_data(), page_bytes))
        ret = -EFAULT;
    if (r->spare_buf && copy_to_user(hal_nand_debug_user(r->spare_buf + i * HAL_NAND_DEBUG_SPARE_PER_PAGE),
                                     hal_nand_debug_spare(), HAL_NAND_DEBUG_SPARE_PER_PAGE))
        ret = -EFAULT;
    return ret;
}

/* Whether [addr, addr + count x size) stays below 4 GiB. */
static int hal_nand_debug_range_fits(u32 addr, u32 count, u32 size) {
    return (u64)addr + (u64)count * size <= 0x100000000ull;
}

/* Every page is read; the first failure, of a read or of a copy, is the
 * result. */
static int hal_nand_ioctl_debug_read_page_command(hal_nand_debug_command_t* r) {
    u32 cs = r->which_cs, i;
    const hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    u32 page_bytes = p->page_size * 512u;
    int ret = 0;

    printk("action[%d]which_cs[%d]page_addr[%d]nr_page[%d]\n", r->action, cs, r->page_addr, r->nr_page);
    if (r->nr_page == 0) return 0;
    if ((u64)r->page_addr + r->nr_page > (u64)p->total_block * p->page_per_block ||
        page_bytes > HAL_NAND_DEBUG_DATA_SIZE ||
        (r->data_buf && !hal_nand_debug_range_fits(r->data_buf, r->nr_page, page_bytes)) ||
        (r->spare_buf && !hal_nand_debug_range_fits(r->spare_buf, r->nr_page, HAL_NAND_DEBUG_SPARE_PER_PAGE)))
        return -EINVAL;
    for (i = 0; i < r->nr_page; i++) {
        hal_nand_debug_keep_first(&ret, hal_nand_debug_read_one(r, cs, r->page_addr + i, page_bytes));
        hal_nand_debug_keep_first(&ret, hal_nand_debug_copy_page_out(r, i, page_bytes));
    }
    return ret;
}

/* ------------------------------------------------------------ 5: erase */

/* A block the chip select lacks: its first page number would wrap onto
 * another block. */
static int hal_nand_debug_check_block(u32 cs, u32 block) {
    return block < hal_nand_native_profile(cs)->total_block ? 0 : HAL_NAND_ERR_PHY_BLK_ADDR_OUT_OF_RANGE;
}

/* The nK-per-page pattern: the first kilobyte byte i = i mod 256, repeated
 * nK times. */
static void hal_nand_debug_fill_nk_pattern(u8* buf, u32 nk) {
    u32 i;

    for (i = 0; i < HAL_NAND_ECC_60_SECTOR; i++) buf[i] = (u8)i;
    for (i = 1; i < nk; i++) memcpy(buf + i * HAL_NAND_ECC_60_SECTOR, buf, HAL_NAND_ECC_60_SECTOR);
}

/* Writes every page of the block in the nK-per-page format and reads it
 * back, logging the spare chunk and any page whose first kilobyte differs.
 * The result is the first erase, write or read failure. */
static int hal_nand_ioctl_debug_ecc_60_write_nk_per_page_problem(hal_nand_debug_command_t* r) {
    u32 cs = r->which_cs, nk = hal_nand_get_boot_ecc_60_nk_per_page_number(cs), i;
    const hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    const u8* chunk = (const u8*)p_hal_nand_control_data->sram_buf[0].vir_addr;
    u8 *pattern = hal_nand_debug_data(), *back = pattern + HAL_NAND_ECC_60_SECTOR;
    u32 first_page = r->blk_addr * p->page_per_block;
    int ret = hal_nand_debug_check_block(cs, r->blk_addr);

    if (ret) return ret;
    if (nk == 0 || (nk + 1) * HAL_NAND_ECC_60_SECTOR > HAL_NAND_DEBUG_DATA_SIZE) return -EINVAL;
    hal_nand_debug_fill_nk_pattern(pattern, nk);
    ret = hal_nand_erase_block(0, cs, r->blk_addr);
    for (i = 0; i < p->page_per_block; i++)
        hal_nand_debug_keep_first(&ret,
                                  hal_nand_boot_ecc_60_write_nk_per_page(0, cs, first_page + i, pattern));
    dump_buffer(chunk, HAL_NAND_ECC_60_CHUNK);
    for (i = 0; i < p->page_per_block; i++) {
        hal_nand_debug_keep_first(&ret, hal_nand_boot_ecc_60_read_nk_per_page(0, cs, first_page + i, back));
        if (memcmp(back, pattern, HAL_NAND_ECC_60_SECTOR) == 0) continue;
        printk("nk per page compare fail page_addr[%d]\n", first_page + i);
        dump_buffer(chunk, HAL_NAND_ECC_60_CHUNK);
        dump_buffer(pattern, HAL_NAND_ECC_60_SECTOR);
        dump_buffer(back, HAL_NAND_ECC_60_SECTOR);
    }
    return ret;
}

static int hal_nand_debug_erase_by_option(hal_nand_debug_command_t* r) {
    s32 cs = (s32)r->which_cs;

    switch (r->debug_option) {
        case HAL_NAND_DEBUG_ERASE_SMART:
            return hal_nand_erase_block_smartly(0, cs, r->blk_addr, &r->blk_sts);
        case HAL_NAND_DEBUG_ERASE_PLAIN:
            return hal_nand_erase_block(0, (u32)cs, r->blk_addr);
        case HAL_NAND_DEBUG_ERASE_NK_PER_PAGE_TEST:
            return hal_nand_ioctl_debug_ecc_60_write_nk_per_page_problem(r);
        default:
            return hal_nand_erase_block_with_factory_bad_checking(0, cs, r->blk_addr, &r->blk_sts);
    }
}

static int hal_nand_ioctl_debug_erase_blk_command(hal_nand_debug_command_t* r) {
    u32 wp = hal_nand_debug_lift_wp();
    int ret = hal_nand_debug_erase_by_option(r);

    hal_nand_debug_put_back_wp(wp);
    return ret;
}

/* ------------------------------------------------------------ 6: mark a block */

/* The tag goes with ECC to the first two and the last two pages of the
 * block, where each kind of chip looks for it. One page that took it is
 * enough. */
static int hal_nand_ioctl_debug_mark_block_sts_command(hal_nand_debug_command_t* r) {
    hal_nand_debug_control_data_t* d = &hal_nand_debug_control_data;
    u32 cs = r->which_cs, i, wp;
    const hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    u32 first = r->blk_addr * p->page_per_block, last = first + p->page_per_block - 1;
    const u32 pages[] = {first, first + 1, last, last - 1};
    int ret = hal_nand_debug_check_block(cs, r->blk_addr), written = 0;

    if (ret) return ret;
    wp = hal_nand_debug_lift_wp();
    hal_nand_erase_block(0, cs, r->blk_addr); /* a block that will not erase still takes the tag */
    memset(hal_nand_debug_data(), 0xFF, p->page_size * 512u);
    memset(hal_nand_debug_spare(), 0xFF, HAL_NAND_DEBUG_SPARE_SIZE);
    hal_nand_debug_spare()[hal_nand_tag_byte(cs)] = r->blk_sts;
    for (i = 0; i < ARRAY_SIZE(pages); i++) {
        ret = hal_nand_ecc_write_physical_page(0, cs, pages[i], &d->data, &d->spare);
        if (ret == 0) written = 1;
    }
    hal_nand_debug_put_back_wp(wp);
    return written ? 0 : ret;
}

/* ------------------------------------------------------------ 7, 8: BCH of caller data */

static int hal_nand_debug_copy_in(const char* who, int step, void* to, u32 from, u32 bytes) {
    unsigned long left = copy_from_user(to, hal_nand_debug_user(from), bytes);

    if (left == 0) return 0;
    printk("%s copy_from_user fail %d[%ld]\n", who, step, (long)left);
    return -EFAULT;
}

static int hal_nand_debug_copy_out(const char* who, int step, u32 to, const void* from, u32 bytes) {
    unsigned long left = copy_to_user(hal_nand_debug_user(to), from, bytes);

    if (left == 0) return 0;
    printk("%s copy_to_user fail %d[%ld]\n", who, step, (long)left);
    return -EFAULT;
}

/* The caller's sectors and their spare slots through the codec, in the
 * areas of the debug buffer. */
static int hal_nand_debug_run_bch(const char* who, hal_nand_debug_command_t* r, u32 data_bytes,
                                  u32 spare_bytes, int decode) {
    hal_nand_debug_control_data_t* d = &hal_nand_debug_control_data;
    int ret = hal_nand_debug_copy_in(who, 1, hal_nand_debug_data(), r->data_buf, data_bytes), engine;

    if (ret == 0) ret = hal_nand_debug_copy_in(who, 2, hal_nand_debug_spare(), r->spare_buf, spare_bytes);
    if (ret) return ret;
    if (decode)
        engine = hal_bch_decode(r->ecc_sel, &d->data, &d->spare, r->nr_sect, r->page_addr, &r->max_err_cnt,
                                &r->is_all_ff_or_zero);
    else
        engine = hal_bch_encode(r->ecc_sel, &d->data, &d->spare, r->nr_sect, r->page_addr);
    ret = hal_nand_debug_copy_out(who, 3, r->data_buf, hal_nand_debug_data(), data_bytes);
    if (ret == 0) ret = hal_nand_debug_copy_out(who, 4, r->spare_buf, hal_nand_debug_spare(), spare_bytes);
    return ret ? ret : engine;
}

/* Sectors beyond the data area, slots beyond the spare area or a software
 * byte count the mode has no setting for are refused before any copy. */
static int hal_nand_debug_bch(hal_nand_debug_command_t* r, int decode) {
    const char* who =
        decode ? "hal_nand_ioctl_debug_bch_decode_command" : "hal_nand_ioctl_debug_bch_encode_command";
    hal_bch_mode_param_t* m;
    u32 data_bytes, spare_bytes;
    u8 saved, chosen;
    int ret = hal_bch_get_ecc_mode_param(r->ecc_sel, &m);

    if (ret) return ret;
    printk("action[%d]which_cs[%d]page_addr[%d]ecc_sel[%d]software_byte_number[%d]\n", r->action, r->which_cs,
           r->page_addr, r->ecc_sel, r->software_byte_number);
    data_bytes = r->nr_sect * 512u;
    spare_bytes = r->nr_sect / m->sector_unit * m->parity_area_size;
    if (data_bytes > HAL_NAND_DEBUG_DATA_SIZE || spare_bytes > HAL_NAND_DEBUG_SPARE_SIZE ||
        hal_bch_get_sofatware_byte_index(r->ecc_sel, r->software_byte_number, &chosen) == 255 ||
        chosen != r->software_byte_number)
        return -EINVAL;
    saved = m->max_software_byte_number;
    m->max_software_byte_number = r->software_byte_number;
    ret = hal_nand_debug_run_bch(who, r, data_bytes, spare_bytes, decode);
    m->max_software_byte_number = saved;
    return ret;
}

static int hal_nand_ioctl_debug_bch_decode_command(hal_nand_debug_command_t* r) {
    return hal_nand_debug_bch(r, 1);
}

static int hal_nand_ioctl_debug_bch_encode_command(hal_nand_debug_command_t* r) {
    return hal_nand_debug_bch(r, 0);
}

/* ------------------------------------------------------------ timing mode and read-retry registers */

/* Option 1: the chip's own feature command; any other the controller-side
 * (manual) one. */
static int hal_nand_ioctl_debug_get_timing_mode(hal_nand_debug_command_t* r) {
    u8 mode = 0;
    int ret = r->debug_option == 1
                  ? hal_nand_super_get_timing_mode(0, r->which_cs, &mode, HAL_NAND_FEATURE_TIMING_MODE)
                  : hal_nand_manual_get_timing_mode(0, r->which_cs, &mode, HAL_NAND_FEATURE_TIMING_MODE);

    r->timing_mode = mode;
    return ret;
}

static int hal_nand_ioctl_debug_set_timing_mode(hal_nand_debug_command_t* r) {
    return r->debug_option == 1
               ? hal_nand_super_set_timing_mode(0, r->which_cs, r->timing_mode, HAL_NAND_FEATURE_TIMING_MODE)
               : hal_nand_manual_set_timing_mode(0, r->which_cs, r->timing_mode,
                                                 HAL_NAND_FEATURE_TIMING_MODE);
}

static int hal_nand_ioctl_debug_get_read_retry_register(hal_nand_debug_command_t* r) {
    return hal_nand_manual_get_single_read_retry_value(0, r->which_cs, r->reg_addr, &r->reg_value);
}

static int hal_nand_ioctl_debug_set_read_retry_register(hal_nand_debug_command_t* r) {
    return hal_nand_manual_set_single_read_retry_value(0, r->which_cs, r->reg_addr, r->reg_value);
}

/* ------------------------------------------------------------ dispatch */

typedef int (*hal_nand_debug_handler_t)(hal_nand_debug_command_t* r);

/* The actions on one chip select: it must have a profile, and its physical
 * geometry is selected first. */
static hal_nand_debug_handler_t hal_nand_debug_cs_handler(u8 action) {
    switch (action) {
        case HAL_NAND_DEBUG_ACTION_READ_PAGE:
            return hal_nand_ioctl_debug_read_page_command;
        case HAL_NAND_DEBUG_ACTION_ERASE_BLK:
            return hal_nand_ioctl_debug_erase_blk_command;
        case HAL_NAND_DEBUG_ACTION_MARK_BLK_STS:
            return hal_nand_ioctl_debug_mark_block_sts_command;
        case HAL_NAND_DEBUG_ACTION_BCH_DECODE:
            return hal_nand_ioctl_debug_bch_decode_command;
        case HAL_NAND_DEBUG_ACTION_BCH_ENCODE:
            return hal_nand_ioctl_debug_bch_encode_command;
        default:
            return NULL;
    }
}

/* The actions on one chip select's features and registers, as it is. */
static hal_nand_debug_handler_t hal_nand_debug_chip_handler(u8 action) {
    switch (action) {
        case HAL_NAND_DEBUG_ACTION_GET_TIMING_MODE:
            return hal_nand_ioctl_debug_get_timing_mode;
        case HAL_NAND_DEBUG_ACTION_SET_TIMING_MODE:
            return hal_nand_ioctl_debug_set_timing_mode;
        case HAL_NAND_DEBUG_ACTION_GET_READ_RETRY_REG:
            return hal_nand_ioctl_debug_get_read_retry_register;
        case HAL_NAND_DEBUG_ACTION_SET_READ_RETRY_REG:
            return hal_nand_ioctl_debug_set_read_retry_register;
        default:
            return NULL;
    }
}

static int hal_nand_debug_action(hal_nand_debug_command_t* r) {
    hal_nand_debug_handler_t handler = hal_nand_debug_cs_handler(r->action);

    if (handler) {
        if (!hal_nand_debug_cs_supported(r->which_cs)) return -EINVAL;
        hal_nand_use_physical_init(r->which_cs);
        return handler(r);
    }
    handler = hal_nand_debug_chip_handler(r->action);
    if (handler) return hal_nand_debug_cs_supported(r->which_cs) ? handler(r) : -EINVAL;
    switch (r->action) {
        case HAL_NAND_DEBUG_ACTION_NUM_OF_CS:
            r->num_of_cs = (u8)hal_nand_cs_number_count();
            return 0;
        case HAL_NAND_DEBUG_ACTION_POWER_OFF:
            hal_power_off_system();
            return 0;
        default:
            return 0;
    }
}

int hal_nand_ioctl_debug(u32 unused, u32 code, u32 arg) {
    union {
        hal_nand_debug_open_t open;
        hal_nand_debug_close_t close;
        hal_nand_debug_command_t command;
    } r;
    unsigned long left;
    u32 size;

    (void)unused;
    if (code != NAND_IOCTL_HAL_NAND_DEBUG_OPEN && code != NAND_IOCTL_HAL_NAND_DEBUG_CLOSE &&
        code != NAND_IOCTL_HAL_NAND_DEBUG_COMMAND)
        return -ENOTTY;
    if (code == NAND_IOCTL_HAL_NAND_DEBUG_CLOSE) DrvNand_WP_Enable();
    size = hal_nand_ioctl_record_size(code);
    left = copy_from_user(&r, hal_nand_debug_user(arg), size);
    if (left) {
        if (code == NAND_IOCTL_HAL_NAND_DEBUG_OPEN)
            HAL_NAND_DEBUG(3, "NAND_IOCTL_HAL_NAND_DEBUG_OPEN copy_from_user fail[%ld]\n", (long)left);
        else if (code == NAND_IOCTL_HAL_NAND_DEBUG_COMMAND)
            HAL_NAND_DEBUG(3, "NAND_IOCTL_HAL_NAND_DEBUG_COMMAND copy_from_user fail[%ld]\n", (long)left);
        return -EFAULT;
    }
    if (!hal_nand_layer_is_up()) {
        *(s32*)((u8*)&r + hal_nand_ioctl_ret_offset(code)) = HAL_NAND_ERR_FAIL;
    } else if (code == NAND_IOCTL_HAL_NAND_DEBUG_OPEN) {
        hal_nand_debug_open(&r.open);
    } else if (code == NAND_IOCTL_HAL_NAND_DEBUG_CLOSE) {
        r.close.ret = 0;
        hal_nand_debug_release();
    } else {
        r.command.ret = hal_nand_debug_control_data.debug_sig ? hal_nand_debug_action(&r.command) : -ENOMEM;
    }
    return copy_to_user(hal_nand_debug_user(arg), &r, size) ? -EFAULT : 0;
}
EXPORT_SYMBOL(hal_nand_ioctl_debug);
