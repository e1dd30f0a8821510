/* The client side of in-system programming: one function per request of
 * /dev/hal_nand, and the operations that string requests together to read and
 * write boot headers, boot partitions, good-block tables and user partitions,
 * to erase the whole flash and to count the chip selects; and the SoC's NAND
 * boot configuration read from physical memory.
 *
 * One connection per process. Every request function returns the system
 * call's result when the call failed (-1), otherwise the layer's result from
 * the record's ret. Not thread-safe: the Lua module's worker and its script
 * take turns by protocol (the script only polls while an erase runs). */
#ifndef HAL_NAND_ISP_API_H
#define HAL_NAND_ISP_API_H

#include <stddef.h>
#include <stdint.h>

#include "hal_nand_boot_header.h"
#include "hal_nand_ioctl_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HAL_NAND_ISP_DEVICE "/dev/hal_nand"
/* Entries of each user-partition list the client keeps. */
#define HAL_NAND_ISP_LIST_ENTRIES 12
/* Blocks one erase-all continue request handles. */
#define HAL_NAND_ISP_ERASE_BATCH 32

/* ---- request functions (the ISP descriptor; the debug ones the debug descriptor) */

int nand_isp_open(uint32_t isp_sig);
int nand_isp_close(void);
int nand_isp_ecc_read_header(uint8_t which_cs, uint32_t read_which, void* header_buf,
                             uint32_t header_buf_size);
/* p_headers: four caller addresses of driver headers, chip selects 0 to 3 */
int nand_isp_ecc_write_header(const uint32_t* p_headers);
int nand_isp_nand_profile_to_header(const uint32_t* p_headers);
int nand_isp_ecc_write_scanram(const void* data, uint32_t size_in_byte);
int nand_isp_ecc_write_smallbl(const void* data, uint32_t size_in_byte);
int nand_isp_ecc_start_write_hwpreinit(void);
int nand_isp_ecc_continue_write_hwpreinit(const void* data, uint32_t size_in_byte);
int nand_isp_ecc_end_write_hwpreinit(void);
int nand_isp_ecc_start_write_bl(void);
int nand_isp_ecc_continue_write_bl(const void* data, uint32_t size_in_byte);
int nand_isp_ecc_end_write_bl(void);
int nand_isp_config_boot_partition_size(const hal_nand_boot_partition_size_t* sizes);
int nand_isp_get_each_boot_partition_info(uint8_t which_partition, hal_nand_boot_each_partition_info_t* info);
int nand_isp_get_total_boot_partition_info(hal_nand_boot_total_partition_info_t* totals);
int nand_isp_start_erase_all(uint32_t erase_option, uint32_t nr_per_continue, uint32_t* total_blk);
int nand_isp_continue_erase_all(uint32_t* acc_bad_blk, uint32_t* acc_later_bad_blk);
int nand_isp_end_erase_all(uint32_t* total_bad_blk, uint32_t* total_later_bad_blk);
int nand_isp_put_driver_header(const uint32_t* p_headers);
int nand_isp_get_driver_header(const uint32_t* p_headers);
int nand_isp_load_driver_header(void);
int nand_isp_store_driver_header(void);
int nand_isp_store_gbt(void);
/* *sectors: in the 512-byte sectors wanted, out those read */
int nand_isp_read_boot_partition(uint16_t which_partition, uint8_t which_block_copy, uint16_t which_data_copy,
                                 uint32_t start_sector, void* data, uint32_t* sectors);
int nand_isp_config_user_partition_size(uint8_t kind, uint16_t count, const nand_user_partition_t* list);
int nand_isp_update_user_partition_info(uint8_t kind, uint16_t index, const nand_user_partition_t* entry);
int nand_isp_get_user_partition_info(uint8_t kind, uint16_t index, nand_user_partition_t* entry);
int nand_isp_store_user_partition_info(uint8_t kind);
/* *total is 0 unless the request succeeded */
int nand_isp_get_user_partition_total(uint8_t kind, uint16_t* total);
int nand_isp_debug_open(uint32_t debug_sig);
int nand_isp_debug_close(void);
/* The chip selects that answer, or -1 when the request or its action failed. */
int nand_get_num_of_cs(void);

/* ---- operations */

/* Called after each request an operation sends, with the request function's
 * name and its result; may be NULL. */
typedef void (*hal_nand_isp_step_fn)(void* context, const char* request, int result);

/* Opens the connection: 0, or -1 (device missing or request 1 refused).
 * *fd: the descriptor the device opened with, -1 when it did not open. */
int hal_nand_isp_connect(int* fd);
void hal_nand_isp_disconnect(void);
int hal_nand_isp_connected(void);

int hal_nand_isp_read_boot_header(uint8_t header[HAL_NAND_BOOT_HEADER_SIZE]);
/* Replaces bytes [offset, offset + length) of every chip select's driver
 * header: -1 for a range outside the 1,792 bytes, else the first failed
 * read's result, or the write's. */
int hal_nand_isp_update_boot_header(int64_t offset, const void* bytes, size_t length,
                                    hal_nand_isp_step_fn step, void* context);
/* The next three take a boot header of HAL_NAND_BOOT_HEADER_SIZE bytes. */
int hal_nand_isp_prepare_boot_header(const void* header, hal_nand_isp_step_fn step, void* context);
int hal_nand_isp_merge_profile(const void* header, uint8_t merged[HAL_NAND_BOOT_HEADER_SIZE]);
int hal_nand_isp_put_header(const void* header);
int hal_nand_isp_store_boot_header(void);
int hal_nand_isp_config_boot_partitions(uint32_t scanram, uint32_t smallbl, uint32_t hwpreinit, uint32_t bl);
/* type 1 scanram, 2 smallbl, 3 hwpreinit, 4 boot loader; others do nothing */
int hal_nand_isp_write_boot_partition(int type, const void* data, uint32_t size, hal_nand_isp_step_fn step,
                                      void* context);
int hal_nand_isp_store_gbt(void);

/* Sets entry `index` (0 to 11) of the APP (kind 1) or DATA (kind 2) list:
 * sizes rounded up to sectors, attribute 1. -1 outside those bounds or for a
 * size whose sectors do not fit 32 bits. */
int hal_nand_isp_set_user_partition(int kind, int64_t index, int64_t data_bytes, int64_t partition_bytes,
                                    int64_t user_byte);
/* Lays out and stores the first `count` (0 to 12) entries of a list. */
int hal_nand_isp_store_user_partitions(int kind, int64_t count, hal_nand_isp_step_fn step, void* context);
/* The index of the APP partition with that user byte; -1 when a request
 * failed (*failure its result) or none matches (*failure 0). */
int hal_nand_isp_find_app_partition(int64_t user_byte, int* failure);

typedef struct hal_nand_isp_erase_progress_s {
    uint32_t erased; /* blocks, counted 32 for each successful continue */
    uint32_t total;
    uint32_t bad;
    uint32_t later_bad;
    int ret;
} hal_nand_isp_erase_progress_t;
typedef void (*hal_nand_isp_erase_fn)(void* context, const hal_nand_isp_erase_progress_t* progress);
/* Erases everything by `option` (0 with the factory-bad check, 1 smart, 2
 * plain), reporting after each continue; ends with request 11 action 3
 * whatever happened. *summary: the erased count, total blocks, the end's
 * totals and result. Returns the start's result, else the end's. */
int hal_nand_isp_erase_all(uint32_t option, hal_nand_isp_erase_fn progress, void* context,
                           hal_nand_isp_erase_progress_t* summary);

/* Counts the chip selects on a debug connection of its own: the count, or
 * -1. *fd: the descriptor the device opened with, -1 when it did not open. */
int hal_nand_isp_count_chip_selects(int* fd);

/* The node's version text, zeroed first and NUL-terminated; "" when refused. */
void hal_nand_isp_version(char text[HAL_NAND_VERSION_TEXT_SIZE]);

/* The NAND boot configuration byte the boot ROM left in SRAM. */
typedef struct hal_nand_boot_config_s {
    int enable;
    int run_mode;
    int pin_mode;
    int nand_pieces;
} hal_nand_boot_config_t;
/* 0, or -1 after printing why (no /dev/mem, or no mapping). */
int hal_nand_isp_boot_config(hal_nand_boot_config_t* config);
/* The fields of a configuration byte. */
hal_nand_boot_config_t hal_nand_boot_config_of(uint8_t config);

#ifdef __cplusplus
}
#endif

#endif
