/* The test block of the automatic timing search: a block written with a
 * counting pattern at one timing and read back at another. */
#ifndef HAL_NAND_TEST_BLOCK_H
#define HAL_NAND_TEST_BLOCK_H

#include "hal_nand.h"
#include "hal_os.h"

/* Pages of the test block written and compared. */
#define HAL_NAND_TEST_BLOCK_PAGES 32u

/* The test pattern: 16-bit words holding their own index, little endian. */
void hal_nand_fill_test_pattern(void* buf, u32 bytes);
/* The chip select whose profile `p` is. */
u32 hal_nand_test_block_cs(const hal_nand_chip_profile_t* p);
/* Erases the first good block from block 1 up and writes the pattern into its
 * first pages under ECC, randomizer off: the block, or -12001 when no block up
 * to the chip's last can be prepared. Factory-bad blocks are left alone. */
int hal_nand_test_rw_init(hal_nand_chip_profile_t* p);
/* 0 when every page of `block` reads back the pattern, else -12001. */
int hal_nand_test_page_read(hal_nand_chip_profile_t* p, u32 block);

#endif
