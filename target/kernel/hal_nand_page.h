/* Page I/O of one chip select: raw and ECC page reads and programs, the
 * read-retry loop, the randomizer around ECC transfers, pages of a chosen data
 * size and software byte count, and the block erase. Pages and blocks are
 * numbered per chip select (page = block x pages per block + page in block). */
#ifndef HAL_NAND_PAGE_H
#define HAL_NAND_PAGE_H

#include "hal_nand.h"
#include "hal_os.h"
#include "nand_platform.h"

struct hal_nand_cmd_desc_s;

/* Set by every read transfer: 1 when every data byte the chip sent was 0xFF. */
extern u32 hal_nand_raw_data_is_all_ff_flag;
u32 hal_nand_raw_data_is_all_ff(void); /* returns the flag and clears it */
void hal_nand_set_raw_data_is_all_ff_flag(u32 flag);

/* 1 skips the decode of ECC reads; 2 reads through the self-test read. */
extern u8 hal_nand_ecc_read_physical_debug_option;
void hal_nand_ecc_read_physical_debug_option_set(u8 option);

/* The physical layout: the whole page and its whole spare area as one chunk
 * (a chip select above 3 means the boot chip select). */
int hal_nand_use_physical_init(u32 cs);

/* Raw transfers with the chip select's current transfer layout. */
int hal_nand_read_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                hal_nand_work_buf_t* spare);
int hal_nand_write_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                 hal_nand_work_buf_t* spare);
/* The first `bytes` of a page's spare area, raw (not on 512-byte pages). */
int hal_nand_read_physical_spare(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* buf, u32 bytes);

/* ECC transfers in the chip's ECC mode: each BCH sector one chunk, its
 * software bytes and parity in its slot of the spare buffer. "erased" is 1 for
 * an erased page, 2 for a failed page whose first sector reads all 0x00. */
int hal_nand_ecc_read_physical_page_base(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                         hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff);
/* The ECC read base over a chosen raw read and decode (the self-tests'
 * debug read path uses its own pair). */
typedef int (*hal_nand_raw_read_t)(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                   hal_nand_work_buf_t* spare);
typedef int (*hal_nand_decode_t)(u32 ecc_mode, hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare,
                                 u32 nr_512_sectors, u32 page_addr, u16* max_err_cnt, u8* is_all_ff_or_zero);
int hal_nand_ecc_read_with(hal_nand_raw_read_t read, hal_nand_decode_t decode, u32 context, u32 cs, u32 page,
                           hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare, u16* max_bit_err,
                           u8* is_all_ff);
int hal_nand_ecc_read_raw_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                        hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff,
                                        u8 quiet);
int hal_nand_ecc_read_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                    hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff);
int hal_nand_ecc_write_raw_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                         hal_nand_work_buf_t* spare);
int hal_nand_ecc_write_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                     hal_nand_work_buf_t* spare);

/* A page of `data_sectors` 512-byte sectors in `ecc_mode` with `user_bytes`
 * bytes of the caller's per chunk (chunk i's at user + i x user_bytes). */
int hal_nand_ecc_write_custom_size_per_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                            u16 data_sectors, u8 ecc_mode, u8 user_bytes, const u8* user);
int hal_nand_ecc_read_custom_size_per_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                           u16 data_sectors, u8 ecc_mode, u8 user_bytes, u8* user);

int hal_nand_erase_block(u32 context, u32 cs, u32 block);

/* The chip's status after a program or erase of kind HAL_NAND_STATUS_* that
 * ended (wait_ret 0) or timed out: a chip error before the time-out. Failures
 * are logged with the caller's name and `what`[where]. */
/* The pieces of a program that other transfers share: the ECC layout of the
 * chip's mode, the spare chunks of the current layout (0 without spare), a
 * spare buffer that holds every codec slot, and a program descriptor's data
 * and spare fields (spare of two or more chunks packed into `gather`). */
int hal_nand_set_ecc_layout(hal_nand_chip_profile_t* p, u8* mode);
int hal_nand_spare_chunks(const hal_nand_chip_profile_t* p, const hal_nand_work_buf_t* spare, u32* chunks);
int hal_nand_check_ecc_spare(const hal_nand_chip_profile_t* p, const hal_nand_work_buf_t* spare);
int hal_nand_write_fill_desc(struct hal_nand_cmd_desc_s* desc, const hal_nand_chip_profile_t* p,
                             hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare, u32 chunks,
                             hal_nand_work_buf_t* gather);
/* A read descriptor's data and spare fields; an erased page read through
 * the randomizer given back as the chip's 0xFF. */
int hal_nand_read_fill_desc(struct hal_nand_cmd_desc_s* desc, const hal_nand_chip_profile_t* p,
                            hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare, u32 chunks);
void hal_nand_fill_erased(const hal_nand_chip_profile_t* p, hal_nand_work_buf_t* data,
                          hal_nand_work_buf_t* spare, u32 chunks);

/* A page the chip select does not have: -12015, before any bus cycle. */
int hal_nand_check_page(u32 cs, u32 page);

/* The read-retry loop's pieces that the runs of pages share: whether a read
 * is good enough to keep, the chip select's next read reference, and
 * whether the layer's pages go through the randomizer. */
int hal_nand_read_is_settled(const hal_nand_chip_profile_t* p, int ret, u16 max_bit_err);
void hal_nand_next_read_retry_position(u32 context, u32 cs, u32 levels);
int hal_nand_uses_randomizer(void);

int hal_nand_check_status(u32 context, u32 cs, u32 kind, u32 where, int wait_ret, const char* caller,
                          const char* what);

#endif
