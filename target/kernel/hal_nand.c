#include "hal_nand.h"

#include "buddymem.h"
#include "hal_nand_diag.h"
#include "hal_nand_result.h"
#include "hal_nand_state.h"
#include "hal_scua.h"

/* Timing fields count peripheral clock cycles; the header form is the count at
 * 149 MHz, the faster clocks need about twice as many. */
static int hal_nand_fast_rate(u32 rate) {
    return rate == 257 || rate == 297;
}

u32 hal_nand_convert_timing_to_register_value(u32 rate, u32 header_field) {
    if (rate == 149) return header_field;
    if (!hal_nand_fast_rate(rate)) {
        HAL_NAND_CRIT("nand timing to reg:not support other rate[%d]\n", rate);
        return header_field;
    }
    return header_field == 0 ? 2 : (2 * header_field + 1) & 0xFF;
}

static u32 hal_nand_dma_field_to_register(u32 field) {
    u32 v = (2 * field + 1) % 16;

    return v == 1 ? 2 : v;
}

static u32 hal_nand_dma_byte_to_register(u32 rate, u32 header_byte) {
    if (rate == 149) return header_byte & 0xFF;
    return hal_nand_dma_field_to_register(header_byte & 0xF) |
           hal_nand_dma_field_to_register((header_byte >> 4) & 0xF) << 4;
}

u32 hal_nand_convert_dma_timing_to_register_value(u32 header_byte) {
    u32 rate = hal_pll2_clk_rate_get();

    if (rate != 149 && !hal_nand_fast_rate(rate)) {
        HAL_NAND_CRIT("nand dma_timing to reg:not support other rate[%d]\n", rate);
        return header_byte;
    }
    return hal_nand_dma_byte_to_register(rate, header_byte);
}

u32 hal_nand_convert_ac_timing_to_register_value(u32 header_word) {
    u32 rate = hal_pll2_clk_rate_get();

    if (rate == 149) return header_word;
    if (!hal_nand_fast_rate(rate)) {
        HAL_NAND_CRIT("nand ac_timing to reg:not support other rate[%d]\n", rate);
        return header_word;
    }
    return hal_nand_convert_timing_to_register_value(rate, header_word & 0xF) |
           hal_nand_convert_timing_to_register_value(rate, (header_word >> 4) & 0xF) << 4 |
           hal_nand_dma_byte_to_register(rate, (header_word >> 8) & 0xFF) << 8 |
           hal_nand_convert_timing_to_register_value(rate, (header_word >> 16) & 0xFF) << 16 |
           hal_nand_convert_timing_to_register_value(rate, (header_word >> 24) & 0xFF) << 24;
}

/* The header direction: the count at 149 MHz, rounded down. */
u32 hal_nand_convert_timing_to_header_value(u32 rate, u32 register_field) {
    if (rate == 149) return register_field;
    if (!hal_nand_fast_rate(rate)) {
        HAL_NAND_CRIT("nand timing to header:not support other rate[%d]\n", rate);
        return register_field;
    }
    return (u32)(((s32)register_field - 1) / 2) & 0xFF;
}

static u32 hal_nand_dma_field_to_header(u32 field) {
    return (u32)(((s32)field - 1) / 2);
}

static u32 hal_nand_dma_byte_to_header(u32 rate, u32 register_byte) {
    if (rate == 149) return register_byte & 0xFF;
    return hal_nand_dma_field_to_header(register_byte & 0xF) |
           hal_nand_dma_field_to_header((register_byte >> 4) & 0xF) << 4;
}

u32 hal_nand_convert_dma_timing_to_header_value(u32 register_byte) {
    u32 rate = hal_pll2_clk_rate_get();

    if (rate != 149 && !hal_nand_fast_rate(rate)) {
        HAL_NAND_CRIT("nand dma_timing to reg:not support other rate[%d]\n", rate);
        return register_byte;
    }
    return hal_nand_dma_byte_to_header(rate, register_byte);
}

u32 hal_nand_convert_ac_timing_to_header_value(u32 register_word) {
    u32 rate = hal_pll2_clk_rate_get(), header;

    if (rate == 149) return register_word;
    if (!hal_nand_fast_rate(rate)) {
        HAL_NAND_CRIT("ac_timing to header:not support other rate[%d]\n", rate);
        header = register_word;
    } else {
        header = hal_nand_convert_timing_to_header_value(rate, register_word & 0xF) |
                 hal_nand_convert_timing_to_header_value(rate, (register_word >> 4) & 0xF) << 4 |
                 hal_nand_dma_byte_to_header(rate, (register_word >> 8) & 0xFF) << 8 |
                 hal_nand_convert_timing_to_header_value(rate, (register_word >> 16) & 0xFF) << 16 |
                 hal_nand_convert_timing_to_header_value(rate, (register_word >> 24) & 0xFF) << 24;
    }
    printk("ac_timing to header:input[0x%08x]convert_ac_timing[0x%08x]\n", register_word, header);
    return header;
}

/* The fastest mode is the last of an unbroken run of supported modes from
 * mode 1 up (ONFI bytes 129 and 130). */
int hal_nand_get_max_timing_mode(u8* mode) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    u32 supported = (u32)c->onfi_page[129] | (u32)c->onfi_page[130] << 8;
    u8 m;

    *mode = 0;
    if (!c->onfi_valid || !c->onfi_version) return HAL_NAND_ERR_FAIL;
    for (m = 0; m < 5 && (supported & (1u << (m + 1))); m++) {
    }
    *mode = m;
    return 0;
}

/* Raising an ONFI chip's timing mode and searching the AC timing by test
 * reads and writes are not done: the chips keep the timing their profile
 * gives. */
int hal_nand_adjust_Micron_nand_timing(void) {
    return 0;
}

int hal_nand_auto_set_ac_timing(void) {
    return 0;
}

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
