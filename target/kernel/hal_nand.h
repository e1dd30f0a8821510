/* Interface timing of the NAND layer: timing values between the boot
 * headers' form and the controller's, and the chip's own timing mode. */
#ifndef HAL_NAND_H
#define HAL_NAND_H

#include "hal_nand_types.h"
#include "hal_os.h"

/* Header-form timing values at the current peripheral clock. */
u32 hal_nand_convert_timing_to_register_value(u32 rate, u32 header_field);
u32 hal_nand_convert_dma_timing_to_register_value(u32 header_byte);
u32 hal_nand_convert_ac_timing_to_register_value(u32 header_word);
/* Register-form values back in header form, for new boot headers. */
u32 hal_nand_convert_timing_to_header_value(u32 rate, u32 register_field);
u32 hal_nand_convert_dma_timing_to_header_value(u32 register_byte);
u32 hal_nand_convert_ac_timing_to_header_value(u32 register_word);

/* Fastest ONFI timing mode the chip supports: 0, or -12001 without a valid
 * ONFI parameter page. */
int hal_nand_get_max_timing_mode(u8* mode);
int hal_nand_adjust_Micron_nand_timing(void);
int hal_nand_auto_set_ac_timing(void);

#endif
