#include "hal_nand_cache.h"

#include "hal_bch.h"
#include "hal_nand_2p.h"
#include "hal_nand_basic.h"
#include "hal_nand_chain.h"
#include "hal_nand_cmd.h"
#include "hal_nand_diag.h"
#include "hal_nand_page.h"
#include "hal_nand_result.h"
#include "hal_nand_retry.h"

#define HAL_NAND_CACHE_WAIT_MS 1000u
#define HAL_NAND_CACHE_RESET_MS 100u
#define HAL_NAND_CACHE_RESET_FLAGS (HAL_NAND_WAIT_QUIET | HAL_NAND_WAIT_SHORT_OWNER)
#define HAL_NAND_PREVIOUS_POLLS 1000000u
#define HAL_NAND_FINAL_POLLS 5000000u
/* Control bits 0 to 3: what makes a ping-pong call other than a run's start */
#define HAL_NAND_CACHE_PAGE_BITS 0x0Fu
#define HAL_NAND_SECTOR_COUNT_KEEP 0x80u
#define HAL_NAND_SECTOR_COUNT_MASK 0x7Fu

/* ------------------------------------------------------------ sequence state */

u8 cache_read_command_state = HAL_NAND_CACHE_STATE_ENDED;
u8 cache_read_have_ended = HAL_NAND_CACHE_READ_IDLE;
u8 async_read_have_ended = HAL_NAND_ASYNC_READ_IDLE;
u8 cache_write_have_ended = HAL_NAND_CACHE_WRITE_IDLE;
u8 read_ever_reset_nand;
u32 previous_page_addr = HAL_NAND_NO_PAGE;
u8 previous_control;

hal_nand_cmd_desc_t* p_last_read_desc_command;
hal_nand_work_buf_t last_read_data_area_work_addr;
hal_nand_work_buf_t last_read_spare_area_work_addr;
hal_nand_work_buf_t* p_last_read_data_area_work_addr;
hal_nand_work_buf_t* p_last_read_spare_area_work_addr;
u16 last_which_cs;
u8 last_sector_number;

hal_nand_work_buf_t last_data_area_work_addr;
hal_nand_work_buf_t last_temp_spare_area_work_addr;
hal_nand_work_buf_t* p_last_data_area_work_addr;
hal_nand_work_buf_t* p_last_temp_spare_area_work_addr;

/* The result of a program run's pending program that another transfer
 * waited for, for the run's next call, and that program's page. */
static int hal_nand_cache_interrupted_program_ret;
static u32 hal_nand_cache_pending_program_page; /* for the messages */

/* The run in flight between two of its calls (family none: nothing), and
 * whether other transfers must still fence it (a program run's record stays
 * after its fence, for its next call to take the result). A call of it was
 * refused: no call continues it, the next call fences it. */
static hal_nand_run_t hal_nand_run;
static u8 hal_nand_run_open;
static u8 hal_nand_run_refused;
/* For each program family (one plane, pairs), a run another transfer
 * fenced and the result its fence found: the run's next call (whatever
 * reads, or calls of the other family's runs, come in between) takes it;
 * a call of its own family that does not continue it leaves it. Family
 * none: none. */
static hal_nand_run_t hal_nand_run_fenced_program[2];
static int hal_nand_run_fenced_program_ret[2];

/* What the read commands left for the run's next call: the page the chip
 * has loaded for the next cache read command, and the page the last
 * transfer moved, or moves (pending), into which buffers. */
static hal_nand_run_t hal_nand_cache_flight = {.page = HAL_NAND_NO_PAGE, .loaded = HAL_NAND_NO_PAGE};

/* ------------------------------------------------------------ operation tables */

/* The read commands of a run, one descriptor each, by what they do. The data
 * and spare fields are the page layout's, filled in afterwards. */
enum hal_nand_cache_read_op {
    HAL_NAND_CACHE_OP_PLAIN,      /* 00h p 30h, wait, data */
    HAL_NAND_CACHE_OP_LOAD,       /* 00h p 30h, wait, no data: the page stays in the chip */
    HAL_NAND_CACHE_OP_RANDOM,     /* 00h p 31h, data of the page loaded before */
    HAL_NAND_CACHE_OP_SEQUENTIAL, /* 31h, wait, data; the chip loads the page after */
    HAL_NAND_CACHE_OP_END,        /* 3Fh, wait, data of the last page loaded */
};
static const hal_nand_chain_step_t hal_nand_cache_read_op[] = {
    [HAL_NAND_CACHE_OP_PLAIN] = {.template_desc = &command_auto_read,
                                 .address = HAL_NAND_STEP_ADDR_PAGE,
                                 .placement = HAL_NAND_ADDR_PAGE_OF_CHIP,
                                 .wake = 1},
    [HAL_NAND_CACHE_OP_LOAD] = {.template_desc = &command_super_read,
                                .address = HAL_NAND_STEP_ADDR_PAGE,
                                .placement = HAL_NAND_ADDR_PAGE_OF_CHIP,
                                .wait = HAL_NAND_STEP_SET,
                                .data = HAL_NAND_STEP_DATA_NONE,
                                .wake = 1,
                                .clear_control = HAL_NAND_DESC_NOT_ALL_FF | HAL_NAND_DESC_REDUNT},
    [HAL_NAND_CACHE_OP_RANDOM] = {.template_desc = &command_auto_read,
                                  .command_count = 2,
                                  .command_1 = HAL_NAND_CMD_READ0,
                                  .command_2 = HAL_NAND_CMD_CACHE_READ,
                                  .address = HAL_NAND_STEP_ADDR_PAGE,
                                  .placement = HAL_NAND_ADDR_PAGE_OF_CHIP,
                                  .wake = 1},
    [HAL_NAND_CACHE_OP_SEQUENTIAL] = {.template_desc = &command_super_read,
                                      .command_count = 1,
                                      .command_1 = HAL_NAND_CMD_CACHE_READ,
                                      .address = HAL_NAND_STEP_ADDR_NONE,
                                      .wait = HAL_NAND_STEP_SET,
                                      .wake = 1},
    [HAL_NAND_CACHE_OP_END] = {.template_desc = &command_super_read,
                               .command_count = 1,
                               .command_1 = HAL_NAND_CMD_CACHE_READ_END,
                               .address = HAL_NAND_STEP_ADDR_NONE,
                               .wait = HAL_NAND_STEP_SET,
                               .wake = 1},
};

/* 80h p data 15h, or 10h for the last page of a run. */
static const hal_nand_chain_step_t hal_nand_cache_program_op[] = {
    {.template_desc = &command_auto_cache_program,
     .address = HAL_NAND_STEP_ADDR_PAGE,
     .placement = HAL_NAND_ADDR_PAGE_OF_CHIP,
     .wake = 1},
    {.template_desc = &command_auto_cache_program,
     .command_count = 2,
     .command_1 = HAL_NAND_CMD_SEQIN,
     .command_2 = HAL_NAND_CMD_PAGEPROG,
     .address = HAL_NAND_STEP_ADDR_PAGE,
     .placement = HAL_NAND_ADDR_PAGE_OF_CHIP,
     .wake = 1},
};

/* ------------------------------------------------------------ helpers */

/* The descriptor of `op` for page `page`, moving `chunks` sector chunks. */
static int hal_nand_cache_desc(const hal_nand_chain_step_t* op, u32 cs, u32 page, u32 chunks,
                               hal_nand_cmd_desc_t** desc) {
    const hal_nand_chain_operand_t at = {.page = page};
    int ret = hal_nand_chain_build(0, cs, op, 1, &at, 1, desc);

    if (ret == 0)
        (*desc)->sector_count = (u8)(((*desc)->sector_count & HAL_NAND_SECTOR_COUNT_KEEP) |
                                     ((chunks ? chunks - 1 : 0) & HAL_NAND_SECTOR_COUNT_MASK));
    return ret;
}

static void hal_nand_cache_unmap_spare(hal_nand_work_buf_t* spare, u32 chunks) {
    if (chunks && spare) hal_nand_unmap_work_buf(spare);
}

/* The all-FF flag of a finished read; an erased page read through the
 * randomizer is given back as the chip's 0xFF. */
static void hal_nand_cache_take_all_ff(const hal_nand_cmd_desc_t* desc, u32 cs, hal_nand_work_buf_t* data,
                                       hal_nand_work_buf_t* spare, u32 chunks) {
    hal_nand_set_raw_data_is_all_ff_flag((desc->desc_control & HAL_NAND_DESC_NOT_ALL_FF) ? 0 : 1);
    if (hal_nand_raw_data_is_all_ff_flag && hal_nand_randomizer_get_enable())
        hal_nand_fill_erased(hal_nand_native_profile(cs), data, chunks ? spare : NULL, chunks);
}

/* ------------------------------------------------------------ pending records */

void hal_nand_cache_set_pending_read(u32 cs, hal_nand_cmd_desc_t* desc, hal_nand_work_buf_t* data,
                                     hal_nand_work_buf_t* spare, u8 chunks) {
    p_last_read_desc_command = desc;
    last_read_data_area_work_addr = *data;
    data->flags &= (u8)~HAL_NAND_WORK_BUF_MAPPED;
    p_last_read_data_area_work_addr = &last_read_data_area_work_addr;
    p_last_read_spare_area_work_addr = NULL;
    if (spare && chunks) {
        last_read_spare_area_work_addr = *spare;
        spare->flags &= (u8)~HAL_NAND_WORK_BUF_MAPPED;
        p_last_read_spare_area_work_addr = &last_read_spare_area_work_addr;
    }
    last_which_cs = (u16)cs;
    last_sector_number = chunks;
}

void hal_nand_cache_set_pending_program(u32 cs, hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare) {
    last_data_area_work_addr = *data;
    data->flags &= (u8)~HAL_NAND_WORK_BUF_MAPPED;
    p_last_data_area_work_addr = &last_data_area_work_addr;
    p_last_temp_spare_area_work_addr = NULL;
    if (spare) {
        last_temp_spare_area_work_addr = *spare;
        spare->flags &= (u8)~HAL_NAND_WORK_BUF_MAPPED;
        p_last_temp_spare_area_work_addr = &last_temp_spare_area_work_addr;
    }
    last_which_cs = (u16)cs;
}

int hal_nand_cache_read_is_pending(void) {
    return p_last_read_data_area_work_addr != NULL;
}

int hal_nand_cache_program_is_pending(void) {
    return p_last_data_area_work_addr != NULL;
}

void hal_nand_cache_hand_back_read(void) {
    if (p_last_read_data_area_work_addr) hal_nand_unmap_work_buf(p_last_read_data_area_work_addr);
    if (p_last_read_spare_area_work_addr) hal_nand_unmap_work_buf(p_last_read_spare_area_work_addr);
    p_last_read_data_area_work_addr = p_last_read_spare_area_work_addr = NULL;
}

void hal_nand_cache_hand_back_program(void) {
    if (p_last_data_area_work_addr) hal_nand_unmap_work_buf(p_last_data_area_work_addr);
    if (p_last_temp_spare_area_work_addr) hal_nand_unmap_work_buf(p_last_temp_spare_area_work_addr);
    p_last_data_area_work_addr = p_last_temp_spare_area_work_addr = NULL;
}

/* ------------------------------------------------------------ what a run leaves */

static void hal_nand_cache_forget_flight(void) {
    hal_nand_cache_flight.page = hal_nand_cache_flight.loaded = HAL_NAND_NO_PAGE;
}

/* A read command started: the page whose data it moves (a plain read its
 * own, a cache read command the page loaded before it) and the page the
 * chip loads behind it (a load or a random cache read the page named, a
 * sequential one the page after the one it hands over). */
static void hal_nand_cache_track(enum hal_nand_cache_read_op op, u32 cs, u32 page,
                                 const hal_nand_work_buf_t* data, const hal_nand_work_buf_t* spare) {
    hal_nand_run_t* f = &hal_nand_cache_flight;
    const u32 before = f->loaded;

    f->page = op == HAL_NAND_CACHE_OP_PLAIN ? page : op == HAL_NAND_CACHE_OP_LOAD ? HAL_NAND_NO_PAGE : before;
    if (op == HAL_NAND_CACHE_OP_LOAD || op == HAL_NAND_CACHE_OP_RANDOM)
        f->loaded = page;
    else if (op == HAL_NAND_CACHE_OP_SEQUENTIAL && before != HAL_NAND_NO_PAGE)
        f->loaded = before + 1;
    else
        f->loaded = HAL_NAND_NO_PAGE;
    f->cs = cs;
    f->data = data->vir_addr;
    f->spare = spare ? spare->vir_addr : NULL;
}

/* ------------------------------------------------------------ seeds and resets */

void hal_nand_cache_save_seed_gen_ctrl(void) {
    last_seed_gen_ctrl = (u8)(hal_nand_randomizer_get_seed_gen_ctrl() & HAL_NAND_SEED_GEN_MASK);
}

void hal_nand_cache_restore_seeds(void) {
    hal_nand_randomizer_set_all_pre_num(hal_nand_randomizer_base_pre_num);
    hal_nand_randomizer_set_seed_gen_ctrl(last_seed_gen_ctrl & HAL_NAND_SEED_GEN_MASK);
}

/* Chip selects (a bit each) whose resets all failed: each is reset again
 * before it takes another command. */
static u8 hal_nand_cache_hung_cs;

/* After a reset that timed out: the chip's status reads busy (or does not
 * read), so it hangs; a chip that reads ready met a ready line that is late. */
static int hal_nand_cache_chip_hangs(u32 context, u32 cs) {
    u8 status = 0;

    return hal_nand_read_status(context, cs, &status) || !(status & HAL_NAND_SR_READY);
}

static u8 hal_nand_cache_cs_bit(u32 cs) {
    return (u8)(1u << (cs & 3));
}

int hal_nand_cache_reset_chip(u32 context, u32 cs) {
    int ret = hal_nand_reset_nand(context, cs, HAL_NAND_CACHE_RESET_MS, HAL_NAND_CACHE_RESET_FLAGS);
    int hangs = ret && hal_nand_cache_chip_hangs(context, cs);

    if (hangs) {
        ret = hal_nand_reset_nand(context, cs, HAL_NAND_CACHE_RESET_MS, HAL_NAND_CACHE_RESET_FLAGS);
        hangs = ret && hal_nand_cache_chip_hangs(context, cs);
    }
    if (hangs)
        hal_nand_cache_chip_left_hung(cs);
    else
        hal_nand_cache_hung_cs &= (u8)~hal_nand_cache_cs_bit(cs);
    return ret;
}

void hal_nand_cache_chip_left_hung(u32 cs) {
    hal_nand_cache_hung_cs |= hal_nand_cache_cs_bit(cs);
}

int hal_nand_cache_bring_back(u32 context, u32 cs) {
    if (!(hal_nand_cache_hung_cs & hal_nand_cache_cs_bit(cs))) return 0;
    hal_nand_cache_hung_cs &= (u8)~hal_nand_cache_cs_bit(cs); /* the resets' own chains find it cleared */
    printk("%s:cs[%d] was left hung, it is reset first\n", __func__, cs);
    return hal_nand_cache_reset_chip(context, cs);
}

int hal_nand_cache_reset_sequence(u32 context, u32 cs) {
    int ret = hal_nand_cache_reset_chip(context, cs);

    cache_write_have_ended = HAL_NAND_CACHE_WRITE_IDLE;
    cache_read_have_ended = HAL_NAND_CACHE_READ_IDLE;
    async_read_have_ended = HAL_NAND_ASYNC_READ_IDLE;
    cache_read_command_state = HAL_NAND_CACHE_STATE_ENDED;
    read_ever_reset_nand = 1;
    hal_nand_cache_forget_flight();
    hal_nand_set_raw_data_is_all_ff_flag(0);
    return ret;
}

/* ------------------------------------------------------------ plain read left running */

/* Starts the read of `op` for page `page`; with `pending` it is recorded and
 * left running, else waited for. `*moved` tells whether data moved. */
static int hal_nand_cache_start_read(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                     hal_nand_work_buf_t* spare, enum hal_nand_cache_read_op op,
                                     int pending) {
    const hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    hal_nand_cmd_desc_t* desc;
    u32 chunks = 0;
    int ret = 0;

    hal_nand_set_raw_data_is_all_ff_flag(0); /* a read that fails never says erased */
    if (op != HAL_NAND_CACHE_OP_SEQUENTIAL && op != HAL_NAND_CACHE_OP_END)
        ret = hal_nand_check_page(cs, page);
    if (ret == 0 && op != HAL_NAND_CACHE_OP_LOAD) ret = hal_nand_spare_chunks(p, spare, &chunks);
    if (ret == 0) ret = hal_nand_cache_desc(&hal_nand_cache_read_op[op], cs, page, chunks, &desc);
    if (ret) return ret;
    if (op != HAL_NAND_CACHE_OP_LOAD) ret = hal_nand_read_fill_desc(desc, p, data, spare, chunks);
    if (ret == 0) ret = hal_nand_desc_basic_trigger(context, 0);
    if (ret == 0) hal_nand_cache_track(op, cs, page, data, spare);
    if (ret == 0 && pending) {
        hal_nand_cache_set_pending_read(cs, desc, data, chunks ? spare : NULL, (u8)chunks);
        return 0;
    }
    if (ret == 0) ret = hal_nand_desc_wait_complete(context, 0, HAL_NAND_CACHE_WAIT_MS, 0);
    if (op != HAL_NAND_CACHE_OP_LOAD) {
        hal_nand_unmap_work_buf(data);
        hal_nand_cache_unmap_spare(spare, chunks);
        if (ret == 0) hal_nand_cache_take_all_ff(desc, cs, data, spare, chunks);
    }
    return ret;
}

int hal_nand_async_read_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                      hal_nand_work_buf_t* spare, u8 control) {
    int pending = (control & HAL_NAND_CACHE_SINGLE_PING_PONG) == HAL_NAND_CACHE_PING_PONG;
    int ret;

    if (page == HAL_NAND_NO_PAGE) {
        printk("1 nand warning:detct page_addr == 0xffffffff\n");
        return 0;
    }
    async_read_have_ended = 0;
    ret = hal_nand_cache_start_read(context, cs, page, data, spare, HAL_NAND_CACHE_OP_PLAIN, pending);
    if (!pending) async_read_have_ended |= HAL_NAND_RUN_WAITED;
    return ret;
}

int hal_nand_async_read_desc_wait_complete(u32 cs) {
    const hal_nand_chip_profile_t* p;
    u32 chunks = last_sector_number;
    int ret;

    if (!hal_nand_cache_read_is_pending()) return 0;
    p = hal_nand_native_profile(last_which_cs);
    ret = hal_nand_desc_wait_complete(0, 0, HAL_NAND_CACHE_WAIT_MS, 0);
    hal_nand_cache_hand_back_read();
    if (ret == 0) {
        hal_nand_set_raw_data_is_all_ff_flag(
            (p_last_read_desc_command->desc_control & HAL_NAND_DESC_NOT_ALL_FF) ? 0 : 1);
        if (hal_nand_raw_data_is_all_ff_flag && hal_nand_randomizer_get_enable())
            hal_nand_fill_erased(p, &last_read_data_area_work_addr,
                                 chunks ? &last_read_spare_area_work_addr : NULL, chunks);
    } else {
        hal_nand_set_raw_data_is_all_ff_flag(0);
    }
    cache_read_have_ended |= HAL_NAND_RUN_WAITED;
    async_read_have_ended |= HAL_NAND_RUN_WAITED;
    if (ret)
        HAL_NAND_CRIT(
            "%s line[%d]:hal_nand_async_read_desc_wait_complete err ret[%d]last_which_cs[%d]which_cs[%d]\n",
            __func__, __LINE__, ret, last_which_cs, cs);
    return ret;
}

/* ------------------------------------------------------------ controls */

static int hal_nand_cache_is_single(u8 c) {
    return c == HAL_NAND_CACHE_SINGLE || c == HAL_NAND_CACHE_SINGLE_PING_PONG;
}

/* A page inside a run: neither a single page nor a run's first. */
static int hal_nand_cache_is_inside(u8 c) {
    return (c & HAL_NAND_CACHE_RUN_BITS) && !hal_nand_cache_is_single(c);
}

static int hal_nand_cache_run_is_open(void) {
    return cache_read_command_state != HAL_NAND_CACHE_STATE_PLAIN &&
           cache_read_command_state != HAL_NAND_CACHE_STATE_ENDED;
}

/* The call that reads a run's last page: bit 2, or a run's first page
 * naming no next page (a run of one page). */
static int hal_nand_cache_ends_run(u8 c, u32 next_page) {
    return (c & HAL_NAND_CACHE_LAST) || (!(c & HAL_NAND_CACHE_RUN_BITS) && next_page == HAL_NAND_NO_PAGE);
}

/* A page read afresh: a single page for the last one, else a run's first. */
static u8 hal_nand_cache_fresh_control(u8 c) {
    return (c & HAL_NAND_CACHE_LAST) ? HAL_NAND_CACHE_SINGLE : (u8)(c & HAL_NAND_CACHE_PING_PONG);
}

/* ------------------------------------------------------------ cache program */

int hal_nand_cache_poll_status(u32 context, u32 cs, u32 kind, u32 polls, u32 page, u8 control, int which,
                               u8 foreign) {
    u32 reads;
    u8 status = 0;
    int ret = HAL_NAND_ERR_NAND_BUSY;

    for (reads = 0; reads < polls && ret == HAL_NAND_ERR_NAND_BUSY; reads++) {
        if (reads) udelay(1);
        ret = hal_nand_read_status(context, cs, &status);
        if (ret) {
            HAL_NAND_CRIT("%s line[%d]:hal_nand_read_status err ret[%d]page_addr[%d]\n", __func__, __LINE__,
                          ret, page);
            return ret;
        }
        ret = hal_nand_explain_simple_status_byte(kind, status & (u8)~foreign);
    }
    if (ret == HAL_NAND_ERR_NAND_BUSY) {
        printk("%d HAL_NAND_ERR_NAND_BUSY.page_addr[%d]\n", which, page);
        hal_nand_cache_chip_left_hung(cs); /* busy through every poll: it hangs */
    } else if (ret) {
        HAL_NAND_CRIT(
            "%s line[%d]:hal_nand_explain_simple_status_byte err "
            "ret[%d]status_byte[0x%02x]page_addr[%d]control[%d]\n",
            __func__, __LINE__, ret, status, page, control);
        if (ret == HAL_NAND_ERR_WRITE_PROTECTED) hal_nand_dump_wp_reg(__func__);
    } else if (which == 2 && reads > 1) {
        printk("2 write busy for over[%d]\n", reads - 1);
    }
    return ret;
}

u8 hal_nand_cache_foreign_status_bits(void) {
    return cache_write_have_ended == HAL_NAND_CACHE_WRITE_IDLE && !hal_nand_cache_program_is_pending()
               ? HAL_NAND_SR_FAIL_PREVIOUS
               : 0;
}

/* Waits for the pending program and hands its buffers back. */
static int hal_nand_cache_wait_program(void) {
    int ret = hal_nand_desc_wait_complete(0, 0, HAL_NAND_CACHE_WAIT_MS, 0);

    hal_nand_cache_hand_back_program();
    cache_write_have_ended |= HAL_NAND_RUN_WAITED;
    return ret;
}

int hal_nand_async_write_desc_wait_complete(u32 cs) {
    int ret;

    if (!hal_nand_cache_program_is_pending()) return 0;
    ret = hal_nand_cache_wait_program();
    if (ret)
        HAL_NAND_CRIT(
            "%s line[%d]:hal_nand_async_write_desc_wait_complete err ret[%d]last_which_cs[%d]which_cs[%d]\n",
            __func__, __LINE__, ret, last_which_cs, cs);
    return ret;
}

int hal_nand_cache_program_timed_out(u32 context, u32 cs, u32 page) {
    u8 status;
    int ret = hal_nand_read_status(context, cs, &status);

    if (ret) {
        HAL_NAND_CRIT("%s line[%d]:hal_nand_read_status err ret[%d]page_addr[%d]\n", __func__, __LINE__, ret,
                      page);
        return ret;
    }
    ret = hal_nand_explain_simple_status_byte(HAL_NAND_STATUS_2P_CACHE_PROGRAM, status);
    if (ret == 0) return HAL_NAND_ERR_TIME_OUT;
    if (ret == HAL_NAND_ERR_NAND_BUSY) hal_nand_cache_chip_left_hung(cs); /* it hangs in the program */
    HAL_NAND_CRIT(
        "%s line[%d]:hal_nand_explain_simple_status_byte err ret[%d]status_byte[0x%02x]page_addr[%d]\n",
        __func__, __LINE__, ret, status, page);
    if (ret == HAL_NAND_ERR_WRITE_PROTECTED) hal_nand_dump_wp_reg(__func__);
    return ret;
}

/* Steps before the program: the pending program waited for, the previous
 * page's status checked. A page of a run that a transfer from outside
 * interrupted first reports what that transfer found of the page before. */
static int hal_nand_cache_before_program(u32 context, u32 cs, u32 page, u8 c) {
    int ret;

    if ((c & HAL_NAND_CACHE_PING_PONG) || hal_nand_cache_is_inside(c)) {
        ret = hal_nand_cache_take_interrupted_program_ret();
        if (ret == 0 && hal_nand_cache_program_is_pending()) ret = hal_nand_cache_wait_program();
        if (ret) {
            HAL_NAND_CRIT("%s line[%d]:hal_nand_desc_wait_complete err ret[%d]\n", __func__, __LINE__, ret);
            return ret;
        }
    }
    if (!(c & HAL_NAND_CACHE_CHECK_PREVIOUS)) return 0;
    ret = hal_nand_cache_poll_status(context, cs, HAL_NAND_STATUS_CACHE_PROGRAM, HAL_NAND_PREVIOUS_POLLS,
                                     page, c, 1, 0);
    if (ret) printk("HAL_NAND_ACTION_PRE_CACHE_PROGRAM found err[%d]. control[0x%02x]\n", ret, c);
    return ret;
}

int hal_nand_cache_write_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                       hal_nand_work_buf_t* spare, s8 control) {
    const hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    hal_nand_work_buf_t* gather = &p_hal_nand_control_data->spare_gather_buf;
    const u8 c = (u8)control;
    const int last = (c & HAL_NAND_CACHE_LAST) != 0;
    const u8 foreign = hal_nand_cache_foreign_status_bits();
    hal_nand_cmd_desc_t* desc;
    hal_nand_work_buf_t* carried;
    u32 chunks;
    int ret = hal_nand_check_page(cs, page);

    if (ret == 0) ret = hal_nand_cache_before_program(context, cs, page, c);
    if (ret == 0) ret = hal_nand_spare_chunks(p, spare, &chunks);
    if (ret == 0) ret = hal_nand_cache_desc(&hal_nand_cache_program_op[last], cs, page, 1, &desc);
    if (ret) return ret;
    cache_write_have_ended = last ? HAL_NAND_RUN_ISSUED : 0;
    carried = chunks >= 2 ? gather : chunks ? spare : NULL;
    ret = hal_nand_write_fill_desc(desc, p, data, spare, chunks, gather);
    if (ret == 0) ret = hal_nand_desc_basic_trigger(context, 0);
    if (ret == 0 && (c & HAL_NAND_CACHE_PING_PONG) && !last) {
        hal_nand_cache_set_pending_program(cs, data, carried);
        hal_nand_cache_pending_program_page = page;
        return 0;
    }
    if (ret == 0) {
        ret = hal_nand_desc_wait_complete(context, 0, HAL_NAND_CACHE_WAIT_MS, 0);
        if (ret)
            HAL_NAND_CRIT("%s line[%d]:hal_nand_desc_wait_complete err ret[%d]\n", __func__, __LINE__, ret);
        if (ret == HAL_NAND_ERR_TIME_OUT) {
            printk("hal_nand_cache_write_physical_page HAL_NAND_ERR_TIME_OUT\n");
            ret = hal_nand_cache_program_timed_out(context, cs, page);
        }
    }
    if (ret == 0 && last) {
        ret = hal_nand_cache_poll_status(context, cs, HAL_NAND_STATUS_2P_CACHE_PROGRAM, HAL_NAND_FINAL_POLLS,
                                         page, c, 2, foreign);
        if (ret) printk("HAL_NAND_ACTION_ACT_CACHE_PROGRAM found err[%d]. control[0x%02x]\n", ret, c);
    }
    hal_nand_unmap_work_buf(data);
    if (carried) hal_nand_unmap_work_buf(carried);
    cache_write_have_ended |= HAL_NAND_RUN_WAITED;
    return ret;
}

static int hal_nand_cache_end_interrupted_read(u32 context, u32 cs);
static int hal_nand_cache_read_end(u32 context, u32 cs);

/* ------------------------------------------------------------ cache-read command */

/* The command of a control and kind, and the state it leaves. */
static enum hal_nand_cache_read_op hal_nand_cache_read_command(u8 c, u8 kind, u8* state) {
    const int cached = kind != HAL_NAND_CACHE_READ_PLAIN;

    *state = HAL_NAND_CACHE_STATE_PLAIN;
    if (c == HAL_NAND_CACHE_SINGLE) {
        if (cached) *state = HAL_NAND_CACHE_STATE_LOADED;
        return cached ? HAL_NAND_CACHE_OP_LOAD : HAL_NAND_CACHE_OP_PLAIN;
    }
    if (c & HAL_NAND_CACHE_LAST) {
        if (cached) *state = HAL_NAND_CACHE_STATE_ENDED;
        return cached ? HAL_NAND_CACHE_OP_END : HAL_NAND_CACHE_OP_PLAIN;
    }
    if (kind == HAL_NAND_CACHE_READ_RANDOM) {
        *state = HAL_NAND_CACHE_STATE_RANDOM;
        return HAL_NAND_CACHE_OP_RANDOM;
    }
    if (kind == HAL_NAND_CACHE_READ_SEQUENTIAL) {
        *state = HAL_NAND_CACHE_STATE_SEQUENTIAL;
        return HAL_NAND_CACHE_OP_SEQUENTIAL;
    }
    return HAL_NAND_CACHE_OP_PLAIN;
}

int hal_nand_cache_read_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                      hal_nand_work_buf_t* spare, u8 control, u8 kind) {
    u8 state;
    enum hal_nand_cache_read_op op = hal_nand_cache_read_command(control, kind, &state);
    int pending = (control & HAL_NAND_CACHE_PING_PONG) && !(control & HAL_NAND_CACHE_LAST);
    int ret;

    previous_page_addr = page;
    cache_read_have_ended = 0;
    ret = hal_nand_cache_start_read(context, cs, page, data, spare, op, pending);
    if (ret == 0) cache_read_command_state = state;
    if (op == HAL_NAND_CACHE_OP_END) cache_read_have_ended = HAL_NAND_RUN_ISSUED;
    if (control == HAL_NAND_CACHE_SINGLE && op == HAL_NAND_CACHE_OP_PLAIN)
        cache_read_have_ended = HAL_NAND_CACHE_READ_IDLE;
    if (ret == 0 && pending) return 0;
    cache_read_have_ended |= HAL_NAND_RUN_WAITED;
    return ret;
}

/* ------------------------------------------------------------ pages of a run */

static void hal_nand_cache_clear_mapped(hal_nand_work_buf_t* b) {
    if (b) b->flags &= (u8)~HAL_NAND_WORK_BUF_MAPPED;
}

/* The records of a call are fresh work addresses of the page API. */
static void hal_nand_cache_fresh_records(hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare,
                                         hal_nand_work_buf_t* next_data, hal_nand_work_buf_t* next_spare) {
    hal_nand_cache_clear_mapped(data);
    hal_nand_cache_clear_mapped(spare);
    hal_nand_cache_clear_mapped(next_data);
    hal_nand_cache_clear_mapped(next_spare);
}

/* The page's data arrived: erased, or decoded. */
static int hal_nand_cache_decode(u32 cs, u32 page, u8 mode, hal_nand_work_buf_t* data,
                                 hal_nand_work_buf_t* spare, u32 all_ff, u16* max_bit_err, u8* is_all_ff) {
    int ret;

    if (all_ff) {
        *is_all_ff = 1;
        return 0;
    }
    ret = hal_bch_decode(mode, data, spare, hal_nand_native_profile(cs)->transfer_data_sectors, page,
                         max_bit_err, is_all_ff);
    if (*is_all_ff) HAL_NAND_DEBUG(4, "page_addr[0x%08x], is_all_ff_or_zero[%d]\n", page, *is_all_ff);
    return ret;
}

/* The ECC layout of the chip select, and a spare buffer holding every
 * codec slot. */
static int hal_nand_cache_layout(u32 cs, hal_nand_work_buf_t* spare, u8* mode) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    int ret = hal_nand_set_ecc_layout(p, mode);

    return ret ? ret : hal_nand_check_ecc_spare(p, spare);
}

/* In ping-pong, n's transfer into the next buffers while the chip loads the
 * page after it: left pending, or, without a page after it, ending the run
 * and waited for, so that the run's last call finds n in its buffers. */
static int hal_nand_cache_read_hand_over(u32 context, u32 cs, u8 c, hal_nand_work_buf_t* next_data,
                                         hal_nand_work_buf_t* next_spare, u32 next, u32 after, u8 kind) {
    hal_nand_randomizer_work_around_for_cache_read(next);
    return hal_nand_cache_read_physical_page(context, cs, after, next_data, next_spare,
                                             after != HAL_NAND_NO_PAGE ? c : (u8)(c | HAL_NAND_CACHE_LAST),
                                             kind);
}

/* The first page of a cache-read run: p loaded, then transferred while the
 * chip loads n; in ping-pong n's transfer is started into the next buffers. */
static int hal_nand_cache_read_first(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                     hal_nand_work_buf_t* spare, u8 c, hal_nand_work_buf_t* next_data,
                                     hal_nand_work_buf_t* next_spare, u32 next, u32 after, u8 kind,
                                     u32* all_ff) {
    int ret;

    if (cache_read_have_ended != HAL_NAND_CACHE_READ_IDLE)
        printk("nand warning:1 cache_read_have_ended != 3. page=%d control=%x, %d, %d, %d\n", page, c,
               cache_read_have_ended, async_read_have_ended, cache_write_have_ended);
    if (async_read_have_ended != HAL_NAND_ASYNC_READ_IDLE)
        printk("nand warning:1 async_read_have_ended != 2. page=%d control=%x, %d, %d, %d\n", page, c,
               cache_read_have_ended, async_read_have_ended, cache_write_have_ended);
    if (cache_write_have_ended != HAL_NAND_CACHE_WRITE_IDLE)
        printk("nand warning:1 cache_write_have_ended != 3. page=%d control=%x, %d, %d, %d\n", page, c,
               cache_read_have_ended, async_read_have_ended, cache_write_have_ended);
    read_ever_reset_nand = 0;
    hal_nand_set_raw_data_is_all_ff_flag(0);
    hal_nand_cache_save_seed_gen_ctrl();
    ret = hal_nand_cache_read_physical_page(context, cs, page, data, spare, HAL_NAND_CACHE_SINGLE, kind);
    if (ret) return ret;
    hal_nand_randomizer_work_around_for_cache_read(page);
    ret = next != HAL_NAND_NO_PAGE
              ? hal_nand_cache_read_physical_page(context, cs, next, data, spare, 1, kind)
              : hal_nand_cache_read_physical_page(context, cs, HAL_NAND_NO_PAGE, data, spare, 5, kind);
    *all_ff = hal_nand_raw_data_is_all_ff();
    /* Without a next page the 3Fh above ended the run: it ends as every run does. */
    if (ret == 0 && next == HAL_NAND_NO_PAGE) return hal_nand_cache_read_end(context, cs);
    if (ret || c != HAL_NAND_CACHE_PING_PONG || next == HAL_NAND_NO_PAGE) return ret;
    return hal_nand_cache_read_hand_over(context, cs, c, next_data, next_spare, next, after, kind);
}

/* The end of a cache-read run: the randomizer's seeds back, the chip reset
 * out of its cache mode. */
static int hal_nand_cache_read_end(u32 context, u32 cs) {
    int ret = 0;

    hal_nand_cache_forget_flight();
    hal_nand_cache_restore_seeds();
    if (cache_read_command_state == HAL_NAND_CACHE_STATE_ENDED) {
        ret = hal_nand_cache_reset_chip(context, cs);
        read_ever_reset_nand = 1;
    }
    return ret;
}

/* A middle or last page without ping-pong: p transferred while the chip
 * loads n, or with 3Fh at the end of the run. */
static int hal_nand_cache_read_next(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                    hal_nand_work_buf_t* spare, u8 c, u32 next, u8 kind, u32* all_ff) {
    int ret = 0;

    hal_nand_randomizer_work_around_for_cache_read(page);
    if (next != HAL_NAND_NO_PAGE && !(c & HAL_NAND_CACHE_LAST)) {
        ret = hal_nand_cache_read_physical_page(context, cs, next, data, spare, c, kind);
        *all_ff = hal_nand_raw_data_is_all_ff();
        return ret;
    }
    if (hal_nand_cache_run_is_open())
        ret = hal_nand_cache_read_physical_page(context, cs, HAL_NAND_NO_PAGE, data, spare,
                                                (u8)(c | HAL_NAND_CACHE_LAST), kind);
    *all_ff = hal_nand_raw_data_is_all_ff();
    if (ret == 0) ret = hal_nand_cache_read_end(context, cs);
    return ret;
}

/* A middle or last page in ping-pong: p came with the pending transfer;
 * n's transfer is started into the next buffers, or the run ends. */
static int hal_nand_cache_read_ping_pong(u32 context, u32 cs, u32 page, u8 c, hal_nand_work_buf_t* next_data,
                                         hal_nand_work_buf_t* next_spare, u32 next, u32 after, u8 kind,
                                         u32* all_ff) {
    const u8 state = cache_read_command_state;
    int ret = hal_nand_async_read_desc_wait_complete(cs);

    *all_ff = hal_nand_raw_data_is_all_ff();
    if (ret) return ret;
    if (!(c & HAL_NAND_CACHE_LAST))
        return hal_nand_cache_read_hand_over(context, cs, c, next_data, next_spare, next, after, kind);
    if (state != HAL_NAND_CACHE_STATE_ENDED)
        printk(
            "nand warning:unexpected end the ping pong cache read:page[%d]control[%x]next[%d]next2[%d]state[%d]\n",
            page, c, next, after, state);
    if (!(c & HAL_NAND_CACHE_END))
        printk("nand warning:cache end (1<<3) == 0:page[%d]control[%x]next[%d]next2[%d]state[%d]\n", page, c,
               next, after, state);
    if (hal_nand_cache_run_is_open()) {
        hal_nand_randomizer_work_around_for_cache_read(next);
        if (next_data)
            ret = hal_nand_cache_read_physical_page(context, cs, HAL_NAND_NO_PAGE, next_data, next_spare, 5,
                                                    kind);
        hal_nand_set_raw_data_is_all_ff_flag(0);
    }
    return ret ? ret : hal_nand_cache_read_end(context, cs);
}

static void hal_nand_cache_same_block(u32 cs, u32 page, u8* c, u32* next, u32* after, u8 kind) {
    const u32 per_block = hal_nand_native_profile(cs)->page_per_block;

    if (!per_block) return;
    if (*next != HAL_NAND_NO_PAGE && *next / per_block != page / per_block) {
        printk(
            "1 nand warning:detect not same block on cache read.page[%d]next[%d]next2[%d]control[%x]kind[%d]\n",
            page, *next, *after, *c, kind);
        *c |= HAL_NAND_CACHE_LAST;
        *next = *after = HAL_NAND_NO_PAGE;
    } else if (*after != HAL_NAND_NO_PAGE && *after / per_block != page / per_block) {
        printk(
            "2 nand warning:detect not same block on cache read.page[%d]next[%d]next2[%d]control[%x]kind[%d]\n",
            page, *next, *after, *c, kind);
        *after = HAL_NAND_NO_PAGE;
    }
}

int hal_nand_ecc_cache_read_physical_page_base(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                               hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff,
                                               u8 control, hal_nand_work_buf_t* next_data,
                                               hal_nand_work_buf_t* next_spare, u32 next_page,
                                               u32 page_after_next, u8 kind) {
    u8 c = control, mode;
    u32 all_ff = 0;
    int ret;

    *max_bit_err = 0;
    *is_all_ff = 0;
    ret = hal_nand_cache_layout(cs, spare, &mode);
    if (ret) return ret;
    hal_nand_cache_same_block(cs, page, &c, &next_page, &page_after_next, kind);
    hal_nand_cache_fresh_records(data, spare, next_data, next_spare);
    if (hal_nand_cache_is_single(c)) {
        if (hal_nand_cache_run_is_open())
            printk("nand warning:single page read but strange cache_read_command_state.%d, %d\n",
                   cache_read_command_state, page);
        if (hal_nand_cache_read_is_pending())
            printk("nand warning:single page read but strange p_last_read_data_area_work_addr.%d, %d\n",
                   last_which_cs, page);
        /* The run it cuts short ends as any run ends: seeds back, chip
         * reset; the run's next call starts its page afresh. */
        if (hal_nand_cache_read_is_pending() || hal_nand_cache_run_is_open()) {
            hal_nand_cache_finish_pending_transfer(context, __func__);
            if (hal_nand_cache_run_is_open()) hal_nand_cache_end_interrupted_read(context, cs);
            hal_nand_cache_restore_seeds();
        }
        cache_read_command_state = HAL_NAND_CACHE_STATE_ENDED;
        ret = hal_nand_cache_read_physical_page(context, cs, page, data, spare, HAL_NAND_CACHE_SINGLE,
                                                HAL_NAND_CACHE_READ_PLAIN);
        all_ff = hal_nand_raw_data_is_all_ff();
    } else if (!(c & HAL_NAND_CACHE_RUN_BITS)) {
        ret = hal_nand_cache_read_first(context, cs, page, data, spare, c, next_data, next_spare, next_page,
                                        page_after_next, kind, &all_ff);
    } else if (!(c & HAL_NAND_CACHE_PING_PONG)) {
        ret = hal_nand_cache_read_next(context, cs, page, data, spare, c, next_page, kind, &all_ff);
    } else {
        ret = hal_nand_cache_read_ping_pong(context, cs, page, c, next_data, next_spare, next_page,
                                            page_after_next, kind, &all_ff);
    }
    if (ret) return ret;
    return hal_nand_cache_decode(cs, page, mode, data, spare, all_ff, max_bit_err, is_all_ff);
}

/* ------------------------------------------------------------ ping-pong plain reads */

int hal_nand_ecc_async_read_physical_page_base(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                               hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff,
                                               u8 control, hal_nand_work_buf_t* next_data,
                                               hal_nand_work_buf_t* next_spare, u32 next_page, u32 next_cs) {
    u8 c = control, mode, next_mode;
    u32 all_ff = 0;
    int ret;

    if (next_cs > 3)
        printk("1 nand warning:which_next_cs over 4.page[%d]next[%d]which_next_cs[%d]\n", page, next_page,
               next_cs);
    *max_bit_err = 0;
    *is_all_ff = 0;
    ret = hal_nand_cache_layout(cs, spare, &mode);
    /* The next page may lie on another chip select: its own layout. */
    if (ret == 0 && next_page != HAL_NAND_NO_PAGE && next_cs != cs)
        ret = hal_nand_set_ecc_layout(hal_nand_native_profile(next_cs), &next_mode);
    if (ret) return ret;
    if (hal_nand_cache_is_inside(c) && (c & HAL_NAND_CACHE_PING_PONG)) {
        ret = hal_nand_async_read_desc_wait_complete(cs);
        all_ff = hal_nand_raw_data_is_all_ff();
        if (ret) goto out;
    }
    hal_nand_cache_fresh_records(data, spare, next_data, next_spare);
    if (!(c & HAL_NAND_CACHE_PING_PONG) || !hal_nand_cache_is_inside(c)) {
        if (cache_read_have_ended != HAL_NAND_CACHE_READ_IDLE)
            printk("nand warning:2 cache_read_have_ended != 3. page=%d control=%x, %d\n", page, c,
                   cache_read_have_ended);
        if (async_read_have_ended != HAL_NAND_ASYNC_READ_IDLE)
            printk("nand warning:2 async_read_have_ended != 2. page=%d control=%x, %d\n", page, c,
                   async_read_have_ended);
        if (cache_write_have_ended != HAL_NAND_CACHE_WRITE_IDLE)
            printk("nand warning:2 cache_write_have_ended != 3. page=%d control=%x, %d\n", page, c,
                   cache_write_have_ended);
        if (hal_nand_cache_read_is_pending()) {
            printk(
                "nand warning:hal_nand_ecc_async_read_physical_page_base didn't complete normally. "
                "page[%d]control[%x]prevc[%x]\n",
                page, c, previous_control);
            /* Never build over a chain still running. */
            hal_nand_cache_finish_pending_transfer(context, __func__);
        }
        hal_nand_set_raw_data_is_all_ff_flag(0);
        hal_nand_cache_save_seed_gen_ctrl();
        ret = hal_nand_async_read_physical_page(context, cs, page, data, spare, HAL_NAND_CACHE_SINGLE);
        all_ff = hal_nand_raw_data_is_all_ff();
        if (ret) goto out;
    }
    if ((c & HAL_NAND_CACHE_SINGLE_PING_PONG) == HAL_NAND_CACHE_PING_PONG) {
        ret = hal_nand_async_read_physical_page(context, next_cs, next_page, next_data, next_spare, c);
        if (ret) goto out;
    }
    ret = hal_nand_cache_decode(cs, page, mode, data, spare, all_ff, max_bit_err, is_all_ff);
out:
    previous_control = c;
    return ret;
}

/* ------------------------------------------------------------ read-retry and randomizer over a run */

/* A failed read of a run: the transfer left running waited for, the chip
 * reset out of its cache mode and the state made idle, the seeds back. */
static void hal_nand_cache_recover_read(u32 context, u32 cs, u8 kind) {
    int wait_ret = hal_nand_async_read_desc_wait_complete(cs);

    if (kind != HAL_NAND_CACHE_READ_PLAIN) {
        if (!read_ever_reset_nand || wait_ret) hal_nand_cache_reset_sequence(context, cs);
        hal_nand_cache_restore_seeds();
        return;
    }
    async_read_have_ended = HAL_NAND_ASYNC_READ_IDLE;
    if (wait_ret) hal_nand_cache_reset_sequence(context, cs);
}

static int hal_nand_cache_read_once(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                    hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff, u8 c,
                                    hal_nand_work_buf_t* next_data, hal_nand_work_buf_t* next_spare,
                                    u32 next_page, u32 page_after_next, u8 kind) {
    if (kind == HAL_NAND_CACHE_READ_PLAIN)
        return hal_nand_ecc_async_read_physical_page_base(context, cs, page, data, spare, max_bit_err,
                                                          is_all_ff, c, next_data, next_spare, next_page,
                                                          page_after_next);
    return hal_nand_ecc_cache_read_physical_page_base(context, cs, page, data, spare, max_bit_err, is_all_ff,
                                                      c, next_data, next_spare, next_page, page_after_next,
                                                      kind);
}

int hal_nand_async_ecc_read_raw_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                              hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff,
                                              u8 quiet, u8 control, hal_nand_work_buf_t* next_data,
                                              hal_nand_work_buf_t* next_spare, u32 next_page,
                                              u32 page_after_next, u8 kind) {
    hal_nand_control_data_t* d = p_hal_nand_control_data;
    const hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    u32 levels = hal_nand_read_retry_attempt_count(p);
    u8 c = control;
    int ret;

    read_ever_reset_nand = 0;
    d->read_retry_attempts = 0;
    d->read_retry_levels = (u8)levels;
    hal_bch_set_supress_message_level(quiet || levels > 1);
    for (;;) {
        ret = hal_nand_cache_read_once(context, cs, page, data, spare, max_bit_err, is_all_ff, c, next_data,
                                       next_spare, next_page, page_after_next, kind);
        d->read_retry_attempts++;
        if (hal_nand_read_is_settled(p, ret, *max_bit_err)) break;
        hal_nand_cache_recover_read(context, cs, kind);
        hal_nand_next_read_retry_position(context, cs, levels);
        if (d->read_retry_attempts >= levels) break;
        if (!quiet && d->read_retry_attempts == levels - 1) hal_bch_set_supress_message_level(0);
        if (hal_nand_cache_is_inside(c)) c = hal_nand_cache_fresh_control(c);
    }
    hal_bch_set_supress_message_level(0);
    if (ret) {
        /* The run ends with the failed page: its next call starts afresh
         * rather than take what the buffers held. */
        hal_nand_cache_reset_sequence(context, cs);
        if (kind != HAL_NAND_CACHE_READ_PLAIN) hal_nand_cache_restore_seeds();
    }
    return ret;
}

void hal_nand_run_randomizer_select(hal_nand_run_randomizer_t* r) {
    hal_nand_randomizer_save_t again;

    hal_nand_randomizer_select(1, 1, 1, r->held ? &again : &r->save);
    r->held = 1;
}

void hal_nand_run_randomizer_unselect(hal_nand_run_randomizer_t* r) {
    if (r->held) hal_nand_randomizer_unselect(1, &r->save);
    r->held = 0;
}

/* What a read run has in flight after a call that read its page: in
 * ping-pong the page the call's last transfer moves (pending) or moved into
 * its next buffers; without ping-pong the page an open cache read has
 * loaded. Null: nothing, the run ended. */
static const hal_nand_run_t* hal_nand_cache_read_in_flight(hal_nand_run_t* r,
                                                           const hal_nand_work_buf_t* next_data) {
    const hal_nand_run_t* f = &hal_nand_cache_flight;

    if (r->ping_pong) {
        if (!next_data || f->page == HAL_NAND_NO_PAGE || f->data != next_data->vir_addr) return NULL;
        r->page = f->page;
        r->data = f->data;
        r->spare = f->spare;
    } else {
        if (r->kind == HAL_NAND_CACHE_READ_PLAIN || !hal_nand_cache_run_is_open() ||
            f->loaded == HAL_NAND_NO_PAGE)
            return NULL;
        r->page = f->loaded;
    }
    r->cs = f->cs;
    r->loaded = f->loaded;
    return r;
}

/* The randomizer selected at a run's first page stays selected through the
 * run and is put back after its last. */
static hal_nand_run_randomizer_t hal_nand_cache_read_randomizer;

/* A call's records: the page's data and spare, and the next page's where
 * the call moves that page into them (ping-pong, not the last page, a next
 * page named or a cache read going on), other than the page's own. A
 * missing or shared one is a caller's mistake, refused before any bus
 * cycle. */
static int hal_nand_cache_check_records(u32 page, const hal_nand_work_buf_t* data,
                                        const hal_nand_work_buf_t* spare, u8 c,
                                        const hal_nand_work_buf_t* next_data,
                                        const hal_nand_work_buf_t* next_spare, u32 next_page, u8 kind) {
    const int moves_next =
        (c & HAL_NAND_CACHE_PING_PONG) && !(c & HAL_NAND_CACHE_LAST) &&
        (next_page != HAL_NAND_NO_PAGE || (kind != HAL_NAND_CACHE_READ_PLAIN && hal_nand_cache_is_inside(c)));

    if (!data || !data->vir_addr || !spare) {
        HAL_NAND_CRIT("%s:no data or spare record.page[%d]control[%x]\n", __func__, page, c);
        return -EINVAL;
    }
    if (moves_next && (!next_data || !next_data->vir_addr || !next_spare)) {
        HAL_NAND_CRIT("%s:no record for the next page.page[%d]next[%d]control[%x]\n", __func__, page,
                      next_page, c);
        return -EINVAL;
    }
    /* The next page's transfer would overwrite the page being decoded. */
    if (moves_next && (next_data->vir_addr == data->vir_addr || next_spare == spare)) {
        HAL_NAND_CRIT("%s:the next page's records are the page's own.page[%d]next[%d]control[%x]\n", __func__,
                      page, next_page, c);
        return -EINVAL;
    }
    return hal_nand_cache_check_kind(kind);
}

int hal_nand_async_ecc_read_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                          hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff,
                                          u8 control, hal_nand_work_buf_t* next_data,
                                          hal_nand_work_buf_t* next_spare, u32 next_page, u32 page_after_next,
                                          u8 kind) {
    const int randomized = hal_nand_uses_randomizer(), ends = hal_nand_cache_ends_run(control, next_page);
    const int single = hal_nand_cache_is_single(control),
              ping_pong = (control & HAL_NAND_CACHE_PING_PONG) != 0;
    /* Plain reads without ping-pong continue nothing: each reads its page. */
    const int inside = hal_nand_cache_is_inside(control) && (ping_pong || kind != HAL_NAND_CACHE_READ_PLAIN);
    hal_nand_run_randomizer_t* run = &hal_nand_cache_read_randomizer;
    hal_nand_randomizer_save_t own, scratch;
    hal_nand_run_t asked = {
        .family = HAL_NAND_RUN_READ,
        .cs = cs,
        .page = page,
        .kind = kind,
        .ping_pong = (u8)ping_pong,
        .ahead = ping_pong && kind != HAL_NAND_CACHE_READ_PLAIN && !(control & HAL_NAND_CACHE_LAST)};
    int fresh, begun;
    u8 c = control;
    int ret =
        hal_nand_cache_check_records(page, data, spare, control, next_data, next_spare, next_page, kind);

    if (ret) {
        hal_nand_run_call_refused();
        if (randomized && ends && !single) hal_nand_run_randomizer_unselect(run);
        return ret;
    }
    asked.data = data->vir_addr;
    asked.spare = spare->vir_addr;
    asked.randomizer = run;
    if (asked.ahead && inside && cache_read_command_state == HAL_NAND_CACHE_STATE_ENDED)
        printk("nand warning:cache_read_command_state == 4:page[%d]control[%x]next[%d]next2[%d]state[%d]\n",
               page, control, next_page, page_after_next, cache_read_command_state);
    begun = hal_nand_run_call_begin(context, &asked, inside, __func__);
    if (begun < 0) {
        if (randomized && ends && !single) hal_nand_run_randomizer_unselect(run);
        return begun;
    }
    fresh = !begun && inside;
    if (fresh) c = hal_nand_cache_fresh_control(control);
    if (randomized && single)
        hal_nand_randomizer_select(1, 1, 1, &own); /* no run: it puts back what it found */
    else if (randomized && (!hal_nand_cache_is_inside(control) || !run->held))
        hal_nand_run_randomizer_select(run); /* a run's start, or a page of a run already put back */
    else if (randomized && fresh)
        hal_nand_randomizer_select(1, 1, 1, &scratch); /* the run starts afresh from the selected seeds */
    ret = hal_nand_async_ecc_read_raw_physical_page(context, cs, page, data, spare, max_bit_err, is_all_ff,
                                                    (u8)randomized, c, next_data, next_spare, next_page,
                                                    page_after_next, kind);
    if (ret == HAL_BCH_ERR_DECODE_FAIL && randomized) {
        /* A page written without the randomizer reads plain: alone, so that
         * no next page is read plain with it. The run goes on with the
         * randomizer and its next call starts afresh. */
        int wait_ret = hal_nand_async_read_desc_wait_complete(cs);

        if ((kind != HAL_NAND_CACHE_READ_PLAIN && !read_ever_reset_nand) || wait_ret)
            hal_nand_cache_reset_sequence(context, cs);
        hal_nand_set_raw_data_is_all_ff_flag(0);
        if (kind != HAL_NAND_CACHE_READ_PLAIN) hal_nand_cache_restore_seeds();
        hal_nand_randomizer_off();
        ret = hal_nand_async_ecc_read_raw_physical_page(
            context, cs, page, data, spare, max_bit_err, is_all_ff, 1, HAL_NAND_CACHE_SINGLE, NULL, NULL,
            HAL_NAND_NO_PAGE, kind == HAL_NAND_CACHE_READ_PLAIN ? cs : HAL_NAND_NO_PAGE, kind);
        if (!ends) hal_nand_randomizer_select(1, 1, 1, &scratch);
    }
    if (randomized && ends && single)
        hal_nand_randomizer_unselect(1, &own);
    else if (randomized && ends)
        hal_nand_run_randomizer_unselect(run);
    hal_nand_run_call_end(ret == 0 ? hal_nand_cache_read_in_flight(&asked, next_data) : NULL);
    return ret;
}

/* ------------------------------------------------------------ ECC cache program */

int hal_nand_ecc_cache_write_raw_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                               hal_nand_work_buf_t* spare, u8 control) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    u8 mode;
    int ret = hal_nand_check_page(cs, page);

    if (ret == 0) ret = hal_nand_cache_layout(cs, spare, &mode);
    if (ret) return ret;
    if (!data || !data->vir_addr || data->size < p->transfer_data_sectors * 512u) {
        HAL_NAND_CRIT("%s:no data buffer of a page.page[%d]\n", __func__, page);
        return HAL_NAND_ERR_FAIL;
    }
    ret = hal_bch_encode(mode, data, spare, p->page_size, page);
    if (ret) {
        HAL_NAND_CRIT("%s line[%d]:hal_bch_encode err ret[%d]\n", __func__, __LINE__, ret);
        return ret;
    }
    ret = hal_nand_cache_write_physical_page(context, cs, page, data, spare, (s8)control);
    if (ret)
        HAL_NAND_CRIT("%s line[%d]:hal_nand_ecc_cache_write_raw_physical_page err ret[%d]\n", __func__,
                      __LINE__, ret);
    return ret;
}

/* The randomizer selected at a program run's first page stays selected
 * until its last. */
static hal_nand_run_randomizer_t hal_nand_cache_write_randomizer;

/* A run's first page, a single page, or a page without ping-pong. */
static int hal_nand_cache_write_selects(u8 c) {
    return !(c & HAL_NAND_CACHE_PING_PONG) || c == HAL_NAND_CACHE_PING_PONG ||
           c == HAL_NAND_CACHE_SINGLE_PING_PONG;
}

/* One call of a program run: the program with the control `raw`, a
 * failure or refusal ending the run with the program it leaves in flight,
 * the randomizer put back after the run's last page. */
static int hal_nand_cache_program_call(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                       hal_nand_work_buf_t* spare, u8 control, u8 raw, const char* who) {
    hal_nand_run_randomizer_t* run = &hal_nand_cache_write_randomizer;
    hal_nand_run_t asked = {.family = HAL_NAND_RUN_PROGRAM,
                            .cs = cs,
                            .page = page,
                            .ping_pong = (control & HAL_NAND_CACHE_PING_PONG) != 0,
                            .randomizer = run};
    const int continues = hal_nand_run_call_begin(context, &asked, hal_nand_cache_is_inside(control), who);
    int ret;

    /* A run's start selects the randomizer; so does a page that continues
     * no run in flight (its run was put back, fenced or never started:
     * other transfers may have left other seeds). */
    if (hal_nand_cache_write_selects(control) || !run->held || continues != 1)
        hal_nand_run_randomizer_select(run);
    /* A page that continues no run, or its run after a fence, has no page
     * before it to check: the fence checked the run's last one (the chip's
     * status now tells of what ran since), or there is none. */
    if (continues != 1) raw &= (u8)~HAL_NAND_CACHE_CHECK_PREVIOUS;
    /* A run going on after its fence first reports what the fence found. */
    ret = continues < 0 ? continues : continues == 2 ? hal_nand_cache_take_interrupted_program_ret() : 0;
    if (ret == 0) ret = hal_nand_ecc_cache_write_raw_physical_page(context, cs, page, data, spare, raw);
    if (ret) ret = hal_nand_cache_program_call_failed(context, cs, page, ret);
    if (!(control & HAL_NAND_CACHE_PING_PONG) || (control & HAL_NAND_CACHE_LAST))
        hal_nand_run_randomizer_unselect(run);
    hal_nand_run_call_end(ret == 0 && hal_nand_cache_program_run_is_open() ? &asked : NULL);
    return ret;
}

int hal_nand_ecc_cache_write_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                           hal_nand_work_buf_t* spare, u8 control) {
    if (hal_nand_cache_write_selects(control)) {
        if (cache_read_have_ended != HAL_NAND_CACHE_READ_IDLE)
            printk("nand warning:3 cache_read_have_ended != 3. page=%d control=%x, %d\n", page, control,
                   cache_read_have_ended);
        if (async_read_have_ended != HAL_NAND_ASYNC_READ_IDLE)
            printk("nand warning:3 async_read_have_ended != 2. page=%d control=%x, %d\n", page, control,
                   async_read_have_ended);
        if (cache_write_have_ended != HAL_NAND_CACHE_WRITE_IDLE)
            printk("nand warning:3 cache_write_have_ended != 3. page=%d control=%x, %d\n", page, control,
                   cache_write_have_ended);
    }
    return hal_nand_cache_program_call(context, cs, page, data, spare, control, control, __func__);
}
EXPORT_SYMBOL(hal_nand_ecc_cache_write_physical_page);

int hal_nand_ecc_cache_write_physical_page_ping_pong(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                                     hal_nand_work_buf_t* spare, u8 control) {
    const u8 raw = (control & HAL_NAND_CACHE_PING_PONG) && !(control & HAL_NAND_CACHE_PAGE_BITS)
                       ? HAL_NAND_CACHE_PING_PONG
                       : control;

    return hal_nand_cache_program_call(context, cs, page, data, spare, control, raw, __func__);
}

/* ------------------------------------------------------------ runs in flight */

/* The read run is over: a cache read leaves the chip in its cache mode and
 * the controller with the seeds of a page it did not address. Only the
 * seeds are put back: a transfer from outside the run has already chosen
 * its own seed generation. */
static int hal_nand_cache_end_interrupted_read(u32 context, u32 cs) {
    int ret = 0;

    hal_nand_randomizer_set_all_pre_num(hal_nand_randomizer_base_pre_num);
    if (hal_nand_cache_run_is_open()) ret = hal_nand_cache_reset_sequence(context, cs);
    cache_read_have_ended = HAL_NAND_CACHE_READ_IDLE;
    async_read_have_ended = HAL_NAND_ASYNC_READ_IDLE;
    cache_read_command_state = HAL_NAND_CACHE_STATE_ENDED;
    cache_read_start = 0;
    cache_read_end = 1;
    hal_nand_cache_forget_flight();
    return ret;
}

int hal_nand_cache_take_interrupted_program_ret(void) {
    int ret = hal_nand_cache_interrupted_program_ret;

    hal_nand_cache_interrupted_program_ret = 0;
    return ret;
}

static int hal_nand_run_is_read(u32 family) {
    return family == HAL_NAND_RUN_READ || family == HAL_NAND_RUN_2P_READ;
}

static int hal_nand_run_is_program(u32 family) {
    return family == HAL_NAND_RUN_PROGRAM || family == HAL_NAND_RUN_2P_PROGRAM;
}

/* A read left pending is waited for; the read run ends. A chip that did
 * not finish (the wait or the reset that ends its cache read timed out) is
 * reset again. -> 0, or the failure of that reset: the chip takes nothing
 * else. */
static int hal_nand_cache_fence_read(u32 context, u32 cs, const char* who) {
    int ret = 0;

    if (hal_nand_cache_read_is_pending()) {
        cs = last_which_cs;
        printk("%s:waits for the pending read of cs[%d]\n", who, cs);
        ret = hal_nand_async_read_desc_wait_complete(cs);
        hal_nand_set_raw_data_is_all_ff_flag(0);
    } else {
        printk("%s:ends the open read run of cs[%d]\n", who, cs);
    }
    if (hal_nand_cache_end_interrupted_read(context, cs)) ret = HAL_NAND_ERR_FAIL;
    return ret ? hal_nand_cache_reset_sequence(context, cs) : 0;
}

/* A program left pending is waited for; then the array, which may still
 * program the run's last page (15h frees the cache only): the chip takes no
 * other operation before it is done. `failed`: what the caller's own wait
 * found; a chip that timed out is not polled again (one whose status reads
 * busy hangs: it is reset before its next command). -> the program's
 * result. */
static int hal_nand_cache_fence_program(u32 context, u32 cs, u32 page, int failed, const char* who) {
    int ret = 0;

    if (hal_nand_cache_program_is_pending()) {
        cs = last_which_cs;
        page = hal_nand_cache_pending_program_page;
        printk("%s:waits for the pending program of cs[%d]\n", who, cs);
        ret = hal_nand_async_write_desc_wait_complete(cs);
        if (ret == HAL_NAND_ERR_TIME_OUT) ret = hal_nand_cache_program_timed_out(context, cs, page);
    } else {
        printk("%s:waits for the open program run of cs[%d]\n", who, cs);
    }
    /* The caller's wait timed out: the status tells a chip that hangs. */
    if (failed == HAL_NAND_ERR_TIME_OUT) failed = hal_nand_cache_program_timed_out(context, cs, page);
    if (ret == 0 && failed != HAL_NAND_ERR_TIME_OUT && failed != HAL_NAND_ERR_NAND_BUSY)
        ret = hal_nand_cache_poll_status(context, cs, HAL_NAND_STATUS_2P_CACHE_PROGRAM, HAL_NAND_FINAL_POLLS,
                                         page, 0, 2, 0);
    cache_write_have_ended = HAL_NAND_CACHE_WRITE_IDLE;
    return ret;
}

static u32 hal_nand_run_program_slot(u32 family) {
    return family == HAL_NAND_RUN_2P_PROGRAM ? 1 : 0;
}

/* A fenced program run whose next call never came is left: its failure is
 * no other page's. */
static void hal_nand_run_drop_fenced_program(u32 slot, const char* who) {
    if (hal_nand_run_fenced_program_ret[slot])
        HAL_NAND_CRIT("%s:program run left with err[%d], no call of it goes on\n", who,
                      hal_nand_run_fenced_program_ret[slot]);
    hal_nand_run_fenced_program[slot].family = HAL_NAND_RUN_NONE;
    hal_nand_run_fenced_program_ret[slot] = 0;
}

static void hal_nand_run_hold_fenced_program(const hal_nand_run_t* r, int ret, const char* who) {
    const u32 slot = hal_nand_run_program_slot(r->family);

    hal_nand_run_drop_fenced_program(slot, who);
    hal_nand_run_fenced_program[slot] = *r;
    hal_nand_run_fenced_program_ret[slot] = ret;
}

/* -> 0, or the failure of a read run's chip that the fence could not reset
 * (it takes nothing). A program run's own result waits for its next call. */
int hal_nand_cache_finish_pending_transfer(u32 context, const char* who) {
    const hal_nand_run_t r = hal_nand_run;
    const int open = hal_nand_run_open;
    const int read = hal_nand_cache_read_is_pending() || (open && hal_nand_run_is_read(r.family));
    const int program = hal_nand_cache_program_is_pending() || (open && hal_nand_run_is_program(r.family));
    int ret = 0, p;

    /* The fence's own chains find nothing to fence. */
    hal_nand_run.family = HAL_NAND_RUN_NONE;
    hal_nand_run_open = 0;
    hal_nand_run_refused = 0;
    if (read) ret = hal_nand_cache_fence_read(context, r.cs, who);
    if (program) {
        p = hal_nand_cache_fence_program(context, r.cs, r.page, 0, who);
        /* A program run goes on after its fence: its next call takes the result. */
        if (hal_nand_run_is_program(r.family))
            hal_nand_run_hold_fenced_program(&r, p, who);
        else
            hal_nand_cache_interrupted_program_ret = p;
    }
    return ret;
}

int hal_nand_cache_program_run_is_open(void) {
    return cache_write_have_ended != HAL_NAND_CACHE_WRITE_IDLE || hal_nand_cache_program_is_pending();
}

int hal_nand_cache_program_call_failed(u32 context, u32 cs, u32 page, int ret) {
    int r;

    if (!hal_nand_cache_program_run_is_open()) return ret;
    r = hal_nand_cache_fence_program(context, cs, page, ret, __func__);
    return r ? r : ret;
}

/* The call asks for what the run has in flight: a read the page, in
 * ping-pong in the buffers it was moved into, the chip still reading ahead
 * where the call goes on with it; a program only the chip select (a call
 * of either mode waits for what the run left and checks it). */
static int hal_nand_run_matches(const hal_nand_run_t* r, const hal_nand_run_t* call) {
    if (r->cs != call->cs) return 0;
    if (hal_nand_run_is_program(r->family)) return 1;
    if (r->ping_pong != call->ping_pong) return 0;
    if (call->ahead && r->loaded == HAL_NAND_NO_PAGE) return 0;
    return r->page == call->page && (!r->ping_pong || (r->data == call->data && r->spare == call->spare));
}

int hal_nand_run_call_begin(u32 context, hal_nand_run_t* call, int inside, const char* who) {
    const hal_nand_run_t r = hal_nand_run;
    const int same = r.family == call->family && r.kind == call->kind && !hal_nand_run_refused;
    int continues = same && inside && hal_nand_run_matches(&r, call);
    /* A read run's own start reports what it finds still running (a read
     * pending, a cache read open) and puts it away; anything else is fenced
     * here. */
    const int left_to_start = same && !inside && hal_nand_run_is_read(r.family) &&
                              (hal_nand_cache_read_is_pending() || r.loaded != HAL_NAND_NO_PAGE);
    int fenced = 0;

    if (r.family != HAL_NAND_RUN_NONE && !continues && !left_to_start) {
        /* Only a chip that the fence could not bring back fails the call; a
         * program run's failure is its own next call's. */
        fenced = hal_nand_cache_finish_pending_transfer(context, who);
        /* Before the call chooses its own: the seed generation too, and the
         * read run's selection. */
        if (hal_nand_run_is_read(r.family)) hal_nand_cache_restore_seeds();
        if (r.randomizer) hal_nand_run_randomizer_unselect(r.randomizer);
    }
    /* A program call decides on a fenced program run: it goes on with it,
     * or leaves it (its failure is no other page's). */
    if (hal_nand_run_is_program(call->family)) {
        const u32 slot = hal_nand_run_program_slot(call->family);
        const hal_nand_run_t held = hal_nand_run_fenced_program[slot];

        if (!continues && inside && held.family == call->family && hal_nand_run_matches(&held, call))
            continues = 2;
        if (!continues && hal_nand_cache_interrupted_program_ret) {
            HAL_NAND_CRIT("%s:program run left with err[%d], no call of it goes on\n", who,
                          hal_nand_cache_interrupted_program_ret);
            hal_nand_cache_interrupted_program_ret = 0;
        }
        if (continues == 2) {
            hal_nand_cache_interrupted_program_ret = hal_nand_run_fenced_program_ret[slot];
            hal_nand_run_fenced_program_ret[slot] = 0;
        }
        /* Calls of the other family's runs in between leave a fenced run to
         * its own next call. */
        hal_nand_run_drop_fenced_program(slot, who);
    }
    if (inside && !continues)
        printk("%s:no run in flight for page[%d] of cs[%d], it starts afresh\n", who, call->page, call->cs);
    if (continues) call->loaded = r.loaded;
    hal_nand_run.family = HAL_NAND_RUN_NONE;
    hal_nand_run_open = 0;
    return fenced ? fenced : continues;
}

void hal_nand_run_call_end(const hal_nand_run_t* in_flight) {
    if (!in_flight) return;
    hal_nand_run = *in_flight;
    hal_nand_run_open = 1;
}

void hal_nand_run_call_refused(void) {
    if (hal_nand_run.family != HAL_NAND_RUN_NONE) hal_nand_run_refused = 1;
}

int hal_nand_cache_check_kind(u8 kind) {
    if (kind <= HAL_NAND_CACHE_READ_RANDOM) return 0;
    HAL_NAND_CRIT("%s:no cache read of kind[%d]\n", __func__, kind);
    return -EINVAL;
}

/* ------------------------------------------------------------ queries */

static u32 hal_nand_cache_features(u32 cs) {
    return hal_nand_native_profile(cs)->special_features_execute;
}

int hal_nand_is_cache_program_allow(u32 cs) {
    return (hal_nand_cache_features(cs) & HAL_NAND_HAVE_CACHE_PROGRAM) ? 1 : 0;
}
EXPORT_SYMBOL(hal_nand_is_cache_program_allow);

int hal_nand_is_cache_read_allow(u32 cs) {
    u32 f = hal_nand_cache_features(cs);

    if (f & HAL_NAND_HAVE_CACHE_READ_ENHANCE) return HAL_NAND_CACHE_READ_RANDOM;
    return (f & HAL_NAND_HAVE_CACHE_READ) ? HAL_NAND_CACHE_READ_SEQUENTIAL : HAL_NAND_CACHE_READ_PLAIN;
}
EXPORT_SYMBOL(hal_nand_is_cache_read_allow);

int hal_nand_is_2p_program_allow(u32 cs) {
    return (hal_nand_cache_features(cs) & HAL_NAND_2P_FEATURES) ? 1 : 0;
}
EXPORT_SYMBOL(hal_nand_is_2p_program_allow);

static hal_nand_cs_data_t* hal_nand_cache_cs_data(u32 cs) {
    return &p_hal_nand_control_data->cs[cs & 3];
}

void* hal_nand_get_cache_program_work_buf(u32 cs, u32* size) {
    hal_nand_work_buf_t* b = &hal_nand_cache_cs_data(cs)->cache_program_buf;

    if (!(b->flags & HAL_NAND_WORK_BUF_ALLOCATED) || !b->vir_addr) {
        HAL_NAND_CRIT("%s return NULL\n", __func__);
        if (size) *size = 0;
        return NULL;
    }
    if (size) *size = b->size;
    return b->vir_addr;
}
EXPORT_SYMBOL(hal_nand_get_cache_program_work_buf);

void* hal_nand_get_cache_program_spare_work_buf(u32 cs) {
    hal_nand_work_buf_t* b = &hal_nand_cache_cs_data(cs)->cache_program_spare_buf;

    return (b->flags & HAL_NAND_WORK_BUF_ALLOCATED) ? b->vir_addr : NULL;
}
EXPORT_SYMBOL(hal_nand_get_cache_program_spare_work_buf);

/* A chip select without buffers has nothing to map: -12001. */
static int hal_nand_cache_buf_op(int (*op)(hal_nand_work_buf_t*), hal_nand_work_buf_t* b) {
    if (!(b->flags & HAL_NAND_WORK_BUF_ALLOCATED) || !b->vir_addr) return HAL_NAND_ERR_FAIL;
    return op(b);
}

int hal_nand_map_cache_program_work_buf(u32 cs) {
    hal_nand_cs_data_t* d = hal_nand_cache_cs_data(cs);
    int ret = hal_nand_cache_buf_op(hal_nand_map_work_buf, &d->cache_program_buf);
    int spare = hal_nand_cache_buf_op(hal_nand_map_work_buf, &d->cache_program_spare_buf);

    return ret ? ret : spare;
}
EXPORT_SYMBOL(hal_nand_map_cache_program_work_buf);

int hal_nand_unmap_cache_program_work_buf(u32 cs) {
    hal_nand_cs_data_t* d = hal_nand_cache_cs_data(cs);
    int ret = hal_nand_cache_buf_op(hal_nand_unmap_work_buf, &d->cache_program_buf);
    int spare = hal_nand_cache_buf_op(hal_nand_unmap_work_buf, &d->cache_program_spare_buf);

    return ret ? ret : spare;
}
EXPORT_SYMBOL(hal_nand_unmap_cache_program_work_buf);
