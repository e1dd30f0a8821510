/*
 * Reads, programs and erases NAND pages and blocks, each as a one-step descriptor chain that is
 * triggered and then waited for. The raw calls take their sizes from the transfer fields of the
 * chip select's profile, so a layout has to be set there before a page is moved. The ECC calls set
 * that layout themselves, then decode after the raw read or encode before the raw program. Around
 * the ECC read sit a loop over the chip's read references and, outermost, the randomizer, with a
 * second pass without it when decoding fails. Programs and erases end with the chip's own status,
 * which decides their result.
 */
#include "hal_nand_page.h"

#include "hal_bch.h"
#include "hal_nand_basic.h"
#include "hal_nand_cache.h"
#include "hal_nand_diag.h"
#include "hal_nand_result.h"
#include "hal_nand_retry.h"
#include "hal_nand_selftest.h"

/* Set to 1 by a raw read that found nothing but 0xFF. It speaks of the latest read only, since
   each raw read here clears it first. */
u32 hal_nand_raw_data_is_all_ff_flag;
/* 1 makes the ECC read return the raw bytes undecoded, 2 sends it through the self-test's page
   read, and other values give the normal read. */
u8 hal_nand_ecc_read_physical_debug_option;

#define HAL_NAND_PAGE_WAIT_MS 1000u
/* sector_count holds the number of chunks minus 1 in seven bits. */
#define HAL_NAND_MAX_CHUNKS 128u

/* Taking the flag also clears it, so it answers once per read: a second call gives 0 until another
   read sets it. A caller that needs the answer twice has to keep it. */
u32 hal_nand_raw_data_is_all_ff(void) {
    u32 flag = hal_nand_raw_data_is_all_ff_flag;

    hal_nand_raw_data_is_all_ff_flag = 0;
    return flag;
}

/* A read routine passed to hal_nand_ecc_read_with has to leave this flag right, because the erased
   test there looks at nothing else. */
void hal_nand_set_raw_data_is_all_ff_flag(u32 flag) {
    hal_nand_raw_data_is_all_ff_flag = flag;
}

void hal_nand_ecc_read_physical_debug_option_set(u8 option) {
    hal_nand_ecc_read_physical_debug_option = option;
    printk("hal_nand_ecc_read_physical_debug_option[%d]\n", option);
}

/* ------------------------------------------------------------ layouts */

int hal_nand_use_physical_init(u32 cs) {
    const hal_nand_feature_t* native = &p_hal_nand_control_data->native;
    /* A chip select above 3 has no profile of its own and falls back to the first supported one.
       Only that one profile gets the layout. */
    hal_nand_chip_profile_t* p = hal_nand_native_profile(cs > 3 ? native->supported_cs[0] : cs);

    p->transfer_data_sectors = p->page_size;
    p->transfer_block_size = p->block_size;
    /* With all three fields equal the whole spare area counts as one chunk: 64 spare bytes give 64
       / 64 = 1 in hal_nand_spare_chunks. A chip with 0 spare bytes gets no spare transfer. */
    p->transfer_spare_total = p->transfer_spare_per_chunk = p->transfer_spare_stride = p->spare_bytes_number;
    return 0;
}

/* Each BCH sector of the page one chunk: its data, then its software bytes
 * and parity from its slot of the spare buffer. */
int hal_nand_set_ecc_layout(hal_nand_chip_profile_t* p, u8* mode) {
    hal_bch_mode_param_t* m;
    u16 per_chunk;

    *mode = hal_nand_profile_ecc_mode(p);
    /* The sector unit divides the page size below, so a row with 0 there is refused together with
       an unknown mode. */
    if (hal_bch_get_ecc_mode_param(*mode, &m) || m->sector_unit == 0) {
        HAL_NAND_CRIT("%s:illegal ecc mode[%d]\n", __func__, *mode);
        return HAL_NAND_ERR_FAIL;
    }
    per_chunk = (u16)(m->parity_byte_number + m->max_software_byte_number);
    p->transfer_data_sectors = p->page_size;
    p->transfer_spare_per_chunk = per_chunk;
    /* For example, a page of 8 sectors with a sector unit of 2 has 4 chunks; at 66 bytes each the
       total is 264. */
    p->transfer_spare_total = (u16)(p->page_size / m->sector_unit * per_chunk);
    /* The stride is the slot's size in memory and may exceed the bytes per chunk. The filler
       between them is never sent to the page. */
    p->transfer_spare_stride = m->parity_area_size;
    return 0;
}

/* The chunks of a transfer: 0 without spare (the page is one chunk then). */
int hal_nand_spare_chunks(const hal_nand_chip_profile_t* p, const hal_nand_work_buf_t* spare, u32* chunks) {
    *chunks = 0;
    if (!spare || !p->transfer_spare_total || !p->transfer_spare_per_chunk) return 0;
    *chunks = p->transfer_spare_total / p->transfer_spare_per_chunk;
    /* The division gives 0 when the total is smaller than one chunk. Above 128 the count minus 1
       would no longer fit the descriptor's seven bits. */
    if (*chunks == 0 || *chunks > HAL_NAND_MAX_CHUNKS) {
        HAL_NAND_CRIT("%s:spare total[%d] per chunk[%d] is not 1 to %d chunks\n", __func__,
                      p->transfer_spare_total, p->transfer_spare_per_chunk, HAL_NAND_MAX_CHUNKS);
        return HAL_NAND_ERR_FAIL;
    }
    return 0;
}

/* A page or block the chip select does not have is refused before any bus
 * cycle: its row would wrap onto another block. */
int hal_nand_check_page(u32 cs, u32 page) {
    const hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);

    /* The product is formed in 64 bits so that a large chip cannot overflow it and let a bad page
       through. Pages count from 0, so the product itself is already out of range. */
    if ((u64)page < (u64)p->total_block * p->page_per_block) return 0;
    HAL_NAND_CRIT("%s:page[%d] beyond cs[%d] total_block[%d]\n", __func__, page, cs, p->total_block);
    return HAL_NAND_ERR_PHY_BLK_ADDR_OUT_OF_RANGE;
}

static int hal_nand_check_block(u32 cs, u32 block) {
    const hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);

    if (block < p->total_block) return 0;
    HAL_NAND_CRIT("%s:blk[%d] beyond cs[%d] total_block[%d]\n", __func__, block, cs, p->total_block);
    return HAL_NAND_ERR_PHY_BLK_ADDR_OUT_OF_RANGE;
}

static int hal_nand_check_data(const hal_nand_work_buf_t* data, u32 bytes) {
    /* A length of 0 is refused too, so a layout that was never set stops here instead of starting
       an empty transfer. */
    if (data && data->vir_addr && bytes && bytes <= data->size) return 0;
    HAL_NAND_CRIT("%s:[%d] data bytes do not fit the buffer[%d]\n", __func__, bytes, data ? data->size : 0);
    return HAL_NAND_ERR_FAIL;
}

/* One page operation each: the page's address (chips of 512-byte pages take
 * a single column byte before the row), waited for. The data and spare
 * fields are the page layout's, filled in afterwards. */
static const hal_nand_chain_step_t hal_nand_page_read_op[] = {
    {.template_desc = &command_auto_read,
     .address = HAL_NAND_STEP_ADDR_PAGE,
     .placement = HAL_NAND_ADDR_PAGE_OF_CHIP,
     .wake = 1},
};
static const hal_nand_chain_step_t hal_nand_page_program_op[] = {
    {.template_desc = &command_auto_program,
     .address = HAL_NAND_STEP_ADDR_PAGE,
     .placement = HAL_NAND_ADDR_PAGE_OF_CHIP,
     .wake = 1},
};
/* The operand of this step is a block number, unlike the page steps above, and no data or spare is
   filled in afterwards. */
static const hal_nand_chain_step_t hal_nand_block_erase_op[] = {
    {.template_desc = &command_auto_erase,
     .address = HAL_NAND_STEP_ADDR_BLOCK,
     .placement = HAL_NAND_ADDR_ROW,
     .wake = 1},
};

/* The top bit of sector_count is not part of the count and has to survive when the count is
   written. */
#define HAL_NAND_SECTOR_COUNT_KEEP 0x80u
#define HAL_NAND_SECTOR_COUNT_MASK 0x7Fu

/* The page operation `op` at `column` of the page, moving `chunks` sector
 * chunks. */
static int hal_nand_page_desc(const hal_nand_chain_step_t* op, u32 cs, u32 page, u32 column, u32 chunks,
                              hal_nand_cmd_desc_t** desc) {
    const hal_nand_chain_operand_t at = {.page = page, .column = column};
    int ret = hal_nand_chain_build(0, cs, op, 1, &at, 1, desc);

    /* Four chunks are stored as 3, while 0 and 1 chunks both become 0. The step's own top bit is
       carried over unchanged. */
    if (ret == 0)
        (*desc)->sector_count = (u8)(((*desc)->sector_count & HAL_NAND_SECTOR_COUNT_KEEP) |
                                     ((chunks ? chunks - 1 : 0) & HAL_NAND_SECTOR_COUNT_MASK));
    return ret;
}

static int hal_nand_run_and_wait(u32 context) {
    int ret = hal_nand_desc_basic_trigger(context, 0);

    /* A chain that could not be started is not waited for; its error is returned at once. */
    return ret ? ret : hal_nand_desc_wait_complete(context, 0, HAL_NAND_PAGE_WAIT_MS, 0);
}

/* ------------------------------------------------------------ raw read */

int hal_nand_read_fill_desc(hal_nand_cmd_desc_t* desc, const hal_nand_chip_profile_t* p,
                            hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare, u32 chunks) {
    u32 data_bytes = p->transfer_data_sectors * 512u;
    int ret = hal_nand_check_data(data, data_bytes);

    /* The mappings made in this function are left in place on success and on failure; the caller
       undoes them. */
    if (ret == 0) ret = hal_nand_map_work_buf(data);
    /* The payload length is per chunk on a read: 4096 bytes in 4 chunks are given as 1024. A
       program gives the full length instead. */
    if (ret == 0) ret = hal_nand_desc_set_payload(desc, data_bytes / (chunks ? chunks : 1), data->bus_addr);
    if (ret) return ret;
    if (!chunks) return hal_nand_desc_set_redunt(desc, 0, 0, 0); /* the template announces a spare transfer */
    ret = hal_nand_map_work_buf(spare);
    if (ret == 0)
        ret = hal_nand_desc_set_redunt_buf(desc, spare, p->transfer_spare_per_chunk, chunks,
                                           p->transfer_spare_stride);
    return ret;
}

/* An erased page read with the randomizer on is unscrambled into noise:
 * give it back as the 0xFF the chip holds. */
void hal_nand_fill_erased(const hal_nand_chip_profile_t* p, hal_nand_work_buf_t* data,
                          hal_nand_work_buf_t* spare, u32 chunks) {
    /* Without chunks one slot is still filled, so a caller that passed a spare buffer does not
       keep stale bytes there. */
    u32 spare_bytes = (u32)p->transfer_spare_stride * (chunks ? chunks : 1);

    memset(data->vir_addr, 0xFF, p->transfer_data_sectors * 512u);
    /* The spare length comes from the layout, not from the buffer, and is cut to the buffer's
       size. The data length needs no cut because hal_nand_read_fill_desc has already checked it. */
    if (spare && spare->vir_addr)
        memset(spare->vir_addr, 0xFF, spare_bytes < spare->size ? spare_bytes : spare->size);
}

int hal_nand_read_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                hal_nand_work_buf_t* spare) {
    const hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    hal_nand_cmd_desc_t* desc;
    u32 chunks;
    int ret = hal_nand_check_page(cs, page);

    hal_nand_raw_data_is_all_ff_flag = 0; /* a read that fails never says erased */
    /* The chunk count is set only when the page check passed, so the return below has to come
       before its first use. */
    if (ret == 0) ret = hal_nand_spare_chunks(p, spare, &chunks);
    if (ret) return ret;
    ret = hal_nand_page_desc(hal_nand_page_read_op, cs, page, 0, chunks, &desc);
    if (ret) return ret;
    ret = hal_nand_read_fill_desc(desc, p, data, spare, chunks);
    if (ret == 0) ret = hal_nand_run_and_wait(context);
    /* Unmapping is done whether or not the transfer ran, and before hal_nand_fill_erased writes to
       the buffers. */
    hal_nand_unmap_work_buf(data);
    if (chunks) hal_nand_unmap_work_buf(spare);
    if (ret) return ret;
    /* The bit is read back from the descriptor, so it means something only once the wait has
       succeeded. */
    hal_nand_raw_data_is_all_ff_flag = (desc->desc_control & HAL_NAND_DESC_NOT_ALL_FF) ? 0 : 1;
    /* With the randomizer off, an erased page is already 0xFF in the buffers and needs no filling. */
    if (hal_nand_raw_data_is_all_ff_flag && hal_nand_randomizer_get_enable())
        hal_nand_fill_erased(p, data, spare, chunks);
    return 0;
}

/* The first `bytes` of a page's spare area alone, read from the column
 * where the spare begins: a tag needs no page of data on the bus. Chips of
 * 512-byte pages reach their spare through a pointer command instead. */
int hal_nand_read_physical_spare(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* buf, u32 bytes) {
    const hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    hal_nand_cmd_desc_t* desc;
    int ret = hal_nand_check_page(cs, page);

    hal_nand_raw_data_is_all_ff_flag = 0;
    /* Page size counts 512-byte sectors, so 1 or less means the small-page chips that cannot be
       addressed this way. The length must lie between 1 and the chip's spare size. */
    if (ret == 0 && (p->page_size <= 1 || bytes == 0 || bytes > p->spare_bytes_number))
        ret = HAL_NAND_ERR_FAIL;
    if (ret == 0) ret = hal_nand_check_data(buf, bytes);
    if (ret) return ret;
    /* The column is the byte just past the data: a page of 4 sectors starts its spare at 2048. The
       spare bytes then travel as the payload, which is why the separate spare fields are cleared
       below. */
    ret = hal_nand_page_desc(hal_nand_page_read_op, cs, page, p->page_size * 512u, 0, &desc);
    if (ret == 0) ret = hal_nand_map_work_buf(buf);
    if (ret == 0) ret = hal_nand_desc_set_payload(desc, bytes, buf->bus_addr);
    if (ret == 0) ret = hal_nand_desc_set_redunt(desc, 0, 0, 0);
    if (ret == 0) ret = hal_nand_run_and_wait(context);
    hal_nand_unmap_work_buf(buf);
    if (ret) return ret;
    /* Here the flag tells only of the bytes asked for, not of the page's data. Unlike the page
       read, the buffer is left as it arrived even with the randomizer on. */
    hal_nand_raw_data_is_all_ff_flag = (desc->desc_control & HAL_NAND_DESC_NOT_ALL_FF) ? 0 : 1;
    return 0;
}

/* ------------------------------------------------------------ raw program */

/* Several chunks: their spare packed without the slots' filler into the
 * gather buffer, which follows the data on the page. */
static int hal_nand_gather_spare(hal_nand_cmd_desc_t* desc, const hal_nand_chip_profile_t* p,
                                 const hal_nand_work_buf_t* spare, u32 chunks, hal_nand_work_buf_t* gather) {
    u32 per_chunk = p->transfer_spare_per_chunk, total = chunks * per_chunk, i;
    int ret;

    /* The last chunk needs only its own bytes, not a full slot: 4 chunks of 66 at stride 128 need
       3 * 128 + 66 = 450 bytes of spare and 264 of gather buffer. The 64-bit product keeps a large
       stride from wrapping past the check. */
    if ((u64)(chunks - 1) * p->transfer_spare_stride + per_chunk > spare->size || total > gather->size) {
        HAL_NAND_CRIT("%s:[%d] chunks of [%d] at stride [%d] do not fit spare[%d] or gather[%d]\n", __func__,
                      chunks, per_chunk, p->transfer_spare_stride, spare->size, gather->size);
        return HAL_NAND_ERR_FAIL;
    }
    /* Chunk i moves from its slot at i times the stride to i times the chunk size, so the chunks
       end up back to back as the page stores them. */
    for (i = 0; i < chunks; i++)
        memcpy((u8*)gather->vir_addr + i * per_chunk,
               (const u8*)spare->vir_addr + i * p->transfer_spare_stride, per_chunk);
    ret = hal_nand_map_work_buf(gather);
    /* The last argument is the total rounded up to a multiple of 32, so 264 becomes 288. */
    if (ret == 0) ret = hal_nand_desc_set_redunt(desc, total, gather->bus_addr, (u16)((total + 31) & ~31u));
    return ret;
}

int hal_nand_write_fill_desc(hal_nand_cmd_desc_t* desc, const hal_nand_chip_profile_t* p,
                             hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare, u32 chunks,
                             hal_nand_work_buf_t* gather) {
    u32 data_bytes = p->transfer_data_sectors * 512u;
    int ret = hal_nand_check_data(data, data_bytes);

    if (ret == 0) ret = hal_nand_map_work_buf(data);
    /* A program sends the data as one run and does not divide it by the chunks, because the spare
       follows all of it. */
    if (ret == 0) ret = hal_nand_desc_set_payload(desc, data_bytes, data->bus_addr);
    if (ret) return ret;
    if (!chunks) return hal_nand_desc_set_redunt(desc, 0, 0, 0); /* the template announces a spare transfer */
    if (chunks >= 2) return hal_nand_gather_spare(desc, p, spare, chunks, gather);
    /* A single chunk has no filler to squeeze out, so it goes straight from the caller's buffer.
       Which buffer gets mapped here decides which one hal_nand_write_physical_page must unmap. */
    ret = hal_nand_map_work_buf(spare);
    if (ret == 0)
        ret = hal_nand_desc_set_redunt_buf(desc, spare, p->transfer_spare_per_chunk, 1,
                                           p->transfer_spare_stride);
    return ret;
}

/* The chip's status after a program or erase that ended or timed out: a
 * chip error is reported in preference to the time-out. */
int hal_nand_check_status(u32 context, u32 cs, u32 kind, u32 where, int wait_ret, const char* caller,
                          const char* what) {
    u8 status;
    int ret = hal_nand_read_status(context, cs, &status);

    /* Without a status nothing is known about the chip, so this error replaces the result of the
       wait. */
    if (ret) {
        HAL_NAND_CRIT("%s line[%d]:hal_nand_read_status err ret[%d]%s[%d]\n", caller, __LINE__, ret, what,
                      where);
        return ret;
    }
    ret = hal_nand_explain_simple_status_byte(kind, status);
    /* A good status does not turn a time-out into success: the wait's result is handed back, 0 or
       the time-out. */
    if (ret == 0) return wait_ret;
    /* Busy after its wait timed out: the chip hangs in the operation. */
    if (ret == HAL_NAND_ERR_NAND_BUSY && wait_ret == HAL_NAND_ERR_TIME_OUT) hal_nand_cache_chip_left_hung(cs);
    HAL_NAND_CRIT("%s line[%d]:hal_nand_explain_simple_status_byte err ret[%d]status_byte[0x%02x]%s[%d]\n",
                  caller, __LINE__, ret, status, what, where);
    if (ret == HAL_NAND_ERR_WRITE_PROTECTED) hal_nand_dump_wp_reg(caller);
    return ret;
}

int hal_nand_write_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                 hal_nand_work_buf_t* spare) {
    const hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    hal_nand_cmd_desc_t* desc;
    u32 chunks;
    int ret = hal_nand_check_page(cs, page);

    if (ret == 0) ret = hal_nand_spare_chunks(p, spare, &chunks);
    if (ret) return ret;
    /* The chunk count is 1 whatever the layout, since data and packed spare are one run each. */
    ret = hal_nand_page_desc(hal_nand_page_program_op, cs, page, 0, 1, &desc);
    if (ret) return ret;
    ret = hal_nand_write_fill_desc(desc, p, data, spare, chunks, &p_hal_nand_control_data->spare_gather_buf);
    if (ret == 0) {
        ret = hal_nand_run_and_wait(context);
        if (ret)
            HAL_NAND_CRIT("%s line[%d]:hal_nand_desc_wait_complete err ret[%d]\n", __func__, __LINE__, ret);
    }
    hal_nand_unmap_work_buf(data);
    /* This mirrors the choice in hal_nand_write_fill_desc: two or more chunks went through the
       gather buffer, one through the caller's spare. The two must change together. */
    if (chunks >= 2)
        hal_nand_unmap_work_buf(&p_hal_nand_control_data->spare_gather_buf);
    else if (chunks)
        hal_nand_unmap_work_buf(spare);
    /* After a time-out the chip is still asked, since its status may name the real cause. Other
       errors, such as a buffer that does not fit, return without a status read. */
    if (ret && ret != HAL_NAND_ERR_TIME_OUT) return ret;
    return hal_nand_check_status(context, cs, HAL_NAND_STATUS_PROGRAM, page, ret, __func__, "page_addr");
}

/* ------------------------------------------------------------ ECC read */

int hal_nand_check_ecc_spare(const hal_nand_chip_profile_t* p, const hal_nand_work_buf_t* spare) {
    /* A chunk size of 0 gives 0 slots instead of a division by zero. This check counts the last
       slot in full, so 4 slots at stride 128 need 512 bytes, where packing alone would need less. */
    u32 chunks = p->transfer_spare_per_chunk ? p->transfer_spare_total / p->transfer_spare_per_chunk : 0;

    /* The codec reads and writes whole slots. */
    if (spare && spare->vir_addr && (u64)chunks * p->transfer_spare_stride <= spare->size) return 0;
    HAL_NAND_CRIT("%s:[%d] slots of [%d] do not fit spare[%d]\n", __func__, chunks, p->transfer_spare_stride,
                  spare ? spare->size : 0);
    return HAL_NAND_ERR_FAIL;
}

int hal_nand_ecc_read_with(hal_nand_raw_read_t read, hal_nand_decode_t decode, u32 context, u32 cs, u32 page,
                           hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare, u16* max_bit_err,
                           u8* is_all_ff) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    u8 mode;
    int ret;

    *max_bit_err = 0;
    *is_all_ff = 0;
    /* The layout comes first because both the spare check and the read take their sizes from it. */
    ret = hal_nand_set_ecc_layout(p, &mode);
    if (ret == 0) ret = hal_nand_check_ecc_spare(p, spare);
    if (ret == 0) ret = read(context, cs, page, data, spare);
    if (ret) return ret;
    /* This also clears the flag, so an erased page cannot make a later page look erased. */
    if (hal_nand_raw_data_is_all_ff()) {
        *is_all_ff = 1; /* erased: nothing to decode */
        return 0;
    }
    /* The bit error count stays 0 here, so an undecoded page is not retried for its bit errors. */
    if (hal_nand_ecc_read_physical_debug_option == 1) return 0;
    ret = decode(mode, data, spare, p->transfer_data_sectors, page, max_bit_err, is_all_ff);
    if (*is_all_ff) HAL_NAND_DEBUG(4, "page_addr[0x%08x], is_all_ff_or_zero[%d]\n", page, *is_all_ff);
    return ret;
}

int hal_nand_ecc_read_physical_page_base(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                         hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff) {
    return hal_nand_ecc_read_with(hal_nand_read_physical_page, hal_bch_decode, context, cs, page, data, spare,
                                  max_bit_err, is_all_ff);
}

/* The next read reference of the chip select, for the next read of any page:
 * position 0 is the chip's own, position n its retry level n - 1. */
void hal_nand_next_read_retry_position(u32 context, u32 cs, u32 levels) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);

    /* The position lives in the profile and so lasts beyond the page. With 8 levels it runs 0 to 7
       and then back to 0, and position 3 applies retry level 2. The count is a divisor and must be
       at least 1. */
    p->read_retry_level = (u8)((p->read_retry_level + 1u) % levels);
    if (p->read_retry_level)
        hal_nand_execute_read_retry(context, cs, p->read_retry_level - 1u);
    else
        hal_nand_undo_read_retry(context, cs);
}

/* Whether a read is good enough to keep: decoded, with fewer corrected bits
 * than both the chip's and the codec's threshold. */
int hal_nand_read_is_settled(const hal_nand_chip_profile_t* p, int ret, u16 max_bit_err) {
    u16 correct_bits;
    u32 limit = hal_nand_get_read_retry_threshold(p->ecc_requirement);
    u32 codec = hal_bch_get_ecc_threshold(hal_nand_profile_ecc_mode(p), &correct_bits);

    /* The stricter threshold wins: with 30 and 36, a page with 29 corrected bits is kept and one
       with 30 is read again. */
    if (codec < limit) limit = codec;
    /* Only a decode failure or too many corrected bits asks for another try. A read that failed on
       the bus leaves the bit count at 0, so its error ends the loop instead of being repeated at
       each level. */
    return ret != HAL_BCH_ERR_DECODE_FAIL && max_bit_err < limit;
}

int hal_nand_ecc_read_raw_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                        hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff,
                                        u8 quiet) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    const hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    u32 levels = hal_nand_read_retry_attempt_count(p);
    int ret;

    c->read_retry_attempts = 0;
    c->read_retry_levels = (u8)levels;
    /* Decode messages are held back while further attempts may still rescue the page, or
       throughout when the caller asked for quiet. */
    hal_bch_set_supress_message_level(quiet || levels > 1);
    for (;;) {
        ret = hal_nand_ecc_read_physical_debug_option == 2
                  ? hal_nand_test_ecc_read_physical_page_base(context, cs, page, data, spare, max_bit_err,
                                                              is_all_ff)
                  : hal_nand_ecc_read_physical_page_base(context, cs, page, data, spare, max_bit_err,
                                                         is_all_ff);
        c->read_retry_attempts++;
        /* Leaving here keeps the current reference, so the next page starts with the one that just
           worked. */
        if (hal_nand_read_is_settled(p, ret, *max_bit_err)) break;
        /* The step is taken even after the last attempt. A full round of 8 attempts thus makes 8
           steps and ends on the reference it began with. */
        hal_nand_next_read_retry_position(context, cs, levels);
        /* The last attempt's result stands as it is: a page that decoded with many corrected bits
           still returns success, and the caller sees the count in max_bit_err. */
        if (c->read_retry_attempts >= levels) break;
        /* Messages return for the final attempt, so a page that fails for good is reported once
           and not at every level. */
        if (!quiet && c->read_retry_attempts == levels - 1) hal_bch_set_supress_message_level(0);
    }
    hal_bch_set_supress_message_level(0);
    return ret;
}

/* The randomizer is the boot chip select's feature: it scrambles every page
 * of the layer or none. */
int hal_nand_uses_randomizer(void) {
    const hal_nand_feature_t* native = &p_hal_nand_control_data->native;

    /* The mask keeps the index within 0 to 3. */
    return (native->profile[native->supported_cs[0] & 3].special_features_execute &
            HAL_NAND_EXEC_RANDOMIZER) != 0;
}

int hal_nand_ecc_read_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                    hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff) {
    hal_nand_randomizer_save_t save;
    int ret;

    if (!hal_nand_uses_randomizer())
        return hal_nand_ecc_read_raw_physical_page(context, cs, page, data, spare, max_bit_err, is_all_ff, 0);
    /* The first pass is quiet because a decode failure may only mean that the page was written
       plain. */
    hal_nand_randomizer_select(1, 1, 1, &save);
    ret = hal_nand_ecc_read_raw_physical_page(context, cs, page, data, spare, max_bit_err, is_all_ff, 1);
    if (ret == HAL_BCH_ERR_DECODE_FAIL) {
        /* A page written without the randomizer reads plain. */
        hal_nand_randomizer_off();
        /* The second pass runs its own full round of read references, now with messages. Its
           result and outputs replace those of the first. */
        ret = hal_nand_ecc_read_raw_physical_page(context, cs, page, data, spare, max_bit_err, is_all_ff, 0);
    }
    /* Both passes end here, so the saved randomizer state is put back whichever one gave the
       result. */
    hal_nand_randomizer_unselect(1, &save);
    return ret;
}

/* ------------------------------------------------------------ ECC program */

int hal_nand_ecc_write_raw_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                         hal_nand_work_buf_t* spare) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    u8 mode;
    int ret = hal_nand_check_page(cs, page);

    if (ret == 0) ret = hal_nand_set_ecc_layout(p, &mode);
    if (ret == 0) ret = hal_nand_check_ecc_spare(p, spare);
    /* The data is checked before encoding because the codec reads it long before the raw program
       makes its own check. */
    if (ret == 0) ret = hal_nand_check_data(data, p->transfer_data_sectors * 512u);
    if (ret) return ret;
    /* Encoding puts the parity into the slots of the caller's spare buffer, so that buffer is
       changed by a write. It has to come before the program, which sends those slots. */
    ret = hal_bch_encode(mode, data, spare, p->page_size, page);
    if (ret) {
        HAL_NAND_CRIT("%s line[%d]:hal_bch_encode err ret[%d]\n", __func__, __LINE__, ret);
        return ret;
    }
    ret = hal_nand_write_physical_page(context, cs, page, data, spare);
    if (ret) HAL_NAND_CRIT("%s line[%d]:hal_nand_write_physical_page err ret[%d]\n", __func__, __LINE__, ret);
    return ret;
}

int hal_nand_ecc_write_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                     hal_nand_work_buf_t* spare) {
    hal_nand_randomizer_save_t save;
    int ret;

    hal_nand_randomizer_select(1, 1, 1, &save);
    ret = hal_nand_ecc_write_raw_physical_page(context, cs, page, data, spare);
    /* The state is restored after a failed program as well; an early return between select and
       unselect would leave the randomizer switched. */
    hal_nand_randomizer_unselect(1, &save);
    return ret;
}

/* ------------------------------------------------------------ custom size */

/* The layout of a custom-size page: n data sectors in k = n / sector unit
 * chunks, each with s software bytes (the smallest count of the mode that
 * holds the caller's u) and the parity, at the codec's slot stride in the
 * first SRAM buffer. The mode row holds s until *saved is put back. */
static int hal_nand_set_custom_layout(hal_nand_chip_profile_t* p, u16 sectors, u8 mode, u8 user_bytes,
                                      const hal_nand_work_buf_t* data, u8* saved, u32* chunks) {
    const hal_nand_work_buf_t* sram = &p_hal_nand_control_data->sram_buf[0];
    hal_bch_mode_param_t* m;
    u8 s;

    /* An index of 255 means that no software byte count of the mode holds the caller's bytes.
       Otherwise s receives the count to use. */
    if (hal_bch_get_ecc_mode_param(mode, &m) || m->sector_unit == 0 ||
        hal_bch_get_sofatware_byte_index(mode, user_bytes, &s) == 255) {
        HAL_NAND_CRIT("%s:illegal ecc mode[%d] or user bytes[%d]\n", __func__, mode, user_bytes);
        return HAL_NAND_ERR_FAIL;
    }
    *chunks = sectors / m->sector_unit;
    /* Fewer sectors than one unit give 0 chunks and are refused. Every check stands before the
       mode row is touched, so a failure leaves nothing to put back. */
    if (*chunks == 0 || *chunks * m->parity_area_size > sram->size || !sram->vir_addr ||
        hal_nand_check_data(data, sectors * 512u)) {
        HAL_NAND_CRIT("%s:[%d] sectors of mode[%d] do not fit the buffers\n", __func__, sectors, mode);
        return HAL_NAND_ERR_FAIL;
    }
    *saved = m->max_software_byte_number;
    /* The row belongs to the mode, not to this page: until it is restored, whoever looks the mode
       up gets s as its software byte count. */
    m->max_software_byte_number = s;
    /* These fields are not put back after the page. The ECC calls lay them out anew, while a raw
       call made next goes by what is left here. */
    p->transfer_data_sectors = sectors;
    p->transfer_spare_per_chunk = (u16)(m->parity_byte_number + s);
    p->transfer_spare_stride = m->parity_area_size;
    p->transfer_spare_total = (u16)(p->transfer_spare_per_chunk * *chunks);
    return 0;
}

static void hal_nand_restore_software_bytes(u8 mode, u8 saved) {
    hal_bch_mode_param_t* m;

    /* Call this only after hal_nand_set_custom_layout succeeded, since saved has no value before
       that. */
    if (hal_bch_get_ecc_mode_param(mode, &m) == 0) m->max_software_byte_number = saved;
}

int hal_nand_ecc_write_custom_size_per_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                            u16 data_sectors, u8 ecc_mode, u8 user_bytes, const u8* user) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    hal_nand_work_buf_t* sram = &p_hal_nand_control_data->sram_buf[0];
    u8 saved, *slot;
    u32 chunks, i;
    int ret = hal_nand_check_page(cs, page);

    if (ret == 0)
        ret = hal_nand_set_custom_layout(p, data_sectors, ecc_mode, user_bytes, data, &saved, &chunks);
    /* Returning without a restore is right here, because a failed layout has not changed the mode
       row. */
    if (ret) return ret;
    for (i = 0; i < chunks; i++) {
        slot = (u8*)sram->vir_addr + i * p->transfer_spare_stride;
        /* The whole chunk is set to 0xFF first, so software bytes beyond the caller's count have a
           fixed value. With 5 user bytes and s = 8, bytes 5 to 7 stay 0xFF. */
        memset(slot, 0xFF, p->transfer_spare_per_chunk);
        /* The caller's bytes lie back to back, user_bytes for each chunk, so the array must hold
           chunks times user_bytes. */
        memcpy(slot, user + i * user_bytes, user_bytes);
    }
    ret = hal_bch_encode(ecc_mode, data, sram, data_sectors, page);
    if (ret) HAL_NAND_CRIT("%s line[%d]:%s err ret[%d]\n", __func__, __LINE__, "hal_bch_encode", ret);
    if (ret == 0) {
        ret = hal_nand_write_physical_page(context, cs, page, data, sram);
        if (ret)
            HAL_NAND_CRIT("%s line[%d]:%s err ret[%d]\n", __func__, __LINE__, "hal_nand_write_physical_page",
                          ret);
    }
    /* Reached after a failed encode or program too, so the mode gets its own software byte count
       back in every case. */
    hal_nand_restore_software_bytes(ecc_mode, saved);
    return ret;
}

int hal_nand_ecc_read_custom_size_per_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                           u16 data_sectors, u8 ecc_mode, u8 user_bytes, u8* user) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    hal_nand_work_buf_t* sram = &p_hal_nand_control_data->sram_buf[0];
    u16 max_bit_err;
    u8 saved, is_all_ff;
    u32 chunks, i;
    int ret = hal_nand_check_page(cs, page);

    if (ret == 0)
        ret = hal_nand_set_custom_layout(p, data_sectors, ecc_mode, user_bytes, data, &saved, &chunks);
    if (ret) return ret;
    /* This is a single raw read with no retry round, decoded with the caller's mode instead of the
       profile's. */
    ret = hal_nand_read_physical_page(context, cs, page, data, sram);
    if (ret)
        HAL_NAND_CRIT("%s line[%d]:%s err ret[%d]\n", __func__, __LINE__, "hal_nand_read_physical_page", ret);
    if (ret == 0) {
        ret = hal_bch_decode(ecc_mode, data, sram, data_sectors, page, &max_bit_err, &is_all_ff);
        if (ret) HAL_NAND_CRIT("%s line[%d]:%s err ret[%d]\n", __func__, __LINE__, "hal_bch_decode", ret);
    }
    /* The user bytes are copied only after a successful decode, so on failure the caller's array
       is left untouched. */
    for (i = 0; ret == 0 && i < chunks; i++)
        memcpy(user + i * user_bytes, (u8*)sram->vir_addr + i * p->transfer_spare_stride, user_bytes);
    hal_nand_restore_software_bytes(ecc_mode, saved);
    return ret;
}

/* ------------------------------------------------------------ erase */

int hal_nand_erase_block(u32 context, u32 cs, u32 block) {
    /* The page field carries the block number here; the erase step addresses by block. */
    const hal_nand_chain_operand_t at = {.page = block};
    int ret = hal_nand_check_block(cs, block);

    /* No descriptor is asked for, since an erase has no payload or chunk count to fill in. */
    if (ret == 0) ret = hal_nand_chain_build(0, cs, hal_nand_block_erase_op, 1, &at, 1, NULL);
    if (ret) return ret;
    ret = hal_nand_run_and_wait(context);
    /* As with a program, a time-out still leads to a status read, while an error in starting the
       chain is returned as it is. */
    if (ret == 0 || ret == HAL_NAND_ERR_TIME_OUT)
        ret = hal_nand_check_status(context, cs, HAL_NAND_STATUS_ERASE, block, ret, __func__, "blk");
    if (ret) HAL_NAND_DEBUG(3, "erase fail.cs[%d]blk[%d]ret[%d]\n", cs, block, ret);
    return ret;
}
