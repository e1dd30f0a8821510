/* Bench tests of the layer on a board, run by the driver that owns
 * /dev/hal_nand: whole-chip erase, timed page reads and writes under chosen
 * timings, the boot area's headers, partitions and tables read and written
 * back, and the page API's erase/write loop and round trip. Results go to the
 * kernel log only. The module parameters hal_nand_cs_sel, hal_nand_test_*
 * and the timing overrides steer them. */
#ifndef HAL_NAND_SELFTEST_H
#define HAL_NAND_SELFTEST_H

#include "hal_os.h"
#include "nand_platform.h"

/* Test `test` with `option`: the result of its last step, or -12001 when the
 * layer is down or hal_nand_cs_sel names no supported chip select. */
int hal_nand_test(u32 test, int option);
/* Through the page API on the chip select at list position hal_nand_cs_sel:
 * `count` erase/write rounds of `block`, and the round trip of block 600
 * with the C-area, marked unstable at the end. 0, or -12001 when refused or
 * out of memory. The blocks' contents are lost. */
int hal_nand_test_block(int block, u32 count);
int hal_nand_test_link(int test, u32 option);
/* Erases from `first_block` of the first supported chip select and from
 * block 0 of the others, factory-bad blocks included: 0, or 1 when an erase
 * failed. */
int hal_nand_test_erase_all(u32 ignored, u32 first_block);

/* The debug read path (ECC read debug option 2): the ordinary raw page read
 * on buffers the caller has mapped, and the ECC read base over it; same
 * arguments and results as the ordinary ones. */
int hal_nand_test_read_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                     hal_nand_work_buf_t* spare);
int hal_nand_test_ecc_read_physical_page_base(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                              hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff);

#endif
