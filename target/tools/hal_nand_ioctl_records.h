/*
 * The requests of /dev/hal_nand and their records: in-system programming
 * (codes 1 to 15), the debug requests (70, 71, 78) and the version request
 * (100). One declaration for the NAND layer, which copies each record in and
 * back, and for the client tools that fill them.
 *
 * Every record crosses from a 32-bit caller into the kernel, so caller
 * addresses are 32-bit fields (never pointers) and every size and offset is
 * checked below: the layout must be the same on the board (32-bit ARM) and on
 * the host. All multi-byte fields are little endian.
 */
#ifndef HAL_NAND_IOCTL_RECORDS_H
#define HAL_NAND_IOCTL_RECORDS_H

#if defined(__KERNEL__)
#include <linux/stddef.h>
#include <linux/types.h>
#else
#include <stddef.h>
#include <stdint.h>
#endif

#include "hal_nand_boot_header.h"

#ifdef __cplusplus
/* C++ spells the compile-time check static_assert and C11 spells it _Static_assert. Both take a
   condition and a message, so one macro lets the layout checks at the end of the records run in
   the kernel build and in the C++ tools alike. */
#define HAL_NAND_IOCTL_ASSERT static_assert
extern "C" {
#else
#define HAL_NAND_IOCTL_ASSERT _Static_assert
#endif

/* An address in the caller's memory, as the layer's copy_from_user takes it. */
typedef uint32_t hal_nand_user_addr_t;

/* Guard words that open the two request sets. They keep a client of another
 * protocol revision out; who may open the node at all is its permissions'
 * business. */
#define HAL_NAND_ISP_OPEN_SIGNATURE 0x49535031u   /* "1PSI" in memory */
#define HAL_NAND_DEBUG_OPEN_SIGNATURE 0x44424731u /* "1GBD" in memory */

/* The values are written out because both sides of the node compile them in: renumbering one
   breaks any client built earlier. A new code also needs a case in hal_nand_ioctl_record_size, and
   one in hal_nand_ioctl_ret_offset unless its result is the first field. */
enum hal_nand_ioctl_code {
    NAND_IOCTL_ISP_OPEN = 1,
    NAND_IOCTL_ISP_CLOSE = 2,
    NAND_IOCTL_ISP_READ_HEADER = 3,
    NAND_IOCTL_ISP_WRITE_HEADER = 4,
    NAND_IOCTL_ISP_NAND_PROFILE_TO_HEADER = 5,
    NAND_IOCTL_ISP_WRITE_SCANRAM = 6,
    NAND_IOCTL_ISP_WRITE_SMALLBL = 7,
    NAND_IOCTL_ISP_WRITE_HWPREINIT = 8,
    NAND_IOCTL_ISP_WRITE_BL = 9,
    NAND_IOCTL_ISP_BOOT_PARTITION = 10,
    NAND_IOCTL_ISP_ERASE_ALL = 11,
    NAND_IOCTL_ISP_HANDLE_DRIVER_HEADER = 12,
    NAND_IOCTL_ISP_HANDLE_GBT = 13,
    NAND_IOCTL_ISP_READ_BOOT_PARTITION = 14,
    NAND_IOCTL_ISP_USER_PARTITION = 15,
    NAND_IOCTL_HAL_NAND_DEBUG_OPEN = 70,
    NAND_IOCTL_HAL_NAND_DEBUG_CLOSE = 71,
    NAND_IOCTL_HAL_NAND_DEBUG_COMMAND = 78,
    /* The one request whose record is not a structure: its bytes are the answer text itself, so it
       has no ret field to carry a status. */
    NAND_IOCTL_HAL_NAND_VERSION = 100,
};
/* The in-system programming codes run from 1 to 15 without a gap, so these two bounds are enough
   for a range test. A request added at 16 has to move the upper bound, or such a test would leave
   it out. */
#define NAND_IOCTL_ISP_FIRST NAND_IOCTL_ISP_OPEN
#define NAND_IOCTL_ISP_LAST NAND_IOCTL_ISP_USER_PARTITION

/* Actions of the streaming writers (8, 9) and of erase-all (11). */
#define HAL_NAND_ISP_ACTION_START 1
/* Action numbers have a meaning only together with the request code. The value 2 is this one for
   requests 8, 9 and 11, but EACH_INFO for request 10, GET for 12 and 13, and UPDATE for 15. */
#define HAL_NAND_ISP_ACTION_CONTINUE 2
#define HAL_NAND_ISP_ACTION_END 3
/* Actions of request 10. */
#define HAL_NAND_ISP_BOOT_PARTITION_CONFIG 1
#define HAL_NAND_ISP_BOOT_PARTITION_EACH_INFO 2
#define HAL_NAND_ISP_BOOT_PARTITION_TOTAL_INFO 3
/* Actions of requests 12 and 13. */
#define HAL_NAND_ISP_HEADER_PUT 1
#define HAL_NAND_ISP_HEADER_GET 2
#define HAL_NAND_ISP_HEADER_LOAD 3
#define HAL_NAND_ISP_HEADER_STORE 4
/* Actions of request 15. */
#define HAL_NAND_ISP_USER_PARTITION_CONFIG 1
#define HAL_NAND_ISP_USER_PARTITION_UPDATE 2
#define HAL_NAND_ISP_USER_PARTITION_GET 3
#define HAL_NAND_ISP_USER_PARTITION_STORE 4
#define HAL_NAND_ISP_USER_PARTITION_COUNT 5
/* Debug command action that counts the chip selects that answer. */
#define HAL_NAND_DEBUG_ACTION_NUM_OF_CS 24

/* Boot partitions as request 10 action 2 and request 14 name them. */
#define HAL_NAND_BOOT_PART_HEADER 1
/* Numbering starts at 1, so a zeroed record names no partition. Values 2 to 5 follow the order of
   the fields in hal_nand_boot_partition_size_t; the header, value 1, has no size field there. */
#define HAL_NAND_BOOT_PART_SCANRAM 2
#define HAL_NAND_BOOT_PART_SMALLBL 3
#define HAL_NAND_BOOT_PART_HWPREINIT 4
#define HAL_NAND_BOOT_PART_BOOTLOADER 5

/* User partition kinds. */
#define HAL_NAND_USER_PARTITION_APP 1
#define HAL_NAND_USER_PARTITION_DATA 2
/* Entries one list of the user-partition header holds. */
#define HAL_NAND_USER_PARTITION_MAX 42

/* A driver header: the boot header followed by the auxiliary header, one per
 * chip select; the layer's work buffer and the client keep each in a slot. */
#define HAL_NAND_CHIP_SELECTS 4
/* The sum of the two parts: the auxiliary header starts at 1024 and is 768 bytes long, 1024 + 768
   = 1792. A change to either part must be carried into this number by hand. */
#define HAL_NAND_DRIVER_HEADER_SIZE 1792u
/* A slot is 256 bytes longer than the header it holds. With headers kept in consecutive slots,
   chip select n starts at n * 2048, so number 3 starts at 6144 and four slots take 8192 bytes.
   Stepping by the header size instead would land inside the preceding slot. */
#define HAL_NAND_DRIVER_HEADER_SLOT 2048u
#define HAL_NAND_AUX_HEADER_OFFSET 1024u
#define HAL_NAND_AUX_HEADER_BYTES 768u
/* The auxiliary header has 768 / 4 = 192 words. The last one, at byte 764, is the checksum and is
   left out, since otherwise the sum would depend on its own result. */
#define HAL_NAND_AUX_HEADER_SUM_WORDS 191u

/* The version request's answer: a NUL-terminated text in this many bytes. */
#define HAL_NAND_VERSION_TEXT_SIZE 32

/* Request 1 */
typedef struct hal_nand_isp_open_s {
    /* Takes HAL_NAND_ISP_OPEN_SIGNATURE; the debug set has its own word and its own open record. */
    uint32_t isp_sig;
    int32_t ret;
} hal_nand_isp_open_t;

/* Request 2 */
typedef struct hal_nand_isp_close_s {
    int32_t ret;
} hal_nand_isp_close_t;

/* Request 3; read_which 0 both parts, 1 boot header, 2 auxiliary header */
typedef struct hal_nand_isp_read_header_s {
    uint8_t which_cs;
    /* Padding is written out instead of being left to the compiler, so that a client can clear it
       by name and the gap shows in the source. The number in a pad field's name is the byte offset
       at which it starts: here 1, which brings read_which to offset 4. */
    uint8_t pad_1[3];
    uint32_t read_which;
    hal_nand_user_addr_t header_buf;
    /* In bytes, and separate from read_which, because the amount to be returned depends on the
       parts asked for: 1024 bytes lie before the auxiliary header, 768 in it and 1792 in both. */
    uint32_t header_buf_size;
    int32_t ret;
} hal_nand_isp_read_header_t;

/* Requests 4 and 5: p_headers is the address of four caller addresses, one
 * driver header per chip select. */
typedef struct hal_nand_isp_write_header_s {
    /* Two steps of addressing: this points to an array of four hal_nand_user_addr_t, 16 bytes, and
       each entry points to a header. A 64-bit client must not pass an array of native pointers,
       whose entries would be 8 bytes wide and be read as the wrong addresses. */
    hal_nand_user_addr_t p_headers;
    int32_t ret;
} hal_nand_isp_write_header_t;
/* An alias and not a copy, so requests 4 and 5 cannot drift apart. A field added for one of them
   changes the record of the other as well. */
typedef hal_nand_isp_write_header_t hal_nand_isp_nand_profile_to_header_t;

/* Requests 6 and 7 */
typedef struct hal_nand_isp_write_scanram_s {
    hal_nand_user_addr_t data;
    /* Bytes, in contrast to request 14, which counts in 512-byte sectors. */
    uint32_t size_in_byte;
    int32_t ret;
} hal_nand_isp_write_scanram_t;
typedef hal_nand_isp_write_scanram_t hal_nand_isp_write_smallbl_t;

/* Requests 8 and 9 */
typedef struct hal_nand_isp_write_hwpreinit_s {
    uint8_t action;
    uint8_t pad_1[3];
    hal_nand_user_addr_t data;
    /* In bytes. The record has no field for a position or a total length, so a piece of the stream
       is described by its action, address and size alone. */
    uint32_t bulk_size_in_byte;
    int32_t ret;
} hal_nand_isp_write_hwpreinit_t;
typedef hal_nand_isp_write_hwpreinit_t hal_nand_isp_write_bl_t;

/* Request 10's parts */
typedef struct hal_nand_boot_partition_size_s {
    uint32_t scanram_size_in_byte;
    uint32_t smallbl_size_in_byte;
    uint32_t hwpreinit_size_in_byte;
    uint32_t bl_size_in_byte;
} hal_nand_boot_partition_size_t;

/* The structure tag and the typedef order their words differently; the code below uses the
   typedef. The four 16-bit counters come first and fill 8 bytes, so the eight 32-bit fields after
   them start aligned at 8 and end at 40 without hidden gaps. */
typedef struct hal_nand_each_boot_partition_info_s {
    uint16_t which_partition;
    uint16_t nr_block_copies;
    uint16_t nr_data_copies;
    uint16_t nr_bad;
    uint32_t start_phy_block;
    uint32_t end_phy_block;
    uint32_t start_good_block;
    uint32_t end_good_block;
    uint32_t sector_size_in_byte;
    uint32_t content_size_in_byte;
    /* A plain uint32_t and not hal_nand_user_addr_t, because this is a value carried in the record
       and not a caller buffer for the layer to copy. */
    uint32_t load_dram_addr;
    uint32_t execute_dranm_addr;
    uint8_t nr_cs;
    uint8_t acvtive_cs;
    /* The two single bytes end at 42. These two fill the record to 44, a multiple of 4, so that
       the part following it in request 10 stays aligned. */
    uint8_t pad_42[2];
} hal_nand_boot_each_partition_info_t;

typedef struct hal_nand_boot_total_partition_info_s {
    /* The block fields are interleaved here: start physical, start good, end physical, end good.
       The record for each partition has both physical numbers first and then both good ones, so
       the two groups cannot be copied across as one block. */
    uint32_t start_phy_block;
    uint32_t start_good_block;
    uint32_t end_phy_block;
    uint32_t end_good_block;
    uint16_t nr_bad;
    uint16_t total_partition;
} hal_nand_boot_total_partition_info_t;

/* Request 10 */
typedef struct hal_nand_isp_boot_partition_s {
    uint8_t action;
    uint8_t pad_1[3];
    /* Placed before the three parts, so its offset stays 4 even if a part grows. */
    int32_t ret;
    /* All three parts are present whatever the action is, so the record is 88 bytes for each of
       them. They are laid end to end: 8 + 16 = 24 for the next part, 24 + 44 = 68 for the last,
       and 68 + 20 = 88. */
    hal_nand_boot_partition_size_t size_partition;
    hal_nand_boot_each_partition_info_t each_partition;
    hal_nand_boot_total_partition_info_t total_partition;
} hal_nand_isp_boot_partition_t;

/* Request 11; erase_option 0 with the factory-bad check, 1 smart, else plain */
typedef struct hal_nand_isp_erase_all_s {
    uint8_t action;
    uint8_t pad_1[3];
    uint32_t erase_option;
    uint32_t nr_per_continue;
    uint32_t total_blk;
    /* The result lies in the middle, at offset 16, with the bad-block counters after it. Code that
       stores a status without knowing the record must ask hal_nand_ioctl_ret_offset and not assume
       the first or last word. */
    int32_t ret;
    uint32_t acc_bad_blk;
    uint32_t acc_later_bad_blk;
    uint32_t total_bad_blk;
    uint32_t total_later_bad_blk;
} hal_nand_isp_erase_all_t;

/* Request 12 */
typedef struct hal_nand_isp_handle_driver_header_s {
    int32_t ret;
    /* In requests 12 and 13 the action follows the result, at offset 4, whereas requests 8 to 11
       have it at offset 0. */
    uint8_t action;
    uint8_t pad_5[3];
    hal_nand_user_addr_t p_headers;
} hal_nand_isp_handle_driver_header_t;

/* Request 13 */
typedef struct hal_nand_isp_handle_gbt_s {
    int32_t ret;
    uint8_t action;
    uint8_t pad_5[3];
    /* Takes the place that p_headers has in request 12, so both records are 12 bytes with their
       result and action at the same offsets. */
    uint32_t reserved;
} hal_nand_isp_handle_gbt_t;

/* Request 14; sectors are 512-byte units */
typedef struct hal_nand_isp_read_boot_partition_s {
    int32_t ret;
    /* One of the HAL_NAND_BOOT_PART values, not an index from 0. */
    uint16_t which_partition;
    uint16_t which_data_copy;
    /* The buffer at data needs this many times 512 bytes: 8 sectors are 4096 bytes. The product no
       longer fits 32 bits from 8388608 sectors on, so the count has to be bounded before it is
       multiplied. */
    uint32_t bulk_size_in_sector;
    uint8_t which_block_copy;
    uint8_t pad_13[3];
    uint32_t start_sector;
    /* The length has a field of its own, so ret is free to carry only the status. */
    uint32_t ret_size_in_sector;
    hal_nand_user_addr_t data;
} hal_nand_isp_read_boot_partition_t;

/* One user partition; sizes in 512-byte sectors. */
typedef struct nand_user_partition_s {
    /* Both sizes are sector counts: 1 MiB is entered as 2048. An array of
       HAL_NAND_USER_PARTITION_MAX of these entries takes 42 * 12 = 504 bytes. */
    uint32_t data_size;
    uint32_t partition_size;
    uint8_t user_byte;
    uint8_t reserve;
    uint16_t attri; /* bit 0: the larger spare share */
} nand_user_partition_t;

/* Request 15; nr_partition is a count (1), an index (2, 3) or a result (5) */
typedef struct hal_nand_isp_user_partition_s {
    int32_t ret;
    uint8_t action;
    uint8_t partition_kind;
    /* Its meaning follows from action, so a client that reuses one record for several requests
       must set it again before each of them. Under COUNT the value comes back from the layer and
       overwrites what was there. */
    uint16_t nr_partition;
    hal_nand_user_addr_t p_user_partition_list;
} hal_nand_isp_user_partition_t;

/* Request 70 */
typedef struct hal_nand_debug_open_s {
    uint32_t debug_sig;
    int32_t ret;
} hal_nand_debug_open_t;

/* Request 71 */
typedef struct hal_nand_debug_close_s {
    int32_t ret;
} hal_nand_debug_close_t;

/* Request 78 */
typedef struct hal_nand_debug_command_s {
    /* One record serves the debug actions, with the action selected by a field at offset 21 and
       not at the start. */
    hal_nand_user_addr_t data_buf;
    hal_nand_user_addr_t spare_buf;
    uint32_t page_addr;
    uint32_t nr_page;
    uint32_t debug_option;
    uint8_t ecc_sel;
    uint8_t action;
    uint8_t timing_mode;
    uint8_t reg_addr;
    uint8_t reg_value;
    uint8_t num_of_cs;
    /* Sixteen bits wide here, while request 3 names its chip select in one byte. The six
       single-byte fields before it run from 20 to 25, so it lands on an even offset; one more byte
       among them would shift it and what follows. */
    uint16_t which_cs;
    int32_t ret;
    uint32_t blk_addr;
    uint8_t blk_sts;
    uint8_t is_all_ff_or_zero;
    uint16_t max_err_cnt;
    uint16_t nr_sect;
    uint8_t software_byte_number;
    /* The byte that brings the record to 44, so that its size is a multiple of its 4-byte
       alignment. */
    uint8_t pad_43;
} hal_nand_debug_command_t;

/* Checked while compiling, so it costs nothing at run time and a mismatch stops the build. The
   type name is turned into text for the message, for example "hal_nand_isp_open_t size". */
#define HAL_NAND_IOCTL_SIZE(type, size) HAL_NAND_IOCTL_ASSERT(sizeof(type) == (size), #type " size")
/* Needed beside the size check: swapping two 32-bit fields leaves the size as it was but moves
   both offsets. The size check in turn catches a field added at the end, which moves nothing. */
#define HAL_NAND_IOCTL_AT(type, field, offset) \
    HAL_NAND_IOCTL_ASSERT(offsetof(type, field) == (offset), #type "." #field " moved")

/* In the checks from here on, every field except the padding has its offset pinned. A deliberate
   layout change means editing these numbers, and then kernel and client tools must be rebuilt
   together. */
HAL_NAND_IOCTL_SIZE(hal_nand_isp_open_t, 8);
HAL_NAND_IOCTL_AT(hal_nand_isp_open_t, isp_sig, 0);
HAL_NAND_IOCTL_AT(hal_nand_isp_open_t, ret, 4);

HAL_NAND_IOCTL_SIZE(hal_nand_isp_close_t, 4);
HAL_NAND_IOCTL_AT(hal_nand_isp_close_t, ret, 0);

HAL_NAND_IOCTL_SIZE(hal_nand_isp_read_header_t, 20);
HAL_NAND_IOCTL_AT(hal_nand_isp_read_header_t, which_cs, 0);
HAL_NAND_IOCTL_AT(hal_nand_isp_read_header_t, read_which, 4);
HAL_NAND_IOCTL_AT(hal_nand_isp_read_header_t, header_buf, 8);
HAL_NAND_IOCTL_AT(hal_nand_isp_read_header_t, header_buf_size, 12);
HAL_NAND_IOCTL_AT(hal_nand_isp_read_header_t, ret, 16);

/* Also covers request 5, whose record is an alias of this type. The checks for the scanram and
   hwpreinit records likewise cover requests 7 and 9. */
HAL_NAND_IOCTL_SIZE(hal_nand_isp_write_header_t, 8);
HAL_NAND_IOCTL_AT(hal_nand_isp_write_header_t, p_headers, 0);
HAL_NAND_IOCTL_AT(hal_nand_isp_write_header_t, ret, 4);

HAL_NAND_IOCTL_SIZE(hal_nand_isp_write_scanram_t, 12);
HAL_NAND_IOCTL_AT(hal_nand_isp_write_scanram_t, data, 0);
HAL_NAND_IOCTL_AT(hal_nand_isp_write_scanram_t, size_in_byte, 4);
HAL_NAND_IOCTL_AT(hal_nand_isp_write_scanram_t, ret, 8);

HAL_NAND_IOCTL_SIZE(hal_nand_isp_write_hwpreinit_t, 16);
HAL_NAND_IOCTL_AT(hal_nand_isp_write_hwpreinit_t, action, 0);
HAL_NAND_IOCTL_AT(hal_nand_isp_write_hwpreinit_t, data, 4);
HAL_NAND_IOCTL_AT(hal_nand_isp_write_hwpreinit_t, bulk_size_in_byte, 8);
HAL_NAND_IOCTL_AT(hal_nand_isp_write_hwpreinit_t, ret, 12);

HAL_NAND_IOCTL_SIZE(hal_nand_boot_partition_size_t, 16);
HAL_NAND_IOCTL_AT(hal_nand_boot_partition_size_t, scanram_size_in_byte, 0);
HAL_NAND_IOCTL_AT(hal_nand_boot_partition_size_t, smallbl_size_in_byte, 4);
HAL_NAND_IOCTL_AT(hal_nand_boot_partition_size_t, hwpreinit_size_in_byte, 8);
HAL_NAND_IOCTL_AT(hal_nand_boot_partition_size_t, bl_size_in_byte, 12);

HAL_NAND_IOCTL_SIZE(hal_nand_boot_each_partition_info_t, 44);
HAL_NAND_IOCTL_AT(hal_nand_boot_each_partition_info_t, which_partition, 0);
HAL_NAND_IOCTL_AT(hal_nand_boot_each_partition_info_t, nr_block_copies, 2);
HAL_NAND_IOCTL_AT(hal_nand_boot_each_partition_info_t, nr_data_copies, 4);
HAL_NAND_IOCTL_AT(hal_nand_boot_each_partition_info_t, nr_bad, 6);
HAL_NAND_IOCTL_AT(hal_nand_boot_each_partition_info_t, start_phy_block, 8);
HAL_NAND_IOCTL_AT(hal_nand_boot_each_partition_info_t, end_phy_block, 12);
HAL_NAND_IOCTL_AT(hal_nand_boot_each_partition_info_t, start_good_block, 16);
HAL_NAND_IOCTL_AT(hal_nand_boot_each_partition_info_t, end_good_block, 20);
HAL_NAND_IOCTL_AT(hal_nand_boot_each_partition_info_t, sector_size_in_byte, 24);
HAL_NAND_IOCTL_AT(hal_nand_boot_each_partition_info_t, content_size_in_byte, 28);
HAL_NAND_IOCTL_AT(hal_nand_boot_each_partition_info_t, load_dram_addr, 32);
HAL_NAND_IOCTL_AT(hal_nand_boot_each_partition_info_t, execute_dranm_addr, 36);
HAL_NAND_IOCTL_AT(hal_nand_boot_each_partition_info_t, nr_cs, 40);
HAL_NAND_IOCTL_AT(hal_nand_boot_each_partition_info_t, acvtive_cs, 41);

HAL_NAND_IOCTL_SIZE(hal_nand_boot_total_partition_info_t, 20);
HAL_NAND_IOCTL_AT(hal_nand_boot_total_partition_info_t, start_phy_block, 0);
HAL_NAND_IOCTL_AT(hal_nand_boot_total_partition_info_t, start_good_block, 4);
HAL_NAND_IOCTL_AT(hal_nand_boot_total_partition_info_t, end_phy_block, 8);
HAL_NAND_IOCTL_AT(hal_nand_boot_total_partition_info_t, end_good_block, 12);
HAL_NAND_IOCTL_AT(hal_nand_boot_total_partition_info_t, nr_bad, 16);
HAL_NAND_IOCTL_AT(hal_nand_boot_total_partition_info_t, total_partition, 18);

/* The nested parts are checked on their own above. The offsets here add that they follow one
   another without gaps, so growth in one part shows up both in its own check and in this group. */
HAL_NAND_IOCTL_SIZE(hal_nand_isp_boot_partition_t, 88);
HAL_NAND_IOCTL_AT(hal_nand_isp_boot_partition_t, action, 0);
HAL_NAND_IOCTL_AT(hal_nand_isp_boot_partition_t, ret, 4);
HAL_NAND_IOCTL_AT(hal_nand_isp_boot_partition_t, size_partition, 8);
HAL_NAND_IOCTL_AT(hal_nand_isp_boot_partition_t, each_partition, 24);
HAL_NAND_IOCTL_AT(hal_nand_isp_boot_partition_t, total_partition, 68);

HAL_NAND_IOCTL_SIZE(hal_nand_isp_erase_all_t, 36);
HAL_NAND_IOCTL_AT(hal_nand_isp_erase_all_t, action, 0);
HAL_NAND_IOCTL_AT(hal_nand_isp_erase_all_t, erase_option, 4);
HAL_NAND_IOCTL_AT(hal_nand_isp_erase_all_t, nr_per_continue, 8);
HAL_NAND_IOCTL_AT(hal_nand_isp_erase_all_t, total_blk, 12);
HAL_NAND_IOCTL_AT(hal_nand_isp_erase_all_t, ret, 16);
HAL_NAND_IOCTL_AT(hal_nand_isp_erase_all_t, acc_bad_blk, 20);
HAL_NAND_IOCTL_AT(hal_nand_isp_erase_all_t, acc_later_bad_blk, 24);
HAL_NAND_IOCTL_AT(hal_nand_isp_erase_all_t, total_bad_blk, 28);
HAL_NAND_IOCTL_AT(hal_nand_isp_erase_all_t, total_later_bad_blk, 32);

HAL_NAND_IOCTL_SIZE(hal_nand_isp_handle_driver_header_t, 12);
HAL_NAND_IOCTL_AT(hal_nand_isp_handle_driver_header_t, ret, 0);
HAL_NAND_IOCTL_AT(hal_nand_isp_handle_driver_header_t, action, 4);
HAL_NAND_IOCTL_AT(hal_nand_isp_handle_driver_header_t, p_headers, 8);

HAL_NAND_IOCTL_SIZE(hal_nand_isp_handle_gbt_t, 12);
HAL_NAND_IOCTL_AT(hal_nand_isp_handle_gbt_t, ret, 0);
HAL_NAND_IOCTL_AT(hal_nand_isp_handle_gbt_t, action, 4);
HAL_NAND_IOCTL_AT(hal_nand_isp_handle_gbt_t, reserved, 8);

HAL_NAND_IOCTL_SIZE(hal_nand_isp_read_boot_partition_t, 28);
HAL_NAND_IOCTL_AT(hal_nand_isp_read_boot_partition_t, ret, 0);
HAL_NAND_IOCTL_AT(hal_nand_isp_read_boot_partition_t, which_partition, 4);
HAL_NAND_IOCTL_AT(hal_nand_isp_read_boot_partition_t, which_data_copy, 6);
HAL_NAND_IOCTL_AT(hal_nand_isp_read_boot_partition_t, bulk_size_in_sector, 8);
HAL_NAND_IOCTL_AT(hal_nand_isp_read_boot_partition_t, which_block_copy, 12);
HAL_NAND_IOCTL_AT(hal_nand_isp_read_boot_partition_t, start_sector, 16);
HAL_NAND_IOCTL_AT(hal_nand_isp_read_boot_partition_t, ret_size_in_sector, 20);
HAL_NAND_IOCTL_AT(hal_nand_isp_read_boot_partition_t, data, 24);

HAL_NAND_IOCTL_SIZE(nand_user_partition_t, 12);
HAL_NAND_IOCTL_AT(nand_user_partition_t, data_size, 0);
HAL_NAND_IOCTL_AT(nand_user_partition_t, partition_size, 4);
HAL_NAND_IOCTL_AT(nand_user_partition_t, user_byte, 8);
HAL_NAND_IOCTL_AT(nand_user_partition_t, reserve, 9);
HAL_NAND_IOCTL_AT(nand_user_partition_t, attri, 10);

HAL_NAND_IOCTL_SIZE(hal_nand_isp_user_partition_t, 12);
HAL_NAND_IOCTL_AT(hal_nand_isp_user_partition_t, ret, 0);
HAL_NAND_IOCTL_AT(hal_nand_isp_user_partition_t, action, 4);
HAL_NAND_IOCTL_AT(hal_nand_isp_user_partition_t, partition_kind, 5);
HAL_NAND_IOCTL_AT(hal_nand_isp_user_partition_t, nr_partition, 6);
HAL_NAND_IOCTL_AT(hal_nand_isp_user_partition_t, p_user_partition_list, 8);

HAL_NAND_IOCTL_SIZE(hal_nand_debug_open_t, 8);
HAL_NAND_IOCTL_AT(hal_nand_debug_open_t, debug_sig, 0);
HAL_NAND_IOCTL_AT(hal_nand_debug_open_t, ret, 4);

HAL_NAND_IOCTL_SIZE(hal_nand_debug_close_t, 4);
HAL_NAND_IOCTL_AT(hal_nand_debug_close_t, ret, 0);

/* The largest group to keep in step, because the record mixes 8, 16 and 32-bit fields: a single
   byte too many before ret can move it from 28 to 32 through alignment. */
HAL_NAND_IOCTL_SIZE(hal_nand_debug_command_t, 44);
HAL_NAND_IOCTL_AT(hal_nand_debug_command_t, data_buf, 0);
HAL_NAND_IOCTL_AT(hal_nand_debug_command_t, spare_buf, 4);
HAL_NAND_IOCTL_AT(hal_nand_debug_command_t, page_addr, 8);
HAL_NAND_IOCTL_AT(hal_nand_debug_command_t, nr_page, 12);
HAL_NAND_IOCTL_AT(hal_nand_debug_command_t, debug_option, 16);
HAL_NAND_IOCTL_AT(hal_nand_debug_command_t, ecc_sel, 20);
HAL_NAND_IOCTL_AT(hal_nand_debug_command_t, action, 21);
HAL_NAND_IOCTL_AT(hal_nand_debug_command_t, timing_mode, 22);
HAL_NAND_IOCTL_AT(hal_nand_debug_command_t, reg_addr, 23);
HAL_NAND_IOCTL_AT(hal_nand_debug_command_t, reg_value, 24);
HAL_NAND_IOCTL_AT(hal_nand_debug_command_t, num_of_cs, 25);
HAL_NAND_IOCTL_AT(hal_nand_debug_command_t, which_cs, 26);
HAL_NAND_IOCTL_AT(hal_nand_debug_command_t, ret, 28);
HAL_NAND_IOCTL_AT(hal_nand_debug_command_t, blk_addr, 32);
HAL_NAND_IOCTL_AT(hal_nand_debug_command_t, blk_sts, 36);
HAL_NAND_IOCTL_AT(hal_nand_debug_command_t, is_all_ff_or_zero, 37);
HAL_NAND_IOCTL_AT(hal_nand_debug_command_t, max_err_cnt, 38);
HAL_NAND_IOCTL_AT(hal_nand_debug_command_t, nr_sect, 40);
HAL_NAND_IOCTL_AT(hal_nand_debug_command_t, software_byte_number, 42);

/* The record a request code carries, in bytes; 0 for a code that has none. */
/* Where a request's record keeps its result (most keep it first). */
static inline uint32_t hal_nand_ioctl_ret_offset(uint32_t code) {
    /* Only records whose result is not at the start need a case. Requests 2, 12, 13, 14, 15 and 71
       keep ret first and get their correct answer, 0, from the default branch. */
    switch (code) {
        case NAND_IOCTL_ISP_OPEN:
            return offsetof(hal_nand_isp_open_t, ret);
        case NAND_IOCTL_ISP_READ_HEADER:
            return offsetof(hal_nand_isp_read_header_t, ret);
        case NAND_IOCTL_ISP_WRITE_HEADER:
        case NAND_IOCTL_ISP_NAND_PROFILE_TO_HEADER:
            return offsetof(hal_nand_isp_write_header_t, ret);
        case NAND_IOCTL_ISP_WRITE_SCANRAM:
        case NAND_IOCTL_ISP_WRITE_SMALLBL:
            return offsetof(hal_nand_isp_write_scanram_t, ret);
        case NAND_IOCTL_ISP_WRITE_HWPREINIT:
        case NAND_IOCTL_ISP_WRITE_BL:
            return offsetof(hal_nand_isp_write_hwpreinit_t, ret);
        case NAND_IOCTL_ISP_BOOT_PARTITION:
            return offsetof(hal_nand_isp_boot_partition_t, ret);
        case NAND_IOCTL_ISP_ERASE_ALL:
            return offsetof(hal_nand_isp_erase_all_t, ret);
        case NAND_IOCTL_HAL_NAND_DEBUG_OPEN:
            return offsetof(hal_nand_debug_open_t, ret);
        case NAND_IOCTL_HAL_NAND_DEBUG_COMMAND:
            return offsetof(hal_nand_debug_command_t, ret);
        /* Zero is also returned for the version request, where offset 0 is the first character of
           the text, and for unknown codes. The offset alone therefore does not show that a result
           field exists; rule those codes out before storing a status through it. */
        default:
            return 0;
    }
}

static inline uint32_t hal_nand_ioctl_record_size(uint32_t code) {
    /* Gives the number of bytes to copy in and back for a code. The largest answer is 88, for
       request 10, so a buffer of that size holds any record. For a record with a result field, its
       offset plus 4 stays within this size: for erase-all 16 + 4 = 20 of 36. */
    switch (code) {
        case NAND_IOCTL_ISP_OPEN:
            return sizeof(hal_nand_isp_open_t);
        case NAND_IOCTL_ISP_CLOSE:
            return sizeof(hal_nand_isp_close_t);
        case NAND_IOCTL_ISP_READ_HEADER:
            return sizeof(hal_nand_isp_read_header_t);
        case NAND_IOCTL_ISP_WRITE_HEADER:
        case NAND_IOCTL_ISP_NAND_PROFILE_TO_HEADER:
            return sizeof(hal_nand_isp_write_header_t);
        case NAND_IOCTL_ISP_WRITE_SCANRAM:
        case NAND_IOCTL_ISP_WRITE_SMALLBL:
            return sizeof(hal_nand_isp_write_scanram_t);
        case NAND_IOCTL_ISP_WRITE_HWPREINIT:
        case NAND_IOCTL_ISP_WRITE_BL:
            return sizeof(hal_nand_isp_write_hwpreinit_t);
        case NAND_IOCTL_ISP_BOOT_PARTITION:
            return sizeof(hal_nand_isp_boot_partition_t);
        case NAND_IOCTL_ISP_ERASE_ALL:
            return sizeof(hal_nand_isp_erase_all_t);
        case NAND_IOCTL_ISP_HANDLE_DRIVER_HEADER:
            return sizeof(hal_nand_isp_handle_driver_header_t);
        case NAND_IOCTL_ISP_HANDLE_GBT:
            return sizeof(hal_nand_isp_handle_gbt_t);
        case NAND_IOCTL_ISP_READ_BOOT_PARTITION:
            return sizeof(hal_nand_isp_read_boot_partition_t);
        case NAND_IOCTL_ISP_USER_PARTITION:
            return sizeof(hal_nand_isp_user_partition_t);
        case NAND_IOCTL_HAL_NAND_DEBUG_OPEN:
            return sizeof(hal_nand_debug_open_t);
        case NAND_IOCTL_HAL_NAND_DEBUG_CLOSE:
            return sizeof(hal_nand_debug_close_t);
        case NAND_IOCTL_HAL_NAND_DEBUG_COMMAND:
            return sizeof(hal_nand_debug_command_t);
        /* The size of the text buffer and not the length of the text, which ends earlier at its
           NUL. */
        case NAND_IOCTL_HAL_NAND_VERSION:
            return HAL_NAND_VERSION_TEXT_SIZE;
        /* Reached by codes such as 0, 16 or 72. No real record is empty, so 0 can serve as the
           test for an unsupported request, and a code added to the enumeration without a case here
           would look unsupported. */
        default:
            return 0;
    }
}

/* The wrap-around sum of the auxiliary header's words before its checksum
 * (the header starts HAL_NAND_AUX_HEADER_OFFSET bytes into a driver header). */
static inline uint32_t hal_nand_aux_header_checksum(const void* aux_header) {
    /* Expects the address of the auxiliary header itself: given the start of a driver header, it
       would sum the boot header's words instead. The second argument counts words, so 191 * 4 =
       764 bytes must be readable. The sum is taken modulo 2^32, so 0xFFFFFFFF plus 2 gives 1. The
       result is only returned; comparing it with the stored word, or storing it, is left to the
       caller. */
    return hal_nand_le_word_sum(aux_header, HAL_NAND_AUX_HEADER_SUM_WORDS);
}

#ifdef __cplusplus
}
#endif

#endif
