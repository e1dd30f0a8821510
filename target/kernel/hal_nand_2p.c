#include "hal_nand_2p.h"

#include "hal_bch.h"
#include "hal_nand.h"
#include "hal_nand_basic.h"
#include "hal_nand_chain.h"
#include "hal_nand_cmd.h"
#include "hal_nand_diag.h"
#include "hal_nand_page.h"
#include "hal_nand_result.h"
#include "hal_nand_retry.h"

#define HAL_NAND_2P_WAIT_MS 1000u
#define HAL_NAND_2P_NO_CACHE_COMMAND 0x01u /* control of a data-out: the page is in its register */
#define HAL_NAND_2P_CHECK_PREVIOUS 0x02u
#define HAL_NAND_2P_LAST 0x04u /* control: last pair of a run */
#define HAL_NAND_2P_PING_PONG 0x80u
#define HAL_NAND_2P_RUN_BITS 0x0Fu /* bits 0 to 3: none in a ping-pong program's first call */
#define HAL_NAND_2P_KIND_RANDOM 2u
#define HAL_NAND_2P_SINGLE 0x84u
#define HAL_NAND_2P_PREVIOUS_POLLS 1000000u
#define HAL_NAND_2P_FINAL_POLLS 5000000u
#define HAL_NAND_2P_SPARE_SRAM 2u /* packed plane spare: the third SRAM buffer */
#define HAL_NAND_2P_RDYBSY_DELAY 60u

/* Two-plane erase: 60h with plane 0's block, then 60h plane 1's block D0h,
 * waited for. */
static const hal_nand_chain_step_t hal_nand_2p_erase_op[] = {
    {.template_desc = &command_super_one_code_with_address,
     .command_count = 1,
     .command_1 = HAL_NAND_CMD_ERASE1,
     .address = HAL_NAND_STEP_ADDR_BLOCK,
     .placement = HAL_NAND_ADDR_ROW,
     .wait = HAL_NAND_STEP_CLEAR,
     .data = HAL_NAND_STEP_DATA_NONE,
     .clear_control = HAL_NAND_DESC_BIT5},
    {.template_desc = &command_auto_erase,
     .operand = 1,
     .address = HAL_NAND_STEP_ADDR_BLOCK,
     .placement = HAL_NAND_ADDR_ROW,
     .wake = 1},
};

/* Two-plane load: 60h with plane 0's row, then 60h plane 1's row and 30h
 * (plain loads) or 33h (cache reads), waiting for ready without data. The
 * second descriptor wakes the caller only when the load is started alone.
 * With 31h the same pair of descriptors names the next pair of a random
 * cache read. */
#define HAL_NAND_2P_LOAD_STEPS(second)                                                                  \
    {                                                                                                   \
        {.template_desc = &command_super_one_code_with_address,                                         \
         .command_count = 1,                                                                            \
         .command_1 = HAL_NAND_CMD_ERASE1,                                                              \
         .address = HAL_NAND_STEP_ADDR_PAGE,                                                            \
         .cycles = 3,                                                                                   \
         .placement = HAL_NAND_ADDR_ROW,                                                                \
         .wait = HAL_NAND_STEP_CLEAR,                                                                   \
         .data = HAL_NAND_STEP_DATA_NONE,                                                               \
         .clear_control = HAL_NAND_DESC_BIT5},                                                          \
        {                                                                                               \
            .template_desc = &command_super_read, .command_count = 2, .command_1 = HAL_NAND_CMD_ERASE1, \
            .command_2 = (second), .operand = 1, .address = HAL_NAND_STEP_ADDR_PAGE, .cycles = 3,       \
            .placement = HAL_NAND_ADDR_ROW, .wait = HAL_NAND_STEP_SET, .data = HAL_NAND_STEP_DATA_NONE, \
            .clear_control = HAL_NAND_DESC_NOT_ALL_FF | HAL_NAND_DESC_REDUNT | HAL_NAND_DESC_BIT5       \
        }                                                                                               \
    }
enum { HAL_NAND_2P_LOAD_PLAIN, HAL_NAND_2P_LOAD_CACHE, HAL_NAND_2P_NEXT_PAIR };
static const hal_nand_chain_step_t hal_nand_2p_load_op[][2] = {
    [HAL_NAND_2P_LOAD_PLAIN] = HAL_NAND_2P_LOAD_STEPS(HAL_NAND_CMD_READSTART),
    [HAL_NAND_2P_LOAD_CACHE] = HAL_NAND_2P_LOAD_STEPS(HAL_NAND_CMD_2P_READSTART_CACHE),
    [HAL_NAND_2P_NEXT_PAIR] = HAL_NAND_2P_LOAD_STEPS(HAL_NAND_CMD_CACHE_READ),
};

/* A sequential cache read goes on (31h) or ends (3Fh): no address, wait for
 * ready only. */
#define HAL_NAND_2P_SEQUENTIAL_STEP(command)                                                            \
    {                                                                                                   \
        .template_desc = &command_super_read, .command_count = 1, .command_1 = (command),               \
        .address = HAL_NAND_STEP_ADDR_NONE, .wait = HAL_NAND_STEP_SET, .data = HAL_NAND_STEP_DATA_NONE, \
        .clear_control = HAL_NAND_DESC_NOT_ALL_FF | HAL_NAND_DESC_REDUNT | HAL_NAND_DESC_BIT5           \
    }
enum { HAL_NAND_2P_SEQUENTIAL_NEXT, HAL_NAND_2P_SEQUENTIAL_END };
static const hal_nand_chain_step_t hal_nand_2p_sequential_op[] = {
    [HAL_NAND_2P_SEQUENTIAL_NEXT] = HAL_NAND_2P_SEQUENTIAL_STEP(HAL_NAND_CMD_CACHE_READ),
    [HAL_NAND_2P_SEQUENTIAL_END] = HAL_NAND_2P_SEQUENTIAL_STEP(HAL_NAND_CMD_CACHE_READ_END),
};

/* A plane's data-out after a two-plane load: 00h with the page's address,
 * then 05h column 0 E0h and the page's data and spare. */
static const hal_nand_chain_step_t hal_nand_2p_data_out_op[] = {
    {.template_desc = &command_super_one_code_with_address,
     .command_count = 1,
     .command_1 = HAL_NAND_CMD_READ0,
     .address = HAL_NAND_STEP_ADDR_PAGE,
     .placement = HAL_NAND_ADDR_COL_ROW,
     .wait = HAL_NAND_STEP_CLEAR,
     .data = HAL_NAND_STEP_DATA_NONE,
     .clear_control = HAL_NAND_DESC_BIT5},
    {.template_desc = &command_super_read,
     .command_count = 2,
     .command_1 = HAL_NAND_CMD_RNDOUT,
     .command_2 = HAL_NAND_CMD_RNDOUTSTART,
     .operand = 1,
     .address = HAL_NAND_STEP_ADDR_VALUE,
     .cycles = 2,
     .placement = HAL_NAND_ADDR_COLUMN,
     .wait = HAL_NAND_STEP_CLEAR,
     .wake = 1},
};

/* Both blocks of the pair must lie on the chip select. */
static int hal_nand_2p_check_pair_block(u32 cs, u32 pair_block) {
    const hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);

    if ((u64)pair_block * 2 + 1 < p->total_block) return 0;
    HAL_NAND_CRIT("%s:pair blk[%d] beyond cs[%d] total_block[%d]\n", __func__, pair_block, cs,
                  p->total_block);
    return HAL_NAND_ERR_PHY_BLK_ADDR_OUT_OF_RANGE;
}

int hal_nand_2p_pair_pages(u32 cs, u32 pair_page, u32* p0, u32* p1) {
    const hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    u32 per_block = p->page_per_block;
    int ret;

    if (per_block == 0) return HAL_NAND_ERR_PHY_BLK_ADDR_OUT_OF_RANGE;
    ret = hal_nand_2p_check_pair_block(cs, pair_page / per_block);
    if (ret) return ret;
    *p0 = 2 * (pair_page / per_block) * per_block + pair_page % per_block;
    *p1 = *p0 + per_block;
    return 0;
}

int hal_nand_2p_erase_block(u32 context, u32 cs, u32 pair_block) {
    const hal_nand_chain_operand_t blocks[2] = {{.page = 2 * pair_block}, {.page = 2 * pair_block + 1}};
    int ret = hal_nand_2p_check_pair_block(cs, pair_block);

    if (ret == 0) ret = hal_nand_chain_build(0, cs, hal_nand_2p_erase_op, 2, blocks, 2, NULL);
    if (ret) return ret;
    ret = hal_nand_desc_basic_trigger(context, 0);
    if (ret == 0) ret = hal_nand_desc_wait_complete(context, 0, HAL_NAND_2P_WAIT_MS, 0);
    if (ret == 0 || ret == HAL_NAND_ERR_TIME_OUT)
        ret = hal_nand_check_status(context, cs, HAL_NAND_STATUS_ERASE, pair_block, ret, __func__, "blk");
    if (ret) HAL_NAND_DEBUG(3, "erase fail.cs[%d]blk[%d]ret[%d]\n", cs, pair_block, ret);
    return ret;
}

/* ------------------------------------------------------------ pair load */

int hal_nand_2p_read_start(u32 context, u32 cs, u32 p0, u32 p1, u8 kind, u8 flags) {
    const hal_nand_chain_operand_t pages[2] = {{.page = p0}, {.page = p1}};
    hal_nand_cmd_desc_t* desc;
    int ret = hal_nand_chain_build(
        0, cs, hal_nand_2p_load_op[kind ? HAL_NAND_2P_LOAD_CACHE : HAL_NAND_2P_LOAD_PLAIN], 2, pages, 2,
        &desc);

    if (ret || (flags & HAL_NAND_2P_LOAD_OPEN)) return ret;
    hal_nand_set_wake_up_flag(desc + 1, HAL_NAND_WAKE_FLAG);
    ret = hal_nand_desc_basic_trigger(context, 0);
    return ret ? ret : hal_nand_desc_wait_complete(context, 0, HAL_NAND_2P_WAIT_MS, 0);
}

/* The cache command before a plane's data-out, built from *index on: none
 * when the plane's page is already in its register, the next pair named by
 * a random cache read, or a sequential cache read going on or ending. */
static int hal_nand_2p_cache_command(u32 cs, u32 next_p0, u32 next_p1, u8 kind, u8 control, u32* index) {
    const hal_nand_chain_operand_t next[2] = {{.page = next_p0}, {.page = next_p1}};
    const hal_nand_chain_step_t* op;
    u32 count = 1;
    int ret;

    if (control & HAL_NAND_2P_NO_CACHE_COMMAND) return 0;
    if (kind == HAL_NAND_2P_KIND_RANDOM && !(control & HAL_NAND_2P_LAST)) {
        op = hal_nand_2p_load_op[HAL_NAND_2P_NEXT_PAIR];
        count = 2;
    } else {
        op = &hal_nand_2p_sequential_op[control & HAL_NAND_2P_LAST ? HAL_NAND_2P_SEQUENTIAL_END
                                                                   : HAL_NAND_2P_SEQUENTIAL_NEXT];
    }
    ret = hal_nand_chain_build(*index, cs, op, count, next, 2, NULL);
    if (ret == 0) *index += count;
    return ret;
}

int hal_nand_2p_cache_read_physical_page(u32 context, u32 cs, u32 page, u32 next_p0, u32 next_p1,
                                         hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare, u8 kind,
                                         u8 control, u32 index) {
    const hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    const hal_nand_chain_operand_t at[2] = {{.page = page}, {.column = 0}};
    hal_nand_cmd_desc_t* desc;
    u32 chunks;
    int ret;

    hal_nand_set_raw_data_is_all_ff_flag(0); /* a read that fails never says erased */
    hal_nand_randomizer_work_around_for_cache_read(page);
    ret = hal_nand_spare_chunks(p, spare, &chunks);
    if (ret == 0) ret = hal_nand_2p_cache_command(cs, next_p0, next_p1, kind, control, &index);
    if (ret == 0) ret = hal_nand_chain_build(index, cs, hal_nand_2p_data_out_op, 2, at, 2, &desc);
    if (ret) return ret;
    desc++; /* the 05h-E0h descriptor carries the data */
    desc->sector_count = (u8)((desc->sector_count & 0x80u) | ((chunks ? chunks - 1 : 0) & 0x7Fu));
    if (!(control & HAL_NAND_2P_CHECK_PREVIOUS)) desc->desc_control &= (u8)~HAL_NAND_DESC_BIT5;
    ret = hal_nand_read_fill_desc(desc, p, data, spare, chunks);
    if (ret == 0) ret = hal_nand_desc_basic_trigger(context, 0);
    if (ret == 0) ret = hal_nand_desc_wait_complete(context, 0, HAL_NAND_2P_WAIT_MS, 0);
    hal_nand_unmap_work_buf(data);
    if (chunks) hal_nand_unmap_work_buf(spare);
    if (ret) return ret;
    hal_nand_set_raw_data_is_all_ff_flag((desc->desc_control & HAL_NAND_DESC_NOT_ALL_FF) ? 0 : 1);
    if (hal_nand_raw_data_is_all_ff_flag && hal_nand_randomizer_get_enable())
        hal_nand_fill_erased(p, data, spare, chunks);
    return 0;
}

/* ------------------------------------------------------------ pair program */

/* A plane's program: plane 0 ends with 11h, plane 1 with 10h, or with 15h
 * inside a cache run. */
enum { HAL_NAND_2P_PLANE_0, HAL_NAND_2P_PLANE_1, HAL_NAND_2P_PLANE_1_CACHE };
static const hal_nand_chain_step_t hal_nand_2p_plane_program_op[] = {
    [HAL_NAND_2P_PLANE_0] = {.template_desc = &command_auto_cache_program,
                             .command_count = 2,
                             .command_1 = HAL_NAND_CMD_SEQIN,
                             .command_2 = HAL_NAND_CMD_2P_PROG,
                             .address = HAL_NAND_STEP_ADDR_PAGE,
                             .placement = HAL_NAND_ADDR_PAGE_OF_CHIP,
                             .wake = 1},
    [HAL_NAND_2P_PLANE_1] = {.template_desc = &command_auto_cache_program,
                             .command_count = 2,
                             .command_1 = HAL_NAND_CMD_SEQIN_2P,
                             .command_2 = HAL_NAND_CMD_PAGEPROG,
                             .address = HAL_NAND_STEP_ADDR_PAGE,
                             .placement = HAL_NAND_ADDR_PAGE_OF_CHIP,
                             .wake = 1},
    [HAL_NAND_2P_PLANE_1_CACHE] = {.template_desc = &command_auto_cache_program,
                                   .command_count = 2,
                                   .command_1 = HAL_NAND_CMD_SEQIN_2P,
                                   .command_2 = HAL_NAND_CMD_CACHEDPROG,
                                   .address = HAL_NAND_STEP_ADDR_PAGE,
                                   .placement = HAL_NAND_ADDR_PAGE_OF_CHIP,
                                   .wake = 1},
};

/* Plane 0's program, started and not yet waited for: its buffers stay
 * mapped until the pair program waits for it. */
static struct {
    hal_nand_work_buf_t* data;
    hal_nand_work_buf_t* spare;
    u8 pending;
} hal_nand_2p_plane_0;

static hal_nand_work_buf_t* hal_nand_2p_spare_sram(void) {
    return &p_hal_nand_control_data->sram_buf[HAL_NAND_2P_SPARE_SRAM];
}

static void hal_nand_2p_hand_back(hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare, u32 chunks) {
    hal_nand_unmap_work_buf(data);
    if (chunks >= 2)
        hal_nand_unmap_work_buf(hal_nand_2p_spare_sram());
    else if (chunks)
        hal_nand_unmap_work_buf(spare);
}

/* Reads the status until the chip is no longer busy (at most `polls` reads,
 * 1 us apart) and interprets it as `kind`. */
static int hal_nand_2p_poll_status(u32 context, u32 cs, u32 kind, u32 polls, u32 page, int which) {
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
        ret = hal_nand_explain_simple_status_byte(kind, status);
    }
    if (ret == HAL_NAND_ERR_NAND_BUSY) {
        printk("%d HAL_NAND_ERR_NAND_BUSY.page_addr[%d]\n", which, page);
    } else if (ret) {
        HAL_NAND_CRIT(
            "%s line[%d]:hal_nand_explain_simple_status_byte err ret[%d]status_byte[0x%02x]page_addr[%d]\n",
            __func__, __LINE__, ret, status, page);
        if (ret == HAL_NAND_ERR_WRITE_PROTECTED) hal_nand_dump_wp_reg(__func__);
    } else if (which == 2 && reads > 1) {
        printk("2 write busy for over[%d]\n", reads - 1);
    }
    return ret;
}

static int hal_nand_2p_wait_plane(u32 context, u32 cs, u32 page, u8 control, u32 plane, u8 cache) {
    int ret = hal_nand_desc_wait_complete(context, 0, HAL_NAND_2P_WAIT_MS, 0);

    if (ret)
        HAL_NAND_CRIT(
            "%s line[%d]:hal_nand_desc_wait_complete err ret[%d] page[%d]control[%x]plane[%d]cache[%d]\n",
            __func__, __LINE__, ret, page, control, plane, cache);
    if (ret == HAL_NAND_ERR_TIME_OUT)
        ret = hal_nand_2p_poll_status(context, cs, HAL_NAND_STATUS_2P_CACHE_PROGRAM, 1, page, 2);
    return ret;
}

/* Waits for plane 0's program and hands its buffers back; 0 with nothing
 * pending. */
static int hal_nand_2p_wait_plane_0(u32 context, u32 cs, u32 page, u8 control, u8 cache) {
    u32 chunks = 0;
    int ret;

    if (!hal_nand_2p_plane_0.pending) return 0;
    ret = hal_nand_2p_wait_plane(context, cs, page, control, 0, cache);
    hal_nand_spare_chunks(hal_nand_native_profile(cs), hal_nand_2p_plane_0.spare, &chunks);
    hal_nand_2p_hand_back(hal_nand_2p_plane_0.data, hal_nand_2p_plane_0.spare, chunks);
    hal_nand_2p_plane_0.pending = 0;
    return ret;
}

int hal_nand_2p_cache_write_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                          hal_nand_work_buf_t* spare, u8 control, u32 plane, u8 cache) {
    const hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    u32 op = plane == 0                               ? HAL_NAND_2P_PLANE_0
             : cache && !(control & HAL_NAND_2P_LAST) ? HAL_NAND_2P_PLANE_1_CACHE
                                                      : HAL_NAND_2P_PLANE_1;
    const hal_nand_chain_operand_t at = {.page = page};
    hal_nand_cmd_desc_t* desc;
    u32 chunks;
    int ret;

    if (plane == 0 && (control & HAL_NAND_2P_CHECK_PREVIOUS)) {
        ret = hal_nand_2p_poll_status(context, cs, HAL_NAND_STATUS_CACHE_PROGRAM, HAL_NAND_2P_PREVIOUS_POLLS,
                                      page, 1);
        if (ret) {
            printk("HAL_NAND_ACTION_PRE_CACHE_PROGRAM found err[%d]. control[0x%02x]\n", ret, control);
            return ret;
        }
    }
    ret = hal_nand_spare_chunks(p, spare, &chunks);
    if (ret == 0) ret = hal_nand_chain_build(0, cs, &hal_nand_2p_plane_program_op[op], 1, &at, 1, &desc);
    if (ret == 0) ret = hal_nand_write_fill_desc(desc, p, data, spare, chunks, hal_nand_2p_spare_sram());
    if (ret == 0) ret = hal_nand_desc_basic_trigger(context, 0);
    if (ret) {
        hal_nand_2p_hand_back(data, spare, chunks);
        return ret;
    }
    if (plane == 0) {
        hal_nand_2p_plane_0.data = data;
        hal_nand_2p_plane_0.spare = spare;
        hal_nand_2p_plane_0.pending = 1;
        return 0;
    }
    /* Ping-pong runs also wait for plane 1 here: the next pair starts on
     * an idle bus. */
    ret = hal_nand_2p_wait_plane(context, cs, page, control, plane, cache);
    hal_nand_2p_hand_back(data, spare, chunks);
    if (ret == 0 && (control & HAL_NAND_2P_LAST))
        ret = hal_nand_2p_poll_status(context, cs, HAL_NAND_STATUS_2P_CACHE_PROGRAM, HAL_NAND_2P_FINAL_POLLS,
                                      page, 2);
    if (ret) printk("HAL_NAND_ACTION_ACT_CACHE_PROGRAM found err[%d]. control[0x%02x]\n", ret, control);
    return ret;
}

/* The first failure of the pair wins: a failed plane 0 must not read as a
 * good pair because plane 1 went well. */
static int hal_nand_2p_first_failure(int first, int next) {
    return first ? first : next;
}

/* The two halves of the caller's pair buffer as work addresses. */
static void hal_nand_2p_halves(void* data, u32 page_bytes, hal_nand_work_buf_t half[2], u32 to_device) {
    hal_nand_convert_to_work_addr(&half[0], data, page_bytes, to_device);
    hal_nand_convert_to_work_addr(&half[1], (u8*)data + page_bytes, page_bytes, to_device);
}

static int hal_nand_2p_program_planes(u32 context, u32 cs, const u32 page[2], hal_nand_work_buf_t half[2],
                                      hal_nand_work_buf_t* spare, u8 control, u8 cache) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    hal_nand_work_buf_t* gather = &p_hal_nand_control_data->spare_gather_buf;
    u8 mode;
    int ret = hal_nand_set_ecc_layout(p, &mode), first;

    if (ret == 0) ret = hal_nand_check_ecc_spare(p, spare);
    if (ret == 0) ret = hal_nand_check_ecc_spare(p, gather);
    if (ret == 0) ret = hal_bch_encode(mode, &half[0], spare, p->page_size, page[0]);
    if (ret) {
        HAL_NAND_CRIT("%s line[%d]:hal_bch_encode err ret[%d]\n", __func__, __LINE__, ret);
        return ret;
    }
    /* Plane 1 takes the caller's software bytes with its own parity. */
    nand_platform_sdma_memcpy_dram_to_dram(gather->vir_addr, spare->vir_addr,
                                           spare->size < gather->size ? spare->size : gather->size);
    first = hal_nand_2p_cache_write_physical_page(context, cs, page[0], &half[0], spare, control, 0, cache);
    if (first)
        HAL_NAND_CRIT("%s line[%d]:hal_nand_ecc_cache_write_raw_physical_page err ret[%d]\n", __func__,
                      __LINE__, first);
    ret = hal_bch_encode(mode, &half[1], gather, p->page_size, page[1]);
    if (ret) HAL_NAND_CRIT("%s line[%d]:hal_bch_encode err ret[%d]\n", __func__, __LINE__, ret);
    first = hal_nand_2p_first_failure(first, hal_nand_2p_wait_plane_0(context, cs, page[0], control, cache));
    if (ret) return hal_nand_2p_first_failure(first, ret);
    ret = hal_nand_2p_cache_write_physical_page(context, cs, page[1], &half[1], gather, control, 1, cache);
    if (ret)
        HAL_NAND_CRIT(
            "%s line[%d]:hal_nand_ecc_cache_write_raw_physical_page err ret[%d]control[%x]cache[%d]\n",
            __func__, __LINE__, ret, control, cache);
    return hal_nand_2p_first_failure(first, ret);
}

/* Buffers still mapped around a pair program are reported: a transfer that
 * did not hand its buffers back. */
static int hal_nand_2p_mapped(const hal_nand_work_buf_t* b) {
    return (b->flags & HAL_NAND_WORK_BUF_MAPPED) != 0;
}

static void hal_nand_2p_report_mapped(const char* caller, const hal_nand_work_buf_t* spare,
                                      const hal_nand_work_buf_t half[2], u8 control, u8 cache) {
    if (hal_nand_2p_mapped(spare))
        printk("3 nand warning:detect spare map at %s. control[%x]cache[%d]\n", caller, control, cache);
    if (hal_nand_2p_mapped(hal_nand_2p_spare_sram()))
        printk("4 nand warning:detect spare map at %s. control[%x]cache[%d]\n", caller, control, cache);
    if (hal_nand_2p_mapped(&half[0]))
        printk("5 nand warning:detect plane 0 map at %s. control[%x]cache[%d]\n", caller, control, cache);
    if ((control & HAL_NAND_2P_LAST) && hal_nand_2p_mapped(&half[1]))
        printk("6 nand warning:detect plane 1 map at %s. control[%x]cache[%d]\n", caller, control, cache);
}

int hal_nand_2p_ecc_cache_write_raw_physical_page(u32 context, u32 cs, u32 pair_page,
                                                  hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare,
                                                  u8 control, u8 cache) {
    hal_nand_work_buf_t half[2];
    u32 page[2], saved;
    int ret = hal_nand_2p_pair_pages(cs, pair_page, &page[0], &page[1]);

    if (ret) return ret;
    if (!data || !data->vir_addr || !spare || !spare->vir_addr) {
        HAL_NAND_CRIT("%s:no data or spare buffer.page[%d]\n", __func__, pair_page);
        return HAL_NAND_ERR_FAIL;
    }
    if (hal_nand_2p_mapped(spare))
        printk("1 nand warning:detect spare map at %s. control[%x]cache[%d]\n", __func__, control, cache);
    if (hal_nand_2p_mapped(hal_nand_2p_spare_sram()))
        printk("2 nand warning:detect spare map at %s. control[%x]cache[%d]\n", __func__, control, cache);
    hal_nand_2p_halves(data->vir_addr, hal_nand_native_profile(cs)->page_size * 512u, half, 1);
    saved = hal_readl(reg_nand_RDYBSY_DLY_INT);
    hal_writel(reg_nand_RDYBSY_DLY_INT, (saved & 0xFF00u) | HAL_NAND_2P_RDYBSY_DELAY);
    ret = hal_nand_2p_program_planes(context, cs, page, half, spare, control, cache);
    hal_writel(reg_nand_RDYBSY_DLY_INT, saved);
    hal_nand_2p_report_mapped(__func__, spare, half, control, cache);
    return ret;
}

int hal_nand_2p_ecc_write_physical_page(u32 context, u32 cs, u32 pair_page, hal_nand_work_buf_t* data,
                                        hal_nand_work_buf_t* spare) {
    hal_nand_randomizer_save_t save;
    int ret;

    hal_nand_randomizer_select(1, 1, 1, &save);
    ret = hal_nand_2p_ecc_cache_write_raw_physical_page(context, cs, pair_page, data, spare,
                                                        HAL_NAND_2P_SINGLE, 0);
    hal_nand_randomizer_unselect(1, &save);
    return ret;
}

/* The randomizer state of a program run: selected by the run's first call,
 * put back by its last. */
static hal_nand_randomizer_save_t hal_nand_2p_write_run_save;

static int hal_nand_2p_is_run_start(u8 control) {
    return control == HAL_NAND_2P_PING_PONG || control == HAL_NAND_2P_SINGLE;
}

int hal_nand_2p_ecc_cache_write_physical_page(u32 context, u32 cs, u32 pair_page, hal_nand_work_buf_t* data,
                                              hal_nand_work_buf_t* spare, u8 control) {
    int ping_pong = (control & HAL_NAND_2P_PING_PONG) != 0;
    int ret;

    if (!ping_pong || hal_nand_2p_is_run_start(control))
        hal_nand_randomizer_select(1, 1, 1, &hal_nand_2p_write_run_save);
    ret = hal_nand_2p_ecc_cache_write_raw_physical_page(context, cs, pair_page, data, spare, control, 1);
    if (!ping_pong || (control & HAL_NAND_2P_LAST))
        hal_nand_randomizer_unselect(1, &hal_nand_2p_write_run_save);
    return ret;
}

int hal_nand_2p_ecc_cache_write_physical_page_ping_pong(u32 context, u32 cs, u32 pair_page,
                                                        hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare,
                                                        u8 control) {
    int ping_pong = (control & HAL_NAND_2P_PING_PONG) != 0;
    u8 raw_control = ping_pong && !(control & HAL_NAND_2P_RUN_BITS) ? HAL_NAND_2P_PING_PONG : control;
    int ret;

    if (!ping_pong || hal_nand_2p_is_run_start(control))
        hal_nand_randomizer_select(1, 1, 1, &hal_nand_2p_write_run_save);
    ret = hal_nand_2p_ecc_cache_write_raw_physical_page(context, cs, pair_page, data, spare, raw_control, 1);
    if (!ping_pong || (control & HAL_NAND_2P_LAST))
        hal_nand_randomizer_unselect(1, &hal_nand_2p_write_run_save);
    return ret;
}

/* ------------------------------------------------------------ simulations */

/* Two one-plane transfers of a pair: -13002 when either is uncorrectable,
 * else the first failure. */
static int hal_nand_2p_combine(int plane_0, int plane_1) {
    if (plane_0 == HAL_BCH_ERR_DECODE_FAIL || plane_1 == HAL_BCH_ERR_DECODE_FAIL)
        return HAL_BCH_ERR_DECODE_FAIL;
    return hal_nand_2p_first_failure(plane_0, plane_1);
}

/* A pair is erased (1) or all zero (2) only when both planes are. */
static u8 hal_nand_2p_combine_erased(const u8 erased[2]) {
    return erased[0] == erased[1] && (erased[0] == 1 || erased[0] == 2) ? erased[0] : 0;
}

int hal_nand_2p_erase_block_simulate(u32 context, u32 cs, u32 pair_block) {
    int ret = hal_nand_2p_check_pair_block(cs, pair_block);

    if (ret) return ret;
    ret = hal_nand_erase_block(context, cs, 2 * pair_block);
    return hal_nand_2p_first_failure(ret, hal_nand_erase_block(context, cs, 2 * pair_block + 1));
}

int hal_nand_2p_ecc_write_physical_page_simulate(u32 context, u32 cs, u32 pair_page,
                                                 hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare) {
    hal_nand_randomizer_save_t save;
    hal_nand_work_buf_t half[2];
    u32 page[2];
    int ret[2], i;

    ret[0] = hal_nand_2p_pair_pages(cs, pair_page, &page[0], &page[1]);
    if (ret[0]) return ret[0];
    if (!data || !data->vir_addr) return HAL_NAND_ERR_FAIL;
    hal_nand_2p_halves(data->vir_addr, hal_nand_native_profile(cs)->page_size * 512u, half, 1);
    hal_nand_randomizer_select(1, 1, 1, &save);
    for (i = 0; i < 2; i++)
        ret[i] = hal_nand_ecc_write_raw_physical_page(context, cs, page[i], &half[i], spare);
    hal_nand_randomizer_unselect(1, &save);
    return hal_nand_2p_combine(ret[0], ret[1]);
}

/* Both planes read one after the other; out values combined as a pair
 * read combines them. */
static int hal_nand_2p_read_planes(u32 context, u32 cs, const u32 page[2], hal_nand_work_buf_t half[2],
                                   hal_nand_work_buf_t* spare, u16 max_bits[2], u8 erased[2], u8 quiet) {
    int ret[2], i;

    for (i = 0; i < 2; i++)
        ret[i] = hal_nand_ecc_read_raw_physical_page(context, cs, page[i], &half[i], spare, &max_bits[i],
                                                     &erased[i], quiet);
    return hal_nand_2p_combine(ret[0], ret[1]);
}

/* The randomizer is the boot chip select's feature: it scrambles every page
 * of the layer or none. */
static int hal_nand_2p_uses_randomizer(void) {
    const hal_nand_feature_t* native = &p_hal_nand_control_data->native;

    return (native->profile[native->supported_cs[0] & 3].special_features_execute &
            HAL_NAND_EXEC_RANDOMIZER) != 0;
}

int hal_nand_2p_ecc_read_physical_page_simulate(u32 context, u32 cs, u32 pair_page, hal_nand_work_buf_t* data,
                                                hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff) {
    hal_nand_randomizer_save_t save;
    hal_nand_work_buf_t half[2];
    u32 page[2];
    u16 max_bits[2] = {0, 0};
    u8 erased[2] = {0, 0};
    int randomized = hal_nand_2p_uses_randomizer(), ret;

    *max_bit_err = 0;
    *is_all_ff = 0;
    ret = hal_nand_2p_pair_pages(cs, pair_page, &page[0], &page[1]);
    if (ret) return ret;
    if (!data || !data->vir_addr) return HAL_NAND_ERR_FAIL;
    hal_nand_2p_halves(data->vir_addr, hal_nand_native_profile(cs)->page_size * 512u, half, 0);
    if (randomized) hal_nand_randomizer_select(1, 1, 1, &save);
    ret = hal_nand_2p_read_planes(context, cs, page, half, spare, max_bits, erased, (u8)randomized);
    if (randomized && ret == HAL_BCH_ERR_DECODE_FAIL) {
        /* A pair written without the randomizer reads plain. */
        hal_nand_randomizer_off();
        ret = hal_nand_2p_read_planes(context, cs, page, half, spare, max_bits, erased, 0);
    }
    if (randomized) hal_nand_randomizer_unselect(1, &save);
    *max_bit_err = max_bits[0] > max_bits[1] ? max_bits[0] : max_bits[1];
    *is_all_ff = hal_nand_2p_combine_erased(erased);
    return ret;
}
