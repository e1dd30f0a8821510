/* Bad-block tags and the detection of bad blocks: where a block's tag lies,
 * reading it with and without the randomizer, and erasing a block only when
 * its tag allows. */
#ifndef HAL_NAND_BAD_BLOCK_H
#define HAL_NAND_BAD_BLOCK_H

#include "hal_os.h"

#define NAND_GOOD_TAG 0xFFu
#define NAND_ORG_BAD_TAG 0x00u        /* the chip maker's mark */
#define NAND_USER_BAD_TAG 0x44u       /* marked bad by the system */
#define NAND_FIRST_SCAN_BAD_TAG 0x55u /* found bad at the first scan */
#define NAND_USER_UNSTABLE_TAG 0x77u  /* may be erased and used again */
#define NAND_SYSTEM_TAG 0x5Au

/* The tag's byte in the spare area of a chip select's pages. */
u32 hal_nand_tag_byte(u32 cs);

int hal_nand_detect_factory_bad(u32 ignored, s32 cs, u32 block, u8* sts, u8 randomized);
int hal_nand_erase_block_with_factory_bad_checking(u32 ignored, s32 cs, u32 block, u8* sts);
int hal_nand_erase_block_smartly(u32 ignored, s32 cs, u32 block, u8* sts);

#endif
