#include "hal_nand_2p.h"

#include "hal_bch.h"
#include "hal_nand.h"
#include "hal_nand_basic.h"
#include "hal_nand_cache.h"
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
#define HAL_NAND_2P_SINGLE_CACHE 0x04u
#define HAL_NAND_2P_RUN_CONTROL 0x7Fu /* none of bits 0 to 6: the first page of a run */
#define HAL_NAND_2P_PREVIOUS_POLLS 1000000u
#define HAL_NAND_2P_FINAL_POLLS 5000000u
#define HAL_NAND_2P_SPARE_SRAM 2u /* packed plane spare: the third SRAM buffer */
#define HAL_NAND_2P_RDYBSY_DELAY 60u

/* A pair inside a run: neither a single pair nor the first of a run. */
static int hal_nand_2p_is_inside(u8 control) {
    return (control & HAL_NAND_2P_RUN_CONTROL) && control != HAL_NAND_2P_SINGLE_CACHE &&
           control != HAL_NAND_2P_SINGLE;
}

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
    if (ret == 0 && (control & HAL_NAND_2P_PING_PONG)) {
        hal_nand_cache_set_pending_read(cs, desc, data, chunks ? spare : NULL, (u8)chunks);
        return 0;
    }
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

static int hal_nand_2p_wait_plane(u32 context, u32 cs, u32 page, u8 control, u32 plane, u8 cache) {
    int ret = hal_nand_desc_wait_complete(context, 0, HAL_NAND_2P_WAIT_MS, 0);

    if (ret)
        HAL_NAND_CRIT(
            "%s line[%d]:hal_nand_desc_wait_complete err ret[%d] page[%d]control[%x]plane[%d]cache[%d]\n",
            __func__, __LINE__, ret, page, control, plane, cache);
    if (ret == HAL_NAND_ERR_TIME_OUT) ret = hal_nand_cache_program_timed_out(context, cs, page);
    return ret;
}

/* The spare record a plane program's descriptor carries: the SRAM buffer
 * its chunks were packed into, or the record itself. */
static hal_nand_work_buf_t* hal_nand_2p_program_spare(hal_nand_work_buf_t* spare, u32 chunks) {
    return chunks >= 2 ? hal_nand_2p_spare_sram() : chunks ? spare : NULL;
}

/* Waits for the program left running (plane 0 of this pair, or plane 1 of
 * the pair before in ping-pong) and hands its buffers back; 0 with nothing
 * pending. A time-out asks the chip for its status, and stays a failure
 * when the status reads good. */
static int hal_nand_2p_wait_pending_program(u32 context, u32 cs, u32 page) {
    int ret;

    if (!hal_nand_cache_program_is_pending()) return 0;
    ret = hal_nand_async_write_desc_wait_complete(cs);
    if (ret == HAL_NAND_ERR_TIME_OUT) ret = hal_nand_cache_program_timed_out(context, cs, page);
    return ret;
}

/* The final status bits that are not the pair's own (taken at its plane 0). */
static u8 hal_nand_2p_pair_foreign;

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

    if (plane == 0) {
        hal_nand_2p_pair_foreign = hal_nand_cache_foreign_status_bits();
        /* The pair before, left programming in ping-pong, must end before
         * its descriptor is overwritten; one that another transfer waited
         * for hands its result to the run here. */
        ret = (control & HAL_NAND_2P_PING_PONG) || hal_nand_2p_is_inside(control)
                  ? hal_nand_cache_take_interrupted_program_ret()
                  : 0;
        if (ret == 0) ret = hal_nand_2p_wait_pending_program(context, cs, page);
        if (ret) {
            HAL_NAND_CRIT("%s line[%d]:hal_nand_desc_wait_complete err ret[%d]\n", __func__, __LINE__, ret);
            return ret;
        }
    }
    if (plane == 0 && (control & HAL_NAND_2P_CHECK_PREVIOUS)) {
        ret = hal_nand_cache_poll_status(context, cs, HAL_NAND_STATUS_CACHE_PROGRAM,
                                         HAL_NAND_2P_PREVIOUS_POLLS, page, control, 1, 0);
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
    cache_write_have_ended = (control & HAL_NAND_2P_LAST) ? HAL_NAND_RUN_ISSUED : 0;
    if (plane == 0 || ((control & HAL_NAND_2P_PING_PONG) && !(control & HAL_NAND_2P_LAST))) {
        hal_nand_cache_set_pending_program(cs, data, hal_nand_2p_program_spare(spare, chunks));
        return 0;
    }
    ret = hal_nand_2p_wait_plane(context, cs, page, control, plane, cache);
    hal_nand_2p_hand_back(data, spare, chunks);
    if (ret == 0 && (control & HAL_NAND_2P_LAST))
        ret = hal_nand_cache_poll_status(context, cs, HAL_NAND_STATUS_2P_CACHE_PROGRAM,
                                         HAL_NAND_2P_FINAL_POLLS, page, control, 2, hal_nand_2p_pair_foreign);
    if (ret) printk("HAL_NAND_ACTION_ACT_CACHE_PROGRAM found err[%d]. control[0x%02x]\n", ret, control);
    cache_write_have_ended |= HAL_NAND_RUN_WAITED;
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
    int ret = hal_nand_set_ecc_layout(p, &mode), first, wait;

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
    /* Plane 0 left nothing running: it failed before its program (the pair
     * before failed, or its chain did not start). The pair is not written:
     * plane 1 alone would program half a pair that the call reports failed. */
    if (first && !hal_nand_cache_program_is_pending()) return first;
    ret = hal_bch_encode(mode, &half[1], gather, p->page_size, page[1]);
    if (ret) HAL_NAND_CRIT("%s line[%d]:hal_bch_encode err ret[%d]\n", __func__, __LINE__, ret);
    wait = hal_nand_2p_wait_pending_program(context, cs, page[0]);
    if (wait)
        HAL_NAND_CRIT(
            "%s line[%d]:hal_nand_ecc_cache_write_raw_physical_page err ret[%d]control[%x]cache[%d]page[%d]\n",
            __func__, __LINE__, wait, control, cache, page[0]);
    first = hal_nand_2p_first_failure(first, wait);
    if (ret) return hal_nand_2p_first_failure(first, ret);
    /* A chip that hangs in plane 0's program loses it at its reset: plane 1
     * alone would be half a pair. */
    if (wait == HAL_NAND_ERR_NAND_BUSY) return first;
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
static hal_nand_run_randomizer_t hal_nand_2p_write_run_save;

static int hal_nand_2p_is_run_start(u8 control) {
    return control == HAL_NAND_2P_PING_PONG || control == HAL_NAND_2P_SINGLE;
}

/* One call of a pair program run: the pair with the control `raw`, a
 * failure or refusal ending the run with the program it leaves in flight,
 * the randomizer put back after the run's last pair. */
static int hal_nand_2p_program_call(u32 context, u32 cs, u32 pair_page, hal_nand_work_buf_t* data,
                                    hal_nand_work_buf_t* spare, u8 control, u8 raw, const char* who) {
    const int ping_pong = (control & HAL_NAND_2P_PING_PONG) != 0;
    hal_nand_run_t asked = {.family = HAL_NAND_RUN_2P_PROGRAM,
                            .cs = cs,
                            .page = pair_page,
                            .ping_pong = (u8)ping_pong,
                            .randomizer = &hal_nand_2p_write_run_save};
    const int continues = hal_nand_run_call_begin(context, &asked, hal_nand_2p_is_inside(control), who);
    int ret;

    /* A run's start selects the randomizer; so does a pair that continues no
     * run in flight (its run was put back, fenced or never started: other
     * transfers may have left other seeds). */
    if (!ping_pong || hal_nand_2p_is_run_start(control) || !hal_nand_2p_write_run_save.held || continues != 1)
        hal_nand_run_randomizer_select(&hal_nand_2p_write_run_save);
    /* A pair that continues no run, or its run after a fence, has no pair
     * before it to check: the fence checked the run's last one (the chip's
     * status now tells of what ran since), or there is none. */
    if (continues != 1) raw &= (u8)~HAL_NAND_2P_CHECK_PREVIOUS;
    /* A run going on after its fence first reports what the fence found. */
    ret = continues < 0 ? continues : continues == 2 ? hal_nand_cache_take_interrupted_program_ret() : 0;
    if (ret == 0)
        ret = hal_nand_2p_ecc_cache_write_raw_physical_page(context, cs, pair_page, data, spare, raw, 1);
    if (ret) ret = hal_nand_cache_program_call_failed(context, cs, pair_page, ret);
    if (!ping_pong || (control & HAL_NAND_2P_LAST))
        hal_nand_run_randomizer_unselect(&hal_nand_2p_write_run_save);
    hal_nand_run_call_end(ret == 0 && hal_nand_cache_program_run_is_open() ? &asked : NULL);
    return ret;
}

int hal_nand_2p_ecc_cache_write_physical_page(u32 context, u32 cs, u32 pair_page, hal_nand_work_buf_t* data,
                                              hal_nand_work_buf_t* spare, u8 control) {
    return hal_nand_2p_program_call(context, cs, pair_page, data, spare, control, control, __func__);
}

int hal_nand_2p_ecc_cache_write_physical_page_ping_pong(u32 context, u32 cs, u32 pair_page,
                                                        hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare,
                                                        u8 control) {
    const int ping_pong = (control & HAL_NAND_2P_PING_PONG) != 0;

    return hal_nand_2p_program_call(
        context, cs, pair_page, data, spare, control,
        ping_pong && !(control & HAL_NAND_2P_RUN_BITS) ? HAL_NAND_2P_PING_PONG : control, __func__);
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

int hal_nand_2p_ecc_read_physical_page_simulate(u32 context, u32 cs, u32 pair_page, hal_nand_work_buf_t* data,
                                                hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff) {
    hal_nand_randomizer_save_t save;
    hal_nand_work_buf_t half[2];
    u32 page[2];
    u16 max_bits[2] = {0, 0};
    u8 erased[2] = {0, 0};
    int randomized = hal_nand_uses_randomizer(), ret;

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

/* ------------------------------------------------------------ pair reads */

/* Run markers of two-plane reads: set to 1 and 0 when a run starts, back to
 * 0 and 1 when it ends. */
u8 cache_read_start;
u8 cache_read_end = 1;

/* One pair of a read run. Each plane's page lands in its two-plane read
 * buffer in SRAM when there is one (copied out after its decode), else in
 * the caller's half; plane 1's spare in the third SRAM buffer, plane 0's in
 * the caller's record. */
typedef struct hal_nand_2p_pair_s {
    u32 cs;
    u32 page[2];
    hal_nand_work_buf_t half[2];
    hal_nand_work_buf_t* target[2];
    hal_nand_work_buf_t* spare[2];
    u8 all_ff[2];
    u8 erased[2];
    u16 max_bits[2];
} hal_nand_2p_pair_t;

static hal_nand_work_buf_t* hal_nand_2p_read_sram(u32 plane, u32 bytes) {
    hal_nand_work_buf_t* b = &p_hal_nand_control_data->read_2p_sram_buf[plane];

    return b->vir_addr && b->size >= bytes ? b : NULL;
}

/* The pair's pages and buffers; -12015 for a pair beyond the chip select,
 * -12001 for missing or too small buffers. */
static int hal_nand_2p_pair_init(hal_nand_2p_pair_t* pr, u32 cs, u32 pair_page, hal_nand_work_buf_t* data,
                                 hal_nand_work_buf_t* spare) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    u32 bytes = p->page_size * 512u, i;
    int ret = hal_nand_2p_pair_pages(cs, pair_page, &pr->page[0], &pr->page[1]);

    if (ret) return ret;
    if (!data || !data->vir_addr || data->size < 2 * bytes) {
        HAL_NAND_CRIT("%s:no pair data buffer.page[%d]\n", __func__, pair_page);
        return HAL_NAND_ERR_FAIL;
    }
    pr->cs = cs;
    pr->spare[0] = spare;
    pr->spare[1] = hal_nand_2p_spare_sram();
    ret = hal_nand_check_ecc_spare(p, spare);
    if (ret == 0) ret = hal_nand_check_ecc_spare(p, pr->spare[1]);
    if (ret) return ret;
    hal_nand_2p_halves(data->vir_addr, bytes, pr->half, 0);
    for (i = 0; i < 2; i++) {
        pr->target[i] = hal_nand_2p_read_sram(i, bytes);
        if (!pr->target[i]) pr->target[i] = &pr->half[i];
        pr->all_ff[i] = pr->erased[i] = 0;
        pr->max_bits[i] = 0;
    }
    spare->flags &= (u8)~HAL_NAND_WORK_BUF_MAPPED; /* a fresh record of the page API */
    return 0;
}

/* Decodes a plane unless it read erased, then copies it out of SRAM. */
static int hal_nand_2p_decode_plane(hal_nand_2p_pair_t* pr, u32 plane, u8 mode) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(pr->cs);
    int ret = 0;

    if (pr->all_ff[plane]) {
        pr->erased[plane] = 1;
    } else if (hal_nand_ecc_read_physical_debug_option != 1) {
        ret = hal_bch_decode(mode, pr->target[plane], pr->spare[plane], p->transfer_data_sectors,
                             pr->page[plane], &pr->max_bits[plane], &pr->erased[plane]);
        if (pr->erased[plane])
            HAL_NAND_DEBUG(4, "page_addr[0x%08x], is_all_ff_or_zero[%d]\n", pr->page[plane],
                           pr->erased[plane]);
    }
    if (pr->target[plane] != &pr->half[plane])
        nand_platform_sdma_memcpy_sram_to_dram(pr->half[plane].vir_addr, pr->target[plane]->vir_addr,
                                               p->transfer_data_sectors * 512u);
    return ret;
}

/* The pair's out values. Either plane failing fails the pair: a plane that
 * could not be corrected must not read as good because the other could. */
static int hal_nand_2p_pair_result(const hal_nand_2p_pair_t* pr, int ret[2], u16* max_bit_err,
                                   u8* is_all_ff) {
    if (pr->all_ff[0] && pr->all_ff[1]) {
        *max_bit_err = 0;
        *is_all_ff = 1;
        return 0;
    }
    *max_bit_err = pr->max_bits[0] > pr->max_bits[1] ? pr->max_bits[0] : pr->max_bits[1];
    *is_all_ff = hal_nand_2p_combine_erased(pr->erased);
    return hal_nand_2p_combine(ret[0], ret[1]);
}

/* Waits for a pending data-out and takes its all-FF flag. */
static int hal_nand_2p_wait_plane_read(hal_nand_2p_pair_t* pr, u32 plane) {
    int ret = hal_nand_async_read_desc_wait_complete(pr->cs);

    pr->all_ff[plane] = ret ? 0 : (u8)hal_nand_raw_data_is_all_ff();
    return ret;
}

/* Plane 1's page out of its register, left running while plane 0 is
 * decoded; waited for before plane 1 is decoded. */
static int hal_nand_2p_read_plane_1(u32 context, hal_nand_2p_pair_t* pr, u8 mode, u8 last, int ret[2]) {
    u8 control =
        (u8)(HAL_NAND_2P_PING_PONG | HAL_NAND_2P_NO_CACHE_COMMAND | HAL_NAND_2P_CHECK_PREVIOUS | last);
    int started = hal_nand_2p_cache_read_physical_page(context, pr->cs, pr->page[1], 0, 0, pr->target[1],
                                                       pr->spare[1], 0, control, 0);

    ret[0] = hal_nand_2p_decode_plane(pr, 0, mode);
    if (started) return started;
    return hal_nand_2p_wait_plane_read(pr, 1);
}

/* The chip is reset once per run: a second reset of the same run is skipped
 * and clears the mark instead. */
static int hal_nand_2p_reset_once(u32 context, u32 cs) {
    if (read_ever_reset_nand) {
        read_ever_reset_nand = 0;
        return 0;
    }
    read_ever_reset_nand = 1;
    return hal_nand_cache_reset_chip(context, cs);
}

/* A reset at a run's start or before a retry: once per run. */
static void hal_nand_2p_reset_unless_reset(u32 context, u32 cs) {
    if (read_ever_reset_nand) return;
    hal_nand_cache_reset_chip(context, cs);
    read_ever_reset_nand = 1;
}

/* A failed pair: nothing left running, the chip reset, the seeds back, the
 * run ended. */
static int hal_nand_2p_read_failed(u32 context, u32 cs, int ret) {
    hal_nand_async_read_desc_wait_complete(cs);
    hal_nand_2p_reset_once(context, cs);
    hal_nand_cache_restore_seeds();
    hal_nand_set_raw_data_is_all_ff_flag(0);
    cache_read_command_state = HAL_NAND_CACHE_STATE_ENDED;
    cache_read_start = 0;
    cache_read_end = 1;
    return ret;
}

/* ------------------------------------------------------------ kind 0 */

static void hal_nand_2p_plain_run_start(u32 context, u32 cs, u32 pair_page, u8 control) {
    if (cache_read_start)
        printk(
            "nand warning:2 start already when start:async read random workaround "
            "start.last_seed_gen_ctrl[%x]control[%x]page[%d]\n",
            last_seed_gen_ctrl, control, pair_page);
    if (!cache_read_end) {
        printk(
            "nand warning:2 didnt end when start:async read random workaround "
            "start.last_seed_gen_ctrl[%x]control[%x]state[%d]\n",
            last_seed_gen_ctrl, control, cache_read_command_state);
        hal_nand_async_read_desc_wait_complete(cs);
        hal_nand_cache_reset_chip(context, cs);
        hal_nand_cache_restore_seeds();
    }
    cache_read_start = 1;
    cache_read_end = 0;
    hal_nand_set_raw_data_is_all_ff_flag(0);
    hal_nand_cache_save_seed_gen_ctrl();
}

static void hal_nand_2p_plain_run_end(u8 control, u32 pair_page) {
    if (cache_read_end)
        printk(
            "1 end already when end:async read random workaround end.last_seed_gen_ctrl[%x]control[%x]page[%d]\n",
            last_seed_gen_ctrl, control, pair_page);
    if (!cache_read_start)
        printk(
            "1 no start when end:async read random workaround end.last_seed_gen_ctrl[%x]control[%x]page[%d]\n",
            last_seed_gen_ctrl, control, pair_page);
    hal_nand_cache_restore_seeds();
    cache_read_start = 0;
    cache_read_end = 1;
}

/* A failure ends the plain run it happens in; the run should have been
 * started and not yet ended. */
static int hal_nand_2p_plain_run_failed(u32 context, u32 cs, u8 control, int ret) {
    if (cache_read_end)
        printk("3 end already when end:async read random workaround end.last_seed_gen_ctrl[%x]control[%x]\n",
               last_seed_gen_ctrl, control);
    if (!cache_read_start)
        printk("3 no start when end:async read random workaround end.last_seed_gen_ctrl[%x]control[%x]\n",
               last_seed_gen_ctrl, control);
    return hal_nand_2p_read_failed(context, cs, ret);
}

/* Loads a pair with 60h 60h 30h and moves plane 0's page out behind it, as
 * one chain: waited for, or left running in ping-pong. */
static int hal_nand_2p_load_and_read_plane_0(u32 context, u32 cs, const u32 page[2],
                                             hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare,
                                             u8 control) {
    int ret = hal_nand_2p_read_start(context, cs, page[0], page[1], 0, HAL_NAND_2P_LOAD_OPEN);

    if (ret) return ret;
    return hal_nand_2p_cache_read_physical_page(context, cs, page[0], 0, 0, data, spare, 0,
                                                (u8)(control | HAL_NAND_2P_NO_CACHE_COMMAND), 2);
}

/* A ping-pong call that is not the last needs a next pair to go on with. */
static int hal_nand_2p_has_next(u32 pair_page, u8 control, const hal_nand_work_buf_t* next_data,
                                const hal_nand_work_buf_t* next_spare, u32 next_page) {
    if (!next_data || !next_data->vir_addr || !next_spare) {
        printk(
            "nand warning:2p async control is not end but data_area_next_work_addr == NULL.page[%d]control[%x]\n",
            pair_page, control);
        return 0;
    }
    if (next_page == HAL_NAND_NO_PAGE) {
        printk(
            "nand warning:2p async control is not end but page_next_addr == 0xffffffff.page[%d]control[%x]\n",
            pair_page, control);
        return 0;
    }
    return 1;
}

/* Where the next pair's plane-0 page lands: the SRAM buffer, else the
 * first half of the next call's data. */
static hal_nand_work_buf_t* hal_nand_2p_next_target(u32 cs, hal_nand_work_buf_t* next_data,
                                                    hal_nand_work_buf_t* half) {
    u32 bytes = hal_nand_native_profile(cs)->page_size * 512u;
    hal_nand_work_buf_t* sram = hal_nand_2p_read_sram(0, bytes);

    if (sram) return sram;
    hal_nand_convert_to_work_addr(half, next_data->vir_addr, bytes, 0);
    return half;
}

/* In ping-pong the next pair's load and plane-0 data-out are left running
 * for the next call: the next pair may lie on another chip select. */
static int hal_nand_2p_start_next_plain(u32 context, hal_nand_work_buf_t* next_data,
                                        hal_nand_work_buf_t* next_spare, u32 next_page, u32 next_cs) {
    hal_nand_work_buf_t half;
    hal_nand_work_buf_t* target = hal_nand_2p_next_target(next_cs, next_data, &half);
    u32 next[2];
    int ret = hal_nand_2p_pair_pages(next_cs, next_page, &next[0], &next[1]);

    if (ret == 0) ret = hal_nand_check_ecc_spare(hal_nand_native_profile(next_cs), next_spare);
    if (ret) return ret;
    next_spare->flags &= (u8)~HAL_NAND_WORK_BUF_MAPPED;
    return hal_nand_2p_load_and_read_plane_0(context, next_cs, next, target, next_spare,
                                             HAL_NAND_2P_PING_PONG);
}

int hal_nand_2p_ecc_async_read_physical_page_base(u32 context, u32 cs, u32 pair_page,
                                                  hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare,
                                                  u16* max_bit_err, u8* is_all_ff, u8 control,
                                                  hal_nand_work_buf_t* next_data,
                                                  hal_nand_work_buf_t* next_spare, u32 next_page,
                                                  u32 next_cs) {
    hal_nand_2p_pair_t pr;
    int continues = (control & HAL_NAND_2P_PING_PONG) && control != HAL_NAND_2P_PING_PONG &&
                    control != HAL_NAND_2P_SINGLE;
    int go_on = (control & HAL_NAND_2P_PING_PONG) && !(control & HAL_NAND_2P_LAST);
    u8 last = control & HAL_NAND_2P_LAST, mode;
    int ret[2] = {0, 0}, r;
    u32 p0, p1;

    *max_bit_err = 0;
    *is_all_ff = 0;
    if (go_on && next_cs > 3) {
        printk("2 nand warning:which_next_cs over 4.page[%d]next[%d]which_next_cs[%d]\n", pair_page,
               next_page, next_cs);
        go_on = 0;
    }
    if (go_on) go_on = hal_nand_2p_has_next(pair_page, control, next_data, next_spare, next_page);
    r = hal_nand_set_ecc_layout(hal_nand_native_profile(cs), &mode);
    if (r == 0) r = hal_nand_2p_pair_init(&pr, cs, pair_page, data, spare);
    if (r == 0 && go_on) r = hal_nand_2p_pair_pages(next_cs, next_page, &p0, &p1); /* before any bus cycle */
    if (r) return continues ? hal_nand_2p_plain_run_failed(context, cs, control, r) : r;
    if (continues) {
        r = hal_nand_2p_wait_plane_read(&pr, 0);
    } else {
        hal_nand_2p_plain_run_start(context, cs, pair_page, control);
        r = hal_nand_2p_load_and_read_plane_0(context, cs, pr.page, pr.target[0], pr.spare[0], last);
        pr.all_ff[0] = r ? 0 : (u8)hal_nand_raw_data_is_all_ff();
    }
    if (r == 0) r = hal_nand_2p_read_plane_1(context, &pr, mode, last, ret);
    if (r == 0 && go_on) r = hal_nand_2p_start_next_plain(context, next_data, next_spare, next_page, next_cs);
    if (r) return hal_nand_2p_plain_run_failed(context, cs, control, r);
    ret[1] = hal_nand_2p_decode_plane(&pr, 1, mode);
    if (!go_on) hal_nand_2p_plain_run_end(control, pair_page);
    return hal_nand_2p_pair_result(&pr, ret, max_bit_err, is_all_ff);
}

/* ------------------------------------------------------------ kinds 1 and 2 */

/* A run addressed across its pair block ends at the block's end. */
static void hal_nand_2p_run_boundary(u32 cs, u32 pair_page, u8* control, u32* next_page, u32* after_next,
                                     u8 kind) {
    u32 per_block = hal_nand_native_profile(cs)->page_per_block, block = pair_page / per_block;

    if (*next_page != HAL_NAND_NO_PAGE && *next_page / per_block != block) {
        printk(
            "1 nand warning:plane_0_next_page_blk_addr != "
            "plane_0_blk_addr.page[%d]next[%d]next2[%d]control[%x]kind[%d]\n",
            pair_page, *next_page, *after_next, *control, kind);
        *control |= HAL_NAND_2P_LAST;
        *next_page = *after_next = HAL_NAND_NO_PAGE;
    } else if (*after_next != HAL_NAND_NO_PAGE && *after_next / per_block != block) {
        printk(
            "2 nand warning:plane_0_next_next_page_blk_addr != "
            "plane_0_blk_addr.page[%d]next[%d]next2[%d]control[%x]kind[%d]\n",
            pair_page, *next_page, *after_next, *control, kind);
        *after_next = HAL_NAND_NO_PAGE;
    }
}

static u8 hal_nand_2p_cache_state(u8 kind) {
    return kind == HAL_NAND_2P_KIND_RANDOM ? HAL_NAND_CACHE_STATE_RANDOM : HAL_NAND_CACHE_STATE_SEQUENTIAL;
}

/* Plane 0's page out with the cache command for the pair after it: the
 * next pair named (random) or the next one loaded (sequential), or the end
 * of the read (3Fh) without one. */
static int hal_nand_2p_cache_plane_0(u32 context, u32 cs, u32 page, const u32 next[2],
                                     hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare, u8 kind,
                                     u8 ping_pong) {
    int more = next[0] != HAL_NAND_NO_PAGE;
    u8 control = (u8)(ping_pong | (more ? 0 : HAL_NAND_2P_LAST));

    cache_read_command_state = more ? hal_nand_2p_cache_state(kind) : HAL_NAND_CACHE_STATE_ENDED;
    return hal_nand_2p_cache_read_physical_page(context, cs, page, next[0], next[1], data, spare, kind,
                                                control, 0);
}

/* The first pair of a cache-read run: the safe bus timing, a run left
 * unended before it put away, the pair loaded and plane 0 moved out. */
static int hal_nand_2p_cache_run_start(u32 context, hal_nand_2p_pair_t* pr, u32 pair_page, const u32 next[2],
                                       u8 control, u8 kind) {
    const hal_nand_chip_profile_t* p = hal_nand_native_profile(pr->cs);
    int ret;

    hal_nand_set_ac_timing(
        (p_hal_nand_control_data->safe_ac_timing & ~0xFF00u) | (p->read_dma_timing & 0xFFu) << 8, 2);
    if (!cache_read_end) {
        printk(
            "nand warning:1 didnt end when start:cache read random workaround "
            "start.last_seed_gen_ctrl[%x]control[%x]state[%d]\n",
            last_seed_gen_ctrl, control, cache_read_command_state);
        hal_nand_async_read_desc_wait_complete(pr->cs);
        hal_nand_2p_reset_unless_reset(context, pr->cs);
        hal_nand_cache_restore_seeds();
    }
    cache_read_end = 0;
    cache_read_start = 1;
    hal_nand_cache_hand_back_read();
    hal_nand_set_raw_data_is_all_ff_flag(0);
    hal_nand_cache_save_seed_gen_ctrl();
    ret = hal_nand_2p_read_start(context, pr->cs, pr->page[0], pr->page[1], kind, 0);
    if (ret) {
        printk("hal_nand_2p_ecc_cache_read_physical_page_base error 1.ret[%d]cache_kind[%d]\n", ret, kind);
        return ret;
    }
    cache_read_command_state = HAL_NAND_CACHE_STATE_LOADED;
    if (next[0] == HAL_NAND_NO_PAGE)
        printk("nand warning:2p control is 0 but page_next_addr == 0xffffffff.page[%d]\n", pair_page);
    ret = hal_nand_2p_cache_plane_0(context, pr->cs, pr->page[0], next, pr->target[0], pr->spare[0], kind, 0);
    if (ret)
        printk("hal_nand_2p_ecc_cache_read_physical_page_base error %d.ret[%d]\n",
               next[0] == HAL_NAND_NO_PAGE ? 2 : 3, ret);
    return ret;
}

/* The end of a cache-read run: the seeds back, the chip out of the cache
 * read. */
static void hal_nand_2p_cache_run_end(u32 context, u32 cs, u8 control) {
    hal_nand_cache_restore_seeds();
    if (cache_read_command_state == HAL_NAND_CACHE_STATE_ENDED) hal_nand_2p_reset_once(context, cs);
    if (!cache_read_start)
        printk("2 no start when end:cache read random workaround end.last_seed_gen_ctrl[%x]control[%x]\n",
               last_seed_gen_ctrl, control);
    if (cache_read_end)
        printk("2 end already when end:cache read random workaround end.last_seed_gen_ctrl[%x]control[%x]\n",
               last_seed_gen_ctrl, control);
    cache_read_start = 0;
    cache_read_end = 1;
}

static int hal_nand_2p_cache_single(u32 context, u32 cs, u32 pair_page, hal_nand_work_buf_t* data,
                                    hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff, u8 control) {
    hal_nand_set_raw_data_is_all_ff_flag(0);
    hal_nand_cache_save_seed_gen_ctrl();
    if (cache_read_command_state != HAL_NAND_CACHE_STATE_PLAIN &&
        cache_read_command_state != HAL_NAND_CACHE_STATE_ENDED)
        printk("nand warning:single page read but strange cache_read_command_state.%d, %d. control[%x]\n",
               cache_read_command_state, pair_page, control);
    if (hal_nand_cache_read_is_pending())
        printk(
            "nand warning:single page read but strange p_last_read_data_area_work_addr.%d, %d. control[%x]\n",
            1, pair_page, control);
    cache_read_command_state = HAL_NAND_CACHE_STATE_ENDED;
    return hal_nand_2p_ecc_async_read_physical_page_base(context, cs, pair_page, data, spare, max_bit_err,
                                                         is_all_ff, HAL_NAND_2P_LAST, NULL, NULL,
                                                         HAL_NAND_NO_PAGE, cs);
}

/* Plane 0's page of a later pair without ping-pong: moved out with the
 * cache command for the next pair, or ending the read. */
static int hal_nand_2p_cache_later_plane_0(u32 context, hal_nand_2p_pair_t* pr, const u32 next[2], u8 control,
                                           u8 kind) {
    static const u32 none[2] = {HAL_NAND_NO_PAGE, HAL_NAND_NO_PAGE};
    u8 state = cache_read_command_state;

    if (next[0] != HAL_NAND_NO_PAGE && !(control & HAL_NAND_2P_LAST))
        return hal_nand_2p_cache_plane_0(context, pr->cs, pr->page[0], next, pr->target[0], pr->spare[0],
                                         kind, 0);
    if (state != HAL_NAND_CACHE_STATE_PLAIN && state != HAL_NAND_CACHE_STATE_ENDED)
        return hal_nand_2p_cache_plane_0(context, pr->cs, pr->page[0], none, pr->target[0], pr->spare[0],
                                         kind, 0);
    return hal_nand_2p_cache_read_physical_page(context, pr->cs, pr->page[0], 0, 0, pr->target[0],
                                                pr->spare[0], kind, HAL_NAND_2P_NO_CACHE_COMMAND, 0);
}

int hal_nand_2p_ecc_cache_read_physical_page_base(u32 context, u32 cs, u32 pair_page,
                                                  hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare,
                                                  u16* max_bit_err, u8* is_all_ff, u8 control,
                                                  hal_nand_work_buf_t* next_data,
                                                  hal_nand_work_buf_t* next_spare, u32 next_page,
                                                  u32 page_after_next, u8 kind) {
    hal_nand_2p_pair_t pr;
    hal_nand_work_buf_t half;
    u32 next[2] = {HAL_NAND_NO_PAGE, HAL_NAND_NO_PAGE}, after[2] = {HAL_NAND_NO_PAGE, HAL_NAND_NO_PAGE};
    int ping_pong, go_on, ret[2] = {0, 0}, r;
    u8 mode;

    *max_bit_err = 0;
    *is_all_ff = 0;
    hal_nand_2p_run_boundary(cs, pair_page, &control, &next_page, &page_after_next, kind);
    if (control == HAL_NAND_2P_SINGLE_CACHE || control == HAL_NAND_2P_SINGLE)
        return hal_nand_2p_cache_single(context, cs, pair_page, data, spare, max_bit_err, is_all_ff, control);
    ping_pong = (control & HAL_NAND_2P_PING_PONG) != 0;
    go_on = ping_pong && !(control & HAL_NAND_2P_LAST) && next_page != HAL_NAND_NO_PAGE &&
            hal_nand_2p_has_next(pair_page, control, next_data, next_spare, next_page);
    r = hal_nand_set_ecc_layout(hal_nand_native_profile(cs), &mode);
    if (r == 0) r = hal_nand_2p_pair_init(&pr, cs, pair_page, data, spare);
    if (r == 0 && next_page != HAL_NAND_NO_PAGE)
        r = hal_nand_2p_pair_pages(cs, next_page, &next[0], &next[1]);
    if (r == 0 && page_after_next != HAL_NAND_NO_PAGE)
        r = hal_nand_2p_pair_pages(cs, page_after_next, &after[0], &after[1]);
    if (r == 0 && go_on) r = hal_nand_check_ecc_spare(hal_nand_native_profile(cs), next_spare);
    if (r) return (control & HAL_NAND_2P_RUN_CONTROL) ? hal_nand_2p_read_failed(context, cs, r) : r;
    if (!(control & HAL_NAND_2P_RUN_CONTROL)) {
        r = hal_nand_2p_cache_run_start(context, &pr, pair_page, next, control, kind);
    } else if (ping_pong) {
        r = hal_nand_async_read_desc_wait_complete(cs);
        if (r) printk("hal_nand_2p_ecc_cache_read_physical_page_base error 4.ret[%d]\n", r);
    } else {
        r = hal_nand_2p_cache_later_plane_0(context, &pr, next, control, kind);
    }
    pr.all_ff[0] = r ? 0 : (u8)hal_nand_raw_data_is_all_ff();
    if (r == 0) r = hal_nand_2p_read_plane_1(context, &pr, mode, 0, ret);
    if (r == 0 && go_on)
        r = hal_nand_2p_cache_plane_0(context, cs, next[0], after,
                                      hal_nand_2p_next_target(cs, next_data, &half), next_spare, kind,
                                      HAL_NAND_2P_PING_PONG);
    if (r) return hal_nand_2p_read_failed(context, cs, r);
    if (ping_pong && !go_on && cache_read_command_state != HAL_NAND_CACHE_STATE_ENDED) {
        /* The caller ends the run while the chip still reads ahead: the
         * reset at the run's end stops it. */
        printk(
            "nand warning:unexpected end the ping pong cache read, "
            "control[%x]page[%d]next[%d]next2[%d]command_state[%02x]\n",
            control, pair_page, next_page, page_after_next, cache_read_command_state);
        cache_read_command_state = HAL_NAND_CACHE_STATE_ENDED;
    }
    ret[1] = hal_nand_2p_decode_plane(&pr, 1, mode);
    if (!go_on && cache_read_command_state == HAL_NAND_CACHE_STATE_ENDED)
        hal_nand_2p_cache_run_end(context, cs, control);
    return hal_nand_2p_pair_result(&pr, ret, max_bit_err, is_all_ff);
}

/* ------------------------------------------------------------ retry and randomizer */

/* A pair retried after a failed attempt starts afresh: a last or single
 * pair alone, any other as the first pair of a run. */
static u8 hal_nand_2p_fresh_control(u8 control) {
    return (control & HAL_NAND_2P_LAST) ? HAL_NAND_2P_SINGLE_CACHE : (u8)(control & HAL_NAND_2P_PING_PONG);
}

/* Nothing left running, the chip out of the run, the seeds back. */
static void hal_nand_2p_put_run_away(u32 context, u32 cs) {
    hal_nand_async_read_desc_wait_complete(cs);
    hal_nand_2p_reset_unless_reset(context, cs);
    hal_nand_set_raw_data_is_all_ff_flag(0);
    hal_nand_cache_restore_seeds();
    cache_read_command_state = HAL_NAND_CACHE_STATE_ENDED;
    cache_read_end = 1;
    cache_read_start = 0;
}

static int hal_nand_2p_read_attempt(u32 context, u32 cs, u32 pair_page, hal_nand_work_buf_t* data,
                                    hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff, u8 control,
                                    hal_nand_work_buf_t* next_data, hal_nand_work_buf_t* next_spare,
                                    u32 next_page, u32 page_after_next, u8 kind) {
    if (kind)
        return hal_nand_2p_ecc_cache_read_physical_page_base(context, cs, pair_page, data, spare, max_bit_err,
                                                             is_all_ff, control, next_data, next_spare,
                                                             next_page, page_after_next, kind);
    return hal_nand_2p_ecc_async_read_physical_page_base(context, cs, pair_page, data, spare, max_bit_err,
                                                         is_all_ff, control, next_data, next_spare, next_page,
                                                         page_after_next);
}

int hal_nand_2p_async_ecc_read_raw_physical_page(u32 context, u32 cs, u32 pair_page,
                                                 hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare,
                                                 u16* max_bit_err, u8* is_all_ff, u8 quiet, u8 control,
                                                 hal_nand_work_buf_t* next_data,
                                                 hal_nand_work_buf_t* next_spare, u32 next_page,
                                                 u32 page_after_next, u8 kind) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    const hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    u32 levels = hal_nand_read_retry_attempt_count(p);
    int idle_before = cache_read_end && !hal_nand_cache_read_is_pending(), ret;

    read_ever_reset_nand = 0;
    c->read_retry_attempts = 0;
    c->read_retry_levels = (u8)levels;
    hal_bch_set_supress_message_level(quiet || levels > 1);
    for (;;) {
        ret = hal_nand_2p_read_attempt(context, cs, pair_page, data, spare, max_bit_err, is_all_ff, control,
                                       next_data, next_spare, next_page, page_after_next, kind);
        c->read_retry_attempts++;
        if (hal_nand_read_is_settled(p, ret, *max_bit_err)) break;
        hal_nand_next_read_retry_position(context, cs, levels);
        if (c->read_retry_attempts >= levels) break;
        if (!quiet && c->read_retry_attempts == levels - 1) hal_bch_set_supress_message_level(0);
        hal_nand_2p_put_run_away(context, cs);
        control = hal_nand_2p_fresh_control(control);
    }
    hal_bch_set_supress_message_level(0);
    /* A pair refused before any bus cycle left nothing to put away. */
    if (ret && ret != HAL_BCH_ERR_DECODE_FAIL &&
        !(ret == HAL_NAND_ERR_PHY_BLK_ADDR_OUT_OF_RANGE && idle_before))
        hal_nand_2p_put_run_away(context, cs);
    return ret;
}

/* The randomizer state of a read run: selected at its first (or single)
 * pair, put back after its last. */
static hal_nand_run_randomizer_t hal_nand_2p_read_run_save;

/* What a pair read run has in flight after a call that read its pair: in
 * ping-pong the pair whose plane-0 page the pending transfer moves into the
 * next buffers (kind 0 the next pair, on its chip select; a cache read the
 * pair the chip had loaded: the one the run continued had loaded, or the
 * next one a start loaded), with the pair the chip loads behind it; without
 * ping-pong the pair an open cache read has loaded. Null: nothing. */
static const hal_nand_run_t* hal_nand_2p_read_in_flight(hal_nand_run_t* r, int continued,
                                                        const hal_nand_work_buf_t* next_data,
                                                        const hal_nand_work_buf_t* next_spare, u32 next_page,
                                                        u32 page_after_next) {
    const int reading_ahead = r->kind && cache_read_command_state != HAL_NAND_CACHE_STATE_PLAIN &&
                              cache_read_command_state != HAL_NAND_CACHE_STATE_ENDED;
    const u32 loaded_next = r->kind == HAL_NAND_2P_KIND_RANDOM ? next_page : r->page + 1;

    if (r->ping_pong) {
        if (!hal_nand_cache_read_is_pending() || !next_data || !next_spare) return NULL;
        if (r->kind == 0) {
            r->page = next_page;
            r->cs = page_after_next;
        } else {
            r->page = continued ? r->loaded : loaded_next;
        }
        r->loaded = !reading_ahead                       ? HAL_NAND_NO_PAGE
                    : r->kind == HAL_NAND_2P_KIND_RANDOM ? page_after_next
                                                         : r->page + 1;
        r->data = next_data->vir_addr;
        r->spare = next_spare->vir_addr;
        return r;
    }
    if (!reading_ahead) return NULL;
    r->page = r->loaded = loaded_next;
    return r;
}

/* The pair that ends its run: bit 2, or a first pair naming no next pair. */
static int hal_nand_2p_ends_run(u8 control, u32 next_page) {
    return (control & HAL_NAND_2P_LAST) ||
           (!(control & HAL_NAND_2P_RUN_CONTROL) && next_page == HAL_NAND_NO_PAGE);
}

int hal_nand_2p_async_ecc_read_physical_page(u32 context, u32 cs, u32 pair_page, hal_nand_work_buf_t* data,
                                             hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff,
                                             u8 control, hal_nand_work_buf_t* next_data,
                                             hal_nand_work_buf_t* next_spare, u32 next_page,
                                             u32 page_after_next, u8 kind) {
    const int randomized = hal_nand_uses_randomizer();
    const int single = !hal_nand_2p_is_inside(control) && (control & HAL_NAND_2P_LAST);
    const int ping_pong = (control & HAL_NAND_2P_PING_PONG) != 0;
    /* Plain pair reads without ping-pong continue nothing: each reads its pair. */
    const int inside = hal_nand_2p_is_inside(control) && (ping_pong || kind);
    hal_nand_run_randomizer_t* run = &hal_nand_2p_read_run_save;
    hal_nand_randomizer_save_t own, scratch;
    hal_nand_run_t asked = {.family = HAL_NAND_RUN_2P_READ,
                            .cs = cs,
                            .page = pair_page,
                            .data = data ? data->vir_addr : NULL,
                            .spare = spare ? spare->vir_addr : NULL,
                            .kind = kind,
                            .ping_pong = (u8)ping_pong,
                            .ahead = ping_pong && kind && !(control & HAL_NAND_2P_LAST),
                            .randomizer = run};
    int ret = hal_nand_cache_check_kind(kind), ends, continues;
    u8 asked_control = control;

    if (ret) {
        hal_nand_run_call_refused();
        if (randomized && !single && hal_nand_2p_ends_run(control, next_page))
            hal_nand_run_randomizer_unselect(run);
        return ret;
    }
    continues = hal_nand_run_call_begin(context, &asked, inside, __func__);
    if (continues < 0) {
        if (randomized && !single && hal_nand_2p_ends_run(control, next_page))
            hal_nand_run_randomizer_unselect(run);
        return continues;
    }
    if (inside && !continues) control = hal_nand_2p_fresh_control(control);
    ends = hal_nand_2p_ends_run(control, next_page);
    if (randomized && single)
        hal_nand_randomizer_select(1, 1, 1, &own); /* no run: it puts back what it found */
    else if (randomized && (!hal_nand_2p_is_inside(asked_control) || !run->held))
        hal_nand_run_randomizer_select(run); /* a run's start, or a pair of a run already put back */
    else if (randomized && !hal_nand_2p_is_inside(control))
        hal_nand_randomizer_select(1, 1, 1, &scratch); /* a later pair starting afresh */
    ret = hal_nand_2p_async_ecc_read_raw_physical_page(context, cs, pair_page, data, spare, max_bit_err,
                                                       is_all_ff, (u8)randomized, control, next_data,
                                                       next_spare, next_page, page_after_next, kind);
    continues &= p_hal_nand_control_data->read_retry_attempts <= 1; /* a retried pair starts afresh */
    if (randomized && ret == HAL_BCH_ERR_DECODE_FAIL) {
        /* A pair written without the randomizer reads plain: alone, so that
         * no next pair is read plain with it. The run goes on with the
         * randomizer and its next pair starts afresh. */
        hal_nand_2p_put_run_away(context, cs);
        hal_nand_randomizer_off();
        ret = hal_nand_2p_async_ecc_read_raw_physical_page(
            context, cs, pair_page, data, spare, max_bit_err, is_all_ff, 1, HAL_NAND_2P_SINGLE_CACHE, NULL,
            NULL, HAL_NAND_NO_PAGE, kind ? HAL_NAND_NO_PAGE : cs, kind);
        if (!ends) hal_nand_randomizer_select(1, 1, 1, &scratch);
    }
    if (randomized && ends && single)
        hal_nand_randomizer_unselect(1, &own);
    else if (randomized && ends)
        hal_nand_run_randomizer_unselect(run);
    hal_nand_run_call_end(ret == 0 ? hal_nand_2p_read_in_flight(&asked, continues, next_data, next_spare,
                                                                next_page, page_after_next)
                                   : NULL);
    return ret;
}

int hal_nand_2p_ecc_read_physical_page(u32 context, u32 cs, u32 pair_page, hal_nand_work_buf_t* data,
                                       hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff) {
    return hal_nand_2p_async_ecc_read_physical_page(context, cs, pair_page, data, spare, max_bit_err,
                                                    is_all_ff, HAL_NAND_2P_SINGLE, NULL, NULL,
                                                    HAL_NAND_NO_PAGE, cs, 0);
}
