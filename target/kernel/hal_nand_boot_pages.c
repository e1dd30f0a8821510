/*
 * Reads and writes the boot area's partitions and good-block tables as BCH-60 pages, each 1 KiB
 * sector stored with its spare chunk right behind it. Scanram, smallbl and the tables take one
 * sector per page, in runs over consecutive physical blocks; the second header, hwpreinit and boot
 * loader take several sectors per page, over good blocks, streamed through start, continue and
 * end. Page data passes through page_buf[0] and spare chunks through sram_buf[0], so two
 * operations must not overlap. AC timing, write protection, the randomizer and the enhanced-SLC
 * mode are shared state that is switched around the transfers.
 */
#include "hal_nand_boot_pages.h"

#include "hal_bch.h"
#include "hal_nand.h"
#include "hal_nand_basic.h"
#include "hal_nand_boot_area.h"
#include "hal_nand_diag.h"
#include "hal_nand_gbt.h"
#include "hal_nand_page.h"
#include "hal_nand_result.h"
#include "hal_nand_retry.h"

/* Three units make 1,536 bytes: the 1,024-byte sector and 512 bytes behind it, in which the spare
   chunk has to fit. */
#define HAL_NAND_ECC_60_UNITS_1K 3u /* 512-byte units of a 1K-per-page page */
/* A partition owns its index and the next one, so a third block copy would take its address from
   another partition's entry. */
#define HAL_NAND_MAX_BLOCK_COPIES 2u

/* Rounds up: 1,025 bytes in units of 1,024 give 2. A unit of 0 gives 0 instead of a division
   fault, which callers with an nK of 0 depend on. The sum value + unit - 1 has to stay below 2^32. */
static u32 hal_nand_div_up(u32 value, u32 unit) {
    return unit ? (value + unit - 1) / unit : 0;
}

static u32 hal_nand_min(u32 a, u32 b) {
    return a < b ? a : b;
}

/* ------------------------------------------------------------ sizes */

u32 hal_nand_ecc_60_sector_size_in_byte(void) {
    return hal_bch_apply_mode_param[HAL_NAND_ECC_60_MODE].sector_unit * 512u;
}

u32 hal_nand_convert_byte_size_to_ecc_60_sector(u32 bytes) {
    return hal_nand_div_up(bytes, HAL_NAND_ECC_60_SECTOR);
}

/* page_size counts 512-byte sectors, so halving it twice gives the number of 2 KiB slots: 16
   sectors (8 KiB) give 4 slots. Each slot carries 1 KiB of data, the other half being left for the
   spare chunk and filler. A page under 4 sectors gives 0. */
u32 hal_nand_get_boot_ecc_60_nk_per_page_number(u32 cs) {
    return hal_nand_native_profile(cs)->page_size / 2u / 2u;
}

/* Payload of one nK page on the boot chip select: with 4 slots it is 4,096 bytes, although the
   page itself is twice as large. */
u32 hal_nand_ecc_60_nk_sector_size_in_byte(void) {
    return hal_nand_get_boot_ecc_60_nk_per_page_number(hal_nand_boot_cs()) * HAL_NAND_ECC_60_SECTOR;
}

/* Rounds up twice, first to sectors and then to pages: 5,000 bytes are 5 sectors, and with 4
   sectors per page that makes 2 pages. */
u32 hal_nand_convert_byte_size_to_ecc_60_nk_per_page_sector(u32 bytes) {
    return hal_nand_div_up(hal_nand_convert_byte_size_to_ecc_60_sector(bytes),
                           hal_nand_get_boot_ecc_60_nk_per_page_number(hal_nand_boot_cs()));
}

/* A chip select whose pages hold no 2 KiB slot has no boot pages: its
 * counts would divide by zero. The page must also fit the page buffer. */
static int hal_nand_boot_page_check(u32 cs, u32* nk) {
    *nk = hal_nand_get_boot_ecc_60_nk_per_page_number(cs);
    /* The buffer test matters because the nK writer and reader address slots up to nk - 1 in
       page_buf[0] without any further bounds check. */
    if (*nk && *nk * HAL_NAND_ECC_60_NK_SLOT <= p_hal_nand_control_data->page_buf[0].size) return 0;
    HAL_NAND_CRIT("%s:cs[%d] page of [%d] sectors has no boot page slot\n", __func__, cs,
                  hal_nand_native_profile(cs)->page_size);
    return -EINVAL;
}

/* The boot chip select's pages per block for boot runs, and its strong-page
 * list in strong-page mode (else NULL). */
static int hal_nand_boot_geometry(u32* usable, const u8** list) {
    const hal_nand_chip_profile_t* p = hal_nand_boot_profile();
    u32 nk;
    int ret = hal_nand_boot_page_check(hal_nand_boot_cs(), &nk);

    *usable = hal_nand_usable_pages();
    *list = (p->special_features_apply & HAL_NAND_EXEC_STRONG_PAGE) ? p->strong_page_list : NULL;
    /* A usable count of 0 would divide by zero in the run arithmetic, and one above page_per_block
       would make a run page land in the following block. Callers have to look at the result before
       they use *usable or *list, as both are filled in even on failure. */
    if (ret == 0 && (*usable == 0 || *usable > p->page_per_block)) {
        HAL_NAND_CRIT("%s:usable pages[%d] of [%d]\n", __func__, *usable, p->page_per_block);
        ret = -EINVAL;
    }
    return ret;
}

/* Page number of run page k of a run from block s. */
static u32 hal_nand_run_page(u32 s, u32 k, u32 usable, const u8* list) {
    /* Example with 128 pages per block, s = 10 and k = 70: with 128 usable pages and no list this
       is block 10, page 10 x 128 + 70 = 1,350. With 64 strong pages, k / 64 = 1 and k % 64 = 6, so
       it is 11 x 128 + list[6]. Blocks are counted physically here; bad blocks are not skipped. */
    u32 index = k % usable;

    return (s + k / usable) * hal_nand_boot_profile()->page_per_block + (list ? list[index] : index);
}

/* The AC timing with the boot chip select's read or write DMA timing; the
 * previous timing (and wait register) is returned for the restore. */
static u32 hal_nand_boot_set_dma_timing(int write) {
    const hal_nand_chip_profile_t* p = hal_nand_boot_profile();
    u32 saved = hal_nand_get_ac_timing(), dma = write ? p->write_dma_timing : p->read_dma_timing;

    /* Only bits 8 to 15 of the base timing are replaced, by the low byte of the DMA timing: a base
       of 0x10203040 with a DMA value of 0x25 becomes 0x10202540. The caller has to hand the
       returned value back to hal_nand_set_ac_timing on each way out. */
    hal_nand_set_ac_timing((p_hal_nand_control_data->safe_ac_timing & ~0xFF00u) | (dma & 0xFFu) << 8,
                           write ? 1 : 2);
    return saved;
}

/* ------------------------------------------------------------ BCH-60 sectors */

u8 hal_nand_ecc_60_begin(void) {
    /* The byte count sits in the shared mode table, so the change reaches each user of this mode
       until hal_nand_ecc_60_end puts the saved value back. The page functions therefore bracket
       encode or decode with the pair and leave through a single exit. */
    hal_bch_mode_param_t* m = &hal_bch_apply_mode_param[HAL_NAND_ECC_60_MODE];
    u8 saved = m->max_software_byte_number;

    m->max_software_byte_number = HAL_NAND_ECC_60_USER_BYTES;
    return saved;
}

void hal_nand_ecc_60_end(u8 saved) {
    hal_bch_apply_mode_param[HAL_NAND_ECC_60_MODE].max_software_byte_number = saved;
}

/* A raw transfer of `units` 512-byte units without spare. */
static void hal_nand_boot_raw_layout(u32 cs, u32 units) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);

    /* This overwrites the chip select's native profile and nothing here puts it back, so each page
       function sets the layout again just before its transfer. The spare sizes are zero because
       the parity already lies among the page's data bytes. */
    p->transfer_data_sectors = (u16)units;
    p->transfer_spare_total = p->transfer_spare_per_chunk = p->transfer_spare_stride = 0;
}

/* Encodes the sector at byte `at` of the page buffer; its spare chunk (the
 * user bytes 0xFF, then the parity) goes right behind it. */
static int hal_nand_ecc_60_encode(const char* who, u32 at, u32 page) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    u8* bytes = (u8*)c->page_buf[0].vir_addr + at;
    hal_nand_work_buf_t sector;
    int ret;

    hal_nand_convert_to_work_addr(&sector, bytes, HAL_NAND_ECC_60_SECTOR, 1);
    /* The chunk is preset because the whole of it is copied behind the sector below; bytes the
       encoder does not fill must be 0xFF and not left over from the previous sector. */
    memset(c->sram_buf[0].vir_addr, 0xFF, HAL_NAND_ECC_60_CHUNK);
    ret = hal_bch_encode(HAL_NAND_ECC_60_MODE, &sector, &c->sram_buf[0], 2, page);
    if (ret) {
        HAL_NAND_CRIT("%s line[%d]:hal_bch_encode err ret[%d]\n", who, __LINE__, ret);
        return ret;
    }
    /* Copied only after a successful encode, and to the place where hal_nand_ecc_60_decode looks
       for it: directly behind the 1,024 data bytes, not at the end of the page. */
    memcpy(bytes + HAL_NAND_ECC_60_SECTOR, c->sram_buf[0].vir_addr, HAL_NAND_ECC_60_CHUNK);
    return 0;
}

/* Decodes the sector at byte `at` of the page buffer with the spare chunk
 * behind it; *blank is 1 when the sector reads as erased. */
static int hal_nand_ecc_60_decode(const char* who, u32 at, u32 page, u8* blank) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    u8* bytes = (u8*)c->page_buf[0].vir_addr + at;
    hal_nand_work_buf_t sector;
    u16 max_err;
    u8 all_ff;
    int ret;

    /* The raw read leaves the chunk in the page buffer, while the decoder is given it in
       sram_buf[0], so it has to be moved there before the decode. */
    memcpy(c->sram_buf[0].vir_addr, bytes + HAL_NAND_ECC_60_SECTOR, HAL_NAND_ECC_60_CHUNK);
    hal_nand_convert_to_work_addr(&sector, bytes, HAL_NAND_ECC_60_SECTOR, 0);
    ret = hal_bch_decode(HAL_NAND_ECC_60_MODE, &sector, &c->sram_buf[0], 2, page, &max_err, &all_ff);
    if (ret) HAL_NAND_CRIT("%s line[%d]:hal_bch_decode err ret[%d]page_addr[%d]\n", who, __LINE__, ret, page);
    *blank = ret == 0 && all_ff == 1;
    return ret;
}

/* `len` bytes of a sector into the page buffer at `at`, 0xFF up to `fill`. */
static void hal_nand_boot_put_sector(u32 at, const u8* data, u32 len, u32 fill) {
    u8* bytes = (u8*)p_hal_nand_control_data->page_buf[0].vir_addr + at;

    /* A len of 0 gives a sector of nothing but 0xFF and reads nothing from data. len must not
       exceed fill, or the length of the memset would wrap. */
    memcpy(bytes, data, len);
    memset(bytes + len, 0xFF, fill - len);
}

/* ------------------------------------------------------------ 1K per page */

/* One 1K-per-page page from `len` (at most 1,024) bytes; the rest of the
 * sector is 0xFF. */
static int hal_nand_ecc_60_write_1k(u32 cs, u32 page, const u8* data, u32 len) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    u32 nk;
    u8 saved;
    int ret = hal_nand_boot_page_check(cs, &nk);

    /* Leaves before hal_nand_ecc_60_begin, so there is no saved byte count to restore on this
       path. */
    if (ret) return ret;
    saved = hal_nand_ecc_60_begin();
    /* Filling up to the whole 1K page and not just the sector keeps bytes of an earlier transfer
       out of the part behind the spare chunk. */
    hal_nand_boot_put_sector(0, data, len, HAL_NAND_ECC_60_1K_PAGE);
    ret = hal_nand_ecc_60_encode(__func__, 0, page);
    if (ret == 0) {
        hal_nand_boot_raw_layout(cs, HAL_NAND_ECC_60_UNITS_1K);
        ret = hal_nand_write_physical_page(0, cs, page, &c->page_buf[0], NULL);
        if (ret)
            HAL_NAND_CRIT("%s line[%d]:hal_nand_write_physical_page err ret[%d]page_addr[%d]\n", __func__,
                          __LINE__, ret, page);
    }
    hal_nand_ecc_60_end(saved);
    return ret;
}

/* Takes a full 1,024 bytes from data. The randomizer is not selected here, unlike in the nK
   writer: the run functions select it once around their loop, and a direct caller has to see to it
   itself. */
int hal_nand_ecc_60_write_1K_per_page(u32 ignored, u32 cs, u32 page, const u8* data) {
    (void)ignored;
    return hal_nand_ecc_60_write_1k(cs, page, data, HAL_NAND_ECC_60_SECTOR);
}

/* Returns HAL_NAND_ERR_BLANK_PAGE for an erased page, so that callers treat it as a failed copy
   and go on to another. Like the 1K writer it leaves the randomizer to its caller, and the setting
   has to match the one used for writing. */
int hal_nand_ecc_60_read_1K_per_page(u32 ignored, u32 cs, u32 page, u8* dest) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    u32 nk;
    u8 saved, blank = 0;
    int ret = hal_nand_boot_page_check(cs, &nk);

    (void)ignored;
    if (ret) return ret;
    saved = hal_nand_ecc_60_begin();
    hal_nand_boot_raw_layout(cs, HAL_NAND_ECC_60_UNITS_1K);
    ret = hal_nand_read_physical_page(0, cs, page, &c->page_buf[0], NULL);
    if (ret) {
        HAL_NAND_CRIT("%s line[%d]:hal_nand_read_physical_page err ret[%d]page_addr[%d]\n", __func__,
                      __LINE__, ret, page);
    } else {
        ret = hal_nand_ecc_60_decode(__func__, 0, page, &blank);
        /* The decoder is given the sector in place in the page buffer, so the copy has to follow
           it. dest is filled even when the decode fails or the page is blank, so only the return
           value tells whether its content counts. A failed raw read leaves dest alone. */
        memcpy(dest, c->page_buf[0].vir_addr, HAL_NAND_ECC_60_SECTOR);
        if (ret == 0 && blank) ret = HAL_NAND_ERR_BLANK_PAGE;
    }
    hal_nand_ecc_60_end(saved);
    return ret;
}

/* ------------------------------------------------------------ nK per page */

/* The running read of a chip select starts again at the power-on level. */
static void hal_nand_boot_clear_read_retry(u32 cs) {
    hal_nand_read_retry_to_power_on(0, cs);
    p_hal_nand_control_data->read_retry_attempts = 0;
}

/* One nK-per-page page from `len` (at most nK x 1,024) bytes; sectors and
 * their parts past `len` are 0xFF. */
static int hal_nand_ecc_60_write_nk(u32 cs, u32 page, const u8* data, u32 len) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    hal_nand_randomizer_save_t save;
    u32 nk, i, at, off;
    u8 saved;
    int ret = hal_nand_boot_page_check(cs, &nk);

    if (ret) return ret;
    saved = hal_nand_ecc_60_begin();
    /* Packed data is spread over the slots: sector i comes from byte i x 1,024 and goes to byte i
       x 2,048. With 4 slots and len = 1,500, slot 0 gets 1,024 bytes, slot 1 gets 476, and slots 2
       and 3 get none. Empty slots are encoded too, so that the reader can decode the whole page. */
    for (i = 0; ret == 0 && i < nk; i++) {
        at = i * HAL_NAND_ECC_60_NK_SLOT;
        off = i * HAL_NAND_ECC_60_SECTOR;
        hal_nand_boot_put_sector(at, data + off,
                                 off < len ? hal_nand_min(len - off, HAL_NAND_ECC_60_SECTOR) : 0,
                                 HAL_NAND_ECC_60_NK_SLOT);
        ret = hal_nand_ecc_60_encode(__func__, at, page);
    }
    if (ret == 0) {
        hal_nand_boot_raw_layout(cs, hal_nand_native_profile(cs)->page_size);
        /* The randomizer is switched on for the page transfer alone, after all slots are encoded,
           and switched back before the result is looked at, so a failed write does not leave it
           on. */
        hal_nand_randomizer_select(1, 0, 1, &save);
        ret = hal_nand_write_physical_page(0, cs, page, &c->page_buf[0], NULL);
        hal_nand_randomizer_unselect(1, &save);
        if (ret)
            HAL_NAND_CRIT("%s line[%d]:hal_nand_write_physical_page err ret[%d]page_addr[%d]\n", __func__,
                          __LINE__, ret, page);
    }
    hal_nand_ecc_60_end(saved);
    return ret;
}

/* data must hold nK x 1,024 bytes, since the length passed is always that of a full page; a
   shorter last page goes through hal_nand_ecc_60_write_nk instead. */
int hal_nand_boot_ecc_60_write_nk_per_page(u32 ignored, u32 cs, u32 page, const u8* data) {
    (void)ignored;
    return hal_nand_ecc_60_write_nk(cs, page, data,
                                    hal_nand_get_boot_ecc_60_nk_per_page_number(cs) * HAL_NAND_ECC_60_SECTOR);
}

int hal_nand_boot_ecc_60_read_nk_per_page(u32 ignored, u32 cs, u32 page, u8* dest) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    hal_nand_randomizer_save_t save;
    u32 nk, i;
    u8 saved, blank, all_blank = 1;
    int ret = hal_nand_boot_page_check(cs, &nk);

    (void)ignored;
    if (ret) return ret;
    /* Done for each page, so that a retry level reached on an earlier page does not carry over
       into this one. */
    hal_nand_boot_clear_read_retry(cs);
    saved = hal_nand_ecc_60_begin();
    hal_nand_boot_raw_layout(cs, hal_nand_native_profile(cs)->page_size);
    hal_nand_randomizer_select(1, 0, 1, &save);
    ret = hal_nand_read_physical_page(0, cs, page, &c->page_buf[0], NULL);
    hal_nand_randomizer_unselect(1, &save);
    if (ret)
        HAL_NAND_CRIT("%s line[%d]:hal_nand_read_physical_page err ret[%d]page_addr[%d]\n", __func__,
                      __LINE__, ret, page);
    /* Stops at the first sector that cannot be decoded; dest then holds the sectors up to and
       including that one, and the rest of it is untouched. */
    for (i = 0; ret == 0 && i < nk; i++) {
        ret = hal_nand_ecc_60_decode(__func__, i * HAL_NAND_ECC_60_NK_SLOT, page, &blank);
        memcpy(dest + i * HAL_NAND_ECC_60_SECTOR, (u8*)c->page_buf[0].vir_addr + i * HAL_NAND_ECC_60_NK_SLOT,
               HAL_NAND_ECC_60_SECTOR);
        /* One written sector is enough to clear the flag, so the page counts as blank only if
           every slot reads as erased. A page with just some erased slots is returned as good data. */
        all_blank &= blank;
    }
    if (ret == 0 && all_blank) {
        ret = HAL_NAND_ERR_BLANK_PAGE;
        HAL_NAND_DEBUG(3, "%s line[%d]:page_addr[%u]ret[%d]\n", __func__, __LINE__, page, ret);
    }
    hal_nand_ecc_60_end(saved);
    return ret;
}

/* ------------------------------------------------------------ runs */

/* d data copies of an n-page datum of `size` bytes: the last page of each
 * copy takes only the datum's own bytes. */
static int hal_nand_ecc_60_write_run(u32 s, const u8* data, u32 size, u32 n, u32 d) {
    u32 cs = hal_nand_boot_cs(), usable, k, j, off, page = 0;
    const u8* list;
    hal_nand_randomizer_save_t save;
    int ret;

    /* With n or d at 0 the loop would not run and the result would be success with nothing
       written. */
    if (n == 0 || d == 0) return HAL_NAND_ERR_FAIL;
    ret = hal_nand_boot_geometry(&usable, &list);
    if (ret) return ret;
    hal_nand_randomizer_select(1, 0, 1, &save);
    for (k = 0; k < n * d; k++) {
        /* A block is erased only when the run enters it, so a failure leaves the blocks further on
           as they were. The run covers n x d pages from block s, and the caller has to make sure
           that those blocks belong to it. */
        if (k % usable == 0) {
            ret = hal_nand_erase_block(0, cs, s + k / usable);
            if (ret) {
                HAL_NAND_CRIT("erase ecc_60 block fail[%d]block[%d]\n", ret, s + k / usable);
                break;
            }
        }
        /* Data copies follow one another without a gap, even across a block boundary. With n = 3,
           usable = 128 and k = 130, j is 1: the page takes the bytes from 1,024 on and becomes the
           third usable page of block s + 1. For a datum of 2,500 bytes, each page with j = 2 takes
           the last 452 bytes. */
        j = k % n;
        off = j * HAL_NAND_ECC_60_SECTOR;
        page = hal_nand_run_page(s, k, usable, list);
        ret =
            hal_nand_ecc_60_write_1k(cs, page, data + off, hal_nand_min(size - off, HAL_NAND_ECC_60_SECTOR));
        if (ret) {
            HAL_NAND_CRIT("write ecc_60 fail.block[%d]page[%d]j[%d]k[%d]\n", s + k / usable, page, j, k);
            break;
        }
    }
    hal_nand_randomizer_unselect(1, &save);
    return ret;
}

/* Treats the datum as n full sectors, so data must hold n x 1,024 bytes even if the last sector is
   only partly used. */
int hal_nand_ecc_60_write_1K_per_page_block(u32 start_block, const u8* data, u32 n, u32 d) {
    return hal_nand_ecc_60_write_run(start_block, data, n * HAL_NAND_ECC_60_SECTOR, n, d);
}

/* Reads n pages, trying for each the primary block, then the alternate, then the same page in
   later data copies. Once offset has moved it stays for the pages that follow, so the result may
   be put together from several copies; they must therefore hold the same data. dest needs n x
   1,024 bytes. */
int hal_nand_ecc_60_read_data(u32 primary, u32 alternate, u32 usable, u8* dest, u32 n, const u8* list,
                              u32 ignored) {
    u32 cs = hal_nand_boot_cs(), saved_ac, offset = 0, k = 0, nk;
    hal_nand_randomizer_save_t save;
    int ret;

    (void)ignored;
    /* Without this, an n of 0 would skip the loop and report success for a datum that was not
       read. */
    if (n == 0) return HAL_NAND_ERR_FAIL;
    ret = hal_nand_boot_page_check(cs, &nk);
    if (ret == 0 && usable == 0) ret = -EINVAL;
    if (ret) return ret;
    /* With no second block copy the alternate is the primary again, so a failed page simply gets a
       second read before the next data copy is tried. */
    if (alternate == HAL_NAND_BOOT_NO_BLOCK) alternate = primary;
    saved_ac = hal_nand_boot_set_dma_timing(0);
    hal_nand_randomizer_select(1, 0, 1, &save);
    while (k < n) {
        u8* to = dest + k * HAL_NAND_ECC_60_SECTOR;

        ret =
            hal_nand_ecc_60_read_1K_per_page(0, cs, hal_nand_run_page(primary, k + offset, usable, list), to);
        /* Any error leads here, a blank page included, so a primary block that was erased and not
           yet rewritten falls back to the alternate. */
        if (ret)
            ret = hal_nand_ecc_60_read_1K_per_page(
                0, cs, hal_nand_run_page(alternate, k + offset, usable, list), to);
        if (ret == 0) {
            k++;
            continue;
        }
        /* Both copies failed: the same page of the next data copy, when a
         * whole one follows inside the block; past the block's end lie other
         * blocks' pages. */
        if ((u64)offset + 2 * (u64)n > usable) break;
        /* With usable = 128 and n = 40 the offset goes from 0 to 40 and then to 80, as 40 + 80
           still fits in 128; from 80 the next step would need 160, so the read ends with the last
           error. k is not advanced: the page that failed is read again at the new offset. */
        offset += n;
    }
    hal_nand_randomizer_unselect(1, &save);
    hal_nand_set_ac_timing(saved_ac, 0);
    return ret;
}

/* ------------------------------------------------------------ data copies */

int hal_nand_ecc_60_1k_per_page_read_data_copy(u32 start_block, u32 n, u32 j, u8* dest, u32 start_page,
                                               u32 count) {
    /* Data copy j begins at run page j x n, so with n = 5, j = 2 and start_page = 1 the read
       begins at run page 11. There is no fallback to another copy here: the first page that fails
       ends the read, and its error tells the caller that this copy is damaged. */
    u32 cs = hal_nand_boot_cs(), usable, q = start_page + j * n, i, saved_ac;
    const u8* list;
    hal_nand_randomizer_save_t save;
    int ret;

    if (count == 0) return -EINVAL;
    ret = hal_nand_boot_geometry(&usable, &list);
    if (ret) return ret;
    saved_ac = hal_nand_boot_set_dma_timing(0);
    hal_nand_randomizer_select(1, 0, 1, &save);
    for (i = 0; ret == 0 && i < count; i++)
        ret = hal_nand_ecc_60_read_1K_per_page(0, cs, hal_nand_run_page(start_block, q + i, usable, list),
                                               dest + i * HAL_NAND_ECC_60_SECTOR);
    hal_nand_randomizer_unselect(1, &save);
    hal_nand_set_ac_timing(saved_ac, 0);
    return ret;
}

/* Page number of run page k of a run from good block g. */
static int hal_nand_good_run_page(u32 g, u32 k, u32 usable, const u8* list, u32* page) {
    /* The block is looked up as good block g + k / usable, so a run steps over bad blocks, which
       the 1K runs do not. Since the lookup already gives the right block, only k % usable is
       passed on. *page is set on success alone. */
    hal_nand_good_block_addr_t addr;
    int ret = hal_nand_locate_current_good_block(hal_nand_boot_cs(), g + k / usable, &addr);

    if (ret == 0) *page = hal_nand_run_page(addr.physical_block, k % usable, usable, list);
    return ret;
}

/* Counterpart of the 1K version for runs of good blocks. dest takes count x nK x 1,024 bytes. The
   randomizer is not selected here because hal_nand_boot_ecc_60_read_nk_per_page does so for each
   page. The timing found on entry is put back, so it can be called in the middle of a write. */
int hal_nand_boot_ecc_60_nk_per_page_read_data_copy(u32 good_block, u32 n, u32 j, u8* dest, u32 start_page,
                                                    u32 count) {
    u32 cs = hal_nand_boot_cs(), usable, q = start_page + j * n, i, page, saved_ac,
        page_bytes = hal_nand_get_boot_ecc_60_nk_per_page_number(cs) * HAL_NAND_ECC_60_SECTOR;
    const u8* list;
    int ret;

    if (count == 0) return -EINVAL;
    ret = hal_nand_boot_geometry(&usable, &list);
    if (ret) return ret;
    saved_ac = hal_nand_boot_set_dma_timing(0);
    for (i = 0; ret == 0 && i < count; i++) {
        ret = hal_nand_good_run_page(good_block, q + i, usable, list, &page);
        if (ret == 0) ret = hal_nand_boot_ecc_60_read_nk_per_page(0, cs, page, dest + i * page_bytes);
    }
    hal_nand_set_ac_timing(saved_ac, 0);
    return ret;
}

/* ------------------------------------------------------------ per partition */

/* A partition's pages per data copy and copy counts, as the header holds them. */
typedef struct hal_nand_boot_part_s {
    u32 index;
    /* Also the distance between two data copies. It counts 1K pages for scanram and smallbl, and
       nK pages for the other partitions. */
    u32 pages;
    u32 block_copies;
    u32 data_copies;
} hal_nand_boot_part_t;

/* Takes a partition's first index only. The header partition, the good-block tables and the index
   of a second block copy have no entry here and give -EINVAL. */
static int hal_nand_boot_part_of(u32 index, hal_nand_boot_part_t* part) {
    const NandProfileHeader_st* h = hal_nand_boot_header();

    part->index = index;
    switch (index) {
        case HAL_NAND_BL_INDEX_SCANRAM:
            part->pages = h->ScanRamDataSector, part->block_copies = h->ScanRamBlkCopies;
            part->data_copies = h->ScanRamBlkDataCopy;
            return 0;
        case HAL_NAND_BL_INDEX_SMALLBL:
            part->pages = h->SmallBLDataSector, part->block_copies = h->SmallBLBlkCopies;
            part->data_copies = h->SmallBLBlkDataCopy;
            return 0;
        case HAL_NAND_BL_INDEX_SECONDHDR:
            /* The second header's length is a constant and not a header field, so it can be read
               before its real size is known; its writer spaces the data copies by the same
               constant. */
            part->pages = HAL_NAND_SECONDHDR_NR_DATA_SECTOR, part->block_copies = h->SecondHdrBlkCopies;
            part->data_copies = h->SecondHdrPageCopies;
            return 0;
        case HAL_NAND_BL_INDEX_HWPREINIT:
            part->pages = h->HWPreInit_DataSector, part->block_copies = h->HWPreInit_BlkCopies;
            part->data_copies = h->HWPreInit_BlkDataCopy;
            return 0;
        case HAL_NAND_BL_INDEX_BL:
            part->pages = h->BtLdrDataSector, part->block_copies = h->BtLdrBlkCopies;
            part->data_copies = h->BtLdrBlkDataCopy;
            return 0;
        default:
            return -EINVAL;
    }
}

/* Block copy b, data copy j: pages from start_page, *count cut to the copy. */
static int hal_nand_boot_part_read_copy(u32 index, u32 b, u32 j, u8* dest, u32 start_page, u32* count) {
    const hal_nand_good_block_addr_t* addr = p_hal_nand_control_data->bl_partition_addr;
    const NandProfileHeader_st* h = hal_nand_boot_header();
    hal_nand_boot_part_t part;
    u32 start;
    int ret = hal_nand_boot_part_of(index, &part);

    /* The limit of two is checked besides the header's own count because b is added to the
       partition index, and a larger header value would reach the next partition's address. *count
       is left unchanged on this path. */
    if (ret || b >= part.block_copies || b >= HAL_NAND_MAX_BLOCK_COPIES || j >= part.data_copies)
        return -EINVAL;
    /* Starting at or past the end is no error: the result is 0 with *count at 0, which a caller
       reading piece by piece can take as the end. Otherwise the count is cut: of 10 pages, a
       request for 4 from page 8 gives 2. */
    if (start_page >= part.pages) {
        *count = 0;
        return 0;
    }
    *count = hal_nand_min(*count, part.pages - start_page);
    if (index == HAL_NAND_BL_INDEX_SCANRAM || index == HAL_NAND_BL_INDEX_SMALLBL) {
        start = b == 1 ? (index == HAL_NAND_BL_INDEX_SCANRAM ? h->ScanRamStartBlock : h->SmallBLStartBlock)
                       : addr[index + 1].physical_block;
        ret = hal_nand_ecc_60_1k_per_page_read_data_copy(start, part.pages, j, dest, start_page, *count);
    } else {
        /* The start is passed as a good-block number and turned into a physical block page by
           page, the same way the streaming writer chose its blocks. */
        ret = hal_nand_boot_ecc_60_nk_per_page_read_data_copy(addr[index + b].good_block, part.pages, j, dest,
                                                              start_page, *count);
    }
    if (ret) *count = 0;
    return ret;
}

/* On entry *count is the number of pages wanted, on return the number read, which is 0 after a
   failed read. Here and for smallbl a page puts 1,024 bytes into dest. */
int hal_nand_scanram_read_data_copy(u32 block_copy, u32 data_copy, u8* dest, u32 start_page, u32* count) {
    return hal_nand_boot_part_read_copy(HAL_NAND_BL_INDEX_SCANRAM, block_copy, data_copy, dest, start_page,
                                        count);
}
int hal_nand_smallbl_read_data_copy(u32 block_copy, u32 data_copy, u8* dest, u32 start_page, u32* count) {
    return hal_nand_boot_part_read_copy(HAL_NAND_BL_INDEX_SMALLBL, block_copy, data_copy, dest, start_page,
                                        count);
}
/* For this partition and the two below a page fills nK x 1,024 bytes of dest, so the buffer has to
   be sized by hal_nand_ecc_60_nk_sector_size_in_byte. */
int hal_nand_secondhdr_read_data_copy(u32 block_copy, u32 data_copy, u8* dest, u32 start_page, u32* count) {
    return hal_nand_boot_part_read_copy(HAL_NAND_BL_INDEX_SECONDHDR, block_copy, data_copy, dest, start_page,
                                        count);
}
int hal_nand_hwpreinit_read_data_copy(u32 block_copy, u32 data_copy, u8* dest, u32 start_page, u32* count) {
    return hal_nand_boot_part_read_copy(HAL_NAND_BL_INDEX_HWPREINIT, block_copy, data_copy, dest, start_page,
                                        count);
}
int hal_nand_bl_read_data_copy(u32 block_copy, u32 data_copy, u8* dest, u32 start_page, u32* count) {
    return hal_nand_boot_part_read_copy(HAL_NAND_BL_INDEX_BL, block_copy, data_copy, dest, start_page, count);
}

/* ------------------------------------------------------------ scanram and smallbl */

/* Write protection lifted and the enhanced-SLC program mode on around the
 * writes of a boot partition; the timing restored, then the mode undone
 * (its result is the writer's) and the flash protected on every path. */
static int hal_nand_boot_write_begin(u32* saved_ac) {
    u32 cs = hal_nand_boot_cs();
    int ret;

    /* Protection is lifted before the program mode is changed, and both are undone here if that
       change fails. A caller that gets an error must therefore return without calling
       hal_nand_boot_write_finish, as *saved_ac was not set. */
    DrvNand_WP_Disable();
    ret = hal_nand_execute_enhance_slc_program(0, cs);
    if (ret) {
        hal_nand_undo_enhance_slc_program(0, cs);
        DrvNand_WP_Enable();
        return ret;
    }
    *saved_ac = hal_nand_boot_set_dma_timing(1);
    return 0;
}

static int hal_nand_boot_write_finish(u32 saved_ac, int ret) {
    int undo;

    hal_nand_set_ac_timing(saved_ac, 0);
    undo = hal_nand_undo_enhance_slc_program(0, hal_nand_boot_cs());
    DrvNand_WP_Enable();
    /* The writer's own error goes first; a failure to leave the program mode is reported only if
       the writes went well. */
    return ret ? ret : undo;
}

/* Lets one writer serve scanram and smallbl. The three pointers lead into the boot chip select's
   header copy, so what is stored through them changes the header in memory; writing that header to
   flash is a separate step. */
typedef struct hal_nand_1k_part_s {
    u32 index;
    const char* name;
    const char* copies_field;
    u8* block_copies;
    u16* data_sector;
    u8* data_copy;
} hal_nand_1k_part_t;

static int hal_nand_1k_part_fits(u32 index, u32 pages) {
    u32 nr_block = 0;
    u8 physical;
    const char* name;

    hal_nand_boot_partition_calculate_nr_block(index, &nr_block, &physical, &name);
    /* Multiplied in 64 bits so that a large block count cannot wrap and pass the test. With 2
       blocks of 128 usable pages there is room for 256 pages: 60 pages in 4 data copies (240) fit,
       in 5 (300) they do not. nr_block starts at 0, so a lookup that sets nothing counts as no
       room. */
    if ((u64)nr_block * hal_nand_usable_pages() >= pages) return 1;
    HAL_NAND_CRIT("%s:[%d] pages pass the partition's [%d] blocks\n", name, pages, nr_block);
    return 0;
}

static int hal_nand_1k_part_write(const hal_nand_1k_part_t* part, const u8* data, u32 size) {
    const hal_nand_good_block_addr_t* addr = p_hal_nand_control_data->bl_partition_addr;
    u32 n, d, k, saved_ac;
    int ret;

    if (size == 0) return -EINVAL;
    printk("%s[%d]\n", part->copies_field, *part->block_copies);
    if (*part->block_copies == 0 || *part->block_copies > HAL_NAND_MAX_BLOCK_COPIES) return -EINVAL;
    /* n is the number of 1K pages per data copy and d the number of data copies, so each block
       copy takes n x d pages. */
    n = hal_nand_convert_byte_size_to_ecc_60_sector(size);
    d = hal_nand_get_suggest_data_copy(n);
    /* The blocks after the partition's belong to the next partition. */
    if (!hal_nand_1k_part_fits(part->index, n * d)) return -EOVERFLOW;
    ret = hal_nand_boot_write_begin(&saved_ac);
    if (ret) return ret;
    /* One block copy is complete before the next is erased, and the first failure ends the loop.
       So a failed write of copy 0 leaves copy 1 with its earlier content. */
    for (k = 0; ret == 0 && k < *part->block_copies; k++) {
        ret = hal_nand_ecc_60_write_run(addr[part->index + k].physical_block, data, size, n, d);
        printk("%s write at phy block[%d]sector[%d]hal_ret[%d]\n", part->name,
               addr[part->index + k].physical_block, n, ret);
    }
    ret = hal_nand_boot_write_finish(saved_ac, ret);
    /* The header's page and copy counts are changed only after every block copy went well; after a
       failure they still describe the earlier data. */
    if (ret) return ret;
    *part->data_sector = (u16)n;
    *part->data_copy = (u8)d;
    printk("%s write at phy block[%d][%d]sector[%d]data_copy[%d]\n", part->name,
           addr[part->index].physical_block, addr[part->index + 1].physical_block, n, d);
    return 0;
}

int hal_nand_scanram_write(const u8* data, u32 size) {
    NandProfileHeader_st* h = hal_nand_boot_header();
    const hal_nand_1k_part_t part = {HAL_NAND_BL_INDEX_SCANRAM, "scanram",
                                     "ScanRamBlkCopies",        &h->ScanRamBlkCopies,
                                     &h->ScanRamDataSector,     &h->ScanRamBlkDataCopy};

    return hal_nand_1k_part_write(&part, data, size);
}

int hal_nand_smallbl_write(const u8* data, u32 size) {
    NandProfileHeader_st* h = hal_nand_boot_header();
    const hal_nand_1k_part_t part = {HAL_NAND_BL_INDEX_SMALLBL, "smallbl",
                                     "SmallBLBlkCopies",        &h->SmallBLBlkCopies,
                                     &h->SmallBLDataSector,     &h->SmallBLBlkDataCopy};

    return hal_nand_1k_part_write(&part, data, size);
}

static int hal_nand_1k_part_read(u32 start, u32 copies, u32 nr_block, u32 n, u8* dest) {
    u32 usable;
    const u8* list;
    int ret = hal_nand_boot_geometry(&usable, &list);

    if (ret) return ret;
    /* The second block copy is taken to start right after the nr_block blocks of the first one.
       With fewer than two copies no alternate is named, and hal_nand_ecc_60_read_data reads the
       primary again instead. */
    return hal_nand_ecc_60_read_data(start, copies >= 2 ? start + nr_block : HAL_NAND_BOOT_NO_BLOCK, usable,
                                     dest, n, list, 0);
}

/* dest has no size argument: it must hold ScanRamDataSector x 1,024 bytes. The position comes from
   the header's start block and not from bl_partition_addr. */
int hal_nand_scanram_read(u8* dest) {
    const NandProfileHeader_st* h = hal_nand_boot_header();

    return hal_nand_1k_part_read(h->ScanRamStartBlock, h->ScanRamBlkCopies,
                                 hal_nand_scanram_calculate_nr_block(0), h->ScanRamDataSector, dest);
}

int hal_nand_smallbl_read(u8* dest) {
    const NandProfileHeader_st* h = hal_nand_boot_header();

    return hal_nand_1k_part_read(h->SmallBLStartBlock, h->SmallBLBlkCopies,
                                 hal_nand_smallbl_calculate_nr_block(0), h->SmallBLDataSector, dest);
}

/* ------------------------------------------------------------ streaming writer */

int hal_nand_ecc_write_boot_partition_start(hal_nand_boot_write_ctx_t* ctx, u32 first_index, u32 copies) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    u32 cs = hal_nand_boot_cs(), k, usable;
    const u8* list;

    /* Everything but work_buf and work_buf_size is set here; those two belong to the caller and
       are needed by the end step when there are two or more data copies. */
    ctx->accumulated = 0;
    ctx->error = 0;
    ctx->cs = cs;
    ctx->nk = hal_nand_get_boot_ecc_60_nk_per_page_number(cs);
    ctx->profile_set = &c->native;
    ctx->profile = hal_nand_native_profile(cs);
    /* A header pointer that is set marks the context as started for continue and the end
       functions. It is filled in before the checks below, so that an end after a failed start
       still undoes the program mode and turns protection on. */
    ctx->header = &c->driver_header[cs].header.boot;
    ctx->aux = &c->driver_header[cs].header.aux;
    ctx->block_copies = copies;
    ctx->first_index = first_index;
    ctx->data_copies = ctx->data_sectors = ctx->pages_written = 0;
    memset(ctx->copy, 0, sizeof ctx->copy);
    /* Zero copies are allowed: the stream then only counts bytes. The second test keeps
       first_index + k inside the partition address table. */
    if (copies > HAL_NAND_MAX_BLOCK_COPIES || first_index + copies > HAL_NAND_BOOT_PARTITIONS) {
        HAL_NAND_CRIT("%s:index[%d] copies[%d] out of range\n", __func__, first_index, copies);
        ctx->error = -EINVAL;
        return ctx->error;
    }
    ctx->error = hal_nand_boot_geometry(&usable, &list);
    if (ctx->error) return ctx->error;
    for (k = 0; k < copies; k++) {
        ctx->copy[k].next_good_block = c->bl_partition_addr[first_index + k].good_block;
        ctx->copy[k].physical_block = c->bl_partition_addr[first_index + k].physical_block;
    }
    /* The mode stays on from here until the end step, across all pieces, so each start must be
       followed by an end, even after an error. */
    ctx->error = hal_nand_execute_enhance_slc_program(0, cs);
    return ctx->error;
}

/* Passes the block copy count from the boot header in memory, which therefore has to be filled in
   before a start; the two functions below do the same for their partitions. */
int hal_nand_secondhdr_write_start(hal_nand_boot_write_ctx_t* ctx) {
    return hal_nand_ecc_write_boot_partition_start(ctx, HAL_NAND_BL_INDEX_SECONDHDR,
                                                   hal_nand_boot_header()->SecondHdrBlkCopies);
}
int hal_nand_hwpreinit_write_start(hal_nand_boot_write_ctx_t* ctx) {
    return hal_nand_ecc_write_boot_partition_start(ctx, HAL_NAND_BL_INDEX_HWPREINIT,
                                                   hal_nand_boot_header()->HWPreInit_BlkCopies);
}
int hal_nand_bl_write_start(hal_nand_boot_write_ctx_t* ctx) {
    return hal_nand_ecc_write_boot_partition_start(ctx, HAL_NAND_BL_INDEX_BL,
                                                   hal_nand_boot_header()->BtLdrBlkCopies);
}

/* The page block copy k writes next; at the start of a block the next good
 * block is looked up and erased first. */
static int hal_nand_boot_next_page(hal_nand_boot_write_ctx_t* ctx, u32 k, u32* page) {
    hal_nand_boot_copy_slot_t* slot = &ctx->copy[k];
    hal_nand_good_block_addr_t addr;
    u32 usable;
    const u8* list;
    int ret = hal_nand_boot_geometry(&usable, &list);

    /* True for a new slot, whose count is 0, and again when the count reaches usable. In both
       cases the count goes back to 0 and the next good block is taken, so bad blocks are passed
       over. */
    if (ret == 0 && slot->pages_in_block % usable == 0) {
        ret = hal_nand_locate_current_good_block(ctx->cs, slot->next_good_block, &addr);
        if (ret) return ret;
        slot->physical_block = addr.physical_block;
        printk("erase physical_blk_addr[%d]cs[%d]\n", addr.physical_block, ctx->cs);
        /* The erase comes before any page of the block is handed out. next_good_block moves on
           only after it succeeds. */
        ret = hal_nand_erase_block(0, ctx->cs, addr.physical_block);
        if (ret) {
            HAL_NAND_CRIT("write_boot_partition_continue erase fail. [%d,%d] hal_ret[%d]\n", addr.good_block,
                          addr.physical_block, ret);
            return ret;
        }
        slot->page_base = addr.physical_block * ctx->profile->page_per_block;
        HAL_NAND_DEBUG(3, "write boot partition addr:[%d,%d]\n", addr.good_block, addr.physical_block);
        slot->pages_in_block = 0;
        /* The caller now has to raise pages_in_block: with the count still at 0, another call
           would erase and take yet another block. */
        slot->next_good_block++;
    }
    if (ret == 0) *page = slot->page_base + (list ? list[slot->pages_in_block] : slot->pages_in_block);
    return ret;
}

/* One page of `len` bytes as block copy k's next page. */
static int hal_nand_boot_write_next(hal_nand_boot_write_ctx_t* ctx, u32 k, const u8* data, u32 len) {
    u32 page = 0;
    /* hal_nand_boot_next_page may erase a block on the way. The slot moves on only after the page
       was written, and an error is kept in the context by the callers, so no further page follows
       it. */
    int ret = hal_nand_boot_next_page(ctx, k, &page);

    if (ret == 0) ret = hal_nand_ecc_60_write_nk(ctx->cs, page, data, len);
    if (ret)
        printk("write_boot_partition_continue write fail. page_addr[%d]hal_ret[%d]\n", page, ret);
    else
        ctx->copy[k].pages_in_block++;
    return ret;
}

/* The pages one block copy of the partition has room for. */
static u32 hal_nand_boot_partition_pages(const hal_nand_boot_write_ctx_t* ctx) {
    u32 nr_block = 0;
    u8 physical;
    const char* name;

    /* Counts usable pages, not physical ones, so in strong-page mode the room is smaller. If the
       lookup sets nothing the result is 0 and any piece with data is refused. */
    hal_nand_boot_partition_calculate_nr_block(ctx->first_index, &nr_block, &physical, &name);
    return nr_block * hal_nand_usable_pages();
}

int hal_nand_ecc_write_boot_partition_continue(hal_nand_boot_write_ctx_t* ctx, const u8* data, u32 size) {
    /* A piece has to end on a page boundary unless it is the last. With page_bytes = 4,096, pieces
       of 8,192 and 5,000 bytes are taken (2 pages each), but the total of 13,192 leaves a
       remainder of 904, so a third piece is refused and the context keeps that error. */
    u32 page_bytes = ctx->nk * HAL_NAND_ECC_60_SECTOR, pages, limit, k, i, saved_ac, off;
    int ret;

    if (!ctx->header) return -EINVAL; /* never started */
    /* A failed piece leaves a hole: nothing after it is written. */
    if (ctx->error) return ctx->error;
    /* Each piece starts a new page: after a piece that was not whole pages
     * the pages would no longer follow the bytes. */
    if (page_bytes == 0 || ctx->accumulated % page_bytes) {
        HAL_NAND_CRIT("%s:a piece after a partial piece of [%d] bytes\n", __func__, ctx->accumulated);
        ctx->error = -EINVAL;
        return ctx->error;
    }
    /* Without block copies nothing goes to flash, but the bytes are still counted, because the end
       functions derive the header's page count from them. */
    if (ctx->block_copies == 0) {
        ctx->accumulated += size;
        return 0;
    }
    pages = hal_nand_div_up(hal_nand_convert_byte_size_to_ecc_60_sector(size), ctx->nk);
    /* In the test below, pages is compared with limit first so that limit - pages cannot wrap.
       Only data copy 0 is checked here; room for the others depends on the copy count chosen at
       the end. */
    limit = hal_nand_boot_partition_pages(ctx);
    /* The partition's blocks end the copy: the next ones belong to others. */
    if (pages > limit || ctx->pages_written > limit - pages) {
        HAL_NAND_CRIT("%s:[%d] more pages pass the partition's [%d]\n", __func__, pages, limit);
        ctx->error = -EOVERFLOW;
        return ctx->error;
    }
    DrvNand_WP_Disable();
    saved_ac = hal_nand_boot_set_dma_timing(1);
    ret = 0;
    /* Each piece goes completely into block copy 0 before copy 1 gets it. The last page of a piece
       may be short: size - off gives its real length, and the page writer fills up with 0xFF. */
    for (k = 0; ret == 0 && k < ctx->block_copies; k++)
        for (i = 0; ret == 0 && i < pages; i++) {
            off = i * page_bytes;
            ret = hal_nand_boot_write_next(ctx, k, data + off, hal_nand_min(size - off, page_bytes));
        }
    hal_nand_set_ac_timing(saved_ac, 0);
    DrvNand_WP_Enable();
    ctx->error = ret;
    /* The counters move only when every block copy has the whole piece, so pages_written holds for
       each of them. */
    if (ret == 0) {
        ctx->accumulated += size;
        ctx->pages_written += pages;
    }
    return ret;
}

/* Passes over a page of block copy k that stays blank. */
static int hal_nand_boot_skip_page(hal_nand_boot_write_ctx_t* ctx, u32 k) {
    u32 page;
    /* Goes through the same lookup as a write, so a block that begins inside the blank pages is
       erased and counted as well, and later pages land where the reader expects them. */
    int ret = hal_nand_boot_next_page(ctx, k, &page);

    if (ret == 0) ctx->copy[k].pages_in_block++;
    return ret;
}

/* Data copies 1 .. d - 1 of block copy k, read back from data copy 0. Copy
 * j starts at run page j x n; pages of the datum that were never written
 * stay blank in every copy. */
static int hal_nand_boot_write_data_copies(hal_nand_boot_write_ctx_t* ctx, u32 k) {
    u32 page_bytes = ctx->nk * HAL_NAND_ECC_60_SECTOR, j, i;
    /* Reading back starts from the partition's allocated good block, since the slot's
       next_good_block has already moved on with the writes. */
    u32 good = p_hal_nand_control_data->bl_partition_addr[ctx->first_index + k].good_block;
    int ret = 0;

    /* Fills data copy 0 up to its full length first. With data_sectors = 4, 3 pages written and 2
       data copies, pages 0 to 2 hold data, 3 stays blank, 4 to 6 repeat the data and 7 stays
       blank, so copy 1 begins at page 4 = 1 x 4. */
    for (i = ctx->pages_written; ret == 0 && i < ctx->data_sectors; i++)
        ret = hal_nand_boot_skip_page(ctx, k);
    for (j = 1; ret == 0 && j < ctx->data_copies; j++)
        for (i = 0; ret == 0 && i < ctx->data_sectors; i++) {
            if (i >= ctx->pages_written) {
                ret = hal_nand_boot_skip_page(ctx, k);
                continue;
            }
            /* Reads one page of data copy 0 into work_buf. The read passes through page_buf[0],
               and so does the write that follows, so work_buf must be a different buffer. The read
               puts the write timing back when it returns. */
            ret = hal_nand_boot_ecc_60_nk_per_page_read_data_copy(good, ctx->data_sectors, 0, ctx->work_buf,
                                                                  i, 1);
            if (ret) {
                HAL_NAND_CRIT("read copy fail.k[%d]size[%d]data_copy[%d]blk_copy[%d]\n", i, page_bytes, j, k);
                break;
            }
            ret = hal_nand_boot_write_next(ctx, k, ctx->work_buf, page_bytes);
        }
    return ret;
}

/* Called by the three end functions once data_sectors and data_copies are set; pages_written tells
   how much of each copy is real data. It adds the remaining data copies, then leaves the program
   mode. */
int hal_nand_ecc_write_boot_partition_end(hal_nand_boot_write_ctx_t* ctx) {
    u32 k, saved_ac;
    int ret = 0, undo;

    printk("data_copy[%d]blk_copy[%d]ret[%d]acc[%d]\n", ctx->data_copies, ctx->block_copies, ctx->error,
           ctx->accumulated);
    /* Data copy 0 is already on flash, so with a single copy, an earlier error or an empty stream
       there is nothing to add, and no work buffer is needed. */
    if (ctx->data_copies >= 2 && ctx->error == 0 && ctx->accumulated) {
        if (!ctx->work_buf || ctx->work_buf_size < ctx->nk * HAL_NAND_ECC_60_SECTOR) {
            HAL_NAND_CRIT("%s:work buffer[%d] holds no page\n", __func__, ctx->work_buf_size);
            ret = -EINVAL;
        }
        if (ret == 0) {
            DrvNand_WP_Disable();
            saved_ac = hal_nand_boot_set_dma_timing(1);
            for (k = 0; ret == 0 && k < ctx->block_copies; k++) ret = hal_nand_boot_write_data_copies(ctx, k);
            hal_nand_set_ac_timing(saved_ac, 0);
        }
    }
    /* Reached on each path, also when the buffer was refused or a copy failed, because the start
       step turned the mode on. */
    undo = hal_nand_undo_enhance_slc_program(0, ctx->cs);
    DrvNand_WP_Enable();
    /* A stored error stays the result: the datum has a hole. */
    if (ctx->error == 0) ctx->error = ret ? ret : undo;
    return ctx->error;
}

/* Pages per block copy of what was streamed. */
static u32 hal_nand_boot_streamed_pages(const hal_nand_boot_write_ctx_t* ctx) {
    /* Follows from the byte total, so it also holds for a stream without block copies, where
       pages_written stays 0. */
    return hal_nand_div_up(hal_nand_convert_byte_size_to_ecc_60_sector(ctx->accumulated), ctx->nk);
}

/* A partition end that ends early: the program mode goes back all the same. */
static int hal_nand_boot_end_early(hal_nand_boot_write_ctx_t* ctx, int ret) {
    hal_nand_undo_enhance_slc_program(0, ctx->cs);
    DrvNand_WP_Enable();
    ctx->error = ret;
    return ret;
}

int hal_nand_secondhdr_write_end(hal_nand_boot_write_ctx_t* ctx) {
    u32 pages;
    int ret;

    if (!ctx->header) return -EINVAL; /* never started */
    /* The copy counts and header fields are left as they were when the stream failed; only the
       flash state is put back. */
    if (ctx->error) return hal_nand_boot_end_early(ctx, ctx->error);
    pages = hal_nand_boot_streamed_pages(ctx);
    if (pages > HAL_NAND_SECONDHDR_NR_DATA_SECTOR) {
        HAL_NAND_CRIT("data_sector > HAL_NAND_SECONDHDR_NR_DATA_SECTOR.%d, %d", pages,
                      HAL_NAND_SECONDHDR_NR_DATA_SECTOR);
        return hal_nand_boot_end_early(ctx, -EOVERFLOW);
    }
    /* Uses the fixed length instead of the pages streamed, so data copy j lies at j times the
       constant, where hal_nand_secondhdr_read_data_copy looks for it. Pages between the two stay
       blank. */
    ctx->data_sectors = HAL_NAND_SECONDHDR_NR_DATA_SECTOR;
    ctx->data_copies = hal_nand_secondhdr_set_data_copy();
    ret = hal_nand_ecc_write_boot_partition_end(ctx);
    printk("end write secondhdr. StartBlock[%d]DataSector[%d]data_sector[%d]\n",
           ctx->header->SecondHdrStartBlock, HAL_NAND_SECONDHDR_NR_DATA_SECTOR, pages);
    return ret;
}

int hal_nand_hwpreinit_write_end(hal_nand_boot_write_ctx_t* ctx) {
    int ret;

    if (!ctx->header) return -EINVAL; /* never started */
    if (ctx->error) return hal_nand_boot_end_early(ctx, ctx->error);
    /* The header field is set first and data_sectors is taken from it, so the copies are spaced by
       the same value that a later read uses as its distance. This changes the header in memory
       only. */
    ctx->header->HWPreInit_DataSector = (u16)hal_nand_boot_streamed_pages(ctx);
    ctx->data_sectors = ctx->header->HWPreInit_DataSector;
    ctx->data_copies = hal_nand_hwpreinit_set_data_copy();
    ret = hal_nand_ecc_write_boot_partition_end(ctx);
    printk("end write hwpreinit. StartBlock[%d]DataSector[%d]\n", ctx->header->HWPreInit_StartBlock,
           ctx->header->HWPreInit_DataSector);
    return ret;
}

int hal_nand_bl_write_end(hal_nand_boot_write_ctx_t* ctx) {
    int ret;

    if (!ctx->header) return -EINVAL; /* never started */
    if (ctx->error) return hal_nand_boot_end_early(ctx, ctx->error);
    /* As for hwpreinit, the page count goes into the header first and then serves as the spacing
       of the data copies. It counts nK pages and not 1K sectors. */
    ctx->header->BtLdrDataSector = (u16)hal_nand_boot_streamed_pages(ctx);
    ctx->data_sectors = ctx->header->BtLdrDataSector;
    ctx->data_copies = hal_nand_bl_set_data_copy();
    ret = hal_nand_ecc_write_boot_partition_end(ctx);
    printk("end write bl. StartBlock[%d]DataSector[%d]BlkCopies[%d]DataCopy[%d]\n",
           ctx->header->BtLdrStartBlock, ctx->header->BtLdrDataSector, ctx->header->BtLdrBlkCopies,
           ctx->header->BtLdrBlkDataCopy);
    return ret;
}

/* ------------------------------------------------------------ the second header */

/* The layer's own writer of the second header. */
static hal_nand_boot_write_ctx_t hal_nand_secondhdr_writer;

int hal_nand_write_secondhdr(const u8* data, u32 size) {
    hal_nand_boot_write_ctx_t* ctx = &hal_nand_secondhdr_writer;
    hal_nand_work_buf_t* work = &p_hal_nand_control_data->page_buf[1];

    /* page_buf[1] serves as the copy buffer because page_buf[0] is used by the page transfers
       themselves. It has to be set before the end step, as the start step does not touch it. */
    ctx->work_buf = work->vir_addr;
    ctx->work_buf_size = work->size;
    /* Errors stay in the context: End reports the first one. */
    if (hal_nand_secondhdr_write_start(ctx) == 0) hal_nand_ecc_write_boot_partition_continue(ctx, data, size);
    return hal_nand_secondhdr_write_end(ctx);
}

/* The wanted bytes from one block copy: every sector of the span, or the
 * first error. */
static int hal_nand_secondhdr_read_copy(u32 b, u8* dest, u32 size, u32 offset, u32 sector_bytes) {
    u8* work = p_hal_nand_control_data->page_buf[1].vir_addr;
    u32 sector, from, to, count;
    int ret;

    /* Example with 4,096-byte sectors, offset 4,000 and size 200: sectors 0 to 1 are read. Sector
       0 gives 96 bytes from work + 4,000 to dest, sector 1 gives 104 bytes from work to dest + 96.
       size must not be 0, or offset + size - 1 would not name the last byte. */
    for (sector = offset / sector_bytes; sector <= (offset + size - 1) / sector_bytes; sector++) {
        count = 1;
        ret = hal_nand_secondhdr_read_data_copy(b, 0, work, sector, &count);
        if (ret) return ret;
        /* A sector past the end of the second header comes back as success with a count of 0;
           without this test, old bytes of the work buffer would be copied to dest. */
        if (count != 1) return HAL_NAND_ERR_FAIL;
        from = offset > sector * sector_bytes ? offset : sector * sector_bytes;
        to = hal_nand_min(offset + size, (sector + 1) * sector_bytes);
        memcpy(dest + (from - offset), work + (from - sector * sector_bytes), to - from);
    }
    return 0;
}

int hal_nand_secondhdr_read(u8* dest, u32 size, u32 offset) {
    const NandProfileHeader_st* h = hal_nand_boot_header();
    u32 sector_bytes = hal_nand_ecc_60_nk_sector_size_in_byte();
    int ret;

    /* Checked before the size, so a partition without block copies is an error even for an empty
       read. */
    if (h->SecondHdrBlkCopies == 0) return -EINVAL;
    if (size == 0) return 0;
    /* The work buffer has to hold one whole page payload, and offset + size must stay within 32
       bits for the sector arithmetic in hal_nand_secondhdr_read_copy. */
    if (sector_bytes == 0 || sector_bytes > p_hal_nand_control_data->page_buf[1].size ||
        size > 0xFFFFFFFFu - offset)
        return -EINVAL;
    /* Copy 1 stands in when copy 0 fails, for the whole read: a copy cut
     * short while being rewritten is never mixed with the other. */
    ret = hal_nand_secondhdr_read_copy(0, dest, size, offset, sector_bytes);
    if (ret && h->SecondHdrBlkCopies >= 2)
        ret = hal_nand_secondhdr_read_copy(1, dest, size, offset, sector_bytes);
    return ret;
}

/* ------------------------------------------------------------ good-block tables on flash */

/* The physical block of a chip select's GBT copy, from its header start byte. */
static u32 hal_nand_gbt_copy_block(u32 cs, u32 copy) {
    u8* field = NULL;

    /* A failed lookup gives 0, which is a header block, so hal_nand_gbt_write refuses it together
       with a table that was not placed. The start is a single byte, so it can name blocks up to
       255 only. */
    return hal_nand_gbt_get_start_block(cs, copy, &field) == 0 ? *field : 0;
}

int hal_nand_gbt_write(u32 cs, hal_nand_gbt_t* gbt) {
    u32 kb = gbt->image_size / HAL_NAND_ECC_60_SECTOR, usable = hal_nand_usable_pages(), d, copy, saved_ac;
    int ret;

    /* As many data copies as fit in one block: a table of 8 KiB with 128 usable pages gets 16. kb
       x d cannot pass usable, so each copy stays in its one block. d is 0 when the table is under
       1 KiB or larger than the block, and both are refused. */
    d = kb ? usable / kb : 0;
    if (!gbt->image || cs > 3 || d == 0) {
        HAL_NAND_CRIT("%s:gbt of [%d] KiB does not fit [%d] pages\n", __func__, kb, usable);
        return HAL_NAND_ERR_FAIL;
    }
    /* A header whose table blocks were never placed names the header
     * blocks: erasing them would lose the boot header. */
    for (copy = 0; copy < 2; copy++)
        if (hal_nand_gbt_copy_block(cs, copy) < HAL_NAND_HEADER_BLOCKS) {
            HAL_NAND_CRIT("%s:gbt copy[%d] of cs[%d] at header blk[%d]\n", __func__, copy, cs,
                          hal_nand_gbt_copy_block(cs, copy));
            return -EINVAL;
        }
    /* Comes after all checks, so a refused table leaves protection and program mode untouched. */
    ret = hal_nand_boot_write_begin(&saved_ac);
    if (ret) return ret;
    printk("gbt data_k_size[%d]\n", kb);
    for (copy = 0; ret == 0 && copy < 2; copy++)
        ret =
            hal_nand_ecc_60_write_run(hal_nand_gbt_copy_block(cs, copy), gbt->image, gbt->image_size, kb, d);
    return hal_nand_boot_write_finish(saved_ac, ret);
}

/* Both block copies are given to hal_nand_ecc_60_read_data, which chooses between them page by
   page. The buffers have to exist already; hal_nand_gbt_load allocates them first. */
int hal_nand_gbt_read(u32 cs, hal_nand_gbt_t* gbt) {
    u32 usable;
    const u8* list;
    int ret;

    if (!gbt->image || !gbt->base || !gbt->offset || cs > 3) return HAL_NAND_ERR_GBT_NOT_ALLOCATED;
    ret = hal_nand_boot_geometry(&usable, &list);
    if (ret == 0)
        ret =
            hal_nand_ecc_60_read_data(hal_nand_gbt_copy_block(cs, 0), hal_nand_gbt_copy_block(cs, 1), usable,
                                      gbt->image, gbt->image_size / HAL_NAND_ECC_60_SECTOR, list, 0);
    if (ret) {
        /* The image may be partly overwritten at this point, so the table must not go on being
           used as valid. */
        gbt->valid = 0;
        return ret;
    }
    /* Pages that decode without error are not yet taken as a table: the check of the whole image
       gives the final result. */
    return hal_nand_gbt_check_image(cs, gbt);
}

int hal_nand_gbt_load(void) {
    const hal_nand_feature_t* native = &p_hal_nand_control_data->native;
    u32 i, cs;
    int ret;

    if (native->number_of_supported_cs == 0) return HAL_NAND_ERR_FAIL;
    /* Stops at the first chip select that fails, so tables loaded before it stay loaded while
       later ones are not tried. The mask below keeps the number within 0 to 3, the range the read
       and write functions accept. */
    for (i = 0; i < native->number_of_supported_cs && i < HAL_NAND_MAX_CS; i++) {
        cs = native->supported_cs[i] & 3;
        /* Must come before the read, which refuses a table without buffers. The size follows from
           this chip select's own block count, as chip selects may differ. */
        ret = hal_nand_gbt_buf_alloc(hal_nand_native_profile(cs)->total_block, hal_nand_gbt_of(cs));
        if (ret) {
            HAL_NAND_DEBUG(3, "hal_nand_gbt_buf_alloc fail ret[%d]\n", ret);
            return ret;
        }
        ret = hal_nand_gbt_read(cs, hal_nand_gbt_of(cs));
        if (ret) {
            HAL_NAND_DEBUG(3, "hal_nand_gbt_read fail ret[%d]which_cs[%d]\n", ret, cs);
            return ret;
        }
    }
    return 0;
}
