#include "hal_nand.h"

#include "buddymem.h"
#include "hal_bch.h"
#include "hal_nand_basic.h"
#include "hal_nand_cache.h"
#include "hal_nand_diag.h"
#include "hal_nand_page.h"
#include "hal_nand_result.h"
#include "hal_nand_retry.h"
#include "hal_nand_state.h"

/* ------------------------------------------------------------ parameters */

int hal_nand_test_count = 0;
int hal_nand_test_page_addr = 0;
int hal_nand_test_blk = 600;
int hal_nand_base_timing = 0;
int hal_nand_write_dma_timing = 0;
int hal_nand_read_dma_timing = 0;
int hal_nand_cs_sel = 0;
/* Set when the module is loaded only, as the layer's other parameters. */
module_param(hal_nand_test_count, int, 0444);
module_param(hal_nand_test_page_addr, int, 0444);
module_param(hal_nand_test_blk, int, 0444);
module_param(hal_nand_base_timing, int, 0444);
module_param(hal_nand_write_dma_timing, int, 0444);
module_param(hal_nand_read_dma_timing, int, 0444);
module_param(hal_nand_cs_sel, int, 0444);

/* ------------------------------------------------------------ page API state */

u32 Nand_Select;
hal_nand_feature_t* p_operation_nand_feature;
hal_nand_chip_profile_t* p_operation_nand_cs_feature;
hal_nand_ecc_rw_callback_suite_t* p_operation_nand_ecc_suite;
hal_nand_work_buf_t* nand_spare_buf;
hal_nand_work_buf_t* nand_spare1_buf;
hal_nand_work_buf_t* nand_spare2_buf;
u32 SpareFlagL, SpareFlagH;
u8 write_status;
u16 max_bit_err_cnt;
u8 nand_page_is_all_ff_or_zero;

#define NAND_NO_PAGE 0xFFFFFFFFu
#define NAND_NO_CS 255u

int Nand_Init(void) {
    return 0;
}
EXPORT_SYMBOL(Nand_Init);

void spare_buf_init(void) {
    if (nand_spare_buf && nand_spare_buf->vir_addr)
        memset(nand_spare_buf->vir_addr, 0xFF, NAND_SPARE_BUF_SIZE);
}

/* Chip selects of the supported list the page API spans: at most four. */
static u32 nand_cs_count(void) {
    u32 n = p_operation_nand_feature ? p_operation_nand_feature->number_of_supported_cs : 0;

    return n < HAL_NAND_MAX_CS ? n : HAL_NAND_MAX_CS;
}

static void nand_select_cs(u32 cs) {
    Nand_Select = cs & 3;
    p_operation_nand_cs_feature = &p_operation_nand_feature->profile[Nand_Select];
    p_operation_nand_ecc_suite = &p_operation_nand_cs_feature->ecc_suite;
}

void Nand_init_hal_link(void) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;

    nand_spare1_buf = &c->sram_buf[0];
    nand_spare2_buf = &c->sram_buf[1];
    nand_spare_buf = nand_spare1_buf;
    p_operation_nand_feature = &c->operation;
    /* The first listed chip select: a board may have no chip on 0. */
    nand_select_cs(c->operation.number_of_supported_cs ? c->operation.supported_cs[0] : 0);
    spare_buf_init();
}
EXPORT_SYMBOL(Nand_init_hal_link);

void Nand_Getinfo(u16* page_size, u16* page_per_block, u32* total_blocks) {
    const hal_nand_chip_profile_t* p = p_operation_nand_cs_feature;
    u32 n = nand_cs_count();

    if (!p) return;
    if (page_size) *page_size = (u16)(p->page_size * 512u);
    if (page_per_block) *page_per_block = p->page_per_block;
    if (total_blocks) *total_blocks = p->total_block * n;
    printk("number_of_supported_cs[%d]total_block[%d]page_size[%d]\n", n, p->total_block,
           (u16)(p->page_size * 512u));
}
EXPORT_SYMBOL(Nand_Getinfo);

void Nand_Chip_Switch(u8 index) {
    /* A position past the list would select a chip select nobody detected. */
    if (index >= nand_cs_count()) {
        HAL_NAND_CRIT("%s:no chip select at list position[%d], supported[%d]\n", __func__, index,
                      nand_cs_count());
        return;
    }
    nand_select_cs(p_operation_nand_feature->supported_cs[index]);
}
EXPORT_SYMBOL(Nand_Chip_Switch);

/* The list position whose block range holds the block, and the range's first
 * block; -1 beyond every range. */
static int nand_locate_block(u32 block, u32* start) {
    u32 i, first = 0;

    for (i = 0; i < nand_cs_count(); i++) {
        u32 blocks =
            p_operation_nand_feature->profile[p_operation_nand_feature->supported_cs[i] & 3].total_block;

        if (block - first < blocks) {
            *start = first;
            return (int)i;
        }
        first += blocks;
    }
    return -1;
}

int Nand_Chip_Switch_By_Page_Addr(u32 page, u32* local_page, u32* local_block) {
    u32 start = 0, block;
    int i;

    if (!p_operation_nand_cs_feature || !p_operation_nand_cs_feature->page_per_block) return -1;
    block = page / p_operation_nand_cs_feature->page_per_block;
    i = nand_locate_block(block, &start);
    if (i < 0) return -1;
    nand_select_cs(p_operation_nand_feature->supported_cs[i]);
    if (local_page) *local_page = page - start * p_operation_nand_cs_feature->page_per_block;
    if (local_block) *local_block = block - start;
    return 0;
}

u8 Nand_Get_Physical_Blk_Cs(u32 block) {
    u32 start;
    int i = p_operation_nand_feature ? nand_locate_block(block, &start) : -1;

    return i < 0 ? NAND_NO_CS : p_operation_nand_feature->supported_cs[i];
}
EXPORT_SYMBOL(Nand_Get_Physical_Blk_Cs);

int hal_nand_cs_sel_get(void) {
    return hal_nand_cs_sel;
}

/* The callers issue one operation at a time: the "lock" only selects the
 * chip select the parameter names. */
void hal_nand_os_lock(void) {
    if (hal_nand_cs_sel < 0 || hal_nand_cs_sel > 255) {
        HAL_NAND_CRIT("%s:no chip select at list position[%d], supported[%d]\n", "Nand_Chip_Switch",
                      hal_nand_cs_sel, nand_cs_count());
        return;
    }
    Nand_Chip_Switch((u8)hal_nand_cs_sel);
}

void hal_nand_os_unlock(void) {}

/* ------------------------------------------------------------ C-area */

/* Spare byte of each C-area byte (0 to 3 SpareFlagL's, 4 to 7 SpareFlagH's,
 * little endian), by ECC mode: software bytes of the BCH sectors. In mode 4
 * each slot at 0, 32, 64 and 96 carries two bytes, a 16-bit half of a word,
 * on both the write and the read side. */
typedef struct nand_c_area_place_s {
    u16 at[8];
} nand_c_area_place_t;

#define NAND_C_AREA_SMALL_PAGE_MODE_3 6 /* mode 3 with pages up to 2,048 bytes */
static const nand_c_area_place_t nand_c_area_places[] = {
    [0] = {{4, 5, 6, 7, 8, 9, 10, 11}},
    [1] = {{0, 1, 2, 3, 4, 5, 6, 7}},
    [2] = {{2, 3, 4, 5, 66, 67, 68, 69}},
    [3] = {{64, 65, 66, 67, 128, 129, 130, 131}},
    [4] = {{0, 1, 32, 33, 64, 65, 96, 97}},
    [5] = {{0, 1, 2, 3, 4, 8, 6, 7}},
    [NAND_C_AREA_SMALL_PAGE_MODE_3] = {{0, 1, 2, 3, 64, 65, 66, 67}},
};

/* GetCArea / PutCArea: first C-area byte and width of each index; a width
 * of 0 is no field. */
static const struct {
    u8 offset, width;
} nand_c_area_fields[] = {
    [NAND_C_AREA_BAD_FLG_OFS_1] = {0, 1},     [NAND_C_AREA_COUNT_OFS] = {1, 1},
    [NAND_C_AREA_LOGIC_BLK_NUM_OFS] = {2, 2}, [NAND_C_AREA_EXCHANGE_BLK_TYPE_OFS] = {4, 1},
    [NAND_C_AREA_BAD_FLG_OFS_6] = {5, 1},     [NAND_C_AREA_PAGE_TO_PAGE_OFS] = {6, 2},
};

static u32 nand_page_bytes(void) {
    return p_operation_nand_cs_feature ? p_operation_nand_cs_feature->page_size * 512u : 0;
}

static const nand_c_area_place_t* nand_c_area_place(void) {
    u8 mode = hal_nand_profile_ecc_mode(p_operation_nand_cs_feature);

    if (mode == 3 && nand_page_bytes() <= 2048) return &nand_c_area_places[NAND_C_AREA_SMALL_PAGE_MODE_3];
    return mode < NAND_C_AREA_SMALL_PAGE_MODE_3 ? &nand_c_area_places[mode] : NULL;
}

static void nand_c_area_to_bytes(u8 b[8]) {
    u32 i;

    for (i = 0; i < 4; i++) {
        b[i] = (u8)(SpareFlagL >> (8 * i));
        b[4 + i] = (u8)(SpareFlagH >> (8 * i));
    }
}

static void nand_c_area_from_bytes(const u8 b[8]) {
    u32 i;

    SpareFlagL = SpareFlagH = 0;
    for (i = 0; i < 4; i++) {
        SpareFlagL |= (u32)b[i] << (8 * i);
        SpareFlagH |= (u32)b[4 + i] << (8 * i);
    }
}

/* The whole spare buffer 0xFF, then the C-area in its place. */
static void nand_c_area_put(u8* spare) {
    const nand_c_area_place_t* place = nand_c_area_place();
    u8 b[8];
    u32 i;

    memset(spare, 0xFF, NAND_SPARE_BUF_SIZE);
    if (!place) return;
    nand_c_area_to_bytes(b);
    for (i = 0; i < 8; i++) spare[place->at[i]] = b[i];
}

static void nand_c_area_get(const u8* spare) {
    const nand_c_area_place_t* place = nand_c_area_place();
    u8 b[8];
    u32 i;

    if (!place) return;
    for (i = 0; i < 8; i++) b[i] = spare[place->at[i]];
    nand_c_area_from_bytes(b);
}

u32 GetCArea(u32 index) {
    u8 b[8];

    if (index >= ARRAY_SIZE(nand_c_area_fields) || !nand_c_area_fields[index].width) return 0;
    nand_c_area_to_bytes(b);
    if (nand_c_area_fields[index].width == 1) return b[nand_c_area_fields[index].offset];
    return b[nand_c_area_fields[index].offset] | (u32)b[nand_c_area_fields[index].offset + 1] << 8;
}

void PutCArea(u32 index, u32 value) {
    u8 b[8];

    if (index >= ARRAY_SIZE(nand_c_area_fields) || !nand_c_area_fields[index].width) return;
    nand_c_area_to_bytes(b);
    b[nand_c_area_fields[index].offset] = (u8)value;
    if (nand_c_area_fields[index].width == 2) b[nand_c_area_fields[index].offset + 1] = (u8)(value >> 8);
    nand_c_area_from_bytes(b);
}

void spare_flag_set_L(u32 value) {
    SpareFlagL = value;
}
EXPORT_SYMBOL(spare_flag_set_L);

void spare_flag_set_H(u32 value) {
    SpareFlagH = value;
}
EXPORT_SYMBOL(spare_flag_set_H);

u32 spare_flag_get_L(void) {
    return SpareFlagL;
}
EXPORT_SYMBOL(spare_flag_get_L);

u32 spare_flag_get_H(void) {
    return SpareFlagH;
}
EXPORT_SYMBOL(spare_flag_get_H);

/* ------------------------------------------------------------ queries */

u8* nand_get_spare_buf(void) {
    return nand_spare_buf ? nand_spare_buf->vir_addr : NULL;
}
EXPORT_SYMBOL(nand_get_spare_buf);

u8 nand_write_status_get(void) {
    return write_status & NAND_WRITE_STATUS_FAIL;
}
EXPORT_SYMBOL(nand_write_status_get);

u16 nand_page_size_get(void) {
    return (u16)nand_page_bytes();
}

u16 nand_block_size_get(void) {
    return p_operation_nand_cs_feature ? p_operation_nand_cs_feature->page_per_block : 0;
}

/* The ECC mode of the selected chip select, 255 before the page API is bound. */
u8 get_bch_mode(void) {
    return p_operation_nand_cs_feature ? hal_nand_profile_ecc_mode(p_operation_nand_cs_feature) : 0xFF;
}
EXPORT_SYMBOL(get_bch_mode);

u8 nand_bch_get(void) {
    return get_bch_mode();
}

u16 nand_bch_err_bits_get(void) {
    return max_bit_err_cnt;
}
EXPORT_SYMBOL(nand_bch_err_bits_get);

int Nand_Use_2P_Program(void) {
    return p_operation_nand_cs_feature &&
           (p_operation_nand_cs_feature->special_features_execute & HAL_NAND_2P_FEATURES);
}
EXPORT_SYMBOL(Nand_Use_2P_Program);

int Nand_IsLastRetry(int extra) {
    return hal_nand_ecc_page_is_last_retry((u32)extra);
}
EXPORT_SYMBOL(Nand_IsLastRetry);

/* ------------------------------------------------------------ common steps */

#define NAND_FAIL_DELAY_MS 100
#define NAND_RESET_TIMEOUT_MS 100

/* The buffers and the controller exist only while the layer is up: before
 * its first bring-up and after its last user left, every page and block
 * operation is refused before it touches either. */
static int nand_layer_down(const char* caller) {
    if (hal_nand_layer_is_up() && nand_spare1_buf && nand_spare1_buf->vir_addr) return 0;
    write_status = NAND_WRITE_STATUS_OTHER;
    HAL_NAND_CRIT("%s:the layer is not up\n", caller);
    return 1;
}

/* A page or block beyond every chip select is refused before any bus cycle:
 * the suite would otherwise run on the chip select selected last with a page
 * number of another one. */
static int nand_switch_page(u32 page, u32* local_page, const char* caller) {
    if (nand_layer_down(caller)) return -1;
    if (Nand_Chip_Switch_By_Page_Addr(page, local_page, NULL) == 0) return 0;
    hal_nand_run_call_refused(); /* no run goes on past it with what it had in flight */
    write_status = NAND_WRITE_STATUS_OTHER;
    HAL_NAND_CRIT("%s:page[0x%x] beyond every chip select\n", caller, page);
    return -1;
}

static int nand_switch_block(u32 block, u32* local_block, const char* caller) {
    u32 ppb = p_operation_nand_cs_feature ? p_operation_nand_cs_feature->page_per_block : 0;

    if (nand_layer_down(caller)) return -1;
    /* A block number whose first page does not fit 32 bits lies beyond every chip select. */
    if (ppb && (u64)block * ppb <= 0xFFFFFFFFu &&
        Nand_Chip_Switch_By_Page_Addr(block * ppb, NULL, local_block) == 0)
        return 0;
    hal_nand_run_call_refused();
    write_status = NAND_WRITE_STATUS_OTHER;
    HAL_NAND_CRIT("%s:block[0x%x] beyond every chip select\n", caller, block);
    return -1;
}

/* An entry the chip select's suite does not have fails like a chip would. */
static int nand_missing_entry(const char* entry) {
    HAL_NAND_CRIT("cs[%d] has no %s operation\n", Nand_Select, entry);
    return HAL_NAND_ERR_FAIL;
}

static u8 nand_write_status_of(int ret) {
    switch (ret) {
        case 0:
            return NAND_WRITE_STATUS_OK;
        case HAL_NAND_ERR_WRITE_PROTECTED:
            return NAND_WRITE_STATUS_PROTECTED;
        case HAL_NAND_ERR_TIME_OUT:
            return NAND_WRITE_STATUS_TIME_OUT;
        case HAL_NAND_ERR_PROGRAM_FAIL:
        case HAL_NAND_ERR_ERASE_FAIL:
            return NAND_WRITE_STATUS_FAIL;
        default:
            return NAND_WRITE_STATUS_OTHER;
    }
}

/* write_status from a program or erase result -> 1 when it failed. */
static int nand_write_failed(int ret) {
    write_status = nand_write_status_of(ret);
    return (write_status & NAND_WRITE_STATUS_FAIL) != NAND_WRITE_STATUS_OK;
}

/* ------------------------------------------------------------ reads */

/* The C-area of a read that brought no page: the erased bytes its spare
 * buffer is left with, never an earlier page's flags. */
static void nand_c_area_clear(void) {
    SpareFlagL = SpareFlagH = 0xFFFFFFFF;
}

/* What a read leaves: the C-area from the spare buffer when the page came
 * (also uncorrectable); after any other failure, 100 ms, a spare buffer of
 * 0xFF and a C-area of 0xFF. */
static void nand_read_done(int ret, hal_nand_work_buf_t* spare) {
    if (ret == 0 || ret == HAL_BCH_ERR_DECODE_FAIL) {
        nand_c_area_get(spare->vir_addr);
        return;
    }
    msleep(NAND_FAIL_DELAY_MS);
    memset(spare->vir_addr, 0xFF, NAND_SPARE_BUF_SIZE);
    nand_c_area_clear();
}

/* A read refused before any bus cycle leaves what every failed read leaves:
 * the spare buffer and the C-area 0xFF (when the layer has a spare buffer). */
static int nand_read_refused(void) {
    nand_spare_buf = nand_spare1_buf;
    spare_buf_init();
    nand_c_area_clear();
    return 1;
}

int Nand_ReadPhyPage(u32 page, void* buffer) {
    hal_nand_work_buf_t data;
    u32 local;
    int ret;

    nand_spare_buf = nand_spare1_buf;
    if (nand_switch_page(page, &local, __func__)) return nand_read_refused();
    hal_nand_convert_to_work_addr(&data, buffer, nand_page_bytes(), 0);
    Nand_Set_AC_Timing(NAND_AC_TIMING_READ);
    ret = p_operation_nand_ecc_suite->ecc_read_page
              ? p_operation_nand_ecc_suite->ecc_read_page(0, Nand_Select, local, &data, nand_spare_buf,
                                                          &max_bit_err_cnt, &nand_page_is_all_ff_or_zero)
              : nand_missing_entry("ECC read");
    if (ret == 0) {
        nand_read_done(ret, nand_spare_buf);
        return 0;
    }
    if (ret == HAL_BCH_ERR_DECODE_FAIL)
        HAL_NAND_DEBUG(3, "Nand_ReadPhyPage detect ecc error. page[0x%08x]cs[%d]\n", page, Nand_Select);
    else
        HAL_NAND_DEBUG(2, "Nand_ReadPhyPage get other error. page[0x%08x]hal_ret[%d]cs[%d]\n", page, ret,
                       Nand_Select);
    nand_read_done(ret, nand_spare_buf);
    HAL_NAND_DEBUG(3, "========= HAL Nand_ReadPhyPage Fail 2, page:0x%x cs[%d]========= \n", page,
                   Nand_Select);
    return 1;
}
EXPORT_SYMBOL(Nand_ReadPhyPage);

/* One page of an asynchronous or cache read run. */
typedef struct nand_run_read_s {
    u32 page, control, next_page, third_page;
    void *buffer, *next_buffer;
    u8 kind;
} nand_run_read_t;

static u32 nand_local_or_none(u32 page, u32* cs) {
    u32 local;

    if (page == NAND_NO_PAGE || Nand_Chip_Switch_By_Page_Addr(page, &local, NULL)) return NAND_NO_PAGE;
    *cs = Nand_Select;
    return local;
}

/* The control the page operation gets: after a chip reset the run starts
 * again, as a single page when this is its last page. */
static u8 nand_read_control_passed(u32 control) {
    u32 low = control & 0x3F;

    if ((control & NAND_READ_CTRL_RESET_CS) && low != 0 && low != NAND_READ_CTRL_LAST)
        return (u8)((control & NAND_READ_CTRL_LAST) ? NAND_READ_CTRL_LAST
                                                    : control & NAND_READ_CTRL_PING_PONG);
    return (u8)(control & ~NAND_READ_CTRL_RESET_CS);
}

/* The slot after the next page: the third page of a cache read; plain
 * reads in ping-pong take the next page's chip select there instead, the
 * run may cross into another one. */
static u32 nand_after_next(u8 kind, u32 third_local, u32 next_cs) {
    if (kind != 0) return third_local;
    return next_cs != NAND_NO_CS ? next_cs : Nand_Select;
}

/* The reset a read's control asks for. A chip that hangs in it is reset
 * again (and, hung still, before its next command); one that takes no
 * reset is not read (it would take no command). */
static int nand_reset_before_read(u32 cs) {
    if (hal_nand_reset_nand(0, cs, NAND_RESET_TIMEOUT_MS, 0) == 0) return 0;
    return hal_nand_cache_reset_chip(0, cs);
}

/* -> the page operation's result; 1 without a bus cycle for a page beyond
 * every chip select (refused set). */
static int nand_run_read(const nand_run_read_t* r, const char* caller, int* refused) {
    hal_nand_work_buf_t data, next_data, *next_spare = nand_spare1_buf;
    u32 local, next_local, third_local, next_cs = NAND_NO_CS, unused, low = r->control & 0x3F;
    int ret;

    *refused = 0;
    nand_spare_buf = nand_spare1_buf;
    if (nand_switch_page(r->page, &local, caller)) {
        *refused = 1;
        return nand_read_refused();
    }
    next_local = nand_local_or_none(r->next_page, &next_cs);
    third_local = nand_local_or_none(r->third_page, &unused);
    Nand_Chip_Switch_By_Page_Addr(r->page, &local, NULL);
    if (r->control & NAND_READ_CTRL_PING_PONG) {
        int second = r->control & NAND_READ_CTRL_SECOND_BUF;

        nand_spare_buf = second ? nand_spare2_buf : nand_spare1_buf;
        next_spare = second ? nand_spare1_buf : nand_spare2_buf;
    }
    if (r->control & NAND_READ_CTRL_RESET_CS) {
        ret = nand_reset_before_read(Nand_Select);
        if (ret == 0 && next_cs != NAND_NO_CS && next_cs != Nand_Select)
            ret = nand_reset_before_read(next_cs);
        if (ret) return ret;
    }
    if (low == 0 || low == NAND_READ_CTRL_LAST) Nand_Set_AC_Timing(NAND_AC_TIMING_READ);
    hal_nand_convert_to_work_addr(&data, r->buffer, nand_page_bytes(), 0);
    hal_nand_convert_to_work_addr(&next_data, r->next_buffer, r->next_buffer ? nand_page_bytes() : 0, 0);
    ret = p_operation_nand_ecc_suite->async_ecc_read_page
              ? p_operation_nand_ecc_suite->async_ecc_read_page(
                    0, Nand_Select, local, &data, nand_spare_buf, &max_bit_err_cnt,
                    &nand_page_is_all_ff_or_zero, nand_read_control_passed(r->control),
                    r->next_buffer ? &next_data : NULL, next_spare, next_local,
                    nand_after_next(r->kind, third_local, next_cs), r->kind)
              : nand_missing_entry("asynchronous ECC read");
    return ret;
}

int Nand_ReadPhyPageAsync(u32 page, void* buffer, u32 control, u32 next_page, void* next_buffer) {
    const nand_run_read_t r = {.page = page,
                               .control = control,
                               .next_page = next_page,
                               .third_page = NAND_NO_PAGE,
                               .buffer = buffer,
                               .next_buffer = next_buffer};
    int refused, ret = nand_run_read(&r, __func__, &refused);

    if (refused) return 1;
    if (ret == HAL_BCH_ERR_DECODE_FAIL)
        HAL_NAND_DEBUG(3, "Nand_ReadPhyPageAsync detect ecc error. page[0x%08x]control[%02x]cs[%d]\n", page,
                       control, Nand_Select);
    else if (ret)
        HAL_NAND_DEBUG(2, "Nand_ReadPhyPageAsync get other error. page[0x%08x]hal_ret[%d]cs[%d]\n", page, ret,
                       Nand_Select);
    nand_read_done(ret, nand_spare_buf);
    nand_spare_buf = nand_spare1_buf;
    if (ret == 0) return 0;
    HAL_NAND_DEBUG(3, "========= HAL Nand_ReadPhyPageAsync Fail 2, page:0x%x cs[%d]========= \n", page,
                   Nand_Select);
    return 1;
}
EXPORT_SYMBOL(Nand_ReadPhyPageAsync);

int Nand_CacheReadPhyPage(u32 page, void* buffer, u32 control, u32 next_page, void* next_buffer, u8 mode,
                          u32 third_page) {
    const nand_run_read_t r = {.page = page,
                               .control = control,
                               .next_page = next_page,
                               .third_page = third_page,
                               .buffer = buffer,
                               .next_buffer = next_buffer,
                               .kind = mode};
    int refused, ret = nand_run_read(&r, __func__, &refused);

    if (refused) return 1;
    if (ret == HAL_BCH_ERR_DECODE_FAIL)
        HAL_NAND_DEBUG(3, "Nand_CacheReadPhyPage detect ecc error. page[0x%08x]cs[%d]control[%x]\n", page,
                       Nand_Select, control);
    else if (ret)
        HAL_NAND_DEBUG(2, "Nand_CacheReadPhyPage get other error. page[0x%08x]hal_ret[%d]cs[%d]\n", page, ret,
                       Nand_Select);
    nand_read_done(ret, nand_spare_buf);
    nand_spare_buf = nand_spare1_buf;
    if (ret == 0) return 0;
    HAL_NAND_DEBUG(3, "========= HAL Nand_CacheReadPhyPage Fail 2, page:0x%x cs[%d]control[%x]========= \n",
                   page, Nand_Select, control);
    return 1;
}
EXPORT_SYMBOL(Nand_CacheReadPhyPage);

/* ------------------------------------------------------------ writes */

/* An ECC page program of the selected chip select with write protection
 * lifted around it -> 1 when it failed (write_status tells how). */
static int nand_program_page(u32 local, void* buffer) {
    hal_nand_work_buf_t data;
    int ret;

    hal_nand_convert_to_work_addr(&data, buffer, nand_page_bytes(), 1);
    Nand_Set_AC_Timing(NAND_AC_TIMING_WRITE);
    DrvNand_WP_Disable();
    ret = p_operation_nand_ecc_suite->ecc_write_page
              ? p_operation_nand_ecc_suite->ecc_write_page(0, Nand_Select, local, &data, nand_spare_buf)
              : nand_missing_entry("ECC write");
    DrvNand_WP_Enable();
    return nand_write_failed(ret);
}

int Nand_WritePhyPage(u32 page, void* buffer) {
    u32 local;

    nand_spare_buf = nand_spare1_buf;
    if (nand_switch_page(page, &local, __func__)) return 1;
    /* Switched first: the C-area's place is the chip select's. The fill
     * leaves the block status bytes 0 and 5 at 0xFF. */
    nand_c_area_put(nand_spare_buf->vir_addr);
    if (!nand_program_page(local, buffer)) return 0;
    msleep(NAND_FAIL_DELAY_MS);
    HAL_NAND_DEBUG(3, "========HAL Nand_WritePhyPage Fail 1, page:0x%x cs[%d]=========\n", page, Nand_Select);
    return 1;
}
EXPORT_SYMBOL(Nand_WritePhyPage);

int Nand_WritePhyPageWithBlkSts(u32 page, void* buffer, u8 status) {
    u8* spare;
    u32 local;

    nand_spare_buf = nand_spare1_buf;
    if (nand_switch_page(page, &local, __func__)) return 1;
    spare = nand_spare_buf->vir_addr;
    nand_c_area_put(spare);
    spare[hal_nand_tag_byte(Nand_Select)] = status;
    if (!nand_program_page(local, buffer)) return 0;
    msleep(NAND_FAIL_DELAY_MS);
    HAL_NAND_DEBUG(3, "========HAL Nand_WritePhyPageWithBlkSts Fail 1, page:0x%x =========\n", page);
    return 1;
}

/* One page of a cache program run: write protection lifted and the write
 * timing selected at its first page, protection back after its last.
 * -> 0, 1 failed, -1 refused. */
static int nand_cache_program(u32 page, void* buffer, u32 control, int ping_pong) {
    int (*entry)(u32, u32, u32, hal_nand_work_buf_t*, hal_nand_work_buf_t*, u8);
    hal_nand_work_buf_t data;
    u32 first = control & 0x7F, local;
    int second, ret;

    nand_spare_buf = nand_spare1_buf;
    if (nand_switch_page(page, &local,
                         ping_pong ? "Nand_CacheWritePhyPagePingPong" : "Nand_CacheWritePhyPage"))
        return -1;
    second = ping_pong ? (control & NAND_WRITE_CTRL_SECOND_BUF)
                       : (control & NAND_WRITE_CTRL_CACHE) && (control & NAND_WRITE_CTRL_SECOND_BUF);
    nand_spare_buf = second ? nand_spare2_buf : nand_spare1_buf;
    nand_c_area_put(nand_spare_buf->vir_addr);
    hal_nand_convert_to_work_addr(&data, buffer, nand_page_bytes(), 1);
    if (first == 0 || first == NAND_WRITE_CTRL_LAST) {
        DrvNand_WP_Disable();
        Nand_Set_AC_Timing(NAND_AC_TIMING_WRITE);
    }
    entry = ping_pong ? p_operation_nand_ecc_suite->ecc_cache_write_page_ping_pong
                      : p_operation_nand_ecc_suite->ecc_cache_write_page;
    ret = entry ? entry(0, Nand_Select, local, &data, nand_spare_buf, (u8)control)
                : nand_missing_entry(ping_pong ? "ping-pong ECC cache write" : "ECC cache write");
    if (control & NAND_WRITE_CTRL_LAST) DrvNand_WP_Enable();
    nand_spare_buf = nand_spare1_buf;
    return nand_write_failed(ret);
}

int Nand_CacheWritePhyPage(u32 page, void* buffer, u32 control) {
    int ret = nand_cache_program(page, buffer, control, 0);

    if (ret <= 0) return ret ? 1 : 0;
    msleep(NAND_FAIL_DELAY_MS);
    HAL_NAND_DEBUG(3, "========HAL Nand_WritePhyPage Fail 2, page:0x%x control[%x] cs[%d]=========\n", page,
                   control, Nand_Select);
    return 1;
}
EXPORT_SYMBOL(Nand_CacheWritePhyPage);

int Nand_CacheWritePhyPagePingPong(u32 page, void* buffer, u32 control) {
    int ret = nand_cache_program(page, buffer, control, 1);

    if (ret <= 0) return ret ? 1 : 0;
    msleep(NAND_FAIL_DELAY_MS);
    HAL_NAND_DEBUG(3, "========HAL Nand_WritePhyPage Fail 3, page:0x%x control[%x] cs[%d]=========\n", page,
                   control, Nand_Select);
    return 1;
}
EXPORT_SYMBOL(Nand_CacheWritePhyPagePingPong);

/* ------------------------------------------------------------ blocks */

/* -> 0, 1 failed, -1 refused. */
static int nand_erase(u32 block, const char* caller) {
    u32 local;
    int ret;

    nand_spare_buf = nand_spare1_buf;
    if (nand_switch_block(block, &local, caller)) return -1;
    DrvNand_WP_Disable();
    ret = p_operation_nand_ecc_suite->erase_block
              ? p_operation_nand_ecc_suite->erase_block(0, Nand_Select, local)
              : nand_missing_entry("erase");
    DrvNand_WP_Enable();
    return nand_write_failed(ret);
}

int Nand_ErasePhyBlock(u32 block) {
    int ret = nand_erase(block, __func__);

    if (ret <= 0) return ret ? 1 : 0;
    HAL_NAND_DEBUG(3, "Debug: HAL Erase block failed! Block:0x%x =========\n", block);
    msleep(NAND_FAIL_DELAY_MS);
    return 1;
}
EXPORT_SYMBOL(Nand_ErasePhyBlock);

static const char* nand_tag_name(u8 tag) {
    switch (tag) {
        case NAND_USER_UNSTABLE_TAG:
            return "NAND_USER_UNSTABLE_TAG";
        case NAND_USER_BAD_TAG:
            return "NAND_USER_BAD_TAG";
        case NAND_ORG_BAD_TAG:
            return "NAND_ORG_BAD_TAG";
        case NAND_FIRST_SCAN_BAD_TAG:
            return "NAND_FIRST_SCAN_BAD_TAG";
        default:
            return NULL;
    }
}

int Nand_sw_bad_block_set(u32 block, void* buffer, u8 tag) {
    u32 local, ppb, first, marked = 0, i;
    const char* name = nand_tag_name(tag);

    if (nand_switch_block(block, &local, __func__)) return -1;
    if (name) HAL_NAND_DEBUG(2, "mark block[%d] to %s\n", block, name);
    SpareFlagL = SpareFlagH = tag * 0x01010101u;
    if (nand_erase(block, __func__))
        HAL_NAND_DEBUG(
            3, "Debug: HAL Erase block failed! Block:0x%x <function:Nand_sw_bad_block_set> =========\n",
            block);
    ppb = p_operation_nand_cs_feature->page_per_block;
    first = block * ppb;
    {
        /* Two marks at each end of the block: one of them may still be writable. */
        const struct {
            u32 page;
            u8 which;
        } marks[] = {{0, 1}, {1, 1}, {ppb - 2, 2}, {ppb - 1, 3}};

        for (i = 0; i < ARRAY_SIZE(marks); i++) {
            if (Nand_WritePhyPageWithBlkSts(first + marks[i].page, buffer, tag) == 0) {
                marked++;
                continue;
            }
            HAL_NAND_DEBUG(
                3, "Debug: HAL Set Bad Block page%d:0x%x failed <function:Nand_sw_bad_block_set> =========\n",
                marks[i].which, first + marks[i].page);
        }
    }
    spare_buf_init();
    if (marked) return 0;
    HAL_NAND_DEBUG(3, "Debug: HAL Set Bad Block failed:0x%x <function:Nand_sw_bad_block_set> =========\n",
                   block);
    return -1;
}
EXPORT_SYMBOL(Nand_sw_bad_block_set);

int Nand_CheckIsFactoryBad(u32 block, u8* bad) {
    u32 local;

    if (nand_switch_block(block, &local, __func__)) return HAL_NAND_ERR_PHY_BLK_ADDR_OUT_OF_RANGE;
    if (!p_operation_nand_ecc_suite->check_is_bad_blk_by_gbt)
        return nand_missing_entry("good block table check");
    return p_operation_nand_ecc_suite->check_is_bad_blk_by_gbt(Nand_Select, local, bad);
}

u8 good_block_check(u32 block, void* buffer) {
    u32 local, ppb, page;
    u8 bad = 0, status;

    nand_spare_buf = nand_spare1_buf;
    /* A block that is not there is no block to use. */
    if (nand_switch_block(block, &local, __func__)) {
        nand_read_refused();
        return NAND_ORG_BAD_TAG;
    }
    if (Nand_CheckIsFactoryBad(block, &bad) == 0 && bad) return NAND_ORG_BAD_TAG;
    ppb = p_operation_nand_cs_feature->page_per_block;
    for (page = 0; page < ppb; page++)
        if (Nand_ReadPhyPage(block * ppb + page, buffer) == 0) break;
    status = ((u8*)nand_spare_buf->vir_addr)[hal_nand_tag_byte(Nand_Select)];
    /* No page came: the spare buffer holds no mark to trust, and a block
     * that cannot be read is no block to use. */
    if (page == ppb && status == NAND_GOOD_TAG) status = NAND_ORG_BAD_TAG;
    if (status < NAND_GOOD_TAG) spare_buf_init();
    return status;
}
EXPORT_SYMBOL(good_block_check);

u8 GetBadFlagFromNand(u32 block, void* buffer) {
    u8 status = good_block_check(block, buffer);

    switch (status) {
        case NAND_GOOD_TAG:
            return status;
        case NAND_USER_BAD_TAG:
            printk(
                "Warning\xA3\xBA"
                "User bad block found!Block: 0x%x <function:GetBadFlagFromNand> sts[0x%04x] \n",
                block, status);
            return status;
        case NAND_USER_UNSTABLE_TAG:
            printk(
                "Warning\xA3\xBA"
                "Unstable block found!Block: 0x%x  <function:GetBadFlagFromNand> sts[0x%04x] \n",
                block, status);
            return status;
        default:
            printk(
                "Warning\xA3\xBA"
                "Org bad block found!Block: 0x%x  <function:GetBadFlagFromNand> sts[0x%04x] \n",
                block, status);
            return 0;
    }
}

/* ------------------------------------------------------------ timed reads */

int Nand_Test_ReadPhyPage(u32 page, u32 count) {
    u32 bytes = nand_page_bytes(), done = 0, start;
    void* buffer;
    int ret = 1;

    /* A layer that is down has no SRAM zone to take the page from. */
    if (nand_layer_down(__func__)) return 1;
    buffer = bytes ? kmalloc_sram(bytes, 0) : NULL;
    if (!buffer) return 1;
    hal_nand_ecc_read_physical_debug_option_set(0);
    start = nand_platform_ms_get();
    while (done < count) {
        ret = Nand_ReadPhyPage(page, buffer);
        if (ret) break;
        done++;
    }
    printk("read [%d] spend[%lu], page size[%u]\n", done, (unsigned long)(nand_platform_ms_get() - start),
           bytes);
    kfree_sram(buffer);
    return ret;
}
EXPORT_SYMBOL(Nand_Test_ReadPhyPage);

/* Load and unload entry points. The parameters are checked here, once, so a
 * value that would index past a table (pin mode) or describe an impossible
 * board never reaches the layer: the load is refused instead. */
static int hal_nand_param_in_range(const char* name, int value, int low, int high) {
    if (value >= low && value <= high) return 1;
    HAL_NAND_CRIT("%s[%d] out of range %d..%d\n", name, value, low, high);
    return 0;
}

static int __init hal_nand_module_init(void) {
    printk("zv_Vellard vesrion (Linux):V 0.20.0\n");
    if (!hal_nand_param_in_range("hal_nand_run_mode", hal_nand_run_mode, 0, 1) ||
        !hal_nand_param_in_range("hal_nand_pin_mode", hal_nand_pin_mode, 0, 4) ||
        !hal_nand_param_in_range("hal_nand_pieces", hal_nand_pieces, 1, 4))
        return -EINVAL;
    hal_nand_init_wait_queue();
    return nand_platform_init_device();
}

static void __exit hal_nand_module_exit(void) {
    nand_platform_uninit_device();
    buddymem_release();
    printk("exit zv_Vellard vesrion (Linux):V 0.20.0\n");
}

module_init(hal_nand_module_init);
module_exit(hal_nand_module_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("NAND hardware layer");
