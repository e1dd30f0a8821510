/* Interface timing of the NAND layer: the conversions between the header form
 * of timing values (clock independent) and the controller's register form,
 * timings written back into the driver headers, the chip's own interface
 * speed through feature commands, and the automatic search for the fastest
 * read and write timings a chip takes. */
#ifndef HAL_NAND_TIMING_H
#define HAL_NAND_TIMING_H

#include "hal_nand_cmd.h"
#include "hal_os.h"

/* AC timing words in header form */
#define HAL_NAND_SAFE_AC_TIMING 0x1F2A5544u /* ID, parameter page and feature commands */
#define HAL_NAND_WRITE_AC_TIMING 0x1F2A0044u
#define HAL_NAND_READ_AC_TIMING 0x1F020044u
#define HAL_NAND_NO_OVERRIDE_AC_TIMING 0x1F2AFF44u
/* A header DMA timing byte of this value means no override. */
#define HAL_NAND_DMA_TIMING_NO_OVERRIDE 0xFFu

/* One field (8 bits wide) at a peripheral clock rate in MHz. */
u32 hal_nand_convert_timing_to_register_value(u32 rate, u32 header_field);
u32 hal_nand_convert_timing_to_header_value(u32 rate, u32 register_field);
/* A DMA timing byte and a whole AC timing word, at the current clock. */
u32 hal_nand_convert_dma_timing_to_register_value(u32 header_byte);
u32 hal_nand_convert_dma_timing_to_header_value(u32 register_byte);
u32 hal_nand_convert_ac_timing_to_register_value(u32 header_word);
u32 hal_nand_convert_ac_timing_to_header_value(u32 register_word);

/* The profiles' DMA timings into the boot and auxiliary headers of every
 * supported chip select whose boot header carries no override; both
 * checksums recomputed. */
int hal_nand_update_timing_to_header(void);

/* Fastest ONFI timing mode the chip supports: 0, or -12001 without a valid
 * ONFI parameter page. */
int hal_nand_get_max_timing_mode(u8* mode);

/* Feature commands at the safe timing. The base forms run as the randomizer
 * stands; the others turn it off around the command. The super forms use the
 * feature templates as they are. */
int hal_nand_manual_get_timing_mode_base(u32 context, u32 cs, u8* value, u32 feature);
int hal_nand_manual_set_timing_mode_base(u32 context, u32 cs, u32 value, u32 feature);
int hal_nand_manual_get_timing_mode(u32 context, u32 cs, u8* value, u32 feature);
int hal_nand_manual_set_timing_mode(u32 context, u32 cs, u32 value, u32 feature);
int hal_nand_super_get_timing_mode(u32 context, u32 cs, u8* value, u32 feature);
int hal_nand_super_set_timing_mode(u32 context, u32 cs, u32 value, u32 feature);
/* Set and read back: -12001 when the chip does not keep the value. */
int hal_nand_get_timing_mode(u32 context, u32 cs, u8* mode);
int hal_nand_set_timing_mode(u32 context, u32 cs, u32 mode);
int hal_nand_get_output_strength(u32 context, u32 cs, u8* strength);
int hal_nand_set_output_strength(u32 context, u32 cs, u32 strength);

/* Raises an ONFI chip of timing mode 4 or 5 to its fastest mode. */
int hal_nand_adjust_Micron_nand_timing(void);
/* Finds the fastest read and write DMA timings the first listed chip select
 * takes, once: later calls program what was found. */
int hal_nand_auto_set_ac_timing(void);

/* Page-API timing: selection 2 programs the write timing, any other the read
 * timing, each only when it differs from the last selection; the words are
 * computed once from the selected chip select's DMA timings. The reset makes
 * the next selection program again. */
#define NAND_AC_TIMING_READ 1u
#define NAND_AC_TIMING_WRITE 2u
void Nand_Set_AC_Timing(u32 selection);
void Nand_Reset_AC_Timing(void);
u32 nandAdjustDmaTiming(u32 timing);

#endif
