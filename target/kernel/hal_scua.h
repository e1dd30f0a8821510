/* The system controller: PLLs, clock sources, the PLL 2 divider, power, the
 * interconnect word and the NAND pin groups. */
#ifndef HAL_SCUA_H
#define HAL_SCUA_H

#include "hal_os.h"

#define HAL_SCUA_BASE 0xFC005000u
#define reg_scua_spll0_control (HAL_SCUA_BASE + 0x014)
#define reg_scua_spll1_control (HAL_SCUA_BASE + 0x018)
#define reg_scua_spll2_control (HAL_SCUA_BASE + 0x01C)
#define reg_scua_clk_src_mux_selection (HAL_SCUA_BASE + 0x020)
#define reg_scua_GID_20 (HAL_SCUA_BASE + 0x0E8)
#define reg_scua_GID_30 (HAL_SCUA_BASE + 0x0EC)
#define reg_scua_GID_60 (HAL_SCUA_BASE + 0x0F8)
#define reg_scua_cpu_freq_divider (HAL_SCUA_BASE + 0x280)
#define reg_scua_reset (HAL_SCUA_BASE + 0x354)
#define reg_scua_spll2_divider_control (HAL_SCUA_BASE + 0x440)
#define reg_scua_spll2_freq_divider (HAL_SCUA_BASE + 0x444)
#define reg_scua_power (HAL_SCUA_BASE + 0xF80)
/* Lies outside the system controller's block, so it needs a register window of its own. */
#define reg_pzone_interconnect 0xFD0A7004u

#define HAL_SCUA_RESET_NAND (1u << 2)
#define HAL_SCUA_RESET_BCH (1u << 4)

/* PLL selections; any other value takes each PLL's default word. */
#define PLL_SEL_11 11
#define PLL_SEL_12 12
#define PLL_SEL_13 13
/* The PLL 2 names reuse the generic selection numbers, so 11 means 257 MHz here but picks other
   words for PLL 0 and PLL 1. */
#define PLL_2_SEL_FREQ_257MHz PLL_SEL_11
#define PLL_2_SEL_FREQ_149MHz PLL_SEL_12
#define PLL_2_SEL_FREQ_891MHz PLL_SEL_13
/* Not a case of its own: 0 reaches the default branch, as does any unlisted value. */
#define PLL_2_SEL_FREQ_297MHz 0

u32 hal_pll2_clk_rate_get(void);
/* The source setters use only the low two bits of source, so 4 selects the same input as 0. */
void hal_peripheral_pll_src_sel(u32 source);
u32 hal_peripheral_get_pll_src_sel(void);
void hal_dram_pll_src_sel(u32 source);
void hal_cpu_pll_src_sel(u32 source);
/* The PLL and divider calls busy-wait for up to 50 polls, 1 us apart, and return 0 or
   HAL_NAND_ERR_FAIL. */
int hal_pll0_clk_config(u32 selection);
int hal_pll1_clk_config(u32 selection);
int hal_pll2_clk_config(u32 selection);
int hal_pll2_clk_divider_set(u32 divider);
/* A rate of 0 leaves the clocks untouched and returns 0. */
int hal_nand_clock_init(u32 rate);
void hal_power_off_system(void);
void hal_set_pzone_interconnect_post_point(u32 a, u32 b);

void hal_pin_config_for_nand_cs0_rdy0(void);
void hal_pin_config_for_nand_wp(void);
void hal_pin_config_for_nand_cs1(void);
void hal_pin_config_for_nand_cs2(void);
void hal_pin_config_for_nand_cs3(void);
void hal_pin_config_for_nand_rdy1(void);
void hal_pin_config_for_nand_rdy2_rdy3(void);

#endif
