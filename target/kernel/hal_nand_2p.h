/* Two-plane transfers: a pair of blocks 2b and 2b + 1 (one in each plane)
 * driven as one block of twice the size. A pair page pp of pair block
 * pb = pp / pages per block names page o = pp mod pages per block of both
 * blocks: plane 0's page P0 = 2 x pb x pages per block + o and plane 1's
 * P1 = P0 + pages per block. */
#ifndef HAL_NAND_2P_H
#define HAL_NAND_2P_H

#include "hal_os.h"
#include "nand_platform.h"

/* The plane pages of a pair page; -12015 when the pair lies beyond the chip
 * select (its rows would wrap onto other blocks). */
int hal_nand_2p_pair_pages(u32 cs, u32 pair_page, u32* p0, u32* p1);

/* Erases blocks 2pb and 2pb + 1 with one two-plane erase; a failure is
 * reported with the pair block number. */
int hal_nand_2p_erase_block(u32 context, u32 cs, u32 pair_block);

/* Loads pages p0 and p1 of a pair into their planes' registers (kind 0:
 * 30h; kinds 1 and 2: 33h for a two-plane cache read) and waits for it.
 * With HAL_NAND_2P_LOAD_OPEN the load is only built, descriptors 0 and 1,
 * for a data-out built from descriptor 2 to run behind it in one chain. */
#define HAL_NAND_2P_LOAD_OPEN 0x01u
int hal_nand_2p_read_start(u32 context, u32 cs, u32 p0, u32 p1, u8 kind, u8 flags);

/* Moves one plane's page out of its register (00h page 05h column 0 E0h,
 * data in), its descriptors built from `index` on (2 behind an open load),
 * and waits for it (control bit 7: leaves it running as the pending read); sets the raw all-FF flag as page
 * reads do. Before the data-out, by control and kind: bit 0 nothing; kind 2 without bit 2 the next pair
 * (next_p0, next_p1) named by 60h 60h 31h; otherwise 31h, or 3Fh with bit 2. Control bit 1 keeps bit 5 of the
 * data descriptor's control. */
int hal_nand_2p_cache_read_physical_page(u32 context, u32 cs, u32 page, u32 next_p0, u32 next_p1,
                                         hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare, u8 kind,
                                         u8 control, u32 index);

/* One plane's program of a pair page: plane 0 (80h ... 11h) is started and
 * left running for the pair program to wait for; plane 1 (81h ... 10h, or
 * 81h ... 15h inside a cache run) is waited for, and at the end of a run
 * (control bit 2) the chip's final status is polled. Control bit 1 first
 * checks the previous program's status (plane 0). */
int hal_nand_2p_cache_write_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                          hal_nand_work_buf_t* spare, u8 control, u32 plane, u8 cache);

/* The pair operations take the pair's data as a work buffer record whose
 * address holds two pages, plane 0's then plane 1's; the spare record holds
 * one page's software bytes, which both planes carry. */

/* ECC and the two plane programs of a pair page. The first failure of the
 * pair is returned. */
int hal_nand_2p_ecc_cache_write_raw_physical_page(u32 context, u32 cs, u32 pair_page,
                                                  hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare,
                                                  u8 control, u8 cache);
/* A single pair program, randomized where the chip uses the randomizer. */
int hal_nand_2p_ecc_write_physical_page(u32 context, u32 cs, u32 pair_page, hal_nand_work_buf_t* data,
                                        hal_nand_work_buf_t* spare);
/* One pair of a pair cache program run; the randomizer is selected by the
 * run's first call and put back after its last (control bit 2). */
int hal_nand_2p_ecc_cache_write_physical_page(u32 context, u32 cs, u32 pair_page, hal_nand_work_buf_t* data,
                                              hal_nand_work_buf_t* spare, u8 control);
int hal_nand_2p_ecc_cache_write_physical_page_ping_pong(u32 context, u32 cs, u32 pair_page,
                                                        hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare,
                                                        u8 control);

/* Pair reads. A run passes a control byte with every pair as the cache
 * transfers do (bit 7 ping-pong, bit 2 last pair; 4 or 0x84 a single pair)
 * and its kind: 0 plain two-plane loads, 1 sequential and 2 random cache
 * reads. The next pair's buffers take the transfer left running in
 * ping-pong; for kind 0 the argument after the next pair page is the next
 * pair's chip select. Erased is 1 (2 for all zero) only when both planes
 * are; max bits is the larger plane's; -13002 when either plane is
 * uncorrectable. */
extern u8 cache_read_start;
extern u8 cache_read_end;
int hal_nand_2p_ecc_read_physical_page(u32 context, u32 cs, u32 pair_page, hal_nand_work_buf_t* data,
                                       hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff);
int hal_nand_2p_async_ecc_read_physical_page(u32 context, u32 cs, u32 pair_page, hal_nand_work_buf_t* data,
                                             hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff,
                                             u8 control, hal_nand_work_buf_t* next_data,
                                             hal_nand_work_buf_t* next_spare, u32 next_page,
                                             u32 page_after_next, u8 kind);
int hal_nand_2p_async_ecc_read_raw_physical_page(u32 context, u32 cs, u32 pair_page,
                                                 hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare,
                                                 u16* max_bit_err, u8* is_all_ff, u8 quiet, u8 control,
                                                 hal_nand_work_buf_t* next_data,
                                                 hal_nand_work_buf_t* next_spare, u32 next_page,
                                                 u32 page_after_next, u8 kind);
int hal_nand_2p_ecc_cache_read_physical_page_base(u32 context, u32 cs, u32 pair_page,
                                                  hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare,
                                                  u16* max_bit_err, u8* is_all_ff, u8 control,
                                                  hal_nand_work_buf_t* next_data,
                                                  hal_nand_work_buf_t* next_spare, u32 next_page,
                                                  u32 page_after_next, u8 kind);
int hal_nand_2p_ecc_async_read_physical_page_base(u32 context, u32 cs, u32 pair_page,
                                                  hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare,
                                                  u16* max_bit_err, u8* is_all_ff, u8 control,
                                                  hal_nand_work_buf_t* next_data,
                                                  hal_nand_work_buf_t* next_spare, u32 next_page,
                                                  u32 next_cs);

/* The same with one-plane operations, one plane after the other. */
int hal_nand_2p_erase_block_simulate(u32 context, u32 cs, u32 pair_block);
int hal_nand_2p_ecc_write_physical_page_simulate(u32 context, u32 cs, u32 pair_page,
                                                 hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare);
int hal_nand_2p_ecc_read_physical_page_simulate(u32 context, u32 cs, u32 pair_page, hal_nand_work_buf_t* data,
                                                hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff);

#endif
