/* Chip profile and interface timing of the NAND layer: the profile fields the
 * controller core reads to address a chip, and the conversion of header-form
 * AC timing words into controller register values. The profile is grown into
 * the full record by the chip-detection code. */
#ifndef HAL_NAND_H
#define HAL_NAND_H

#include "hal_os.h"

typedef struct hal_nand_chip_profile_s {
    u16 page_size; /* x 512 */
    u16 page_per_block;
    u16 page_per_block_with_gap;
    u16 internal_die_number;
    u16 addr_cycle;
    u16 erase_addr_cycle;
    u16 read_dma_timing; /* register form */
    u16 write_dma_timing;
    u8 die_extended_flag;
    u16 die_block_shift;  /* bits of the block number within a die */
    u32 die_block_number; /* blocks per die, extension included */
    u32 page_shift;       /* bits of the page number within a block */
} hal_nand_chip_profile_t;

/* Header-form timing values at the current peripheral clock. */
u32 hal_nand_convert_timing_to_register_value(u32 rate, u32 header_field);
u32 hal_nand_convert_dma_timing_to_register_value(u32 header_byte);
u32 hal_nand_convert_ac_timing_to_register_value(u32 header_word);

#define HAL_NAND_SAFE_AC_TIMING 0x1F2A5544u

#endif
