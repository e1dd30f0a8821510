/*
 * Programs clock registers by read-modify-write and routes the NAND pins through the board's
 * pin-group switch. The NAND clock is set up in a fixed order by hal_nand_clock_init: PLL 2, then
 * its divider, then the peripheral clock source. PLL and divider changes end in a bounded poll
 * that returns HAL_NAND_ERR_FAIL on a timeout. No lock is taken here, so callers must keep two
 * updates of one register from overlapping.
 */
#include "hal_scua.h"

#include "hal_nand_diag.h"
#include "hal_nand_result.h"

#define PLL_LOCK_POLLS 50
#define PLL_UNSTABLE (1u << 31)
#define PLL_FIRST_WRITE (1u << 13)
#define PLL2_DIVIDER_ON (1u << 0)
#define PLL2_DIVIDER_READY (1u << 16)

/* Bits of value outside mask are dropped, so an oversized argument cannot spill into neighbouring
   fields. */
static void scua_update(u32 reg, u32 mask, u32 value) {
    hal_writel(reg, (hal_readl(reg) & ~mask) | (value & mask));
}

static u32 div_round_up(u32 a, u32 b) {
    return (a + b - 1) / b;
}

/* Works in MHz and rounds up at both divisions. Word 0x10115 gives 27 * 22 / 2 = 297; a divider of
   3 then gives 99. A divider field of 0 counts as undivided. */
u32 hal_pll2_clk_rate_get(void) {
    u32 word = hal_readl(reg_scua_spll2_control);
    u32 rate = div_round_up(27 * ((word & 0x7F) + 1), ((word >> 8) & 0x1F) + 1);
    u32 divider = hal_readl(reg_scua_spll2_freq_divider) & 0x3FF;

    return divider ? div_round_up(rate, divider) : rate;
}

/* The peripheral, DRAM and CPU selectors share this register in bits 8-9, 2-3 and 0-1, so each
   setter must preserve the other two. */
void hal_peripheral_pll_src_sel(u32 source) {
    scua_update(reg_scua_clk_src_mux_selection, 0x300, source << 8);
}
u32 hal_peripheral_get_pll_src_sel(void) {
    return (hal_readl(reg_scua_clk_src_mux_selection) >> 8) & 3;
}
void hal_dram_pll_src_sel(u32 source) {
    scua_update(reg_scua_clk_src_mux_selection, 0xC, source << 2);
}
void hal_cpu_pll_src_sel(u32 source) {
    scua_update(reg_scua_clk_src_mux_selection, 0x3, source);
}

/* Polls `reg` 1 us apart until `bit` reads as `want`. */
static int scua_wait_bit(u32 reg, u32 bit, int want) {
    int i;

    for (i = 0; i < PLL_LOCK_POLLS; i++) {
        /* The bit test yields 0 or 1, so want must be exactly one of these. */
        if (((hal_readl(reg) & bit) != 0) == want) return 0;
        udelay(1);
    }
    return HAL_NAND_ERR_FAIL;
}

/* A PLL takes its word in two writes, then needs time to become stable. */
static int scua_pll_program(u32 reg, u32 word, const char* func, int line) {
    hal_writel(reg, word | PLL_FIRST_WRITE);
    hal_writel(reg, word);
    if (scua_wait_bit(reg, PLL_UNSTABLE, 0) == 0) return 0;
    HAL_NAND_CRIT("%s line[%d]:fail\n", func, line);
    return HAL_NAND_ERR_FAIL;
}

int hal_pll0_clk_config(u32 selection) {
    u32 word = 0x10014;

    if (selection == PLL_SEL_11) {
        /* The CPU divider is loaded with bit 31 set, and the bit is cleared by a second write, all
           before PLL 0 gets its new word. */
        hal_writel(reg_scua_cpu_freq_divider, 0xC0000802);
        scua_update(reg_scua_cpu_freq_divider, 1u << 31, 0);
        word = 0x1001F;
    }
    return scua_pll_program(reg_scua_spll0_control, word, __func__, __LINE__);
}

int hal_pll1_clk_config(u32 selection) {
    u32 word;

    switch (selection) {
        case PLL_SEL_11:
            word = 0x10F;
            break;
        case PLL_SEL_12:
            word = 0x112;
            break;
        case PLL_SEL_13:
            word = 0x113;
            break;
        default:
            word = 0x10D;
            break;
    }
    return scua_pll_program(reg_scua_spll1_control, word, __func__, __LINE__);
}

int hal_pll2_clk_config(u32 selection) {
    u32 word;

    switch (selection) {
        case PLL_2_SEL_FREQ_149MHz:
            printk("PLL_2_SEL_FREQ_149MHz\n");
            word = 0x10A;
            break;
        case PLL_2_SEL_FREQ_891MHz:
            printk("PLL_2_SEL_FREQ_891MHz\n");
            word = 0x10020;
            break;
        case PLL_2_SEL_FREQ_257MHz:
            printk("PLL_2_SEL_FREQ_257MHz\n");
            word = 0x10112;
            break;
        default:
            printk("PLL_2_SEL_FREQ_297MHz\n");
            word = 0x10115;
            break;
    }
    /* The divider is off while the PLL changes and stays off afterwards; hal_pll2_clk_divider_set
       turns it on again. */
    scua_update(reg_scua_spll2_divider_control, PLL2_DIVIDER_ON, 0);
    return scua_pll_program(reg_scua_spll2_control, word, __func__, __LINE__);
}

/* Only the low 10 bits count, so 1024 would load 0. The divider is stopped before its value
   changes, and ready is awaited only after it is enabled. */
int hal_pll2_clk_divider_set(u32 divider) {
    scua_update(reg_scua_spll2_divider_control, PLL2_DIVIDER_ON, 0);
    hal_writel(reg_scua_spll2_freq_divider, divider & 0x3FF);
    scua_update(reg_scua_spll2_divider_control, PLL2_DIVIDER_ON, PLL2_DIVIDER_ON);
    if (scua_wait_bit(reg_scua_spll2_divider_control, PLL2_DIVIDER_READY, 1) == 0) return 0;
    /* On a timeout the divider is left switched off. */
    scua_update(reg_scua_spll2_divider_control, PLL2_DIVIDER_ON, 0);
    HAL_NAND_CRIT("%s line[%d]:fail\n", __func__, __LINE__);
    return HAL_NAND_ERR_FAIL;
}

int hal_nand_clock_init(u32 rate) {
    int ret, divider_ret;

    if (rate == 0) {
        printk("NAND DIDNT CHANGE P-CLOCK\n");
        return 0;
    }
    printk("NAND CHANGE P-CLOCK[%d]\n", rate);
    /* All three steps run; the first failure is the one reported. */
    ret = hal_pll2_clk_config(PLL_2_SEL_FREQ_297MHz);
    /* Despite its name, rate is the divisor of the 297 MHz clock: 3 asks for 99 MHz. */
    divider_ret = hal_pll2_clk_divider_set(rate);
    if (ret == 0) ret = divider_ret;
    hal_peripheral_pll_src_sel(3);
    return ret;
}

void hal_power_off_system(void) {
    hal_writel(reg_scua_power, 0);
}

void hal_set_pzone_interconnect_post_point(u32 a, u32 b) {
    /* A nonzero a sets bit 31 and a nonzero b sets bit 30; the other 30 bits keep their values. */
    scua_update(reg_pzone_interconnect, 3u << 30, (a ? 1u << 31 : 0) | (b ? 1u << 30 : 0));
}

void hal_pin_config_for_nand_cs0_rdy0(void) {
    int group;

    for (group = 22; group <= 26; group++) zvHalPinGrpSwitch(group, 0);
}
void hal_pin_config_for_nand_wp(void) {
    zvHalPinGrpSwitch(32, 1);
}
void hal_pin_config_for_nand_cs1(void) {
    zvHalPinGrpSwitch(30, 1);
}
void hal_pin_config_for_nand_cs2(void) {
    zvHalPinGrpSwitch(31, 1);
}
void hal_pin_config_for_nand_cs3(void) {
    zvHalPinGrpSwitch(62, 1);
}
void hal_pin_config_for_nand_rdy1(void) {
    zvHalPinGrpSwitch(27, 1);
}
void hal_pin_config_for_nand_rdy2_rdy3(void) {
    zvHalPinGrpSwitch(28, 1);
    zvHalPinGrpSwitch(29, 1);
}
