/* User partitions behind the boot area: an APP list and a DATA list of up to
 * 42 entries each, kept in the user-partition header that the second header
 * stores. The layer keeps the committed header (loaded at bring-up, at resume
 * and after every store); in-system programming edits a copy of its own and
 * stores it. The accessors are what the flash translation layer calls. */
#ifndef HAL_NAND_USER_PART_H
#define HAL_NAND_USER_PART_H

#include "../tools/hal_nand_ioctl_records.h"
#include "hal_nand_boot_pages.h"
#include "hal_os.h"

#define HAL_NAND_USER_PART_HEADER_SIZE 2064u
#define HAL_NAND_USER_PART_LIST_SIZE 1024u
/* Words after the checksum that the checksum covers (1 to 515). */
#define HAL_NAND_USER_PART_SUM_WORDS 515u
/* Written at every store, required at every load. */
#define HAL_NAND_USER_PART_MARKER 0x54524150u /* "PART" in memory */
/* Good blocks between the end of the boot area and the first partition. */
#define HAL_NAND_USER_PART_GAP 20u

/* One list entry: the partition as the client gave it and its place. */
typedef struct nand_user_partition_info_s {
    nand_user_partition_t part;
    u32 start; /* good-block number on the boot chip select */
    u32 nr;    /* blocks */
    u16 zero;
    u16 spare; /* spare blocks */
} nand_user_partition_info_t;
HAL_OS_STATIC_ASSERT(sizeof(nand_user_partition_info_t) == 24, "a list entry is 24 bytes");

typedef struct NandUserPartitionHeader_st {
    u32 checksum; /* wrap-around sum of words 1 to 515 */
    u32 version;  /* + 1 at every store */
    u16 nr_app;
    u16 nr_data;
    u32 marker;
    nand_user_partition_info_t app[HAL_NAND_USER_PARTITION_MAX];
    u8 app_rest[HAL_NAND_USER_PART_LIST_SIZE - HAL_NAND_USER_PARTITION_MAX * 24];
    nand_user_partition_info_t data[HAL_NAND_USER_PARTITION_MAX];
    u8 data_rest[HAL_NAND_USER_PART_LIST_SIZE - HAL_NAND_USER_PARTITION_MAX * 24];
} NandUserPartitionHeader_st;
HAL_OS_STATIC_ASSERT(sizeof(NandUserPartitionHeader_st) == HAL_NAND_USER_PART_HEADER_SIZE,
                     "the user-partition header is 2,064 bytes");
HAL_OS_STATIC_ASSERT(__builtin_offsetof(NandUserPartitionHeader_st, app) == 16, "APP list at 16");
HAL_OS_STATIC_ASSERT(__builtin_offsetof(NandUserPartitionHeader_st, data) == 1040, "DATA list at 1,040");

/* The committed header (the layer's header buffer); NULL before bring-up
 * allocated it. */
NandUserPartitionHeader_st* hal_nand_user_partition_header(void);
/* Counts and version of the committed header to 0 (bring-up, before it is read). */
void hal_nand_user_partition_forget(void);

void hal_nand_cal_user_partition_header_checksum(NandUserPartitionHeader_st* header);
int hal_nand_check_user_partition_header_checksum(const NandUserPartitionHeader_st* header);

/* The flash translation layer's accessors; kind 2 is DATA, 1 APP. */
int hal_nand_user_partition_info_init(void);
int hal_nand_user_partition_get_nr(u32 kind, u16* nr);
int hal_nand_user_partition_get_info(u32 kind, u32 index, nand_user_partition_t* out);
int hal_nand_user_partition_get_nr_sector(u32 kind, u32 index, u32* data_size);
int hal_nand_user_partition_get(u32 kind, void* buf);
int hal_nand_partition_priv_get(u32 kind, u32 index, nand_user_partition_info_t* out);
int GetPartNumFromBth(void);
void GetPartSectorInfoFromBth(int part, u32* nr_sector, u8* attr);
u16 GetAppStartBlkFromBth(void);
int GetDataBankRecycleSizeFromBth(void);
int GetDataBankLogicSizeFromBth(void);
int GetAppPercentFromBth(void);
int GetAppSizeOfBlkFromBth(void);
int GetNoFSAreaSectorSizeFromBth(void);
int NandParseBootHeader(void);

/* Editing a header (in-system programming's copy). A kind other than 2 is
 * the APP list. Configure takes count entries (at most 42, else -22 with
 * nothing changed) and lays the list out after the boot area; update
 * replaces data_size and user_byte of one entry (-75 beyond the list or the
 * partition); get copies one entry's first 12 bytes (-75 beyond the list). */
int hal_nand_user_partition_configure(NandUserPartitionHeader_st* header, u32 kind,
                                      const nand_user_partition_t* entries, u32 count);
int hal_nand_user_partition_update(NandUserPartitionHeader_st* header, u32 kind, u32 index,
                                   const nand_user_partition_t* entry);
int hal_nand_user_partition_get_entry(const NandUserPartitionHeader_st* header, u32 kind, u32 index,
                                      nand_user_partition_t* out);
/* Both lists as the second header, a version later; buf (the writer's work
 * buffer, 2,064 bytes at least) carries the datum. The committed header is
 * read back from flash, and that read is the result. */
int hal_nand_user_partition_store(NandUserPartitionHeader_st* header, hal_nand_boot_write_ctx_t* ctx,
                                  u8* buf);
/* Kind 2 DATA, 1 APP, 0 both; -22 for any other kind. */
int hal_nand_user_partition_count(const NandUserPartitionHeader_st* header, u32 kind, u16* nr);

#endif
