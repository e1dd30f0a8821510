/* In-system programming: the requests a program on the board sends through
 * /dev/hal_nand to rebuild the boot area. Each request copies its record in,
 * acts, puts the action's result into the record's ret and copies the record
 * back; the handler's own result only says whether both copies worked. The
 * driver that owns the node passes one request at a time. */
#include "hal_nand_isp_ioctl.h"

#include "hal_nand.h"
#include "hal_nand_bad_block.h"
#include "hal_nand_basic.h"
#include "hal_nand_boot_area.h"
#include "hal_nand_boot_pages.h"
#include "hal_nand_diag.h"
#include "hal_nand_page.h"
#include "hal_nand_profile.h"
#include "hal_nand_result.h"
#include "hal_nand_user_part.h"

/* Capacity of the work buffer that requests stage their data in. It caps a header read and a whole
   scanram or smallbl image, and it sets the largest piece in which streamed data and partition
   reads are moved. */
#define HAL_NAND_ISP_BUF_SIZE 65536u
#define HAL_NAND_ISP_BUF_2_SIZE 8192u
#define HAL_NAND_ISP_BLK_COPIES 5 /* scanram, smallbl, hwpreinit, boot loader, second header */

/* Erase-all progress. Blocks are numbered across the supported chip selects
 * in list order; cs_start[i] is where the i-th one's range begins and
 * cs_start[cs_count] where the last one ends. */
typedef struct hal_nand_isp_erase_s {
    /* Selects the erase routine: 0 checks for factory bad marks, 1 uses the smart erase, and any
       other value erases without a look at the marks. */
    u32 option;
    /* Blocks handled by one Continue. It is never stored as zero, because Start refuses that
       value. */
    u32 per_continue;
    u32 cs_count;
    /* Two chip selects of 4096 blocks each give 0, 4096, 8192. The extra element holds that
       closing boundary when all chip selects are in use. */
    u32 cs_start[HAL_NAND_MAX_CS + 1];
    /* Number of the next block to erase in the joint numbering, not a block address within a chip. */
    u32 next;
    /* Grows by a chip select's bad blocks when that chip select is finished, whereas acc_bad
       counts within the current Continue and starts from zero each time. */
    u32 total_bad;
    u32 total_later_bad;
    u32 acc_bad;
    u32 acc_later_bad;
} hal_nand_isp_erase_t;

/* State of the one programming session. The buffers exist exactly while isp_sig is set, and the
   writers borrow temp_buf. The sizes, the erase progress and the edited user partitions are plain
   values and are not cleared when the buffers are freed. */
typedef struct hal_nand_isp_control_data_s {
    u32 isp_sig; /* nonzero while in-system programming is open */
    /* Shared by nearly all requests as staging space. Nothing in it may be expected to survive
       from one request to the next. */
    hal_nand_work_buf_t temp_buf;
    hal_nand_work_buf_t temp_buf_2;
    hal_nand_boot_partition_size_t sizes;
    /* Ordered as the comment at HAL_NAND_ISP_BLK_COPIES lists them. The partition configuration
       copies each element into its own header field by index. */
    u8 blk_copies[HAL_NAND_ISP_BLK_COPIES];
    hal_nand_boot_write_ctx_t writer;           /* hwpreinit and boot loader streams */
    hal_nand_boot_write_ctx_t user_part_writer; /* the user partitions' second header */
    hal_nand_isp_erase_t erase;
    NandUserPartitionHeader_st user_part; /* edited by request 15, stored by its action 4 */
} hal_nand_isp_control_data_t;

/* A single static instance without a lock. It relies on requests arriving one at a time. */
static hal_nand_isp_control_data_t hal_nand_isp_control_data;

/* Addresses in the records are 32 bits wide, so they are widened through uintptr_t before becoming
   a user pointer. The result may only be given to the user copy functions. */
static void __user* hal_nand_isp_user(u32 addr) {
    return (void __user*)(uintptr_t)addr;
}

static u8* hal_nand_isp_buf(void) {
    return (u8*)hal_nand_isp_control_data.temp_buf.vir_addr;
}

/* ------------------------------------------------------------ open and close */

static void hal_nand_isp_free_buffers(void) {
    hal_nand_isp_control_data_t* d = &hal_nand_isp_control_data;

    hal_nand_free_work_buf(&d->temp_buf_2);
    hal_nand_free_work_buf(&d->temp_buf);
    /* The writers pointed into the buffers: a stream does not outlive its
     * session. */
    memset(&d->writer, 0, sizeof d->writer);
    memset(&d->user_part_writer, 0, sizeof d->user_part_writer);
    /* With the signature gone, the dispatcher answers requests other than open and close with
       -ENOMEM, so no handler runs without its work buffer. */
    d->isp_sig = 0;
}

void hal_nand_isp_release(void) {
    hal_nand_isp_free_buffers();
}

/* Starts a session: checks the signature, renews both buffers, resets the partition settings and
   lifts write protection. A wrong signature returns before anything is touched, so a session
   already open survives it. Failure of the second allocation gives back the first, leaving the
   session closed. */
static void hal_nand_isp_open(hal_nand_isp_open_t* r) {
    hal_nand_isp_control_data_t* d = &hal_nand_isp_control_data;
    const NandUserPartitionHeader_st* committed = hal_nand_user_partition_header();
    int i;

    if (r->isp_sig != HAL_NAND_ISP_OPEN_SIGNATURE) {
        printk("NAND_IOCTL_ISP_OPEN isp_sig not match[%x]\n", r->isp_sig);
        r->ret = -1;
        return;
    }
    /* A client that died with the session open left its buffers: a new
     * open renews them. */
    hal_nand_isp_free_buffers();
    if (hal_nand_alloc_work_buf(&d->temp_buf, HAL_NAND_ISP_BUF_SIZE, 0, 0)) {
        printk("NAND_IOCTL_ISP_OPEN fail to allocate temp_buf[%x]\n", HAL_NAND_ISP_BUF_SIZE);
        r->ret = -ENOMEM;
        return;
    }
    if (hal_nand_alloc_work_buf(&d->temp_buf_2, HAL_NAND_ISP_BUF_2_SIZE, 0, 0)) {
        printk("NAND_IOCTL_ISP_OPEN fail to allocate temp_buf_2[%x]\n", HAL_NAND_ISP_BUF_2_SIZE);
        hal_nand_isp_free_buffers();
        r->ret = -ENOMEM;
        return;
    }
    /* Set only after both allocations succeeded, because the dispatcher takes a nonzero value to
       mean that the buffers are there. */
    d->isp_sig = r->isp_sig;
    printk("NAND_IOCTL_ISP_OPEN success allocate [%d] buffer\n", HAL_NAND_ISP_BUF_SIZE);
    memset(&d->sizes, 0, sizeof d->sizes);
    /* Two block copies of each boot partition is the starting value, and also the most that the
       later checks accept. */
    for (i = 0; i < HAL_NAND_ISP_BLK_COPIES; i++) d->blk_copies[i] = 2;
    /* The session edits its own copy of the committed partition header, so changes made by
       configure or update stay in this copy until the store action. With no committed header it
       starts out empty. */
    if (committed)
        d->user_part = *committed;
    else
        memset(&d->user_part, 0, sizeof d->user_part);
    printk("NAND_IOCTL_ISP_OPEN nr_data_user_partition[%u]nr_app_user_partition[%u]\n", d->user_part.nr_data,
           d->user_part.nr_app);
    DrvNand_WP_Initial();
    DrvNand_WP_Disable();
    r->ret = 0;
}

/* Protecting the flash comes first on a close, even when its record cannot
 * be read: the next session measures the timing again. */
static void hal_nand_isp_protect(void) {
    u32 cs;

    DrvNand_WP_Enable();
    for (cs = 0; cs < HAL_NAND_MAX_CS; cs++) hal_nand_native_profile(cs)->auto_timing_found = 0;
}

/* Only the buffers are left to release here. Write protection was already switched on by the
   dispatcher, before the record was copied in. */
static void hal_nand_isp_close(hal_nand_isp_close_t* r) {
    hal_nand_isp_free_buffers();
    r->ret = 0;
}

/* ------------------------------------------------------------ 3: read a header */

static void hal_nand_isp_read_header(hal_nand_isp_read_header_t* r) {
    u8* buf = hal_nand_isp_buf();

    if (r->which_cs >= HAL_NAND_MAX_CS || r->header_buf_size > HAL_NAND_ISP_BUF_SIZE) {
        r->ret = -EINVAL;
        return;
    }
    /* What the read does not fill goes out as zeros, never as an earlier
     * request's data. */
    memset(buf, 0, r->header_buf_size);
    r->ret = hal_nand_header_read(r->which_cs, (s32)r->read_which, buf, r->header_buf_size);
    if (copy_to_user(hal_nand_isp_user(r->header_buf), buf, r->header_buf_size) && r->ret == 0)
        r->ret = -EFAULT;
}

/* ------------------------------------------------------------ driver headers */

/* The four caller addresses behind p_headers. */
static int hal_nand_isp_header_pointers(u32 p_headers, u32 pointers[HAL_NAND_MAX_CS]) {
    return copy_from_user(pointers, hal_nand_isp_user(p_headers), HAL_NAND_MAX_CS * sizeof(u32)) ? -EFAULT
                                                                                                 : 0;
}

/* The caller's four driver headers into the work buffer's slots; nothing
 * is taken when one of them cannot be read. */
static int hal_nand_isp_copy_in_headers(u32 p_headers, u32 pointers[HAL_NAND_MAX_CS],
                                        void* slots[HAL_NAND_MAX_CS]) {
    u8* buf = hal_nand_isp_buf();
    u32 cs;
    int ret = hal_nand_isp_header_pointers(p_headers, pointers);

    if (ret) return ret;
    for (cs = 0; cs < HAL_NAND_MAX_CS; cs++) {
        slots[cs] = buf + cs * HAL_NAND_DRIVER_HEADER_SLOT;
        if (copy_from_user(slots[cs], hal_nand_isp_user(pointers[cs]), HAL_NAND_DRIVER_HEADER_SIZE))
            return -EFAULT;
    }
    return 0;
}

/* Writes the caller's four headers to flash directly from the work buffer. The headers that the
   layer keeps in memory are not changed by this function. */
static void hal_nand_isp_write_header(hal_nand_isp_write_header_t* r) {
    u32 pointers[HAL_NAND_MAX_CS];
    void* slots[HAL_NAND_MAX_CS];

    r->ret = hal_nand_isp_copy_in_headers(r->p_headers, pointers, slots);
    if (r->ret == 0) r->ret = hal_nand_header_write(slots);
}

/* Detecting the chips again starts their profiles afresh, but the blocks
 * that an erase-all found bad (or that the headers on flash counted) are
 * still bad, and the tables on flash count them: the headers made now must
 * agree with those tables, or the next bring-up refuses them. */
static int hal_nand_isp_detect_chips(void) {
    u32 bad[HAL_NAND_MAX_CS], cs;
    int found;

    /* The counts have to be saved before the detection and put back after it, whether or not a
       chip was found. */
    for (cs = 0; cs < HAL_NAND_MAX_CS; cs++) bad[cs] = hal_nand_native_profile(cs)->total_bad_block;
    found = hal_nand_fill_profile_by_id_info();
    for (cs = 0; cs < HAL_NAND_MAX_CS; cs++) hal_nand_native_profile(cs)->total_bad_block = bad[cs];
    return found;
}

/* The caller's headers come back with the fields the detected chips decide. */
static void hal_nand_isp_profile_to_header(hal_nand_isp_write_header_t* r) {
    u32 pointers[HAL_NAND_MAX_CS], cs;
    void* slots[HAL_NAND_MAX_CS];
    int ret;

    if (hal_nand_isp_detect_chips() == 0) {
        r->ret = -ENODEV;
        return;
    }
    ret = hal_nand_isp_copy_in_headers(r->p_headers, pointers, slots);
    if (ret) {
        r->ret = ret;
        return;
    }
    r->ret = hal_nand_profile_to_header(&p_hal_nand_control_data->native, slots);
    for (cs = 0; cs < HAL_NAND_MAX_CS; cs++)
        if (copy_to_user(hal_nand_isp_user(pointers[cs]), slots[cs], HAL_NAND_DRIVER_HEADER_SIZE)) {
            r->ret = -EFAULT;
            return;
        }
}

/* Two is the limit because the boot-partition address table has two entries for each partition. A
   larger count would index into the next partition's entries. Zero is accepted. */
static int hal_nand_isp_copies_ok(u8 copies) {
    return copies <= 2;
}

/* Fields that later steps use as counts of copies and chip selects. */
static int hal_nand_isp_header_usable(const NandProfileHeader_st* h) {
    return hal_nand_isp_copies_ok(h->SecondHdrBlkCopies) && hal_nand_isp_copies_ok(h->ScanRamBlkCopies) &&
           hal_nand_isp_copies_ok(h->SmallBLBlkCopies) && hal_nand_isp_copies_ok(h->HWPreInit_BlkCopies) &&
           hal_nand_isp_copies_ok(h->BtLdrBlkCopies) && (h->MAX_CS & 0xFu) <= HAL_NAND_MAX_CS;
}

/* The header's DMA timing byte unless it is 0xFF, else the auxiliary
 * header's; one from the caller's header also stops the automatic search. */
static void hal_nand_isp_apply_header_timing(u32 cs) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    const NandDriverHeader_st* h = &p_hal_nand_control_data->driver_header[cs].header;
    /* The DMA timing is the second byte of each field: a value of 0x1234 yields 0x12. Read and
       write are decided separately, so one may come from this header while the other falls back to
       the auxiliary header. */
    u32 read = (h->boot.ACReadTiming >> 8) & 0xFF, write = (h->boot.ACwriteTiming >> 8) & 0xFF;

    if (read < 0xFF) {
        p->read_dma_timing = (u16)hal_nand_convert_dma_timing_to_register_value(read);
        p->auto_timing = 0;
        printk("use input header read timing value[0x%02x] now. cs[%d]\n", read, cs);
    } else {
        p->read_dma_timing = (u16)hal_nand_convert_dma_timing_to_register_value(h->aux.read_dma_timing);
    }
    if (write < 0xFF) {
        p->write_dma_timing = (u16)hal_nand_convert_dma_timing_to_register_value(write);
        p->auto_timing = 0;
        printk("use input header write timing value[0x%02x] now. cs[%d]\n", write, cs);
    } else {
        p->write_dma_timing = (u16)hal_nand_convert_dma_timing_to_register_value(h->aux.write_dma_timing);
    }
}

/* Works in two passes: first all headers are staged and checked, then they are committed together.
   An unusable header returns -EINVAL with the layer's headers unchanged. A copy fault is
   different: if the third header cannot be read, the first two are taken, the third is zeroed and
   the fourth is left as it was. Neither error path applies timings. */
static int hal_nand_isp_put_headers(u32 p_headers) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    u8* staged = hal_nand_isp_buf();
    u32 pointers[HAL_NAND_MAX_CS], cs, i;
    int ret = hal_nand_isp_header_pointers(p_headers, pointers);

    if (ret) return ret;
    for (cs = 0; cs < HAL_NAND_MAX_CS; cs++) {
        u8* slot = staged + cs * HAL_NAND_DRIVER_HEADER_SLOT;

        if (copy_from_user(slot, hal_nand_isp_user(pointers[cs]), HAL_NAND_DRIVER_HEADER_SIZE)) {
            /* The headers before it are taken, this one is cleared. */
            for (i = 0; i < cs; i++)
                memcpy(&c->driver_header[i].header, staged + i * HAL_NAND_DRIVER_HEADER_SLOT,
                       HAL_NAND_DRIVER_HEADER_SIZE);
            memset(&c->driver_header[cs].header, 0, HAL_NAND_DRIVER_HEADER_SIZE);
            return -EFAULT;
        }
        if (!hal_nand_isp_header_usable((const NandProfileHeader_st*)slot)) return -EINVAL;
    }
    for (cs = 0; cs < HAL_NAND_MAX_CS; cs++)
        memcpy(&c->driver_header[cs].header, staged + cs * HAL_NAND_DRIVER_HEADER_SLOT,
               HAL_NAND_DRIVER_HEADER_SIZE);
    /* Timings are applied only to chip selects that the detection lists as supported, and only
       after the commit, because they are read from the layer's own headers. */
    for (i = 0; i < c->native.number_of_supported_cs && i < HAL_NAND_MAX_CS; i++)
        hal_nand_isp_apply_header_timing(c->native.supported_cs[i] & 3);
    /* These two run after the loop because it has just changed the timing values in the profiles. */
    hal_nand_adjust_Micron_nand_timing();
    hal_nand_assign_operation_feature();
    return 0;
}

/* Returns the layer's headers from memory, without reading flash. On a fault the headers before it
   have already been delivered. */
static int hal_nand_isp_get_headers(u32 p_headers) {
    u32 pointers[HAL_NAND_MAX_CS], cs;
    int ret = hal_nand_isp_header_pointers(p_headers, pointers);

    if (ret) return ret;
    for (cs = 0; cs < HAL_NAND_MAX_CS; cs++)
        if (copy_to_user(hal_nand_isp_user(pointers[cs]), &p_hal_nand_control_data->driver_header[cs].header,
                         HAL_NAND_DRIVER_HEADER_SIZE))
            return -EFAULT;
    return 0;
}

/* Each chip select's header is read into the work buffer first: the layer
 * takes only a header that was found whole and whose counts fit, so a failed
 * search never leaves a half-read page behind for a later store. */
static int hal_nand_isp_load_headers(void) {
    u8* slot = hal_nand_isp_buf();
    int ret = 0;
    s32 cs;

    for (cs = 0; cs < HAL_NAND_MAX_CS; cs++) {
        int r = hal_nand_header_read(cs, HAL_NAND_HEADER_READ_BOTH, slot, HAL_NAND_DRIVER_HEADER_SIZE);

        if (r == 0 && !hal_nand_isp_header_usable((const NandProfileHeader_st*)slot)) r = -EINVAL;
        if (r == 0)
            memcpy(&p_hal_nand_control_data->driver_header[cs].header, slot, HAL_NAND_DRIVER_HEADER_SIZE);
        else
            ret = r;
    }
    return ret;
}

/* Writes the in-memory headers, as left by put, load or the partition configuration, to flash. */
static int hal_nand_isp_store_headers(void) {
    void* headers[HAL_NAND_MAX_CS];
    u32 cs;

    for (cs = 0; cs < HAL_NAND_MAX_CS; cs++) headers[cs] = &p_hal_nand_control_data->driver_header[cs].header;
    return hal_nand_header_write(headers);
}

/* Put and get move headers between the caller and memory, load and store between flash and memory.
   An action not listed leaves ret as the caller sent it, and the other handlers that switch on an
   action do the same. */
static void hal_nand_isp_handle_driver_header(hal_nand_isp_handle_driver_header_t* r) {
    switch (r->action) {
        case HAL_NAND_ISP_HEADER_PUT:
            r->ret = hal_nand_isp_put_headers(r->p_headers);
            break;
        case HAL_NAND_ISP_HEADER_GET:
            r->ret = hal_nand_isp_get_headers(r->p_headers);
            break;
        case HAL_NAND_ISP_HEADER_LOAD:
            r->ret = hal_nand_isp_load_headers();
            break;
        case HAL_NAND_ISP_HEADER_STORE:
            r->ret = hal_nand_isp_store_headers();
            break;
        default:
            break;
    }
}

/* ------------------------------------------------------------ 10: boot partitions */

static u32 hal_nand_isp_boot_cs(void) {
    return p_hal_nand_control_data->native.supported_cs[0] & 3;
}

static const NandProfileHeader_st* hal_nand_isp_boot_header(void) {
    return &p_hal_nand_control_data->driver_header[hal_nand_isp_boot_cs()].header.boot;
}

/* Bytes of one nK-per-page sector: 1 KiB per 2 KiB of page. */
static u32 hal_nand_isp_nk_sector_bytes(void) {
    u32 nk = hal_nand_native_profile(hal_nand_isp_boot_cs())->page_size / 4u;

    return (nk ? nk : 1) * 1024u;
}

/* Fills the answer for one partition from its address entries, starting at first. The copies are
   checked before the table is read at last, although last itself is computed earlier. */
static int hal_nand_isp_fill_each(hal_nand_boot_each_partition_info_t* e, u32 first, u32 copies,
                                  u32 data_copies, u32 sector, u32 content, u32 load, u32 exec) {
    const hal_nand_good_block_addr_t* addr = p_hal_nand_control_data->bl_partition_addr;
    /* With no copies the end is the start entry, so the subtraction cannot run below zero. */
    u32 last = first + (copies ? copies - 1 : 0);
    u8 max_cs = hal_nand_isp_boot_header()->MAX_CS;

    /* The address table has two entries a partition. */
    if (copies > 2) return -EINVAL;

    e->nr_block_copies = (u16)copies;
    e->nr_data_copies = (u16)data_copies;
    e->start_phy_block = addr[first].physical_block;
    e->start_good_block = addr[first].good_block;
    e->end_phy_block = addr[last].physical_block;
    e->end_good_block = addr[last].good_block;
    /* Bad blocks within the span are the physical distance less the good-block distance. From
       physical 4, good 3 to physical 7, good 5 this gives 3 + 7 - 5 - 4 = 1. */
    e->nr_bad = (u16)(e->start_good_block + e->end_phy_block - e->end_good_block - e->start_phy_block);
    e->sector_size_in_byte = sector;
    e->content_size_in_byte = content;
    e->load_dram_addr = load;
    e->execute_dranm_addr = exec;
    /* The chip-select byte is split into its number, the low four bits, and its active mask, the
       high four. */
    e->nr_cs = max_cs & 0xF;
    e->acvtive_cs = max_cs >> 4;
    return 0;
}

/* Maps the requested partition to its address index, copy counts, sector size and addresses.
   Scanram and smallbl count 1 KiB sectors, while hwpreinit and the boot loader count sectors that
   grow with the page. For hwpreinit the number of data copies is derived from the sector count
   instead of being read from a header field. */
static int hal_nand_isp_each_partition(hal_nand_boot_each_partition_info_t* e) {
    const NandProfileHeader_st* h = hal_nand_isp_boot_header();
    u32 nk = hal_nand_isp_nk_sector_bytes();

    switch (e->which_partition) {
        case HAL_NAND_BOOT_PART_HEADER:
            return hal_nand_isp_fill_each(e, HAL_NAND_BL_INDEX_HEADER, 2, hal_nand_get_suggest_data_copy(1),
                                          HAL_NAND_DRIVER_HEADER_SIZE, HAL_NAND_DRIVER_HEADER_SIZE, 0, 0);
        case HAL_NAND_BOOT_PART_SCANRAM:
            return hal_nand_isp_fill_each(e, HAL_NAND_BL_INDEX_SCANRAM, h->ScanRamBlkCopies,
                                          h->ScanRamBlkDataCopy, 1024, h->ScanRamDataSector * 1024u,
                                          h->ScanRamLoadAddress, h->ScanRamExecAddress);
        case HAL_NAND_BOOT_PART_SMALLBL:
            return hal_nand_isp_fill_each(e, HAL_NAND_BL_INDEX_SMALLBL, h->SmallBLBlkCopies,
                                          h->SmallBLBlkDataCopy, 1024, h->SmallBLDataSector * 1024u, 0, 0);
        case HAL_NAND_BOOT_PART_HWPREINIT:
            return hal_nand_isp_fill_each(e, HAL_NAND_BL_INDEX_HWPREINIT, h->HWPreInit_BlkCopies,
                                          hal_nand_get_suggest_data_copy(h->HWPreInit_DataSector), nk,
                                          h->HWPreInit_DataSector * nk, h->HWPreInit_LoadAddress,
                                          h->HWPreInit_ExecAddress);
        case HAL_NAND_BOOT_PART_BOOTLOADER:
            return hal_nand_isp_fill_each(e, HAL_NAND_BL_INDEX_BL, h->BtLdrBlkCopies, h->BtLdrBlkDataCopy, nk,
                                          h->BtLdrDataSector * nk, h->BtLdrLoadAddress, h->BtLdrExecAddress);
        default:
            return -EINVAL;
    }
}

/* Sizes whose data sectors the header's 16-bit fields cannot hold, or that
 * the scanram and smallbl writers' one work buffer cannot take, are refused
 * before anything changes. */
static int hal_nand_isp_sizes_fit(const hal_nand_boot_partition_size_t* z) {
    u32 nk = hal_nand_isp_nk_sector_bytes() / 1024u;
    /* Rounds up twice, first to KiB and then to sectors of nk KiB. With nk 4, 5000 bytes become 5
       KiB and then (5 + 3) / 4 = 2 sectors. Dividing before adding keeps a size near the top of
       the 32-bit range from wrapping to a small count. */
    u32 hwpreinit =
        (z->hwpreinit_size_in_byte / 1024u + (z->hwpreinit_size_in_byte % 1024u != 0) + nk - 1) / nk;
    u32 bl = (z->bl_size_in_byte / 1024u + (z->bl_size_in_byte % 1024u != 0) + nk - 1) / nk;

    return z->scanram_size_in_byte <= HAL_NAND_ISP_BUF_SIZE &&
           z->smallbl_size_in_byte <= HAL_NAND_ISP_BUF_SIZE && hwpreinit <= 0xFFFFu && bl <= 0xFFFFu;
}

/* The save-parameter area: two continuous good blocks after the boot area,
 * named in every driver header. */
static int hal_nand_isp_place_save_parameter(void) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    hal_nand_boot_total_partition_info_t totals;
    hal_nand_good_block_addr_t found;
    u32 cs;
    int ret = hal_nand_get_total_boot_partition_info(&totals);

    if (ret) return ret;
    ret = hal_nand_locate_nr_continuous_good_block(hal_nand_isp_boot_cs(), totals.end_good_block + 1, 2,
                                                   &found);
    if (ret) return ret;
    for (cs = 0; cs < HAL_NAND_MAX_CS; cs++) {
        NandProfileHeader_st* h = &c->driver_header[cs].header.boot;

        h->RFU_10 = 2; /* save-parameter block copies */
        h->SaveParameterStartBlock = (u16)found.physical_block;
    }
    printk("size header[%d], SaveParameterStartBlock[0x%04x]\n", 1024, found.physical_block & 0xFFFF);
    return 0;
}

/* Lays out the boot area from the requested sizes. The order matters: block copies and data
   sectors go into the header first, the data copies are set next, and only then are good blocks
   allocated. Sizes that do not fit are refused with nothing changed, but a failure further on
   leaves the new header values in memory. */
static int hal_nand_isp_configure_boot_partitions(const hal_nand_boot_partition_size_t* z) {
    hal_nand_isp_control_data_t* d = &hal_nand_isp_control_data;
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    NandProfileHeader_st* h = &c->driver_header[hal_nand_isp_boot_cs()].header.boot;
    void* headers[HAL_NAND_MAX_CS];
    u32 cs;
    int ret, placed;

    if (!hal_nand_isp_sizes_fit(z)) return -EINVAL;
    d->sizes = *z;
    printk("scanram_size_in_byte[%d]\n", z->scanram_size_in_byte);
    printk("smallbl_size_byte[%d]\n", z->smallbl_size_in_byte);
    printk("hwpreinit_size_in_byte[%d]\n", z->hwpreinit_size_in_byte);
    printk("bl_size_in_byte[%d]\n", z->bl_size_in_byte);
    h->ScanRamBlkCopies = d->blk_copies[0];
    h->SmallBLBlkCopies = d->blk_copies[1];
    h->HWPreInit_BlkCopies = d->blk_copies[2];
    h->BtLdrBlkCopies = d->blk_copies[3];
    h->SecondHdrBlkCopies = d->blk_copies[4];
    hal_nand_scanram_set_data_sector(z->scanram_size_in_byte);
    hal_nand_smallbl_set_data_sector(z->smallbl_size_in_byte);
    hal_nand_bl_set_data_sector(z->bl_size_in_byte);
    hal_nand_hwpreinit_set_data_sector(z->hwpreinit_size_in_byte);
    hal_nand_scanram_set_data_copy();
    hal_nand_smallbl_set_data_copy();
    hal_nand_bl_set_data_copy();
    hal_nand_hwpreinit_set_data_copy();
    hal_nand_secondhdr_set_data_copy();
    ret = hal_nand_alloc_all_boot_partition_good_block();
    if (ret) return ret;
    /* The result is held back so that the block numbers still reach the headers when filling the
       addresses failed. The save-parameter area is then not placed, since its position depends on
       a finished boot area. */
    placed = hal_nand_boot_partition_fill_good_block_addrs();
    for (cs = 0; cs < HAL_NAND_MAX_CS; cs++) headers[cs] = &c->driver_header[cs].header;
    hal_nand_update_partition_nr_block_to_header(&c->native, headers);
    if (placed) return placed;
    return hal_nand_isp_place_save_parameter();
}

/* Config changes the layout, and the two info actions only report it. The answer is placed in the
   record, which the dispatcher copies back as a whole. */
static void hal_nand_isp_boot_partition(hal_nand_isp_boot_partition_t* r) {
    switch (r->action) {
        case HAL_NAND_ISP_BOOT_PARTITION_CONFIG:
            r->ret = hal_nand_isp_configure_boot_partitions(&r->size_partition);
            break;
        case HAL_NAND_ISP_BOOT_PARTITION_EACH_INFO:
            r->ret = hal_nand_isp_each_partition(&r->each_partition);
            break;
        case HAL_NAND_ISP_BOOT_PARTITION_TOTAL_INFO:
            r->ret = hal_nand_get_total_boot_partition_info(&r->total_partition);
            break;
        default:
            break;
    }
}

/* ------------------------------------------------------------ 6, 7: scanram and smallbl */

static int hal_nand_isp_write_small_partition(hal_nand_isp_write_scanram_t* r, int (*write)(const u8*, u32)) {
    u8* buf = hal_nand_isp_buf();

    if (r->size_in_byte == 0 || r->size_in_byte > HAL_NAND_ISP_BUF_SIZE) return -EINVAL;
    if (copy_from_user(buf, hal_nand_isp_user(r->data), r->size_in_byte)) return -EFAULT;
    return write(buf, r->size_in_byte);
}

/* ------------------------------------------------------------ 8, 9: streamed partitions */

typedef struct hal_nand_isp_stream_s {
    u32 index; /* the partition's first boot-partition index */
    int (*start)(hal_nand_boot_write_ctx_t* ctx);
    int (*end)(hal_nand_boot_write_ctx_t* ctx);
} hal_nand_isp_stream_t;

static const hal_nand_isp_stream_t hal_nand_isp_hwpreinit_stream = {.index = HAL_NAND_BL_INDEX_HWPREINIT,
                                                                    .start = hal_nand_hwpreinit_write_start,
                                                                    .end = hal_nand_hwpreinit_write_end};
static const hal_nand_isp_stream_t hal_nand_isp_bl_stream = {
    .index = HAL_NAND_BL_INDEX_BL, .start = hal_nand_bl_write_start, .end = hal_nand_bl_write_end};

/* Continue and End only on the stream this session started. */
static int hal_nand_isp_stream_started(const hal_nand_isp_stream_t* stream) {
    const hal_nand_boot_write_ctx_t* ctx = &hal_nand_isp_control_data.writer;

    return ctx->header && ctx->first_index == stream->index;
}

/* Feeds the caller's data to the writer in pieces of the work buffer's size: 150000 bytes go as
   65536, 65536 and 18928. A zero length succeeds without writing. When a later piece fails, the
   earlier ones have already been passed to the writer, so repeating the same request would add
   them twice. */
static int hal_nand_isp_stream_continue(const hal_nand_isp_write_hwpreinit_t* r) {
    hal_nand_boot_write_ctx_t* ctx = &hal_nand_isp_control_data.writer;
    u8* buf = hal_nand_isp_buf();
    u32 done = 0;
    int ret = 0;

    while (done < r->bulk_size_in_byte) {
        u32 piece = r->bulk_size_in_byte - done;

        if (piece > HAL_NAND_ISP_BUF_SIZE) piece = HAL_NAND_ISP_BUF_SIZE;
        if (copy_from_user(buf, hal_nand_isp_user(r->data + done), piece)) return -EFAULT;
        ret = hal_nand_ecc_write_boot_partition_continue(ctx, buf, piece);
        if (ret) return ret;
        done += piece;
    }
    return ret;
}

static void hal_nand_isp_stream(hal_nand_isp_write_hwpreinit_t* r, const hal_nand_isp_stream_t* stream) {
    hal_nand_isp_control_data_t* d = &hal_nand_isp_control_data;

    switch (r->action) {
        case HAL_NAND_ISP_ACTION_START:
            /* The writer needs its work buffer before start is called. It is set again on each
               Start, because a new session allocates a new buffer. */
            d->writer.work_buf = hal_nand_isp_buf();
            d->writer.work_buf_size = d->temp_buf.size;
            r->ret = stream->start(&d->writer);
            break;
        case HAL_NAND_ISP_ACTION_CONTINUE:
            r->ret = hal_nand_isp_stream_started(stream) ? hal_nand_isp_stream_continue(r) : -EINVAL;
            break;
        case HAL_NAND_ISP_ACTION_END:
            r->ret = hal_nand_isp_stream_started(stream) ? stream->end(&d->writer) : -EINVAL;
            break;
        default:
            break;
    }
}

/* ------------------------------------------------------------ 13: good-block tables */

static void hal_nand_isp_handle_gbt(hal_nand_isp_handle_gbt_t* r) {
    u8 max_cs = hal_nand_isp_boot_header()->MAX_CS;
    u32 cs;
    int ret = 0;

    printk("hal_nand_ioctl_isp_handle_gbt. action[%d]\n", r->action);
    if (r->action != HAL_NAND_ISP_HEADER_STORE) return;
    for (cs = 0; cs < HAL_NAND_MAX_CS && ret == 0; cs++) {
        /* The active mask begins at bit 4, so a byte of 0x32 selects chip selects 0 and 1. */
        if (!(max_cs & (0x10u << cs))) continue;
        ret = hal_nand_gbt_write(cs, hal_nand_gbt_of(cs));
        printk("write gbt good block.ret[%d]cs[%d]\n", ret, cs);
    }
    r->ret = ret;
}

/* ------------------------------------------------------------ 14: read a boot partition */

typedef int (*hal_nand_isp_reader_t)(u32 block_copy, u32 data_copy, u8* dest, u32 start_page, u32* count);

/* Gives the read loop the reader, the sector size in bytes and the number of sectors of a
   partition. It returns 0 for a partition it does not know, including the header, and the request
   then ends without touching its record. */
static int hal_nand_isp_reader_of(u32 which, hal_nand_isp_reader_t* reader, u32* sector, u32* sectors) {
    const NandProfileHeader_st* h = hal_nand_isp_boot_header();
    u32 nk = hal_nand_isp_nk_sector_bytes();

    switch (which) {
        case HAL_NAND_BOOT_PART_SCANRAM:
            *reader = hal_nand_scanram_read_data_copy;
            *sector = 1024;
            *sectors = h->ScanRamDataSector;
            return 1;
        case HAL_NAND_BOOT_PART_SMALLBL:
            *reader = hal_nand_smallbl_read_data_copy;
            *sector = 1024;
            *sectors = h->SmallBLDataSector;
            return 1;
        case HAL_NAND_BOOT_PART_HWPREINIT:
            *reader = hal_nand_hwpreinit_read_data_copy;
            *sector = nk;
            *sectors = h->HWPreInit_DataSector;
            return 1;
        case HAL_NAND_BOOT_PART_BOOTLOADER:
            *reader = hal_nand_bl_read_data_copy;
            *sector = nk;
            *sectors = h->BtLdrDataSector;
            return 1;
        default:
            return 0;
    }
}

/* The wanted range in partition sectors, counted without overflow: a start
 * and a length near the top of their range never wrap into the datum's
 * first bytes. */
static void hal_nand_isp_sector_range(const hal_nand_isp_read_boot_partition_t* r, u32 units, u32* first,
                                      u32* end) {
    /* The sum of the whole parts and a rounded-up remainder replaces start + length, which could
       overflow. With 8 units per sector, start 5 and length 10 give first 0 and end 0 + 1 + (5 + 2
       + 7) / 8 = 2, so sectors 0 and 1 are read. */
    u32 rem = r->start_sector % units;

    *first = r->start_sector / units;
    *end =
        *first + r->bulk_size_in_sector / units + (rem + r->bulk_size_in_sector % units + units - 1) / units;
}

/* The caller counts in 512-byte sectors while the partition is stored in larger ones, so whole
   partition sectors are read and the unwanted edges are left out of the copy. A range reaching
   past the partition's data is shortened, not refused. */
static void hal_nand_isp_read_boot_partition(hal_nand_isp_read_boot_partition_t* r) {
    hal_nand_isp_reader_t reader;
    u8* buf = hal_nand_isp_buf();
    u32 size, sectors, units, sector, end, chunk, copied = 0;
    /* Held in 64 bits because the sector count times 512 can exceed 32 bits. */
    u64 wanted = (u64)r->bulk_size_in_sector * 512u;
    int ret = 0;

    if (!hal_nand_isp_reader_of(r->which_partition, &reader, &size, &sectors)) return;
    units = size / 512u;
    hal_nand_isp_sector_range(r, units, &sector, &end);
    if (end > sectors) end = sectors;
    /* Partition sectors per pass: the smaller of the request and the buffer, rounded up. A request
       of 10 units with 4096-byte sectors gives (5120 + 4095) / 4096 = 2. */
    chunk = ((wanted < HAL_NAND_ISP_BUF_SIZE ? (u32)wanted : HAL_NAND_ISP_BUF_SIZE) + size - 1) / size;
    while (ret == 0 && copied < wanted && sector < end) {
        u32 count = end - sector < chunk ? end - sector : chunk;
        /* Only the first pass can begin inside a partition sector. Starting at unit 5 it skips
           2560 bytes, and later passes copy from the beginning of the buffer. */
        u32 from = copied == 0 ? (r->start_sector % units) * 512u : 0;
        u32 bytes;

        ret = reader(r->which_block_copy, r->which_data_copy, buf, sector, &count);
        if (ret || count == 0) break;
        bytes = count * size - from;
        /* Trims the tail of the last sector. In the example above, 8192 - 2560 = 5632 bytes are at
           hand but only 5120 are wanted. */
        if (bytes > wanted - copied) bytes = (u32)(wanted - copied);
        if (copy_to_user(hal_nand_isp_user(r->data + copied), buf + from, bytes)) {
            ret = -EFAULT;
            break;
        }
        copied += bytes;
        sector += count;
    }
    /* Reports what really reached the caller, also when an error ended the loop, so the data
       before the error can still be used. */
    r->ret_size_in_sector = copied / 512u;
    r->ret = ret;
}

/* ------------------------------------------------------------ 11: erase all */

static void hal_nand_isp_erase_start(hal_nand_isp_erase_all_t* r) {
    hal_nand_feature_t* native = &p_hal_nand_control_data->native;
    hal_nand_isp_erase_t* e = &hal_nand_isp_control_data.erase;
    u32 i, k = 0;
    int ret;

    if (r->nr_per_continue == 0) {
        r->ret = -EINVAL;
        return;
    }
    e->option = r->erase_option;
    e->per_continue = r->nr_per_continue;
    printk("erase_option[%d]nr_per_continue[%d]\n", e->option, e->per_continue);
    hal_nand_gbt_buf_free_all();
    e->cs_count = 0;
    for (i = 0; i < native->number_of_supported_cs && i < HAL_NAND_MAX_CS; i++) {
        u32 cs = native->supported_cs[i] & 3;
        hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);

        ret = hal_nand_gbt_buf_alloc(p->total_block, hal_nand_gbt_of(cs));
        if (ret) {
            /* No chip select and a start of zero make the end block zero, so a Continue after this
               failure returns -EOVERFLOW instead of erasing without a table. */
            e->cs_count = 0;
            e->next = e->cs_start[0] = 0;
            r->ret = ret;
            return;
        }
        e->cs_start[i] = k;
        k += p->total_block;
        p->total_bad_block = 0;
        /* The timing search runs once, for the first supported chip select, if its profile still
           asks for it. Taking timings from the caller's headers switches it off. */
        if (i == 0 && p->auto_timing) {
            hal_nand_auto_set_ac_timing();
            hal_nand_assign_operation_feature();
        }
        /* Raised as each range is entered, so that after the loop cs_start[cs_count] is the
           element just behind the last range. */
        e->cs_count = i + 1;
    }
    e->cs_start[e->cs_count] = k;
    printk("k[%d]total_blk[%d]nr_per_continue[%d]\n", k, k, e->per_continue);
    if (k == 0) { /* no chip select with a profile: nothing erased is no success */
        r->ret = HAL_NAND_ERR_FAIL;
        return;
    }
    e->next = e->total_bad = e->total_later_bad = e->acc_bad = e->acc_later_bad = 0;
    r->total_blk = k;
    /* The erase takes in whole chip selects, so the session's edited user partitions are emptied
       along with it. */
    hal_nand_isp_control_data.user_part.version = 0;
    hal_nand_isp_control_data.user_part.nr_app = hal_nand_isp_control_data.user_part.nr_data = 0;
    r->ret = 0;
}

static u32 hal_nand_isp_erase_end_block(void) {
    const hal_nand_isp_erase_t* e = &hal_nand_isp_control_data.erase;

    return e->cs_start[e->cs_count];
}

/* Index in the supported list of the chip select that holds `block`, or -1. */
static int hal_nand_isp_erase_range_of(u32 block) {
    const hal_nand_isp_erase_t* e = &hal_nand_isp_control_data.erase;
    u32 i;

    for (i = 0; i < e->cs_count; i++)
        if (block >= e->cs_start[i] && block < e->cs_start[i + 1]) return (int)i;
    return -1;
}

/* The first two options let the erase routine report the block's state in sts. The plain erase has
   no such output, so the state is set to good and the return value alone decides. */
static int hal_nand_isp_erase_one(u32 cs, u32 block, u8* sts) {
    int ret;

    switch (hal_nand_isp_control_data.erase.option) {
        case 0:
            return hal_nand_erase_block_with_factory_bad_checking(0, (s32)cs, block, sts);
        case 1:
            return hal_nand_erase_block_smartly(0, (s32)cs, block, sts);
        default:
            ret = hal_nand_erase_block(0, cs, block);
            *sts = NAND_GOOD_TAG;
            return ret;
    }
}

/* A chip select's last block was erased well: its table is complete. */
static int hal_nand_isp_erase_finish_cs(u32 cs, u32 block) {
    hal_nand_gbt_t* gbt = hal_nand_gbt_of(cs);
    int ret = hal_nand_gbt_finish(cs, gbt);

    if (ret) return ret;
    hal_nand_isp_control_data.erase.total_bad += gbt->total_block - gbt->good_block;
    printk("blk_addr[%d] good table set to valid.cs[%d]bad[%d]good[%d]\n", block, cs,
           gbt->total_block - gbt->good_block, gbt->good_block);
    return 0;
}

/* Erases the next block: 0 for a good block (in the table) or a bad one
 * (counted), else the error that left it out. */
static int hal_nand_isp_erase_next(u32 index) {
    hal_nand_isp_erase_t* e = &hal_nand_isp_control_data.erase;
    u32 cs = p_hal_nand_control_data->native.supported_cs[index] & 3;
    /* Converts the joint number into the chip's own block number: with a range starting at 4096,
       next = 4100 is block 4. */
    u32 block = e->next - e->cs_start[index];
    u8 sts = NAND_GOOD_TAG;
    int ret = hal_nand_isp_erase_one(cs, block, &sts);

    /* Advanced before the result is examined, so a block that fails is not tried again and the
       next Continue moves past it. */
    e->next++;
    if (ret == 0 && sts == NAND_GOOD_TAG) {
        ret = hal_nand_gbt_append(hal_nand_gbt_of(cs), block);
    } else if (ret == HAL_NAND_ERR_ERASE_FAIL) {
        /* A failed erase marks a bad block, which is an expected outcome. It is counted in the
           profile and the batch, and the error is cleared. Other errors are passed on. */
        hal_nand_native_profile(cs)->total_bad_block++;
        e->acc_bad++;
        ret = 0;
    }
    /* The range is asked for the following block: a different index means this chip select is
       done, and -1 after the very last block counts as different too. */
    if (ret == 0 && hal_nand_isp_erase_range_of(e->next) != (int)index)
        ret = hal_nand_isp_erase_finish_cs(cs, block);
    return ret;
}

/* Erases up to per_continue blocks and goes on after a failure, remembering the first error. Write
   protection is lifted for the batch and set again on both ways out of the loop. Once all blocks
   are done, a further Continue returns -EOVERFLOW. */
static void hal_nand_isp_erase_continue(hal_nand_isp_erase_all_t* r) {
    hal_nand_isp_erase_t* e = &hal_nand_isp_control_data.erase;
    int first_error = 0, ret = 0;
    u32 n;

    if (e->next >= hal_nand_isp_erase_end_block()) {
        r->ret = -EOVERFLOW;
        return;
    }
    e->acc_bad = e->acc_later_bad = 0;
    DrvNand_WP_Disable();
    for (n = 0; n < e->per_continue; n++) {
        int index = hal_nand_isp_erase_range_of(e->next);

        /* The blocks ran out within the batch. With 10 left and a batch of 64, ten are erased and
           the result is -EOVERFLOW, unless an earlier error takes its place. A batch that ends
           exactly on the last block returns 0. */
        if (index < 0) {
            ret = -EOVERFLOW;
            break;
        }
        ret = hal_nand_isp_erase_next((u32)index);
        if (ret && !first_error) first_error = ret;
    }
    DrvNand_WP_Enable();
    r->acc_bad_blk = e->acc_bad;
    r->acc_later_bad_blk = e->acc_later_bad;
    /* A failure earlier in the batch is not hidden by a later good block. */
    r->ret = first_error ? first_error : ret;
}

/* The totals are filled in only when all blocks have been visited. An early End still returns 0
   but leaves the total fields as the caller sent them. */
static void hal_nand_isp_erase_end(hal_nand_isp_erase_all_t* r) {
    const hal_nand_isp_erase_t* e = &hal_nand_isp_control_data.erase;

    if (e->next >= hal_nand_isp_erase_end_block()) {
        r->total_bad_blk = e->total_bad;
        r->total_later_bad_blk = e->total_later_bad;
    }
    r->ret = 0;
}

static void hal_nand_isp_erase_all(hal_nand_isp_erase_all_t* r) {
    switch (r->action) {
        case HAL_NAND_ISP_ACTION_START:
            hal_nand_isp_erase_start(r);
            break;
        case HAL_NAND_ISP_ACTION_CONTINUE:
            hal_nand_isp_erase_continue(r);
            break;
        case HAL_NAND_ISP_ACTION_END:
            hal_nand_isp_erase_end(r);
            break;
        default:
            break;
    }
}

/* ------------------------------------------------------------ 15: user partitions */

static int hal_nand_isp_configure_user_partitions(hal_nand_isp_user_partition_t* r) {
    nand_user_partition_t* entries = (nand_user_partition_t*)hal_nand_isp_buf();
    u32 count = r->nr_partition;

    if (count > HAL_NAND_USER_PARTITION_MAX) return -EINVAL;
    if (copy_from_user(entries, hal_nand_isp_user(r->p_user_partition_list), count * sizeof *entries))
        return -EFAULT;
    return hal_nand_user_partition_configure(&hal_nand_isp_control_data.user_part, r->partition_kind, entries,
                                             count);
}

/* Here and in the get action nr_partition is the position of a single entry, not a count, and the
   user pointer refers to one entry. */
static int hal_nand_isp_update_user_partition(hal_nand_isp_user_partition_t* r) {
    nand_user_partition_t entry;

    if (copy_from_user(&entry, hal_nand_isp_user(r->p_user_partition_list), sizeof entry)) return -EFAULT;
    return hal_nand_user_partition_update(&hal_nand_isp_control_data.user_part, r->partition_kind,
                                          r->nr_partition, &entry);
}

static int hal_nand_isp_get_user_partition(hal_nand_isp_user_partition_t* r) {
    nand_user_partition_t entry;
    int ret = hal_nand_user_partition_get_entry(&hal_nand_isp_control_data.user_part, r->partition_kind,
                                                r->nr_partition, &entry);

    if (ret) return ret;
    return copy_to_user(hal_nand_isp_user(r->p_user_partition_list), &entry, sizeof entry) ? -EFAULT : 0;
}

/* Writes the edited header through its own writer context, so the state of a hwpreinit or boot
   loader stream is not overwritten. */
static int hal_nand_isp_store_user_partitions(void) {
    hal_nand_isp_control_data_t* d = &hal_nand_isp_control_data;

    d->user_part_writer.work_buf = hal_nand_isp_buf();
    d->user_part_writer.work_buf_size = d->temp_buf.size;
    return hal_nand_user_partition_store(&d->user_part, &d->user_part_writer, hal_nand_isp_buf());
}

/* Configure, update, get and count work on the session's copy, and store makes it lasting. Count
   returns its answer in nr_partition. */
static void hal_nand_isp_user_partition(hal_nand_isp_user_partition_t* r) {
    switch (r->action) {
        case HAL_NAND_ISP_USER_PARTITION_CONFIG:
            r->ret = hal_nand_isp_configure_user_partitions(r);
            break;
        case HAL_NAND_ISP_USER_PARTITION_UPDATE:
            r->ret = hal_nand_isp_update_user_partition(r);
            break;
        case HAL_NAND_ISP_USER_PARTITION_GET:
            r->ret = hal_nand_isp_get_user_partition(r);
            break;
        case HAL_NAND_ISP_USER_PARTITION_STORE:
            r->ret = hal_nand_isp_store_user_partitions();
            break;
        case HAL_NAND_ISP_USER_PARTITION_COUNT:
            r->ret = hal_nand_user_partition_count(&hal_nand_isp_control_data.user_part, r->partition_kind,
                                                   &r->nr_partition);
            break;
        default:
            break;
    }
}

/* ------------------------------------------------------------ dispatch */

typedef union hal_nand_isp_record_u {
    hal_nand_isp_open_t open;
    hal_nand_isp_close_t close;
    hal_nand_isp_read_header_t read_header;
    hal_nand_isp_write_header_t write_header;
    hal_nand_isp_write_scanram_t write_scanram;
    hal_nand_isp_write_hwpreinit_t write_hwpreinit;
    hal_nand_isp_boot_partition_t boot_partition;
    hal_nand_isp_erase_all_t erase_all;
    hal_nand_isp_handle_driver_header_t driver_header;
    hal_nand_isp_handle_gbt_t gbt;
    hal_nand_isp_read_boot_partition_t read_boot_partition;
    hal_nand_isp_user_partition_t user_partition;
} hal_nand_isp_record_t;

/* Used in the copy failure messages. The array runs up to the last code, so a code that passed the
   dispatcher's range check stays within it. */
static const char* const hal_nand_isp_names[NAND_IOCTL_ISP_LAST + 1] = {
    [NAND_IOCTL_ISP_OPEN] = "NAND_IOCTL_ISP_OPEN",
    [NAND_IOCTL_ISP_CLOSE] = "NAND_IOCTL_ISP_CLOSE",
    [NAND_IOCTL_ISP_READ_HEADER] = "NAND_IOCTL_ISP_READ_HEADER",
    [NAND_IOCTL_ISP_WRITE_HEADER] = "NAND_IOCTL_ISP_WRITE_HEADER",
    [NAND_IOCTL_ISP_NAND_PROFILE_TO_HEADER] = "NAND_IOCTL_ISP_NAND_PROFILE_TO_HEADER",
    [NAND_IOCTL_ISP_WRITE_SCANRAM] = "NAND_IOCTL_ISP_WRITE_SCANRAM",
    [NAND_IOCTL_ISP_WRITE_SMALLBL] = "NAND_IOCTL_ISP_WRITE_SMALLBL",
    [NAND_IOCTL_ISP_WRITE_HWPREINIT] = "NAND_IOCTL_ISP_WRITE_HWPREINIT",
    [NAND_IOCTL_ISP_WRITE_BL] = "NAND_IOCTL_ISP_WRITE_BL",
    [NAND_IOCTL_ISP_BOOT_PARTITION] = "NAND_IOCTL_ISP_BOOT_PARTITION",
    [NAND_IOCTL_ISP_ERASE_ALL] = "NAND_IOCTL_ISP_ERASE_ALL",
    [NAND_IOCTL_ISP_HANDLE_DRIVER_HEADER] = "NAND_IOCTL_ISP_HANDLE_DRIVER_HEADER",
    [NAND_IOCTL_ISP_HANDLE_GBT] = "NAND_IOCTL_ISP_HANDLE_GBT",
    [NAND_IOCTL_ISP_READ_BOOT_PARTITION] = "NAND_IOCTL_ISP_READ_BOOT_PARTITION",
    [NAND_IOCTL_ISP_USER_PARTITION] = "NAND_IOCTL_ISP_USER_PARTITION",
};

/* Hands the record to its handler through the matching union member. It runs only with the layer
   up, and apart from open and close only with a session open, so the handlers use the work buffer
   without testing it. */
static void hal_nand_isp_act(u32 code, hal_nand_isp_record_t* r) {
    switch (code) {
        case NAND_IOCTL_ISP_OPEN:
            hal_nand_isp_open(&r->open);
            break;
        case NAND_IOCTL_ISP_CLOSE:
            hal_nand_isp_close(&r->close);
            break;
        case NAND_IOCTL_ISP_READ_HEADER:
            hal_nand_isp_read_header(&r->read_header);
            break;
        case NAND_IOCTL_ISP_WRITE_HEADER:
            hal_nand_isp_write_header(&r->write_header);
            break;
        case NAND_IOCTL_ISP_NAND_PROFILE_TO_HEADER:
            hal_nand_isp_profile_to_header(&r->write_header);
            break;
        case NAND_IOCTL_ISP_BOOT_PARTITION:
            hal_nand_isp_boot_partition(&r->boot_partition);
            break;
        case NAND_IOCTL_ISP_ERASE_ALL:
            hal_nand_isp_erase_all(&r->erase_all);
            break;
        case NAND_IOCTL_ISP_HANDLE_DRIVER_HEADER:
            hal_nand_isp_handle_driver_header(&r->driver_header);
            break;
        case NAND_IOCTL_ISP_USER_PARTITION:
            hal_nand_isp_user_partition(&r->user_partition);
            break;
        case NAND_IOCTL_ISP_WRITE_SCANRAM:
            r->write_scanram.ret =
                hal_nand_isp_write_small_partition(&r->write_scanram, hal_nand_scanram_write);
            break;
        case NAND_IOCTL_ISP_WRITE_SMALLBL:
            r->write_scanram.ret =
                hal_nand_isp_write_small_partition(&r->write_scanram, hal_nand_smallbl_write);
            break;
        case NAND_IOCTL_ISP_WRITE_HWPREINIT:
            hal_nand_isp_stream(&r->write_hwpreinit, &hal_nand_isp_hwpreinit_stream);
            break;
        case NAND_IOCTL_ISP_WRITE_BL:
            hal_nand_isp_stream(&r->write_hwpreinit, &hal_nand_isp_bl_stream);
            break;
        case NAND_IOCTL_ISP_HANDLE_GBT:
            hal_nand_isp_handle_gbt(&r->gbt);
            break;
        case NAND_IOCTL_ISP_READ_BOOT_PARTITION:
            hal_nand_isp_read_boot_partition(&r->read_boot_partition);
            break;
        default:
            break;
    }
}

/* Entry point for all requests. A failed action is not a failed call: its error travels in the
   record's ret while this function returns 0, so a client has to look at both. */
int hal_nand_ioctl_isp(u32 unused, u32 code, u32 arg) {
    hal_nand_isp_record_t r;
    u32 size;
    unsigned long left;
    s32* ret;

    (void)unused;
    /* The check comes first because the code later indexes the name table and selects the record's
       size. */
    if (code < NAND_IOCTL_ISP_FIRST || code > NAND_IOCTL_ISP_LAST) return -ENOTTY;
    if (code == NAND_IOCTL_ISP_CLOSE) hal_nand_isp_protect();
    size = hal_nand_ioctl_record_size(code);
    left = copy_from_user(&r, hal_nand_isp_user(arg), size);
    if (left) {
        printk("%s copy_from_user fail[%ld]\n", hal_nand_isp_names[code], (long)left);
        return -EFAULT;
    }
    /* The ret field lies at a different offset in each record. Finding it by code lets the two
       refusals below answer any request without knowing its type. */
    ret = (s32*)((u8*)&r + hal_nand_ioctl_ret_offset(code));
    if (!hal_nand_layer_is_up())
        *ret = HAL_NAND_ERR_FAIL;
    else if (code > NAND_IOCTL_ISP_CLOSE && !hal_nand_isp_control_data.isp_sig)
        *ret = -ENOMEM; /* the work buffers come with the open */
    else
        hal_nand_isp_act(code, &r);
    /* The record goes back after refusals and failed actions as well, since it is the only carrier
       of their error. If this copy fails, the action has still been carried out. */
    left = copy_to_user(hal_nand_isp_user(arg), &r, size);
    if (left) {
        printk("%s copy_to_user fail[%ld]\n", hal_nand_isp_names[code], (long)left);
        return -EFAULT;
    }
    return 0;
}
EXPORT_SYMBOL(hal_nand_ioctl_isp);
