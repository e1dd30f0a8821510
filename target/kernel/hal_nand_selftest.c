/*
 * Exercises the NAND layer on real flash and logs what comes back. hal_nand_test checks the
 * selected chip select, gathers its profile, timings and the layer's own work buffers in one
 * hal_nand_selftest_t, runs the test picked by number and then puts the AC timing back. The
 * whole-chip erase goes straight to the physical erase, while the block and link tests go through
 * the page API after a common start that switches the chip and allocates a page. The tests work on
 * the layer's shared control data, so header and table tests can change what the running layer
 * uses. Anything that lifts write protection or changes timing saves the old state first and
 * restores it at the end.
 */
#include "hal_nand_selftest.h"

#include "hal_bch.h"
#include "hal_nand.h"
#include "hal_nand_basic.h"
#include "hal_nand_boot_area.h"
#include "hal_nand_boot_pages.h"
#include "hal_nand_bthdr.h"
#include "hal_nand_diag.h"
#include "hal_nand_page.h"
#include "hal_nand_result.h"
#include "hal_nand_state.h"
#include "hal_nand_test_block.h"

/* ------------------------------------------------------------ debug read path */

int hal_nand_test_read_physical_page(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                     hal_nand_work_buf_t* spare) {
    return hal_nand_read_physical_page(context, cs, page, data, spare);
}

/* Both buffers are given back to the processor before the decode reads
 * them: data a device wrote is not the processor's while it is mapped. */
static int hal_nand_test_mapped_read(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                     hal_nand_work_buf_t* spare) {
    int ret = hal_nand_map_work_buf(data);

    /* Each step runs only if the one before gave 0, so ret keeps the first failure and no read
       starts with just one of the two buffers mapped. */
    if (ret == 0) ret = hal_nand_map_work_buf(spare);
    if (ret == 0) ret = hal_nand_test_read_physical_page(context, cs, page, data, spare);
    hal_nand_unmap_work_buf(data);
    hal_nand_unmap_work_buf(spare);
    return ret;
}

/* Hands the common ECC read two callbacks, the mapped raw read and the test decoder, so only those
   two steps differ from whatever else uses hal_nand_ecc_read_with. */
int hal_nand_test_ecc_read_physical_page_base(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* data,
                                              hal_nand_work_buf_t* spare, u16* max_bit_err, u8* is_all_ff) {
    return hal_nand_ecc_read_with(hal_nand_test_mapped_read, hal_bch_test_decode, context, cs, page, data,
                                  spare, max_bit_err, is_all_ff);
}

/* ------------------------------------------------------------ common */

/* What every test of hal_nand_test works with. */
typedef struct hal_nand_selftest_s {
    /* The chip select number itself, 0 to 3, not the position in the supported list that
       hal_nand_cs_sel gives. */
    u32 cs;
    hal_nand_chip_profile_t* p;
    u32 base; /* AC timing word; bits 8 to 15 take the DMA timing */
    /* DMA timing bytes for the two directions; only the low 8 bits reach the timing word. */
    u32 read_dma, write_dma;
    /* Both buffers belong to the layer's control data; the tests borrow them and must not free
       them. */
    hal_nand_work_buf_t* data;
    hal_nand_work_buf_t* spare;
} hal_nand_selftest_t;

/* The chip select at list position hal_nand_cs_sel of a layer that is up:
 * a position beyond the list selects nothing, and the test is refused. */
static int hal_nand_selftest_cs(const char* caller, u32* cs) {
    const hal_nand_feature_t* native = &p_hal_nand_control_data->native;

    if (!hal_nand_layer_is_up()) {
        HAL_NAND_CRIT("%s:the layer is not up\n", caller);
        return HAL_NAND_ERR_FAIL;
    }
    /* The position is checked against the list's length and also against the array's size, so a
       count larger than the array cannot lead to a read past its end. Negative values are refused
       first. */
    if (hal_nand_cs_sel < 0 || hal_nand_cs_sel >= native->number_of_supported_cs ||
        hal_nand_cs_sel >= HAL_NAND_MAX_CS) {
        HAL_NAND_CRIT("%s:hal_nand_cs_sel[%d] beyond the [%d] supported cs\n", caller, hal_nand_cs_sel,
                      native->number_of_supported_cs);
        return HAL_NAND_ERR_FAIL;
    }
    *cs = native->supported_cs[hal_nand_cs_sel] & 3;
    return 0;
}

static u32 hal_nand_selftest_page_bytes(const hal_nand_selftest_t* t) {
    /* The profile counts a page in 512-byte units: a page_size of 16 means 8192 bytes. */
    return t->p->page_size * 512u;
}

static void hal_nand_selftest_timing(const hal_nand_selftest_t* t, int write) {
    u32 dma = write ? t->write_dma : t->read_dma;

    /* Bits 8 to 15 of the base word are replaced and the rest kept: base 0x12345678 with a DMA
       timing of 0x9A gives 0x12349A78. The second argument differs by direction, 1 for writing and
       2 for reading, so this must be called again whenever a test changes direction. */
    hal_nand_set_ac_timing((t->base & ~0xFF00u) | (dma & 0xFFu) << 8, write ? 1 : 2);
}

static void hal_nand_selftest_log_timing(const hal_nand_selftest_t* t) {
    printk("test cs[%d]t_base[0x%08x]t_read[0x%02x]t_write[0x%02x]\n", t->cs, t->base, t->read_dma,
           t->write_dma);
}

/* The erase and program tests would fail on every block under write
 * protection: it is lifted for them and put back as it was. */
static u32 hal_nand_selftest_unprotect(void) {
    /* The old state is returned and has to reach hal_nand_selftest_protect unchanged: 0 means that
       protection was already off and stays off afterwards. */
    u32 was = DrvNand_WP_Get();

    if (was) DrvNand_WP_Disable();
    return was;
}

static void hal_nand_selftest_protect(u32 was) {
    if (was) DrvNand_WP_Enable();
}

static void hal_nand_selftest_fill(const hal_nand_selftest_t* t, u8 data, u8 spare) {
    /* Only one page of the data buffer is filled, which may be less than the whole buffer, but the
       spare buffer is filled to its full size. The dump covers the same ranges. */
    memset(t->data->vir_addr, data, hal_nand_selftest_page_bytes(t));
    memset(t->spare->vir_addr, spare, t->spare->size);
}

static void hal_nand_selftest_dump(const hal_nand_selftest_t* t) {
    dump_buffer(t->data->vir_addr, hal_nand_selftest_page_bytes(t));
    dump_buffer(t->spare->vir_addr, t->spare->size);
}

/* ------------------------------------------------------------ tests */

/* Test 1: one page read count times, raw or (option 1) with ECC. */
static int hal_nand_test_read_page(const hal_nand_selftest_t* t, int option) {
    /* A count of zero or below still gives one read. The log line shows the parameter as it was
       set, not the corrected count. */
    u32 count = hal_nand_test_count > 0 ? (u32)hal_nand_test_count : 1u, page = (u32)hal_nand_test_page_addr,
        kk;
    u16 max_err_cnt = 0;
    u8 ff_or_zero = 0;
    int ret = 0;

    hal_nand_selftest_log_timing(t);
    printk("test_option[%d]page_addr[%d]test_count[%d]\n", option, page, hal_nand_test_count);
    hal_nand_selftest_timing(t, 0);
    for (kk = 0; kk < count; kk++) {
        ret = option == 1 ? hal_nand_ecc_read_physical_page(0, t->cs, page, t->data, t->spare, &max_err_cnt,
                                                            &ff_or_zero)
                          : hal_nand_read_physical_page(0, t->cs, page, t->data, t->spare);
        /* Stopping here leaves kk as the index of the failed read: with a count of 5 and the third
           read failing, the log shows kk 2. After a run without errors kk equals the count. The
           dump then holds the data of the last read made. */
        if (ret) break;
    }
    if (option == 1)
        printk("read page[0x%08x]ret[%d]kk[%d]max_err_cnt[%d]ff_or_zero[%d]\n", page, ret, kk, max_err_cnt,
               ff_or_zero);
    else
        printk("read page[0x%08x]ret[%d]kk[%d]\n", page, ret, kk);
    hal_nand_selftest_dump(t);
    return ret;
}

/* Test 2: every chip select's driver header read, and put into the layer's
 * copy only when the read succeeded: the layer runs on its copy (the boot
 * partitions' sizes), and test 3 writes it to flash. */
static int hal_nand_test_read_headers(void) {
    NandDriverHeader_st* read = kmalloc(sizeof *read, GFP_KERNEL);
    int k, ret = 0;

    if (!read) {
        printk("fail allocating test_data_buf\n");
        return HAL_NAND_ERR_FAIL;
    }
    for (k = 0; k < HAL_NAND_MAX_CS; k++) {
        /* The one buffer serves all chip selects in turn and is dumped even after a failed read,
           so it is cleared first to keep the previous chip select's header out of the dump. */
        memset(read, 0, sizeof *read);
        ret = hal_nand_header_read(k, HAL_NAND_HEADER_READ_BOTH, read, sizeof *read);
        printk("hal_nand_ecc_read_header full ret[%d]\n", ret);
        dump_buffer(read, sizeof *read);
        dump_buffer(&read->aux, sizeof read->aux);
        /* A failed read moves on to the next chip select and leaves the layer's copy as it was.
           The value returned at the end belongs to the last chip select read. */
        if (ret) continue;
        hal_nand_print_header(&read->boot);
        p_hal_nand_control_data->driver_header[k].header = *read;
    }
    kfree(read);
    return ret;
}

/* Test 3: the header blocks written from the layer's driver headers. */
static int hal_nand_test_write_headers(void) {
    void* headers[HAL_NAND_MAX_CS];
    int k, ret;

    /* The entries point into the layer's live headers, nothing is duplicated, so what is written
       is what the layer holds at this moment, including anything test 2 loaded. */
    for (k = 0; k < HAL_NAND_MAX_CS; k++) headers[k] = &p_hal_nand_control_data->driver_header[k].header;
    printk("start write header\n");
    ret = hal_nand_header_write(headers);
    printk("end write header[%d]\n", ret);
    /* Reading back after a good write also reloads the layer's copies from flash; after a failed
       write they are left alone. */
    return ret ? ret : hal_nand_test_read_headers();
}

/* A boot partition of 1K sectors, as each test of 4 to 7 handles it. */
typedef struct hal_nand_selftest_part_s {
    const char* name;
    /* Gives the partition's size in 1K sectors from the header passed in. */
    u16 (*sectors)(const NandProfileHeader_st* h);
    /* Takes no length, so the caller must supply a buffer that holds the full size given by the
       boot header. */
    int (*read)(u8* dest);
    int (*write)(const u8* data, u32 size);
} hal_nand_selftest_part_t;

static u16 hal_nand_scanram_sectors(const NandProfileHeader_st* h) {
    return h->ScanRamDataSector;
}

static u16 hal_nand_smallbl_sectors(const NandProfileHeader_st* h) {
    return h->SmallBLDataSector;
}

static const hal_nand_selftest_part_t hal_nand_selftest_scanram = {
    .name = "scanram",
    .sectors = hal_nand_scanram_sectors,
    .read = hal_nand_scanram_read,
    .write = hal_nand_scanram_write,
};
static const hal_nand_selftest_part_t hal_nand_selftest_smallbl = {
    .name = "smallbl",
    .sectors = hal_nand_smallbl_sectors,
    .read = hal_nand_smallbl_read,
    .write = hal_nand_smallbl_write,
};

/* Read, and with write_back written again and read back. The size comes
 * from the header the reads themselves follow (the boot chip select's), so
 * that they always fit the buffer. A test that could not run, or whose write
 * failed, fails: the read back only shows what the flash holds now. */
static int hal_nand_test_boot_part(const hal_nand_selftest_part_t* part, int write_back) {
    /* A 16-bit sector count times 1024 fits in 32 bits even at its largest: 65535 sectors are
       67107840 bytes. As an example, 200 sectors give 204800 bytes. */
    u32 size = part->sectors(hal_nand_boot_header()) * 1024u;
    u8* buf;
    int ret, read_back;

    /* A zero size needs its own check, because kmalloc of 0 bytes returns a non-NULL pointer that
       passes the test below but has no memory behind it. */
    if (!size) {
        HAL_NAND_CRIT("%s:the boot header gives %s no size\n", __func__, part->name);
        return HAL_NAND_ERR_FAIL;
    }
    buf = kmalloc(size, GFP_KERNEL);
    if (!buf) {
        printk("fail allocating test_data_buf\n");
        return HAL_NAND_ERR_FAIL;
    }
    ret = part->read(buf);
    printk("read %s ret[%d]\n", part->name, ret);
    dump_buffer(buf, size);
    /* The write back needs a good read first: after a failed one the buffer does not hold the
       partition, and writing it would replace the flash contents with that. */
    if (write_back && ret == 0) {
        ret = part->write(buf, size);
        printk("write %s ret[%d]\n", part->name, ret);
        read_back = part->read(buf);
        printk("read back %s ret[%d]\n", part->name, read_back);
        dump_buffer(buf, size);
        /* A write error takes precedence over the read back's result, which counts only when the
           write succeeded. */
        if (ret == 0) ret = read_back;
    }
    kfree(buf);
    return ret;
}

/* Tests 8 and 9: the good block tables the layer holds. */
static int hal_nand_test_gbt(int write_back) {
    hal_nand_gbt_t* gbt;
    int k, ret = 0;

    for (k = 0; k < HAL_NAND_MAX_CS; k++) {
        gbt = &p_hal_nand_control_data->gbt[k];
        /* A chip select without a table image is skipped and does not touch ret; if none has an
           image the test returns 0. */
        if (!gbt->image) continue;
        /* The read is given the layer's own table entry, not a scratch copy, so this test works on
           the table in use. */
        ret = hal_nand_gbt_read(k, gbt);
        printk("hal_nand_gbt_read k[%d]ret[%d]\n", k, ret);
        dump_buffer(gbt->image, gbt->image_size);
        /* Writing follows only a good read, so a table that could not be read is not written back
           to flash. */
        if (!write_back || ret) continue;
        ret = hal_nand_gbt_write(k, gbt);
        printk("hal_nand_gbt_write k[%d]ret[%d]\n", k, ret);
        if (ret) continue;
        ret = hal_nand_gbt_read(k, gbt);
        printk("hal_nand_gbt_read verify k[%d]ret[%d]\n", k, ret);
        dump_buffer(gbt->image, gbt->image_size);
    }
    return ret;
}

/* Every page of the test block read or written with ECC, timed. */
static int hal_nand_test_block_pass(const hal_nand_selftest_t* t, u32 block, int write) {
    /* Pages are numbered across the chip select: block 600 with 256 pages per block starts at page
       153600. The caller must already have checked the block number, since the product is not
       checked here. */
    u32 ppb = t->p->page_per_block, first = block * ppb, n;
    unsigned long start = jiffies;
    u16 max_err_cnt;
    u8 ff_or_zero;
    int ret = 0;

    hal_nand_selftest_timing(t, write);
    /* An error does not end the loop, so the time logged covers the whole block. The result is
       that of the last page, and the error counts the reads deliver are dropped. */
    for (n = 0; n < ppb; n++)
        ret = write ? hal_nand_ecc_write_physical_page(0, t->cs, first + n, t->data, t->spare)
                    : hal_nand_ecc_read_physical_page(0, t->cs, first + n, t->data, t->spare, &max_err_cnt,
                                                      &ff_or_zero);
    printk(write ? "after hal_nand_write_physical_page cs[%d]blk[%d][%u]page, take [%lu]ms.\n"
                 : "after hal_nand_read_physical_page cs[%d]blk[%d][%u]page, take [%lu]ms.\n",
           t->cs, block, ppb, (unsigned long)jiffies_to_msecs(jiffies - start));
    return ret;
}

/* Any other test: erase, read, write and read the test block under the
 * chosen timings. Its contents are lost. */
static int hal_nand_test_timing(const hal_nand_selftest_t* t) {
    /* The cast makes a negative parameter a very large block number, so the one upper bound check
       below refuses it too. */
    u32 block = (u32)hal_nand_test_blk, was_protected;
    int ret;

    /* A block beyond the chip select has no pages of its own: its page
     * numbers would wrap round onto the first block (the boot header). */
    if (block >= t->p->total_block) {
        HAL_NAND_CRIT("%s:hal_nand_test_blk[%d] beyond the [%d] blocks of cs[%d]\n", __func__,
                      hal_nand_test_blk, t->p->total_block, t->cs);
        return HAL_NAND_ERR_FAIL;
    }
    /* Protection is lifted only after the block has been accepted, so the refusal above has
       nothing to put back. */
    was_protected = hal_nand_selftest_unprotect();
    hal_nand_selftest_log_timing(t);
    /* Erases run at the write timing. The passes below choose their own timing by direction. */
    hal_nand_selftest_timing(t, 1);
    ret = hal_nand_erase_block(0, t->cs, block);
    printk("aft hal_nand_erase_block cs[%d]blk[%d]ret[%d]\n", t->cs, block, ret);
    /* Clearing both buffers before a read keeps older contents from being taken for data from the
       flash. This first pass reads the block as the erase left it. */
    hal_nand_selftest_fill(t, 0, 0);
    hal_nand_test_block_pass(t, block, 0);
    hal_nand_selftest_dump(t);
    /* Data and spare get different patterns, so the final dump shows which of the two a byte came
       from. */
    hal_nand_selftest_fill(t, 0xAA, 0x55);
    hal_nand_test_block_pass(t, block, 1);
    hal_nand_selftest_fill(t, 0, 0);
    ret = hal_nand_test_block_pass(t, block, 0);
    hal_nand_selftest_dump(t);
    printk("2 aft hal_nand_read_physical_page ret[%d]\n", ret);
    /* The read pass above left the read timing set, so the write timing is chosen again for the
       closing erase, which leaves the block without the test pattern. */
    hal_nand_selftest_timing(t, 1);
    hal_nand_erase_block(0, t->cs, block);
    hal_nand_selftest_protect(was_protected);
    return 0;
}

static int hal_nand_test_run(const hal_nand_selftest_t* t, u32 test, int option) {
    /* The odd numbers 5, 7 and 9 are the write-back forms of 4, 6 and 8. A number not listed, 0
       included, ends in the default case, which erases the block named by hal_nand_test_blk. Only
       test 1 uses option. */
    switch (test) {
        case 1:
            return hal_nand_test_read_page(t, option);
        case 2:
            return hal_nand_test_read_headers();
        case 3:
            return hal_nand_test_write_headers();
        case 4:
        case 5:
            return hal_nand_test_boot_part(&hal_nand_selftest_scanram, test == 5);
        case 6:
        case 7:
            return hal_nand_test_boot_part(&hal_nand_selftest_smallbl, test == 7);
        case 8:
        case 9:
            return hal_nand_test_gbt(test == 9);
        default:
            return hal_nand_test_timing(t);
    }
}

int hal_nand_test(u32 test, int option) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    hal_nand_selftest_t t = {.data = &c->page_buf[0], .spare = &c->sram_buf[1]};
    u32 saved_ac;
    int ret = hal_nand_selftest_cs(__func__, &t.cs);

    if (ret) return ret;
    t.p = hal_nand_native_profile(t.cs);
    /* The tests fill and dump a full page through this buffer, so it has to exist and be large
       enough for the selected chip's page. This is checked before any timing is changed, and the
       early returns need no cleanup. */
    if (!t.data->vir_addr || t.data->size < hal_nand_selftest_page_bytes(&t) || !t.spare->vir_addr) {
        HAL_NAND_CRIT("%s:no work buffer for a page\n", __func__);
        return HAL_NAND_ERR_FAIL;
    }
    /* Read before the first change and written back after the test whatever its result, so the
       layer goes on with the timing it had. */
    saved_ac = hal_nand_get_ac_timing();
    /* An override of 0 means not set: the base is then the word now in use, and the DMA timings
       come from the chip's profile. */
    t.base = hal_nand_base_timing ? (u32)hal_nand_base_timing : saved_ac;
    /* The override is tested before it is cut to 8 bits: 0x145 is used as 0x45. */
    t.read_dma =
        hal_nand_read_dma_timing ? (u32)hal_nand_read_dma_timing & 0xFFu : t.p->read_dma_timing & 0xFFu;
    t.write_dma =
        hal_nand_write_dma_timing ? (u32)hal_nand_write_dma_timing & 0xFFu : t.p->write_dma_timing & 0xFFu;
    hal_nand_use_physical_init(t.cs);
    ret = hal_nand_test_run(&t, test, option);
    hal_nand_set_ac_timing(saved_ac, 0);
    return ret;
}
EXPORT_SYMBOL(hal_nand_test);

/* ------------------------------------------------------------ erase all */

int hal_nand_test_erase_all(u32 ignored, u32 first_block) {
    const hal_nand_feature_t* native = &p_hal_nand_control_data->native;
    u32 i, cs, block, start, was_protected;
    int ret, failed = 0;

    if (!hal_nand_layer_is_up()) {
        HAL_NAND_CRIT("%s:the layer is not up\n", __func__);
        return 1;
    }
    was_protected = hal_nand_selftest_unprotect();
    for (i = 0; i < native->number_of_supported_cs && i < HAL_NAND_MAX_CS; i++) {
        cs = native->supported_cs[i] & 3;
        /* The starting block applies to the first listed chip select only. With first_block 4 and
           two chip selects, the first keeps its blocks 0 to 3 and the second is erased from block
           0. */
        start = i == 0 ? first_block : 0;
        printk("erase cs[%d]start_blk[%d]last_blk[%d]\n", cs, start, native->profile[cs].total_block - 1);
        for (block = start; block < native->profile[cs].total_block; block++) {
            ret = hal_nand_erase_block(0, cs, block);
            if (ret == 0) {
                printk(".");
                continue;
            }
            /* A block that cannot be erased is logged and passed over; the loop goes on, and one
               failure anywhere is enough for the return value 1. */
            printk("\nfail to erase blk[%d]. hal_ret[%d]\n", block, ret);
            failed = 1;
        }
        printk("\n");
    }
    hal_nand_selftest_protect(was_protected);
    return failed;
}
EXPORT_SYMBOL(hal_nand_test_erase_all);

/* ------------------------------------------------------------ through the page API */

/* The link test's block, whatever hal_nand_test_blk says. */
#define HAL_NAND_LINK_TEST_BLOCK 600u

/* The page API's chip select at list position hal_nand_cs_sel, and one page
 * of memory for the test; NULL (the test refused) when there is none. */
static u8* hal_nand_selftest_page_api_start(const char* caller, int which, u32 option) {
    u32 cs;
    u8* buf;

    /* Used here for its checks alone: the number it finds is not needed, because the page API is
       switched by list position below. */
    if (hal_nand_selftest_cs(caller, &cs)) return NULL;
    /* The page API's feature record and spare buffer must be there before the calls that follow,
       which ask for its page size and fill that buffer. */
    if (!p_operation_nand_feature || !nand_get_spare_buf()) {
        HAL_NAND_CRIT("%s:the page API is not bound\n", caller);
        return NULL;
    }
    Nand_Chip_Switch((u8)hal_nand_cs_sel);
    printk("%s:test_which[%d]test_option[0x%08x]\n", caller, which, option);
    /* The caller owns this buffer and frees it. The size is asked for after the chip switch, so
       that it is the selected chip's. */
    buf = kmalloc(nand_page_size_get(), GFP_KERNEL);
    if (!buf) {
        printk("fail allocating test_data_buf\n");
        return NULL;
    }
    DrvNand_WP_Initial();
    return buf;
}

int hal_nand_test_block(int block, u32 count) {
    u8* buf = hal_nand_selftest_page_api_start(__func__, block, count);
    u32 ppb, j, n;

    if (!buf) return HAL_NAND_ERR_FAIL;
    /* Asked for only after the common start has switched the chip, so the pages per block match
       the chip under test. */
    ppb = nand_block_size_get();
    hal_nand_fill_test_pattern(buf, nand_page_size_get());
    for (j = 0; j < count; j++) {
        if (Nand_ErasePhyBlock((u32)block)) {
            printk("fail to erase block[%d]j[%d]\n", block, j);
            break;
        }
        /* Writes until the first page that fails. If n reaches ppb the whole block was written; a
           smaller n is the index of the failed page, which the log names. Either kind of failure
           ends the remaining rounds. */
        for (n = 0; n < ppb && Nand_WritePhyPage((u32)block * ppb + n, buf) == 0; n++) continue;
        if (n < ppb) {
            printk("fail to write block[%d]j[%d]page[%d]\n", block, j, n);
            break;
        }
        printk("erase write block[%d] success at [%d] time\n", block, j);
    }
    kfree(buf);
    return 0;
}
EXPORT_SYMBOL(hal_nand_test_block);

/* The spare buffer is the page API's shared one, so it is cleared together with the data;
   otherwise the fields set for the write would still be there when the read back is checked. */
static void hal_nand_link_clear(u8* buf, u32 bytes) {
    memset(buf, 0, bytes);
    memset(nand_get_spare_buf(), 0, NAND_SPARE_BUF_SIZE);
}

/* Every page of the link test's block read through the page API: the last
 * result; *erased counts the pages that read erased. */
static int hal_nand_link_read_block(u8* buf, u32* erased) {
    u32 ppb = nand_block_size_get(), first = HAL_NAND_LINK_TEST_BLOCK * ppb, n;
    int ret = 0;

    *erased = 0;
    for (n = 0; n < ppb; n++) {
        ret = Nand_ReadPhyPage(first + n, buf);
        /* The flag is a global that describes the latest read, so it has to be looked at before
           the next page is read. Only the value 1 counts as erased. */
        if (nand_page_is_all_ff_or_zero == 1) (*erased)++;
    }
    return ret;
}

static void hal_nand_link_write_block(u8* buf) {
    u32 ppb = nand_block_size_get(), first = HAL_NAND_LINK_TEST_BLOCK * ppb, n;

    for (n = 0; n < ppb; n++) Nand_WritePhyPage(first + n, buf);
}

/* C-area fields set before the block is written and printed after it is read back. The values all
   differ, so a field that lands in another's place shows up in the log. */
static const struct {
    u32 index;
    u32 value;
    const char* name;
} hal_nand_link_c_area[] = {
    {.index = NAND_C_AREA_BAD_FLG_OFS_1, .value = 0x11, .name = "NAND_C_AREA_BAD_FLG_OFS_1"},
    {.index = NAND_C_AREA_COUNT_OFS, .value = 0x22, .name = "NAND_C_AREA_COUNT_OFS"},
    {.index = NAND_C_AREA_LOGIC_BLK_NUM_OFS, .value = 0xFF66, .name = "NAND_C_AREA_LOGIC_BLK_NUM_OFS"},
    {.index = NAND_C_AREA_EXCHANGE_BLK_TYPE_OFS, .value = 0xBB, .name = "NAND_C_AREA_EXCHANGE_BLK_TYPE_OFS"},
    {.index = NAND_C_AREA_BAD_FLG_OFS_6, .value = 0x33, .name = "NAND_C_AREA_BAD_FLG_OFS_6"},
    {.index = NAND_C_AREA_PAGE_TO_PAGE_OFS, .value = 0x6677, .name = "NAND_C_AREA_PAGE_TO_PAGE_OFS"},
};

static unsigned long hal_nand_ms_since(unsigned long start) {
    /* The unsigned difference stays right when jiffies wraps: on 32 bits, from 0xFFFFFFF0 to 0x10
       is 0x20 ticks. */
    return (unsigned long)jiffies_to_msecs(jiffies - start);
}

int hal_nand_test_link(int test, u32 option) {
    u8* buf = hal_nand_selftest_page_api_start(__func__, test, option);
    u16 page_size = 0, ppb = 0;
    u32 blocks = 0, block, erased, i;
    unsigned long start;
    int ret;

    if (!buf) return HAL_NAND_ERR_FAIL;
    Nand_Getinfo(&page_size, &ppb, &blocks);
    printk("PageSize[%d], BlkPageNum[%d], NandBlockNum[%d]\n", page_size, ppb, blocks);
    /* Goes through the bad block flags of the whole chip, with buf as working space; its contents
       do not matter yet, since it is cleared before the timed read. */
    for (block = 0; block < blocks; block++) GetBadFlagFromNand(block, buf);
    ret = Nand_ErasePhyBlock(HAL_NAND_LINK_TEST_BLOCK);
    printk("aft Nand_ErasePhyBlock ret[%d]\n", ret);

    hal_nand_link_clear(buf, page_size);
    start = jiffies;
    /* This pass follows the erase, so the count of erased pages in the log should equal the pages
       per block when the erase has worked. */
    hal_nand_link_read_block(buf, &erased);
    printk("after Nand_ReadPhyPage [%u]page, take [%lu]ms. num_of_ff_page[%d]\n", ppb,
           hal_nand_ms_since(start), erased);
    dump_buffer(buf, page_size);

    memset(buf, 0xAA, page_size);
    memset(nand_get_spare_buf(), 0x55, NAND_SPARE_BUF_SIZE);
    /* The fields go in after the 0x55 fill, which would otherwise overwrite them. The bytes they
       do not cover keep the pattern. */
    for (i = 0; i < ARRAY_SIZE(hal_nand_link_c_area); i++)
        PutCArea(hal_nand_link_c_area[i].index, hal_nand_link_c_area[i].value);
    start = jiffies;
    hal_nand_link_write_block(buf);
    printk("after Nand_WritePhyPage [%u]page, take [%lu]ms.\n", ppb, hal_nand_ms_since(start));
    dump_buffer(nand_get_spare_buf(), NAND_SPARE_BUF_SIZE);

    hal_nand_link_clear(buf, page_size);
    start = jiffies;
    ret = hal_nand_link_read_block(buf, &erased);
    printk("after hal_nand_read_physical_page [%u]page, take [%lu]ms.\n", ppb, hal_nand_ms_since(start));
    dump_buffer(buf, page_size);
    printk("2 aft Nand_ReadPhyPage ret[%d]\n", ret);
    /* Printed straight after the read back and before the marking below, which uses the page API
       again. */
    for (i = 0; i < ARRAY_SIZE(hal_nand_link_c_area); i++)
        printk("%s[0x%04x]\n", hal_nand_link_c_area[i].name, GetCArea(hal_nand_link_c_area[i].index));

    /* The mark comes last because the block's contents have been checked by then, and it stays on
       the block after the test. The status logged next shows how the page API judges the block
       once marked. */
    if (Nand_sw_bad_block_set(HAL_NAND_LINK_TEST_BLOCK, buf, NAND_USER_UNSTABLE_TAG) == 0)
        printk("success to mark block[%d] as NAND_USER_UNSTABLE_TAG\n", HAL_NAND_LINK_TEST_BLOCK);
    else
        printk("fail to mark block[%d] as NAND_USER_UNSTABLE_TAG\n", HAL_NAND_LINK_TEST_BLOCK);
    printk("blk_num[%d] good_blk_sts[0x%04x]\n", HAL_NAND_LINK_TEST_BLOCK,
           good_block_check(HAL_NAND_LINK_TEST_BLOCK, buf));
    kfree(buf);
    return 0;
}
EXPORT_SYMBOL(hal_nand_test_link);
