/*
 * Keeps the table of app and data partitions that follows the boot area, with one committed copy
 * in memory and its stored form in the second header area. Loading reads that area into the
 * committed copy and accepts it only after checksum, marker and count checks; the getters then
 * answer from it. Editing works on a header the caller passes: configure sets the sizes and
 * computes the placement, update changes details of an entry, and store stamps, writes and reloads
 * the header. An edit to a separate working header therefore shows in the getters only after a
 * successful store.
 */
#include "hal_nand_user_part.h"

#include "hal_nand_basic.h"
#include "hal_nand_boot_area.h"
#include "hal_nand_boot_pages.h"
#include "hal_nand_diag.h"
#include "hal_nand_result.h"

/* Answers for a partition the committed header does not describe. In 512-byte sectors, 65536 is 32
   MiB for partition 0 and 20480 is 10 MiB for the others. */
#define HAL_NAND_USER_PART_NO_PART0_SECTORS 65536u
#define HAL_NAND_USER_PART_NO_PART0_ATTR 1u
#define HAL_NAND_USER_PART_NO_PARTN_SECTORS 20480u
#define HAL_NAND_USER_PART_NO_PARTN_ATTR 3u

/* ------------------------------------------------------------ the header */

NandUserPartitionHeader_st* hal_nand_user_partition_header(void) {
    /* A typed view of the buffer the control data owns. It can be NULL, so callers test it before
       use. */
    return (NandUserPartitionHeader_st*)p_hal_nand_control_data->user_part_header;
}

/* Zero counts are enough to retire the header: the entries stay in the buffer, but the lookups
   that check an index against the count no longer reach them. */
void hal_nand_user_partition_forget(void) {
    NandUserPartitionHeader_st* h = hal_nand_user_partition_header();

    if (!h) return;
    h->version = 0;
    h->nr_app = h->nr_data = 0;
}

/* Adds little-endian 32-bit words modulo 2^32, starting at word 1, so word 0 stays outside the
   sum. Building each word from bytes makes the result independent of alignment and CPU byte order:
   bytes 01 02 00 00 add 0x201. */
static u32 hal_nand_user_partition_sum(const NandUserPartitionHeader_st* header) {
    const u8* bytes = (const u8*)header;
    u32 sum = 0, i;

    for (i = 1; i <= HAL_NAND_USER_PART_SUM_WORDS; i++) {
        const u8* w = bytes + 4 * i;

        sum += (u32)w[0] | (u32)w[1] << 8 | (u32)w[2] << 16 | (u32)w[3] << 24;
    }
    return sum;
}

/* Has to follow the last change to the header, as any later edit of a summed word makes the check
   fail. */
void hal_nand_cal_user_partition_header_checksum(NandUserPartitionHeader_st* header) {
    header->checksum = hal_nand_user_partition_sum(header);
}

int hal_nand_check_user_partition_header_checksum(const NandUserPartitionHeader_st* header) {
    return header->checksum == hal_nand_user_partition_sum(header) ? 0 : HAL_NAND_ERR_USER_PARTITION_CHECKSUM;
}

/* Any kind other than data selects the app list, and hal_nand_user_partition_nr falls back the
   same way. The two must agree, or an index would be checked against the other list's count. */
static nand_user_partition_info_t* hal_nand_user_partition_list(NandUserPartitionHeader_st* header,
                                                                u32 kind) {
    return kind == HAL_NAND_USER_PARTITION_DATA ? header->data : header->app;
}

static u16* hal_nand_user_partition_nr(NandUserPartitionHeader_st* header, u32 kind) {
    return kind == HAL_NAND_USER_PARTITION_DATA ? &header->nr_data : &header->nr_app;
}

/* ------------------------------------------------------------ loading */

static int hal_nand_user_partition_check(const NandUserPartitionHeader_st* h) {
    /* The checksum alone is not enough: an all-zero header sums to 0 and matches its own zero
       checksum, which is why the marker and the counts are tested as well. */
    int ret = hal_nand_check_user_partition_header_checksum(h);

    if (ret) return ret;
    if (h->marker != HAL_NAND_USER_PART_MARKER) return HAL_NAND_ERR_USER_PARTITION_INVALID;
    /* Counts index the lists: a count no list can hold is not a header. */
    if (h->nr_app > HAL_NAND_USER_PARTITION_MAX || h->nr_data > HAL_NAND_USER_PARTITION_MAX)
        return HAL_NAND_ERR_USER_PARTITION_INVALID;
    return 0;
}

/* Reads straight over the committed copy, so the previous contents are lost even when the new ones
   turn out to be invalid. */
int hal_nand_user_partition_info_init(void) {
    NandUserPartitionHeader_st* h = hal_nand_user_partition_header();
    int ret;

    if (!h) return HAL_NAND_ERR_FAIL;
    ret = hal_nand_secondhdr_read((u8*)h, HAL_NAND_USER_PART_HEADER_SIZE, 0);
    printk("check hal_nand_secondhdr_read[%d]\n", ret);
    if (ret == 0) {
        printk("check user_partition_buf addr[0x%08x]\n", (u32)(uintptr_t)h);
        ret = hal_nand_user_partition_check(h);
    }
    /* After a failed read or check the buffer may hold anything, so the counts are zeroed before a
       getter can index with them. */
    if (ret) hal_nand_user_partition_forget();
    printk("check hal_nand_user_partition_info_init ret[%d]ver[%d]nr_app[%d]nr_data[%d]\n", ret, h->version,
           h->nr_app, h->nr_data);
    return ret;
}
EXPORT_SYMBOL(hal_nand_user_partition_info_init);

/* ------------------------------------------------------------ storing */

int hal_nand_user_partition_store(NandUserPartitionHeader_st* header, hal_nand_boot_write_ctx_t* ctx,
                                  u8* buf) {
    int ret;

    /* The caller's header is changed in place. The checksum comes after version and marker, and
       the copy into buf comes last, so the bytes written carry all three. */
    header->version++;
    header->marker = HAL_NAND_USER_PART_MARKER;
    hal_nand_cal_user_partition_header_checksum(header);
    memcpy(buf, header, HAL_NAND_USER_PART_HEADER_SIZE);
    /* The writer keeps its first error: the end reports it and closes what
     * the start opened. */
    if (hal_nand_secondhdr_write_start(ctx) == 0) {
        ret = hal_nand_ecc_write_boot_partition_continue(ctx, buf, HAL_NAND_USER_PART_HEADER_SIZE);
        printk("hal_nand_ioctl_isp_continue_write_secondhdr ret[%ld]\n", (long)ret);
        dump_buffer(buf, 128);
    }
    ret = hal_nand_secondhdr_write_end(ctx);
    /* Reading back replaces the committed copy with what the flash holds, so a return of 0 also
       means the stored header passed its checks. */
    if (ret == 0) ret = hal_nand_user_partition_info_init();
    return ret;
}

/* ------------------------------------------------------------ accessors */

/* Counts of the committed header; 0 while there is none. */
static u32 hal_nand_committed_nr(u32 kind) {
    NandUserPartitionHeader_st* h = hal_nand_user_partition_header();

    return h ? *hal_nand_user_partition_nr(h, kind) : 0;
}

/* Any other kind, such as 0, gives both lists together: 2 app and 1 data partitions make 3. It
   returns 0 even without a header, when the count is 0. */
int hal_nand_user_partition_get_nr(u32 kind, u16* nr) {
    if (kind == HAL_NAND_USER_PARTITION_DATA || kind == HAL_NAND_USER_PARTITION_APP)
        *nr = (u16)hal_nand_committed_nr(kind);
    else
        *nr = (u16)(hal_nand_committed_nr(HAL_NAND_USER_PARTITION_APP) +
                    hal_nand_committed_nr(HAL_NAND_USER_PARTITION_DATA));
    return 0;
}
EXPORT_SYMBOL(hal_nand_user_partition_get_nr);

static const nand_user_partition_info_t* hal_nand_committed_entry(u32 kind, u32 index) {
    NandUserPartitionHeader_st* h = hal_nand_user_partition_header();

    /* This also covers a missing header: its count is 0, so every index is refused before h is
       used. */
    if (index >= hal_nand_committed_nr(kind)) return NULL;
    return &hal_nand_user_partition_list(h, kind)[index];
}

/* Copies out only the part the caller once configured; hal_nand_partition_priv_get also gives
   start, block count and spare. */
int hal_nand_user_partition_get_info(u32 kind, u32 index, nand_user_partition_t* out) {
    const nand_user_partition_info_t* e = hal_nand_committed_entry(kind, index);

    if (!e) return -EINVAL;
    *out = e->part;
    return 0;
}
EXPORT_SYMBOL(hal_nand_user_partition_get_info);

int hal_nand_user_partition_get_nr_sector(u32 kind, u32 index, u32* data_size) {
    const nand_user_partition_info_t* e = hal_nand_committed_entry(kind, index);

    if (!e) return -EINVAL;
    *data_size = e->part.data_size;
    return 0;
}
EXPORT_SYMBOL(hal_nand_user_partition_get_nr_sector);

/* Copies the whole list whatever the count is, so buf must hold HAL_NAND_USER_PART_LIST_SIZE
   bytes. */
int hal_nand_user_partition_get(u32 kind, void* buf) {
    NandUserPartitionHeader_st* h = hal_nand_user_partition_header();

    if (h)
        memcpy(buf, hal_nand_user_partition_list(h, kind), HAL_NAND_USER_PART_LIST_SIZE);
    else
        memset(buf, 0, HAL_NAND_USER_PART_LIST_SIZE);
    return 0;
}
EXPORT_SYMBOL(hal_nand_user_partition_get);

/* With a kind that is neither app nor data, the index runs through the app list and on into the
   data list: with 2 app partitions, index 3 is data entry 1. */
int hal_nand_partition_priv_get(u32 kind, u32 index, nand_user_partition_info_t* out) {
    const nand_user_partition_info_t* e;
    u32 nr_app = hal_nand_committed_nr(HAL_NAND_USER_PARTITION_APP);

    if (kind == HAL_NAND_USER_PARTITION_DATA || kind == HAL_NAND_USER_PARTITION_APP)
        e = hal_nand_committed_entry(kind, index);
    else if (index < nr_app)
        e = hal_nand_committed_entry(HAL_NAND_USER_PARTITION_APP, index);
    else
        e = hal_nand_committed_entry(HAL_NAND_USER_PARTITION_DATA, index - nr_app);
    if (!e) return -EINVAL;
    *out = *e;
    return 0;
}
EXPORT_SYMBOL(hal_nand_partition_priv_get);

/* ------------------------------------------------------------ boot-header accessors */

static const hal_nand_chip_profile_t* hal_nand_user_partition_boot_profile(void) {
    /* The native profile is used because block counts in the header are in single-plane blocks,
       while the operation set may show a two-plane chip with doubled sizes. */
    return hal_nand_native_profile(p_hal_nand_control_data->native.supported_cs[0]);
}

int GetPartNumFromBth(void) {
    u16 nr = 0;
    int ret = hal_nand_user_partition_get_nr(0, &nr);

    printk("total_partition[%d]ret[%d]\n", nr, ret);
    return nr;
}
EXPORT_SYMBOL(GetPartNumFromBth);

void GetPartSectorInfoFromBth(int part, u32* nr_sector, u8* attr) {
    nand_user_partition_info_t e;
    u16 nr = 0;
    int ret = hal_nand_user_partition_get_nr(0, &nr);

    printk("2 total_partition[%d]ret[%d]\n", nr, ret);
    /* Kind 0 numbers the app partitions first. The size is the partition's own blocks times
       sectors per block, with its spare blocks left out; a negative or too large number falls
       through to the fixed answers below. */
    if (nr && part >= 0 && hal_nand_partition_priv_get(0, (u32)part, &e) == 0) {
        *nr_sector = e.nr * hal_nand_user_partition_boot_profile()->block_size;
        printk("part[%d]nr_sector[%d]nr_block[%d]\n", part, *nr_sector, e.nr);
        return;
    }
    *nr_sector = part == 0 ? HAL_NAND_USER_PART_NO_PART0_SECTORS : HAL_NAND_USER_PART_NO_PARTN_SECTORS;
    *attr = part == 0 ? HAL_NAND_USER_PART_NO_PART0_ATTR : HAL_NAND_USER_PART_NO_PARTN_ATTR;
}
EXPORT_SYMBOL(GetPartSectorInfoFromBth);

u16 GetAppStartBlkFromBth(void) {
    hal_nand_boot_total_partition_info_t totals;
    /* Starts as the bare gap, which is what the result rests on when the boot totals cannot be
       read. */
    u32 block = HAL_NAND_USER_PART_GAP, boot_end = 0, boot_good = 0;
    int ret = hal_nand_get_total_boot_partition_info(&totals);

    if (ret == 0) {
        boot_end = totals.end_phy_block;
        boot_good = totals.end_good_block;
        /* The gap is counted in good blocks, so the sum is a good-block number and has to be
           translated to a physical one that takes bad blocks into account. */
        ret = hal_nand_locate_good_physical_block(boot_good + HAL_NAND_USER_PART_GAP, &block);
    }
    printk("app_start[%d]boot_end[%d]boot_good[%d]ret[%d]\n", block, boot_end, boot_good, ret);
    /* In two-plane use a block is a pair, so the number is halved and rounded up: physical 51
       becomes 26, since pair 25 begins at block 50, ahead of the start. */
    if (hal_nand_user_partition_boot_profile()->special_features_execute & HAL_NAND_2P_FEATURES)
        return (u16)((block + 1) / 2);
    return (u16)block;
}
EXPORT_SYMBOL(GetAppStartBlkFromBth);

int GetDataBankRecycleSizeFromBth(void) {
    /* page_size counts 512-byte sectors, so the first value is for pages of at most 512 bytes. */
    return hal_nand_user_partition_boot_profile()->page_size <= 1 ? 16 : 64;
}
EXPORT_SYMBOL(GetDataBankRecycleSizeFromBth);

int GetDataBankLogicSizeFromBth(void) {
    return hal_nand_user_partition_boot_profile()->page_size <= 1 ? 200 : 512;
}
EXPORT_SYMBOL(GetDataBankLogicSizeFromBth);

int GetAppPercentFromBth(void) {
    return 2;
}
EXPORT_SYMBOL(GetAppPercentFromBth);

int GetAppSizeOfBlkFromBth(void) {
    return 0;
}
EXPORT_SYMBOL(GetAppSizeOfBlkFromBth);

int GetNoFSAreaSectorSizeFromBth(void) {
    return 0;
}
EXPORT_SYMBOL(GetNoFSAreaSectorSizeFromBth);

/* Does no work of its own; the partition getters rely on hal_nand_user_partition_info_init having
   loaded the header. */
int NandParseBootHeader(void) {
    return 0;
}
EXPORT_SYMBOL(NandParseBootHeader);

/* ------------------------------------------------------------ editing */

/* nr x percent / 100 without a 64-bit product. */
static u32 hal_nand_user_partition_spare(u32 nr, u16 attri, int first) {
    /* Bit 0 of attri selects 10 percent instead of 2. For nr = 250 that is 2 x 10 + 50 x 10 / 100
       = 25 blocks, or 2 x 2 + 1 = 5. Small partitions can round down to 0 (40 blocks at 2
       percent), except the first in a list, which gets at least 2. */
    u32 percent = (attri & 1u) ? 10u : 2u;
    u32 spare = nr / 100u * percent + nr % 100u * percent / 100u;

    return first && spare <= 2 ? 2 : spare;
}

/* Each list starts 20 good blocks after the boot area; each partition follows
 * the previous one and its spare blocks. Sizes whose counts the entries
 * cannot hold are refused before `list` (NULL: only checked) changes. */
static int hal_nand_user_partition_layout(const nand_user_partition_t* entries,
                                          nand_user_partition_info_t* list, u32 count) {
    hal_nand_boot_total_partition_info_t totals;
    u32 sectors_per_block = hal_nand_user_partition_boot_profile()->block_size;
    u64 start;
    u32 i, nr, spare;
    int ret = hal_nand_get_total_boot_partition_info(&totals);

    if (ret) return ret;
    /* Guards the divisions below against a profile without a block size. */
    if (!sectors_per_block) return HAL_NAND_ERR_FAIL;
    /* Kept in 64 bits so that the range test in the loop sees the true sum rather than a wrapped
       one. */
    start = (u64)totals.end_good_block + HAL_NAND_USER_PART_GAP;
    for (i = 0; i < count; i++) {
        /* Rounds up to whole blocks without adding to the size first, which could wrap: 1000
           sectors at 512 per block give 1 + 1 = 2, and a size of 0 gives 0. */
        nr = entries[i].partition_size / sectors_per_block +
             (entries[i].partition_size % sectors_per_block != 0);
        spare = hal_nand_user_partition_spare(nr, entries[i].attri, i == 0);
        /* The entry stores spare in 16 bits and start in 32, so both limits are tested before
           anything is narrowed. */
        if (spare > 0xFFFFu || start + nr + spare > 0xFFFFFFFFull) {
            HAL_NAND_DEBUG(3, "pa[%d]partition_size[%u] does not fit\n", i, entries[i].partition_size);
            return -EINVAL;
        }
        if (list) {
            nand_user_partition_info_t* e = &list[i];

            e->start = (u32)start;
            e->nr = nr;
            e->spare = (u16)spare;
            e->zero = 0;
            printk("pa[%d]start[%d]nr[%d]spare[%d]partition_size[%d]data_size[%d]\n", i, e->start, e->nr,
                   e->spare, e->part.partition_size, e->part.data_size);
        }
        /* Advances in the checking pass too, so both passes test the same positions. A first
           partition at 50 with 10 blocks and 2 spare puts the next one at 62. */
        start += (u64)nr + spare;
    }
    return 0;
}

/* Replaces the whole list of one kind. The entries must not lie inside that list, because it is
   cleared before they are copied. */
int hal_nand_user_partition_configure(NandUserPartitionHeader_st* header, u32 kind,
                                      const nand_user_partition_t* entries, u32 count) {
    nand_user_partition_info_t* list = hal_nand_user_partition_list(header, kind);
    u32 i;
    int ret;

    if (count > HAL_NAND_USER_PARTITION_MAX) return -EINVAL;
    /* A trial pass without a list: when a size does not fit, the header is returned untouched. */
    ret = hal_nand_user_partition_layout(entries, NULL, count);
    if (ret) return ret;
    *hal_nand_user_partition_nr(header, kind) = (u16)count;
    /* Clearing the full list removes leftovers of a longer earlier one. The parts are copied
       before the second pass, which fills in the placement and prints the sizes from the list. */
    memset(list, 0, HAL_NAND_USER_PART_LIST_SIZE);
    for (i = 0; i < count; i++) list[i].part = entries[i];
    return hal_nand_user_partition_layout(entries, list, count);
}

int hal_nand_user_partition_update(NandUserPartitionHeader_st* header, u32 kind, u32 index,
                                   const nand_user_partition_t* entry) {
    u32 nr = *hal_nand_user_partition_nr(header, kind);
    nand_user_partition_info_t* e;

    if (index >= nr) {
        if (kind == HAL_NAND_USER_PARTITION_DATA)
            printk("which_partition[%d]nr_data_user_partition[%d]kind[%d]\n", index, nr, kind);
        else
            printk("which_partition[%d]nr_app_user_partition[%d]kind[%d]\n", index, nr, kind);
        return -EOVERFLOW;
    }
    e = &hal_nand_user_partition_list(header, kind)[index];
    /* Data may fill the partition exactly but not exceed it. The limit is the size already
       configured, not the one in the passed entry. */
    if (entry->data_size > e->part.partition_size) {
        printk("which_partition[%d]data_size[%d]partition_size[%d]\n", index, entry->data_size,
               e->part.partition_size);
        return -EOVERFLOW;
    }
    /* Only these two fields are taken over. Partition size and attributes decide the placement of
       this and all following entries, so changing them needs hal_nand_user_partition_configure. */
    e->part.data_size = entry->data_size;
    e->part.user_byte = entry->user_byte;
    return 0;
}

int hal_nand_user_partition_get_entry(const NandUserPartitionHeader_st* header, u32 kind, u32 index,
                                      nand_user_partition_t* out) {
    /* The cast only lets the shared helpers accept the header; nothing is written through it. */
    NandUserPartitionHeader_st* h = (NandUserPartitionHeader_st*)header;

    if (index >= *hal_nand_user_partition_nr(h, kind)) return -EOVERFLOW;
    *out = hal_nand_user_partition_list(h, kind)[index].part;
    return 0;
}

/* Works on the header passed in, not the committed one, and refuses unknown kinds, where
   hal_nand_user_partition_get_nr would return the total. */
int hal_nand_user_partition_count(const NandUserPartitionHeader_st* header, u32 kind, u16* nr) {
    switch (kind) {
        case HAL_NAND_USER_PARTITION_DATA:
            *nr = header->nr_data;
            return 0;
        case HAL_NAND_USER_PARTITION_APP:
            *nr = header->nr_app;
            return 0;
        case 0:
            *nr = (u16)(header->nr_app + header->nr_data);
            return 0;
        default:
            return -EINVAL;
    }
}
