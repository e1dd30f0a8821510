/* Boot header, auxiliary header and driver headers of the NAND layer.
 *
 * Every chip select has a driver header: the 1,024-byte boot header the boot
 * ROM reads, followed by the 768-byte auxiliary header that carries the chip
 * profile in the layer's own terms. Both are little endian and read from
 * flash, so their layouts are checked byte for byte below. */
#ifndef HAL_NAND_BTHDR_H
#define HAL_NAND_BTHDR_H

#include "../tools/hal_nand_boot_header.h"
#include "../tools/hal_nand_ioctl_records.h"
#include "hal_nand_types.h"
#include "hal_os.h"

#define HAL_NAND_AUX_HEADER_VERSION 2u
#define HAL_NAND_AUX_HEADER_SIGNATURE_WORD HAL_NAND_BOOT_HEADER_WORD('A', 'U', 'X', '0')
/* Read-retry values that fit the first value block; the rest follow at 180. */
#define HAL_NAND_AUX_READ_RETRY_FIRST_VALUES 48u

typedef struct aux_header_s {
    u8 signature[4]; /* "AUX0" */
    u8 id[HAL_NAND_ID_MAX];
    u8 id_len;
    u8 vendor_id;
    u8 nand_id;
    u8 bit_per_cell;
    u8 ecc_requirement;
    u8 internal_die_number;
    u8 plane_number;
    u8 erase_addr_cycle;
    u8 parallel_program_page;
    u8 read_dma_timing; /* header form */
    u8 write_dma_timing;
    u8 strong_page_block; /* low byte */
    u8 ecc_modes[4];      /* the profile's ECC modes word */
    u32 advance_command_nand;
    u32 advance_command_apply;
    u32 special_features_nand; /* bit 0 read retry, bit 1 enhanced SLC program */
    u32 special_features_apply;
    u32 driver_management_1;
    u32 driver_management_2;
    u16 total_block_per_plane;
    u16 total_good_block_pairs;
    u8 same_geometry;
    u8 reserved_65;
    u16 spare_bytes_number;
    /* Read-retry block, present when special_features_nand has the read-retry bit */
    u8 read_retry_count;
    u8 read_retry_reg_count;
    u8 read_retry_fix_value_bit_map[6]; /* bytes 0 to 5; byte 6 is read_retry_fix_value_bit_map_6 */
    u8 read_retry_reg_addr[HAL_NAND_READ_RETRY_MAX_REGS];
    u8 read_retry_power_on_value[HAL_NAND_READ_RETRY_MAX_REGS];
    u8 read_retry_table[HAL_NAND_AUX_READ_RETRY_FIRST_VALUES];
    /* Enhanced-SLC block, present when special_features_nand has its bit */
    u8 slc_reg_count;
    u8 slc_fix_value_bit_map;
    u8 slc_reg_addr[HAL_NAND_SLC_MAX_REGS];
    u8 slc_power_on_value[HAL_NAND_SLC_MAX_REGS];
    u8 slc_table[HAL_NAND_SLC_MAX_REGS];
    /* Read only when aux_version is nonzero */
    u16 die_extended_block_number;
    u16 aux_version;
    u8 invalid_check_kind;
    u8 bl_partition_nr_block[HAL_NAND_BL_PARTITION_COUNTS];
    u8 read_retry_kind; /* read only when aux_version is above 1 */
    /* With more than 48 retry values: the bit map's last byte and the values beyond the first 48 */
    u8 read_retry_fix_value_bit_map_6;
    u8 read_retry_table_more[HAL_NAND_READ_RETRY_TABLE_SIZE - HAL_NAND_AUX_READ_RETRY_FIRST_VALUES];
    u8 reserved[576];
    u32 checksum; /* wrap-around sum of words 0 to 190 */
} aux_header_t;

#define HAL_NAND_AUX_HEADER_AT(field, offset) \
    HAL_OS_STATIC_ASSERT(__builtin_offsetof(aux_header_t, field) == (offset), #field " moved")

HAL_OS_STATIC_ASSERT(sizeof(aux_header_t) == HAL_NAND_AUX_HEADER_BYTES, "auxiliary header size");
HAL_NAND_AUX_HEADER_AT(signature, 0);
HAL_NAND_AUX_HEADER_AT(id, 4);
HAL_NAND_AUX_HEADER_AT(id_len, 20);
HAL_NAND_AUX_HEADER_AT(vendor_id, 21);
HAL_NAND_AUX_HEADER_AT(nand_id, 22);
HAL_NAND_AUX_HEADER_AT(bit_per_cell, 23);
HAL_NAND_AUX_HEADER_AT(ecc_requirement, 24);
HAL_NAND_AUX_HEADER_AT(internal_die_number, 25);
HAL_NAND_AUX_HEADER_AT(plane_number, 26);
HAL_NAND_AUX_HEADER_AT(erase_addr_cycle, 27);
HAL_NAND_AUX_HEADER_AT(parallel_program_page, 28);
HAL_NAND_AUX_HEADER_AT(read_dma_timing, 29);
HAL_NAND_AUX_HEADER_AT(write_dma_timing, 30);
HAL_NAND_AUX_HEADER_AT(strong_page_block, 31);
HAL_NAND_AUX_HEADER_AT(ecc_modes, 32);
HAL_NAND_AUX_HEADER_AT(advance_command_nand, 36);
HAL_NAND_AUX_HEADER_AT(advance_command_apply, 40);
HAL_NAND_AUX_HEADER_AT(special_features_nand, 44);
HAL_NAND_AUX_HEADER_AT(special_features_apply, 48);
HAL_NAND_AUX_HEADER_AT(driver_management_1, 52);
HAL_NAND_AUX_HEADER_AT(driver_management_2, 56);
HAL_NAND_AUX_HEADER_AT(total_block_per_plane, 60);
HAL_NAND_AUX_HEADER_AT(total_good_block_pairs, 62);
HAL_NAND_AUX_HEADER_AT(same_geometry, 64);
HAL_NAND_AUX_HEADER_AT(reserved_65, 65);
HAL_NAND_AUX_HEADER_AT(spare_bytes_number, 66);
HAL_NAND_AUX_HEADER_AT(read_retry_count, 68);
HAL_NAND_AUX_HEADER_AT(read_retry_reg_count, 69);
HAL_NAND_AUX_HEADER_AT(read_retry_fix_value_bit_map, 70);
HAL_NAND_AUX_HEADER_AT(read_retry_reg_addr, 76);
HAL_NAND_AUX_HEADER_AT(read_retry_power_on_value, 84);
HAL_NAND_AUX_HEADER_AT(read_retry_table, 92);
HAL_NAND_AUX_HEADER_AT(slc_reg_count, 140);
HAL_NAND_AUX_HEADER_AT(slc_fix_value_bit_map, 141);
HAL_NAND_AUX_HEADER_AT(slc_reg_addr, 142);
HAL_NAND_AUX_HEADER_AT(slc_power_on_value, 150);
HAL_NAND_AUX_HEADER_AT(slc_table, 158);
HAL_NAND_AUX_HEADER_AT(die_extended_block_number, 166);
HAL_NAND_AUX_HEADER_AT(aux_version, 168);
HAL_NAND_AUX_HEADER_AT(invalid_check_kind, 170);
HAL_NAND_AUX_HEADER_AT(bl_partition_nr_block, 171);
HAL_NAND_AUX_HEADER_AT(read_retry_kind, 178);
HAL_NAND_AUX_HEADER_AT(read_retry_fix_value_bit_map_6, 179);
HAL_NAND_AUX_HEADER_AT(read_retry_table_more, 180);
HAL_NAND_AUX_HEADER_AT(reserved, 188);
HAL_NAND_AUX_HEADER_AT(checksum, 764);

/* A chip select's driver header: boot header, then auxiliary header. */
typedef struct NandDriverHeader_st {
    NandProfileHeader_st boot;
    aux_header_t aux;
} NandDriverHeader_st;
HAL_OS_STATIC_ASSERT(sizeof(NandDriverHeader_st) == HAL_NAND_DRIVER_HEADER_SIZE, "driver header size");
HAL_OS_STATIC_ASSERT(__builtin_offsetof(NandDriverHeader_st, aux) == HAL_NAND_AUX_HEADER_OFFSET,
                     "auxiliary header at 1,024");

/* The layer keeps each driver header in a slot of HAL_NAND_DRIVER_HEADER_SLOT bytes. */
typedef union hal_nand_driver_header_slot_u {
    NandDriverHeader_st header;
    u8 bytes[HAL_NAND_DRIVER_HEADER_SLOT];
} hal_nand_driver_header_slot_t;

/* The boot chip select's pair of the layer's driver headers. */
NandProfileHeader_st* hal_nand_get_boot_header(void);
aux_header_t* hal_nand_get_boot_aux_header(void);

/* Checks: 0, or -12001 for a signature or checksum that does not match. The
 * checksums are wrap-around sums of the little-endian words before them. */
int hal_nand_check_header_signature(const NandProfileHeader_st* h);
void hal_nand_cal_header_checksum(NandProfileHeader_st* h);
int hal_nand_check_header_checksum(const NandProfileHeader_st* h);
int hal_nand_check_aux_header_signature(const aux_header_t* a);
void hal_nand_cal_aux_header_checksum(aux_header_t* a);
int hal_nand_check_aux_header_checksum(const aux_header_t* a);

/* Four driver headers (NandDriverHeader_st) from a profile set: the fields the
 * chips decide, both signatures, MAX_CS and both checksums; the caller's other
 * fields stay. Chip selects without a profile get only the common fields. */
int hal_nand_profile_to_header(hal_nand_feature_t* set, void* headers[HAL_NAND_MAX_CS]);

/* The header page on flash: 2,048 bytes written raw, the boot header and the
 * auxiliary header each protected by a BCH-60 codeword. */
#define HAL_NAND_HEADER_PAGE_BYTES 2048u
#define HAL_NAND_HEADER_READ_BOOT 1
#define HAL_NAND_HEADER_READ_AUX 2
#define HAL_NAND_HEADER_READ_BOTH 0

/* One header page of chip select 0. mode 1 the boot header into buf, 2 the
 * auxiliary header, else both (auxiliary header at buf + 1,024); nothing is
 * written past size. The base reads once as the registers stand; the wrapper
 * reads with the boot scrambling first and plain second. */
int hal_nand_ecc_read_header_page_base(u32 ignored, u32 page, u32 mode, void* buf, u32 size);
int hal_nand_ecc_read_header_page(u32 ignored, u32 page, u32 mode, void* buf, u32 size);

/* Finds and reads the driver header of a chip select in chip select 0's
 * header blocks: read_which 1 the boot header only, 2 the auxiliary header
 * only, else both (auxiliary header at buf + 1,024). Nothing is written past
 * size. */
int hal_nand_header_read(s32 cs, s32 read_which, void* buf, u32 size);

/* Writing: one page on chip select cs, one header block of chip select 0
 * (erased, then a group of the four headers at every fourth usable page), and
 * every header block of the boot area's address table. headers[c] points to
 * chip select c's NandDriverHeader_st. */
int hal_nand_ecc_write_header_page(u32 ignored, u32 cs, u32 page, const NandDriverHeader_st* header);
int hal_nand_ecc_write_header_block(u32 block, void* headers[HAL_NAND_MAX_CS]);
int hal_nand_header_write(void* headers[HAL_NAND_MAX_CS]);

/* The boot header, one log line per field. */
int hal_nand_print_header(const NandProfileHeader_st* h);

/* Block counts of the boot partitions, in profile order (header, secondhdr,
 * scanram, smallbl, hwpreinit, good block table, boot loader), for a header,
 * the boot chip's usable pages per block and a chip select's total blocks. */
void hal_nand_boot_partition_nr_blocks(const NandProfileHeader_st* header, u32 usable_pages, u32 total_block,
                                       u8 nr_block[HAL_NAND_BL_PARTITION_COUNTS]);

#endif
