#include "hal_nand.h"

#include "buddymem.h"
#include "hal_nand_basic.h"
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
module_param(hal_nand_test_count, int, 0644);
module_param(hal_nand_test_page_addr, int, 0644);
module_param(hal_nand_test_blk, int, 0644);
module_param(hal_nand_base_timing, int, 0644);
module_param(hal_nand_write_dma_timing, int, 0644);
module_param(hal_nand_read_dma_timing, int, 0644);
module_param(hal_nand_cs_sel, int, 0644);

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
    nand_select_cs(0);
    spare_buf_init();
}
EXPORT_SYMBOL(Nand_init_hal_link);

void Nand_Getinfo(u16* page_size, u16* page_per_block, u32* total_blocks) {
    const hal_nand_chip_profile_t* p = p_operation_nand_cs_feature;
    u32 n = nand_cs_count();

    if (!p) return;
    *page_size = (u16)(p->page_size * 512u);
    *page_per_block = p->page_per_block;
    *total_blocks = p->total_block * n;
    printk("number_of_supported_cs[%d]total_block[%d]page_size[%d]\n", n, p->total_block, *page_size);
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
