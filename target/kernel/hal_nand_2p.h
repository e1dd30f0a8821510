/* Two-plane transfers: a pair of blocks 2b and 2b + 1 (one in each plane)
 * driven as one block of twice the size. A pair page pp of pair block
 * pb = pp / pages per block names page o = pp mod pages per block of both
 * blocks: plane 0's page P0 = 2 x pb x pages per block + o and plane 1's
 * P1 = P0 + pages per block. */
#ifndef HAL_NAND_2P_H
#define HAL_NAND_2P_H

#include "hal_os.h"

/* The plane pages of a pair page; -12015 when the pair lies beyond the chip
 * select (its rows would wrap onto other blocks). */
int hal_nand_2p_pair_pages(u32 cs, u32 pair_page, u32* p0, u32* p1);

/* Erases blocks 2pb and 2pb + 1 with one two-plane erase; a failure is
 * reported with the pair block number. */
int hal_nand_2p_erase_block(u32 context, u32 cs, u32 pair_block);

#endif
