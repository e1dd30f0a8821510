/* Loading the chip profiles: from the ONFI parameter page, from the chips'
 * IDs, from the driver headers stored on the chips (the smart load), and the
 * operation profiles derived from them. */
#include "hal_nand.h"
#include "hal_nand_2p.h"
#include "hal_nand_basic.h"
#include "hal_nand_cache.h"
#include "hal_nand_diag.h"
#include "hal_nand_page.h"
#include "hal_nand_profile.h"
#include "hal_nand_result.h"
#include "hal_nand_retry.h"

/* Limit for one reset of one chip select. The smart load resets chip select 0, then each further
   one its header names, and each reset gets this limit anew. */
#define HAL_NAND_RESET_TIMEOUT_MS 100
#define HAL_NAND_CACHE_PROGRAM_PAGES 32
#define HAL_NAND_MAX_ADDR_CYCLES 8 /* the descriptor's three-bit count */

/* Page operations reach the chips through these; their entries come with
 * the page operations themselves. */
const hal_nand_ecc_rw_callback_suite_t hal_nand_one_plane_suite = {
    .ecc_read_page = hal_nand_ecc_read_physical_page,
    .ecc_write_page = hal_nand_ecc_write_physical_page,
    .erase_block = hal_nand_erase_block,
    .async_ecc_read_page = hal_nand_async_ecc_read_physical_page,
    .ecc_cache_write_page = hal_nand_ecc_cache_write_physical_page,
    .check_is_bad_blk_by_gbt = hal_nand_check_is_bad_blk_by_gbt,
    .ecc_cache_write_page_ping_pong = hal_nand_ecc_cache_write_physical_page_ping_pong,
};
const hal_nand_ecc_rw_callback_suite_t hal_nand_two_plane_suite = {
    .ecc_read_page = hal_nand_2p_ecc_read_physical_page,
    .ecc_write_page = hal_nand_2p_ecc_write_physical_page,
    .erase_block = hal_nand_2p_erase_block,
    .async_ecc_read_page = hal_nand_2p_async_ecc_read_physical_page,
    .ecc_cache_write_page = hal_nand_2p_ecc_cache_write_physical_page,
    .check_is_bad_blk_by_gbt = hal_nand_2p_check_is_bad_blk_by_gbt,
    .ecc_cache_write_page_ping_pong = hal_nand_2p_ecc_cache_write_physical_page_ping_pong,
};

/* A suite lacking an entry the one-plane suite has would hand a caller a
 * null operation. */
static int hal_nand_suite_complete(const hal_nand_ecc_rw_callback_suite_t* s) {
    /* The one-plane suite is the yardstick, so an operation that is null in both suites does not
       count against s. Both the choice of suite and the geometry as operated rest on this answer,
       so the two cannot disagree about a chip select. */
    const hal_nand_ecc_rw_callback_suite_t* one = &hal_nand_one_plane_suite;

    return (s->ecc_read_page || !one->ecc_read_page) && (s->ecc_write_page || !one->ecc_write_page) &&
           (s->erase_block || !one->erase_block) && (s->async_ecc_read_page || !one->async_ecc_read_page) &&
           (s->ecc_cache_write_page || !one->ecc_cache_write_page) &&
           (s->check_is_bad_blk_by_gbt || !one->check_is_bad_blk_by_gbt) &&
           (s->ecc_cache_write_page_ping_pong || !one->ecc_cache_write_page_ping_pong);
}

/* The bytes are joined one by one, so the value may lie at an odd offset and the processor's byte
   order does not matter. Bytes 0x00 0x10 give 0x1000, which is 4096. */
static u32 hal_nand_le16(const u8* b) {
    return (u32)b[0] | (u32)b[1] << 8;
}

/* Low half first: bytes 0x00 0x40 0x00 0x00 give 0x4000, a page of 16384 bytes. */
static u32 hal_nand_le32(const u8* b) {
    return hal_nand_le16(b) | hal_nand_le16(b + 2) << 16;
}

/* Zero needs its own test, because 0 & (0 - 1) is 0 and would pass. For 4096 the AND with 4095 is
   0; for 6 it is 6 & 5 = 4, so 6 is refused. */
static int hal_nand_is_power_of_two(u32 x) {
    return x && !(x & (x - 1));
}

/* ------------------------------------------------------------ ONFI */

#define ONFI_OPTIONAL_COMMANDS 8
/* These are byte offsets into the parameter page. Fields wider than a byte are stored low byte
   first and are read with hal_nand_le16 and hal_nand_le32. */
#define ONFI_DEVICE_MODEL 44
#define ONFI_PAGE_BYTES 80
#define ONFI_SPARE_BYTES 84
#define ONFI_PAGES_PER_BLOCK 92
#define ONFI_BLOCKS_PER_LUN 96
#define ONFI_LUNS 100
#define ONFI_BITS_PER_CELL 102
#define ONFI_ECC_BITS 112
#define ONFI_PLANE_ADDRESS_BITS 113
#define ONFI_TIMING_MODES 129
#define ONFI_CRC 254

/* CRC-16 of the parameter page: polynomial 0x8005, seed 0x4F4E, most
 * significant bit first, over bytes 0 to 253. */
static u32 hal_nand_onfi_crc(const u8* page) {
    /* crc is wider than 16 bits and the bits shifted past bit 15 are left to pile up: the test
       looks at bit 15 alone, and the mask on return drops the rest. */
    u32 crc = 0x4F4E, i, bit;

    /* The sum stops before offset 254, where the page keeps its own CRC; taking those two bytes in
       would make the comparison in hal_nand_get_ofni_feature fail. */
    for (i = 0; i < ONFI_CRC; i++) {
        crc ^= (u32)page[i] << 8;
        for (bit = 0; bit < 8; bit++) crc = (crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1;
    }
    return crc & 0xFFFF;
}

/* The geometry a parameter page gives must describe a chip before any of it
 * is used: a page of 512 bytes to 32 KiB (a power of two), pages, blocks,
 * dies and bits per cell, one to eight planes. */
static const char* hal_nand_onfi_out_of_range(const u8* o) {
    /* Gives the name of the first field out of range, for the caller's message, or NULL when all
       of them can be used. hal_nand_fill_profile_by_ofni shifts and divides by these fields
       without testing them again. */
    u32 page = hal_nand_le32(o + ONFI_PAGE_BYTES);

    if (!hal_nand_is_power_of_two(page) || page < 512 || page > 32768) return "page size";
    if (!hal_nand_le16(o + ONFI_PAGES_PER_BLOCK)) return "pages per block";
    if (!hal_nand_le32(o + ONFI_BLOCKS_PER_LUN)) return "blocks";
    if (!o[ONFI_LUNS]) return "dies";
    if (!o[ONFI_BITS_PER_CELL]) return "bits per cell";
    /* The low four bits are a number of address bits, not of planes: 0 means one plane, 3 means
       eight. A value of 4 would mean sixteen and is refused. */
    if ((o[ONFI_PLANE_ADDRESS_BITS] & 15) > 3) return "planes";
    return NULL;
}

/* Reads the parameter page of the first detected chip select into the shared control data. A
   non-zero return means only that the read failed; another maker, a missing signature, a wrong CRC
   or a bad field all return 0. Whether the page may be used is told by onfi_valid, not by the
   return value. */
int hal_nand_get_ofni_feature(void) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    const u8* o = c->onfi_page;
    u32 first = c->native.detected_cs[0] & 3, crc, version;
    const char* bad;
    int ret;

    /* Cleared before the first early return, so a call that gives up cannot leave an earlier page
       marked as valid. */
    c->onfi_valid = 0;
    c->onfi_version = 0;
    if (!c->native.number_of_detected_cs) return 0;
    if (c->native.profile[first].id[0] != HAL_NAND_VENDOR_MICRON &&
        c->native.profile[first].id[0] != HAL_NAND_VENDOR_INTEL)
        return 0;
    ret = hal_nand_read_parameter_page(0, first, c->onfi_page);
    if (ret) {
        printk("get_ofni fail\n");
        return ret;
    }
    printk("ONFI bytes:\n");
    dump_buffer(o, HAL_NAND_ONFI_PAGE_SIZE);
    /* The signature is tested before the CRC, so a chip that answers with something other than a
       parameter page is passed over without a CRC message. */
    if (memcmp(o, "ONFI", 4) != 0) return 0;
    crc = hal_nand_onfi_crc(o);
    if (crc != hal_nand_le16(o + ONFI_CRC)) {
        printk("ONFI crc[0x%04x] not the page's[0x%04x]: not valid\n", crc, hal_nand_le16(o + ONFI_CRC));
        return 0;
    }
    bad = hal_nand_onfi_out_of_range(o);
    if (bad) {
        printk("ONFI %s out of range: not valid\n", bad);
        return 0;
    }
    /* Takes the highest of bits 3 to 1 set in byte 4. With 0x06 the loop steps past 3 and stops at
       version 2. With none of the three set it runs down to 0, and onfi_valid then stays 0
       although the CRC was right. */
    for (version = 3; version > 0 && !(o[4] & (1u << version)); version--) {
    }
    c->onfi_version = (u8)version;
    c->onfi_valid = version != 0;
    printk("get_ofni success:version[%d]timing[0x%02x][0x%02x][0x%02x]\n", version, o[ONFI_TIMING_MODES],
           o[ONFI_OPTIONAL_COMMANDS], o[ONFI_OPTIONAL_COMMANDS + 1]);
    return 0;
}

/* Brings the profile's cache commands in line with the parameter page, where bit 0 of the optional
   commands stands for cache program and bit 1 for cache read, and then adds the matching feature
   bits to both the chip's word and the apply word. */
static void hal_nand_onfi_advance(hal_nand_chip_profile_t* p, const u8* o) {
    u32 optional = hal_nand_le16(o + ONFI_OPTIONAL_COMMANDS);
    /* Both cache bits are taken out first, so the parameter page can withdraw a command the
       profile already listed as well as add one. */
    u32 adv = p->advance_command_nand & ~(HAL_NAND_ADV_CACHE_PROGRAM | HAL_NAND_ADV_CACHE_READ);

    if (optional & 1) adv |= HAL_NAND_ADV_CACHE_PROGRAM;
    if (optional & 2) adv |= HAL_NAND_ADV_CACHE_READ;
    /* Keeps bits 0 to 2 and 4 to 6 and drops the rest. It comes before the feature tests below, so
       a cache command dropped here adds no feature bit. */
    if (hal_nand_run_mode == 1) adv &= 0x77;
    /* The enhanced read is tied to plain cache read as it stands after the run mode's mask, and is
       not looked up in the parameter page. */
    if (adv & HAL_NAND_ADV_CACHE_READ) adv |= HAL_NAND_ADV_CACHE_READ_ENHANCE;
    p->advance_command_nand = adv;
    if (adv & HAL_NAND_ADV_CACHE_PROGRAM) {
        printk("ofni HAL_NAND_HAVE_CACHE_PROGRAM\n");
        p->special_features_nand |= HAL_NAND_HAVE_CACHE_PROGRAM;
        p->special_features_apply |= HAL_NAND_HAVE_CACHE_PROGRAM;
    }
    if (adv & HAL_NAND_ADV_CACHE_READ) {
        printk("ofni HAL_NAND_HAVE_CACHE_READ\n");
        p->special_features_nand |= HAL_NAND_HAVE_CACHE_READ;
        p->special_features_apply |= HAL_NAND_HAVE_CACHE_READ;
    }
    if (adv & HAL_NAND_ADV_CACHE_READ_ENHANCE) {
        printk("ofni HAL_NAND_HAVE_CACHE_READ_ENHANCE\n");
        p->special_features_nand |= HAL_NAND_HAVE_CACHE_READ_ENHANCE;
        p->special_features_apply |= HAL_NAND_HAVE_CACHE_READ_ENHANCE;
    }
}

/* Overwrites the geometry with the parameter page's. It does not test onfi_valid and reads the
   page shared by all chip selects, so it may run only after hal_nand_get_ofni_feature has accepted
   that page. */
void hal_nand_fill_profile_by_ofni(hal_nand_chip_profile_t* p) {
    const u8* o = p_hal_nand_control_data->onfi_page;
    u8 maker = p->id[0];

    /* The profile counts in sectors of 512 bytes: a page of 4096 bytes becomes 8. The range check
       on the page guarantees a result of 1 to 64. */
    p->page_size = p->transfer_data_sectors = (u16)(hal_nand_le32(o + ONFI_PAGE_BYTES) / 512);
    p->spare_bytes_number = (u16)hal_nand_le16(o + ONFI_SPARE_BYTES);
    /* The whole spare area is described as a single chunk, so total, chunk and stride are the same
       number. */
    p->transfer_spare_total = p->transfer_spare_per_chunk = p->transfer_spare_stride = p->spare_bytes_number;
    /* The parameter page gives one count of pages, so the block has no gap and both fields are
       equal. */
    p->page_per_block = p->page_per_block_with_gap = (u16)hal_nand_le16(o + ONFI_PAGES_PER_BLOCK);
    p->page_shift = hal_nand_get_shift_bits(p->page_per_block_with_gap);
    /* In sectors as well: 64 pages of 8 sectors make 512, a block of 256 KiB. */
    p->block_size = p->block_size_with_gap = (u16)(p->page_per_block * p->page_size);
    /* The die count has to be in place before total_block is worked out below, because the
       parameter page counts blocks per die. */
    hal_nand_set_die_number(p, o[ONFI_LUNS]);
    p->bit_per_cell = o[ONFI_BITS_PER_CELL];
    hal_nand_set_default_strong_pages(p);
    /* A stated need of 12 bits is recorded as 8. With any other figure ecc_requirement keeps the
       value the profile already has. */
    if (o[ONFI_ECC_BITS] == 12) p->ecc_requirement = 8;
    p->plane_number = (u16)(1u << (o[ONFI_PLANE_ADDRESS_BITS] & 15));
    p->total_block = p->internal_die_number * hal_nand_le32(o + ONFI_BLOCKS_PER_LUN);
    /* A MiB is 2048 sectors, so 512 sectors times 4096 blocks over 2048 gives 1024 MiB. block_size
       and total_block must both be final by this line. */
    p->capacity = p->block_size * p->total_block / 2048u;
    p->total_block_per_plane = p->total_block / p->plane_number;
    printk("ofni planes[%d]total_block[%d]capacity[%d]\n", p->plane_number, p->total_block, p->capacity);
    hal_nand_extend_dies(p);
    printk("ofni page_size[%d]page_perblk[%d]spare_bytes[%d]\n", p->page_size, p->page_per_block,
           p->spare_bytes_number);
    printk("ofni die[%d]bits[%d]ecc_bits[%d]\n", p->internal_die_number, p->bit_per_cell, o[ONFI_ECC_BITS]);
    hal_nand_onfi_advance(p, o);
    /* The order of the tests decides. Micron and Intel get 1 even with one bit per cell; other
       chips with one bit per cell get 3. Of the rest, pages below 16 sectors (8 KiB) get 2, but
       Toshiba chips from 8 sectors up get 1: a Toshiba page of 4 KiB gives 1, one of 2 KiB gives
       2. */
    if (maker == HAL_NAND_VENDOR_MICRON || maker == HAL_NAND_VENDOR_INTEL)
        p->invalid_check_kind = 1;
    else if (p->bit_per_cell == 1)
        p->invalid_check_kind = 3;
    else if (p->page_size < 16 && !(p->page_size >= 8 && maker == HAL_NAND_VENDOR_TOSHIBA))
        p->invalid_check_kind = 2;
    else
        p->invalid_check_kind = 1;
}

/* ------------------------------------------------------------ suites */

void hal_nand_assign_ecc_rw_callback_suite(u32 cs) {
    /* Copies a whole suite into the profile, chosen by special_features_execute. That word must be
       final before the call, and whoever changes its two-plane bits later has to call this again. */
    hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);

    p->ecc_suite = (p->special_features_execute & HAL_NAND_2P_FEATURES) &&
                           hal_nand_suite_complete(&hal_nand_two_plane_suite)
                       ? hal_nand_two_plane_suite
                       : hal_nand_one_plane_suite;
}

/* ------------------------------------------------------------ profiles from IDs */

/* A big-block chip: its parameter page, its vendor's decoder, then what the
 * layer executes of it. */
static void hal_nand_fill_big_blk_profile(u32 cs, hal_nand_chip_profile_t* p) {
    /* Defaults for a big-block chip, set before the vendor's decoder runs so that whatever the
       decoder sets prevails. */
    p->addr_cycle = 5;
    p->erase_addr_cycle = 3;
    /* The result is not needed here: if the read fails, onfi_valid is 0 and identification goes on
       from the ID. Each big-block chip select repeats the read, and each time it is the first
       detected chip that is read. */
    hal_nand_get_ofni_feature();
    hal_nand_set_big_blk_profile(p);
    /* A feature runs only if the chip has it, it is to be applied and this layer supports it. With
       words 0x7, 0x5 and 0x6 only 0x4 is left. This must follow the decoder, which works on the
       profile these words are taken from. */
    p->special_features_execute =
        p->special_features_nand & p->special_features_apply & HAL_NAND_SUPPORTED_FEATURES;
    printk("special_features_execute[0x%08x]\n", p->special_features_execute);
}

/* Maker and capacity decide whether the chip select gets a profile. */
static int hal_nand_fill_cs_by_id(u32 cs, hal_nand_chip_profile_t* p) {
    u8 vendor;
    u32 capacity;
    int small = 0;

    /* Cleared ahead of the lookups, so a chip that is not recognised does not keep the IDs of one
       found earlier. A return of 0 leaves both at 0. */
    p->vendor_id = p->nand_id = 0;
    vendor = hal_nand_get_vendor_number(p->id[0]);
    /* The second ID byte is looked up among the big-block chips first. The small-block table is
       asked only when that gives 0, so a code known to both counts as big-block. */
    capacity = hal_nand_get_big_blk_capacity(p->id[1]);
    if (!capacity) {
        capacity = hal_nand_get_small_blk_capacity(p->id[1]);
        small = capacity != 0;
    }
    if (!vendor || !capacity) return 0;
    p->vendor_id = vendor;
    p->nand_id = p->id[1];
    p->capacity = capacity;
    if (small) {
        p->addr_cycle = 4;
        p->erase_addr_cycle = 3;
        hal_nand_set_small_blk_profile(p);
    } else {
        hal_nand_fill_big_blk_profile(cs, p);
    }
    return 1;
}

/* Two-plane reads stage both planes in SRAM: without those buffers no chip
 * select may run two-plane operations. */
static void hal_nand_drop_two_plane(hal_nand_feature_t* native) {
    u32 i;

    for (i = 0; i < native->number_of_supported_cs; i++) {
        u32 cs = native->supported_cs[i] & 3;

        /* Clearing the bits is not enough: the profile holds its own copy of a suite, picked while
           they were still set, so the suite has to be picked again. */
        native->profile[cs].special_features_execute &= ~HAL_NAND_2P_FEATURES;
        hal_nand_assign_ecc_rw_callback_suite(cs);
    }
}

/* The vendors' read-retry and SLC set-up of every chip select: they read
 * and write the chips' registers, so they come after every chip is known. */
static void hal_nand_set_up_read_retry_by_id(const hal_nand_feature_t* native) {
    u32 i;

    /* The list may have gaps in its chip selects, so the loop walks the list and takes the number
       from it; the mask keeps that number at 0 to 3. */
    for (i = 0; i < native->number_of_supported_cs && i < HAL_NAND_MAX_CS; i++) {
        u32 cs = native->supported_cs[i] & 3;

        hal_nand_init_read_retry(0, cs, 1);
        hal_nand_undo_read_retry(0, cs);
        hal_nand_init_enhance_slc_program(0, cs, 1);
    }
}

/* Profiles from what the chips tell of themselves (IDs and parameter
 * pages) alone -> supported chip selects. */
static int hal_nand_identify_chips(void) {
    hal_nand_feature_t* native = &p_hal_nand_control_data->native;
    u32 cs;
    int ret;

    /* The earlier bring-up is wound up first. The levels are put back with the profiles as they
       still stand, so this has to precede the loop that rewrites them, and the work buffers are
       released before the same kinds are allocated again below. */
    hal_nand_read_retry_put_back_levels(native);
    hal_nand_free_all_cache_program_work_buf();
    hal_nand_free_2p_read_sram_work_buf();
    hal_nand_cs_number_locate();
    native->number_of_supported_cs = 0;
    for (cs = 0; cs < HAL_NAND_MAX_CS; cs++) {
        hal_nand_chip_profile_t* p = &native->profile[cs];

        /* A chip select without an ID, or with one the tables do not know, is passed over and
           leaves no hole in the list: known chips at 0 and 2 give supported_cs {0, 2} and a count
           of 2. */
        if (!p->id_len || !hal_nand_fill_cs_by_id(cs, p)) continue;
        /* Comes after the fill, because the choice of suite reads special_features_execute. */
        hal_nand_assign_ecc_rw_callback_suite(cs);
        hal_nand_set_ecc_quality(p);
        native->supported_cs[native->number_of_supported_cs++] = (u8)cs;
    }
    hal_nand_alloc_all_cache_program_work_buf(HAL_NAND_CACHE_PROGRAM_PAGES);
    /* A failure here does not stop the bring-up. The two-plane features are taken away from every
       supported chip select and the board runs on one-plane operations. */
    ret = hal_nand_alloc_2p_read_sram_work_buf();
    if (ret) {
        HAL_NAND_DEBUG(3, "2 hal_nand_alloc_2p_read_sram_work_buf fail ret[%d]\n", ret);
        hal_nand_drop_two_plane(native);
    }
    return native->number_of_supported_cs;
}

/* Identification and register set-up in one go, without a geometry check between them.
   hal_nand_smart_load_by_id calls the two halves itself, so that it can refuse a board before the
   set-up. */
int hal_nand_fill_profile_by_id_info(void) {
    int n = hal_nand_identify_chips();

    hal_nand_set_up_read_retry_by_id(&p_hal_nand_control_data->native);
    return n;
}

/* A chip select runs two-plane operations: one plane of double pages. */
static int hal_nand_operates_two_plane(const hal_nand_chip_profile_t* p) {
    /* The condition is the one hal_nand_assign_ecc_rw_callback_suite uses, and the two must stay
       the same: otherwise a profile could get double pages together with one-plane operations. */
    return (p->special_features_execute & HAL_NAND_2P_FEATURES) &&
           hal_nand_suite_complete(&hal_nand_two_plane_suite);
}

/* Holds the figures that must agree between chip selects. Chips that differ in anything else, such
   as spare bytes or timing, still count as alike. */
typedef struct hal_nand_geometry_s {
    u32 page_size; /* sectors */
    u32 page_per_block;
    u32 total_block;
} hal_nand_geometry_t;

/* The geometry the page API sees of a profile: as it is, or as its operation
 * profile will have it. */
static hal_nand_geometry_t hal_nand_geometry_of(const hal_nand_chip_profile_t* p, int as_operated) {
    hal_nand_geometry_t g = {
        .page_size = p->page_size, .page_per_block = p->page_per_block, .total_block = p->total_block};

    /* Two planes of 16-sector pages with 4096 blocks in all become 32-sector pages with 2048
       blocks. The pages per block do not change, as one double page takes the same page number in
       both planes. */
    if (as_operated && hal_nand_operates_two_plane(p)) {
        g.page_size *= 2;
        g.total_block = p->total_block_per_plane;
    }
    return g;
}

static int hal_nand_check_alike(const hal_nand_feature_t* set, int as_operated) {
    /* Every other chip select is compared with the first in the list, and the first mismatch ends
       the check. A set with one chip select, or with none, passes because the loop does not run. */
    const u32 first = set->supported_cs[0] & 3;
    const hal_nand_geometry_t a = hal_nand_geometry_of(&set->profile[first], as_operated);
    u32 i;

    for (i = 1; i < set->number_of_supported_cs && i < HAL_NAND_MAX_CS; i++) {
        const u32 cs = set->supported_cs[i] & 3;
        const hal_nand_geometry_t b = hal_nand_geometry_of(&set->profile[cs], as_operated);

        if (b.page_size == a.page_size && b.page_per_block == a.page_per_block &&
            b.total_block == a.total_block)
            continue;
        HAL_NAND_CRIT(
            "cs[%d] page_size[%d]page_per_block[%d]total_block[%d] differs from cs[%d] "
            "page_size[%d]page_per_block[%d]total_block[%d]%s: chips of different geometry are not "
            "supported\n",
            cs, b.page_size * 512, b.page_per_block, b.total_block, first, a.page_size * 512,
            a.page_per_block, a.total_block, as_operated ? " as operated" : "");
        return HAL_NAND_ERR_FAIL;
    }
    return 0;
}

/* The page API numbers pages and blocks across the chip selects with one
 * geometry (one page size, block size and block count for all of them, as
 * Nand_Getinfo reports), and its callers size their buffers by it: a board
 * whose chip selects hold chips of another geometry is refused. */
int hal_nand_check_alike_chip_selects(const hal_nand_feature_t* set) {
    /* Compares the set as it stands. A set built by hal_nand_assign_operation_feature already has
       its double pages and still carries the two-plane bits, so comparing it as operated would
       double its pages a second time. */
    return hal_nand_check_alike(set, 0);
}

/* Right after the profiles are loaded, before any chip register is set: the
 * chips alike as loaded and as they will be operated (one plane of double
 * pages where two-plane operations run). */
static int hal_nand_check_board_geometry(const hal_nand_feature_t* native) {
    /* Neither comparison covers the other. Two equal chips part ways if only one of them runs
       two-plane operations, while an 8 KiB chip run in double pages and a 16 KiB chip run in
       single ones may agree as operated but differ as loaded. */
    int ret = hal_nand_check_alike(native, 0);

    return ret ? ret : hal_nand_check_alike(native, 1);
}

/* ------------------------------------------------------------ profiles from headers */

static int hal_nand_header_value_bad(u32 cs, const char* name, u32 value) {
    /* Logs the field and returns the error, so each test of the header check can refuse with a
       single return statement. */
    HAL_NAND_CRIT("cs[%d] header %s[%d] out of range\n", cs, name, value);
    return HAL_NAND_ERR_FAIL;
}

/* Changes nothing, so it can run over every header before the first profile is filled;
   hal_nand_fill_profile_by_header runs it again for callers that come straight to it. The fill
   relies on these limits when it divides and when it copies tables. */
int hal_nand_check_profile_header(u32 cs, const NandProfileHeader_st* h, const aux_header_t* a) {
    u32 levels = a->read_retry_count, regs = a->read_retry_reg_count;

    /* The power-of-two test also refuses 0. What passes is 512 to 32768 bytes, or 1 to 64 sectors
       in the profile. */
    if (!hal_nand_is_power_of_two(h->PageSize) || h->PageSize < 512 || h->PageSize > 32768)
        return hal_nand_header_value_bad(cs, "PageSize", h->PageSize);
    if (!h->PagePerBlock) return hal_nand_header_value_bad(cs, "PagePerBlock", h->PagePerBlock);
    if (!h->PagePerBlockWithGap)
        return hal_nand_header_value_bad(cs, "PagePerBlockWithGap", h->PagePerBlockWithGap);
    if (!h->BlockNum) return hal_nand_header_value_bad(cs, "BlockNum", h->BlockNum);
    /* The boot area keeps two block copies of a partition at most. */
    if (h->ScanRamBlkCopies > 2)
        return hal_nand_header_value_bad(cs, "ScanRamBlkCopies", h->ScanRamBlkCopies);
    if (h->SmallBLBlkCopies > 2)
        return hal_nand_header_value_bad(cs, "SmallBLBlkCopies", h->SmallBLBlkCopies);
    if (h->SecondHdrBlkCopies > 2)
        return hal_nand_header_value_bad(cs, "SecondHdrBlkCopies", h->SecondHdrBlkCopies);
    if (h->HWPreInit_BlkCopies > 2)
        return hal_nand_header_value_bad(cs, "HWPreInit_BlkCopies", h->HWPreInit_BlkCopies);
    if (h->BtLdrBlkCopies > 2) return hal_nand_header_value_bad(cs, "BtLdrBlkCopies", h->BtLdrBlkCopies);
    /* The controller sends 1 to 8 address cycles. */
    if (h->addrCycle < 1 || h->addrCycle > HAL_NAND_MAX_ADDR_CYCLES)
        return hal_nand_header_value_bad(cs, "addrCycle", h->addrCycle);
    if (a->erase_addr_cycle < 1 || a->erase_addr_cycle > HAL_NAND_MAX_ADDR_CYCLES)
        return hal_nand_header_value_bad(cs, "erase_addr_cycle", a->erase_addr_cycle);
    if (!a->internal_die_number) return hal_nand_header_value_bad(cs, "internal_die_number", 0);
    /* The fill divides total_block by plane_number, so 0 must not get through. */
    if (a->plane_number < 1 || a->plane_number > 8)
        return hal_nand_header_value_bad(cs, "plane_number", a->plane_number);
    /* The profile summary dumps id_len bytes of the ID array, so a larger count would make it read
       past the end. */
    if (a->id_len > HAL_NAND_ID_MAX) return hal_nand_header_value_bad(cs, "id_len", a->id_len);
    if (a->ecc_modes[1] > 5 || a->ecc_modes[2] > 5 || a->ecc_modes[3] > 5)
        return hal_nand_header_value_bad(cs, "ecc mode", a->ecc_modes[3]);
    /* Checked only for chips with read retry, as the table is copied for those alone. The register
       count needs its own limit: with 0 levels the product is 0 whatever the count, yet the count
       still sets the length of a dump. */
    if ((a->special_features_nand & HAL_NAND_HAVE_READ_RETRY) &&
        (regs > HAL_NAND_READ_RETRY_MAX_REGS || levels * regs > HAL_NAND_READ_RETRY_TABLE_SIZE))
        return hal_nand_header_value_bad(cs, "read retry levels x registers", levels * regs);
    if ((a->special_features_nand & HAL_NAND_HAVE_ENHANCE_SLC_PROGRAM) &&
        a->slc_reg_count > HAL_NAND_SLC_MAX_REGS)
        return hal_nand_header_value_bad(cs, "slc registers", a->slc_reg_count);
    return 0;
}

/* MAX_CS: the count in the low nibble, the chip selects in the high one. The
 * lists hold the chip selects the map names, and the counts say that many. */
static void hal_nand_lists_from_max_cs(hal_nand_feature_t* native, u8 max_cs) {
    /* MAX_CS 0x52 has the map 5, which names chip selects 0 and 2, and the count 2: the list
       becomes {0, 2}. */
    u32 map = max_cs >> 4, cs, j = 0;

    for (cs = 0; cs < HAL_NAND_MAX_CS; cs++)
        if (map & (1u << cs)) native->supported_cs[j++] = (u8)cs;
    /* A disagreement is only logged and the map wins: 0x31 names chip selects 0 and 1 but counts
       one, and the lists then hold two. */
    if (j != (max_cs & 0xFu)) printk("active_map illegal, 0x%02x. j[%d], %d\n", max_cs, j, max_cs & 0xF);
    native->number_of_supported_cs = native->number_of_detected_cs = (u8)j;
    /* Detected and supported are the same here, since the header names the chips.
       hal_nand_get_ofni_feature later takes its chip from detected_cs[0]. */
    memcpy(native->detected_cs, native->supported_cs, sizeof native->detected_cs);
}

static void hal_nand_geometry_from_boot_header(hal_nand_chip_profile_t* p, const NandProfileHeader_st* h) {
    /* Must come first, because both block sizes below multiply by it. A page of 8192 bytes gives
       16 sectors, and 256 such pages give a block of 4096. */
    p->page_size = p->transfer_data_sectors = (u16)(h->PageSize / 512);
    p->block_size = p->transfer_block_size = (u16)(h->PagePerBlock * p->page_size);
    p->block_size_with_gap = (u16)(h->PagePerBlockWithGap * p->page_size);
    p->page_per_block = h->PagePerBlock;
    p->page_per_block_with_gap = h->PagePerBlockWithGap;
    p->page_shift = hal_nand_get_shift_bits(p->page_per_block_with_gap);
    p->addr_cycle = h->addrCycle;
    p->total_block = h->BlockNum;
    p->total_bad_block = h->BadBlockNum;
    p->transfer_spare_total = p->transfer_spare_per_chunk = p->transfer_spare_stride = p->spare_bytes_number;
    /* Half the sectors are KiB: a block of 4096 sectors is 2048 KiB, and 1024 of them over 1024
       make 2048 MiB. Bad blocks are not taken off, and the dies' extended blocks, which join
       total_block later, are not in it. */
    p->capacity = (u32)h->BlockNum * (p->block_size / 2u) / 1024u;
}

/* The header's DMA timing bytes (bits 8 to 15 of its AC timing words)
 * override the chip's own unless they are 0xFF. */
static void hal_nand_dma_timing_from_headers(hal_nand_chip_profile_t* p, const NandProfileHeader_st* h,
                                             const aux_header_t* a) {
    /* An AC timing word of 0x00002A10 yields 0x2A, which is used; 0x0000FF10 yields 0xFF, so the
       auxiliary header's byte takes its place. Read and write are decided apart from each other. */
    u32 read = (h->ACReadTiming >> 8) & 0xFF, write = (h->ACwriteTiming >> 8) & 0xFF;

    if (read == 0xFF) read = a->read_dma_timing;
    if (write == 0xFF) write = a->write_dma_timing;
    printk("dma timing at header:read[0x%x]write[0x%x]\n", read, write);
    /* The conversion comes last, so a value goes through the same step whichever header it came
       from. */
    p->read_dma_timing = (u16)hal_nand_convert_dma_timing_to_register_value(read);
    p->write_dma_timing = (u16)hal_nand_convert_dma_timing_to_register_value(write);
}

static void hal_nand_chip_from_aux_header(hal_nand_feature_t* native, hal_nand_chip_profile_t* p,
                                          const NandProfileHeader_st* h, const aux_header_t* a) {
    memcpy(p->id, a->id, sizeof p->id);
    p->id_len = a->id_len;
    p->vendor_id = a->vendor_id;
    p->nand_id = a->nand_id;
    p->bit_per_cell = a->bit_per_cell;
    p->ecc_requirement = a->ecc_requirement;
    p->internal_die_number = a->internal_die_number;
    p->plane_number = a->plane_number;
    p->erase_addr_cycle = a->erase_addr_cycle;
    p->parallel_program_page = a->parallel_program_page;
    hal_nand_dma_timing_from_headers(p, h, a);
    p->strong_page_block = a->strong_page_block;
    memcpy(p->ecc_modes, a->ecc_modes, sizeof p->ecc_modes);
    p->advance_command_nand = a->advance_command_nand;
    p->advance_command_apply = a->advance_command_apply;
    p->special_features_nand = a->special_features_nand;
    p->special_features_apply = a->special_features_apply;
    p->total_block_per_plane = a->total_block_per_plane;
    p->total_good_block_pairs = a->total_good_block_pairs;
    p->driver_management_1 = a->driver_management_1;
    p->driver_management_2 = a->driver_management_2;
    /* This field belongs to the whole board and not to one chip, so the header filled last decides
       it. */
    native->same_geometry = a->same_geometry;
    p->spare_bytes_number = a->spare_bytes_number;
    /* The mask is not in the header: the value the profile already holds limits which commands are
       executed. */
    p->advance_command_execute = p->advance_command_nand & p->advance_command_apply & p->advance_command_mask;
    /* The strong-page list and the choice of suite both read this word, so they come after this
       function in hal_nand_fill_profile_by_header. */
    p->special_features_execute =
        p->special_features_nand & p->special_features_apply & HAL_NAND_SUPPORTED_FEATURES;
}

/* The loader's page table: its low bytes are the strong pages. More entries
 * than the list holds are cut, pages past the block dropped. */
static void hal_nand_strong_pages_from_header(hal_nand_chip_profile_t* p, const NandProfileHeader_st* h) {
    u8 pages[HAL_NAND_STRONG_PAGE_MAX];
    /* The header's count is kept aside, because building the list below leaves the list's own
       count in strong_page_block. */
    u32 count = h->nrmapPageTableLoader, i, strong = p->strong_page_block;

    if (count > HAL_NAND_STRONG_PAGE_MAX) {
        HAL_NAND_WARN("nrmapPageTableLoader[%d] cut to %d pages\n", count, HAL_NAND_STRONG_PAGE_MAX);
        count = HAL_NAND_STRONG_PAGE_MAX;
    }
    for (i = 0; i < count; i++) pages[i] = (u8)h->mapPageTableLoader[i];
    hal_nand_set_strong_page_list(p, pages, count, count);
    /* In strong-page mode the count is how many boot pages a block offers:
     * never more than the list names. */
    if ((p->special_features_execute & HAL_NAND_EXEC_STRONG_PAGE) && strong > p->strong_page_block)
        strong = p->strong_page_block;
    /* If the header says 64 and the list names 50 pages, strong-page mode ends up with 50. Outside
       that mode the header's 64 is put back unchanged. */
    p->strong_page_block = (u16)strong;
    if (p->special_features_execute & HAL_NAND_EXEC_STRONG_PAGE) printk("HAL_NAND_EXEC_STRONG_PAGE\n");
    printk("nrmapPageTableLoader[%d]strong_page_block[%d]\n", h->nrmapPageTableLoader, p->strong_page_block);
    if (p->special_features_execute & HAL_NAND_EXEC_RANDOMIZER) printk("HAL_NAND_EXEC_RANDOMIZER\n");
}

static void hal_nand_read_retry_from_aux_header(u32 cs, hal_nand_chip_profile_t* p, const aux_header_t* a) {
    hal_nand_read_retry_t* rr = &p->read_retry;
    hal_nand_enhance_slc_t* slc = &p->enhance_slc;
    u32 values, first;

    /* The kind counts only from auxiliary version 2 on; with older headers it is 0, whatever the
       field holds. */
    rr->kind = a->aux_version > 1 ? a->read_retry_kind : 0;
    if (a->special_features_nand & HAL_NAND_HAVE_READ_RETRY) {
        /* Only these two makers have operations assigned here. For the others the table stays
           empty, as hal_nand_fill_profile_by_header clears it beforehand. */
        if (p->vendor_id == HAL_NAND_VENDOR_HYNIX) p->read_retry_ops = hal_nand_read_retry_ops_HYNIX;
        if (p->vendor_id == HAL_NAND_VENDOR_TOSHIBA) p->read_retry_ops = hal_nand_read_retry_ops_TOSHIBA;
        rr->retry_count = a->read_retry_count;
        rr->reg_count = a->read_retry_reg_count;
        /* One value per register and level, so 8 levels of 4 registers make 32. The header keeps
           them in two pieces: first is the part that fits the first piece, and the remainder, 0
           for a small table, is copied right behind it. */
        values = (u32)rr->retry_count * rr->reg_count;
        first = values < HAL_NAND_AUX_READ_RETRY_FIRST_VALUES ? values : HAL_NAND_AUX_READ_RETRY_FIRST_VALUES;
        memcpy(rr->fix_value_bit_map, a->read_retry_fix_value_bit_map,
               sizeof a->read_retry_fix_value_bit_map);
        /* The seventh map entry lies apart in the header and is taken only when the table runs
           into the second piece; otherwise it is 0. */
        rr->fix_value_bit_map[6] = values > first ? a->read_retry_fix_value_bit_map_6 : 0;
        memcpy(rr->reg_addr, a->read_retry_reg_addr, sizeof rr->reg_addr);
        memcpy(rr->power_on_value, a->read_retry_power_on_value, sizeof rr->power_on_value);
        memcpy(rr->table, a->read_retry_table, first);
        memcpy(rr->table + first, a->read_retry_table_more, values - first);
        printk("read retry power on value at header.\n");
        dump_buffer(rr->power_on_value, rr->reg_count);
    }
    printk("cs[%d]read retry.reg_count[%d]kind[%d]retry[%d]\n", cs, rr->reg_count, rr->kind, rr->retry_count);
    if (a->special_features_nand & HAL_NAND_HAVE_ENHANCE_SLC_PROGRAM) {
        /* The arrays are copied whole; reg_count, which the header check has limited, tells how
           many entries count. */
        slc->reg_count = a->slc_reg_count;
        slc->fix_value_bit_map = a->slc_fix_value_bit_map;
        memcpy(slc->reg_addr, a->slc_reg_addr, sizeof slc->reg_addr);
        memcpy(slc->power_on_value, a->slc_power_on_value, sizeof slc->power_on_value);
        memcpy(slc->table, a->slc_table, sizeof slc->table);
        printk("slc enhance power on value at header.%d\n", slc->reg_count);
        dump_buffer(slc->power_on_value, slc->reg_count);
    }
}

/* Usable pages per block of the boot chip select. */
static u32 hal_nand_boot_usable_pages(const hal_nand_feature_t* native) {
    /* The boot chip select is the first in the supported list, so that list must exist by now;
       filling chip select 0 from its header builds it. */
    return hal_nand_boot_pages_per_block(&native->profile[native->supported_cs[0] & 3]);
}

static void hal_nand_extension_from_aux_header(hal_nand_feature_t* native, u32 cs, hal_nand_chip_profile_t* p,
                                               const NandProfileHeader_st* h, const aux_header_t* a) {
    printk("cs[%d]aux_version[%d]\n", cs, a->aux_version);
    /* Version 0 headers carry none of the extension fields. For those the check kind is 0 and the
       blocks of each partition are worked out from the boot header and the boot chip's usable
       pages. */
    if (a->aux_version) {
        p->die_extended_block_number = a->die_extended_block_number;
        hal_nand_set_die_number(p, p->internal_die_number);
        hal_nand_set_die_addressing(p);
        printk("cs[%d]die_extended_block_number[%d]shift[%d]total[%d]die[%d]\n", cs,
               p->die_extended_block_number, p->die_block_shift, p->die_block_number, p->internal_die_number);
        p->invalid_check_kind = a->invalid_check_kind;
        memcpy(p->bl_partition_nr_block, a->bl_partition_nr_block, sizeof p->bl_partition_nr_block);
    } else {
        p->invalid_check_kind = 0;
        hal_nand_boot_partition_nr_blocks(h, hal_nand_boot_usable_pages(native), p->total_block,
                                          p->bl_partition_nr_block);
    }
    printk("cs[%d]invalid_check_kind[%d]\n", cs, p->invalid_check_kind);
    /* Partition 0 always gets one block, whatever the header or the calculation gave. The boot
       chip select's profile is set as well, since the profile being filled may be another one's. */
    p->bl_partition_nr_block[0] = 1;
    native->profile[native->supported_cs[0] & 3].bl_partition_nr_block[0] = 1;
}

void hal_nand_print_profile_summary(u32 cs, const hal_nand_feature_t* native,
                                    const hal_nand_chip_profile_t* p, const NandProfileHeader_st* h,
                                    const aux_header_t* a) {
    printk("cs[%d]bl_partition_nr_block[%d]version[%d]\n", cs, p->bl_partition_nr_block[6], a->aux_version);
    printk("cs[%d]page_size[%d]blk_size[%d]page_per_blk[%d]same[%d]\n", cs, p->page_size, p->block_size,
           p->page_per_block, native->same_geometry);
    printk("cs[%d]capacity[%d]total_block[%d]total_bad_block[%d]addr_cycle[%d]\n", cs, p->capacity,
           p->total_block, p->total_bad_block, p->addr_cycle);
    printk("cs[%d]bch[%d]bit_per_cell[%d]plane_number[%d]erase_addr_cycle[%d]\n", cs,
           hal_nand_profile_ecc_mode(p), p->bit_per_cell, p->plane_number, p->erase_addr_cycle);
    printk("cs[%d]spare_bytes_number[%d]ReduntSize[%d]strong_page_block[%d]\n", cs, p->spare_bytes_number,
           h->ReduntSize, p->strong_page_block);
    printk("cs[%d]vendor_id[%02x]nand_id[%02x]id_len[%d]die[%d]ecc[%d]\n", cs, p->vendor_id, p->nand_id,
           p->id_len, p->internal_die_number, p->ecc_requirement);
    printk("id info:");
    dump_buffer(p->id, p->id_len);
    printk("advance_command:nand[0x%08x]apply[0x%08x]\n", p->advance_command_nand, p->advance_command_apply);
    printk("special_features:nand[0x%08x]apply[0x%08x]\n", p->special_features_nand,
           p->special_features_apply);
    printk("driver_management:1[0x%08x]2[0x%08x]\n", p->driver_management_1, p->driver_management_2);
    printk("cs[%d]total_block_per_plane[%d]total_good_block_pairs[%d]\n", cs, p->total_block_per_plane,
           p->total_good_block_pairs);
    printk("cs[%d]dma_timing:read[0x%02x]write[0x%02x]\n", cs, p->read_dma_timing, p->write_dma_timing);
    printk("SaveParameterStartBlock[%d]\n", h->SaveParameterStartBlock);
    printk("SaveParameterBlkCopies[%d]\n", h->RFU_10);
}

/* Turns one pair of headers into a profile, and refuses a bad pair before anything is changed. The
   steps build on each other: page size before block sizes, executed features before strong pages
   and suite, and the extended blocks last. */
int hal_nand_fill_profile_by_header(u32 cs, const NandProfileHeader_st* h, const aux_header_t* a) {
    hal_nand_feature_t* native = &p_hal_nand_control_data->native;
    hal_nand_chip_profile_t* p;

    if (cs >= HAL_NAND_MAX_CS || hal_nand_check_profile_header(cs, h, a) != 0) return HAL_NAND_ERR_FAIL;
    p = &native->profile[cs];
    /* The read-retry step assigns operations for two makers only, so without this a chip of
       another maker would keep those of an earlier load. */
    memset(&p->read_retry_ops, 0, sizeof p->read_retry_ops);
    /* The board's lists come from chip select 0's header alone, so it has to be filled before the
       others, whose partition set-up looks up the first supported chip select. */
    if (cs == 0) hal_nand_lists_from_max_cs(native, h->MAX_CS);
    hal_nand_geometry_from_boot_header(p, h);
    hal_nand_chip_from_aux_header(native, p, h, a);
    hal_nand_strong_pages_from_header(p, h);
    hal_nand_read_retry_from_aux_header(cs, p, a);
    hal_nand_extension_from_aux_header(native, cs, p, h, a);
    hal_nand_assign_ecc_rw_callback_suite(cs);
    hal_nand_print_profile_summary(cs, native, p, h, a);
    /* Added at the very end, so the capacity, partition blocks and summary above go by the
       header's BlockNum. With 4096 blocks and 2 dies of 64 extended blocks the total becomes 4224;
       over 2 planes that is 2112 each, which replaces the header's figure. */
    p->total_block += (u32)p->internal_die_number * p->die_extended_block_number;
    p->total_block_per_plane = p->total_block / p->plane_number;
    printk("re cs[%d]total_block[%d]total_block_per_plane[%d]\n", cs, p->total_block,
           p->total_block_per_plane);
    return 0;
}

/* ------------------------------------------------------------ smart load */

static NandDriverHeader_st* hal_nand_driver_header(u32 cs);

/* The IDs fill no driver header: none may keep what an earlier bring-up or
 * a header read given up on left in it. */
static int hal_nand_smart_load_by_id(void) {
    int n;
    u32 cs;

    for (cs = 0; cs < HAL_NAND_MAX_CS; cs++)
        memset(hal_nand_driver_header(cs), 0, sizeof(NandDriverHeader_st));
    /* Only the identification half runs here. The read-retry set-up is held back until the
       geometry check has passed. */
    n = hal_nand_identify_chips();

    printk("aft hal_nand_fill_profile_by_id_info, num_of_cs[%d]\n", n);
    hal_nand_print_native_feature();
    if (n == 0) {
        HAL_NAND_DEBUG(3, "num_of_cs == 0\n");
        return HAL_NAND_ERR_FAIL;
    }
    /* A board that is refused keeps its chips as they were. */
    if (hal_nand_check_board_geometry(&p_hal_nand_control_data->native)) return HAL_NAND_ERR_FAIL;
    hal_nand_set_up_read_retry_by_id(&p_hal_nand_control_data->native);
    /* Only a load that was told to skip the headers sets the AC timing here; one that fell back to
       the IDs for want of a usable header does not. */
    if (hal_nand_disable_read_header) hal_nand_auto_set_ac_timing();
    return 0;
}

static NandDriverHeader_st* hal_nand_driver_header(u32 cs) {
    /* Points into the shared control data and does not check cs, which must be below
       HAL_NAND_MAX_CS. */
    return &p_hal_nand_control_data->driver_header[cs].header;
}

/* The driver headers of chip selects 1 to 3 that chip select 0's header
 * names: any that cannot be read sends the load to the IDs. */
static int hal_nand_read_other_headers(u32 map) {
    u32 cs;
    int ret;

    /* Starts at 1 because the caller has already read chip select 0's header, which is where the
       map comes from. */
    for (cs = 1; cs < HAL_NAND_MAX_CS; cs++) {
        /* Cleared before the map is looked at, so a chip select that is not named does not keep a
           header from an earlier load. */
        memset(hal_nand_driver_header(cs), 0, sizeof(NandDriverHeader_st));
        if (!(map & (1u << cs))) continue;
        ret = hal_nand_reset_nand(0, cs, HAL_NAND_RESET_TIMEOUT_MS,
                                  HAL_NAND_WAIT_QUIET | HAL_NAND_WAIT_SHORT_OWNER);
        /* The header is read only after a successful reset, and ret then carries whichever of the
           two failed. */
        if (ret == 0)
            ret = hal_nand_header_read((s32)cs, 0, hal_nand_driver_header(cs), sizeof(NandDriverHeader_st));
        if (ret) {
            printk("hal_nand_ecc_read_header full cs[%d] fail. ret[%d]\n", cs, ret);
            return ret;
        }
    }
    return 0;
}

/* Every named header must describe its chip before any profile changes. */
static int hal_nand_headers_usable(u32 map) {
    u32 cs;

    /* Returns 1 when the headers can be used, the reverse of the functions around it, where 0 is
       success. Chip selects outside the map are not looked at. */
    for (cs = 0; cs < HAL_NAND_MAX_CS; cs++)
        if ((map & (1u << cs)) && hal_nand_check_profile_header(cs, &hal_nand_driver_header(cs)->boot,
                                                                &hal_nand_driver_header(cs)->aux))
            return 0;
    return 1;
}

/* Loads the profiles from the headers, starting with chip select 0's, which names the others. It
   turns to the IDs when headers are disabled, when that header names no chips, or when a named
   header cannot be read or fails its check. An error on chip select 0's own reset or read is
   returned instead, without trying the IDs. */
int hal_nand_smart_load_profile(void) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    NandDriverHeader_st* header0 = hal_nand_driver_header(0);
    u32 cs, count, map;
    int ret;

    /* Set again only on the last step, so after an error, a refused board or a load by IDs it
       stays 0. */
    c->header_loaded = 0;
    printk("size of aux_header_t[%d], nand_aux_header_t[%d]BootInfo_t[%d]\n", (int)sizeof(aux_header_t), 248,
           NAND_SRAM_BOOT_STATE_SIZE);
    printk("size of size of main header[%d]hal_nand_disable_read_header[%d]\n",
           (int)sizeof(NandProfileHeader_st), hal_nand_disable_read_header);
    memset(header0, 0, sizeof *header0);
    if (hal_nand_disable_read_header) return hal_nand_smart_load_by_id();

    ret = hal_nand_reset_nand(0, 0, HAL_NAND_RESET_TIMEOUT_MS, 0);
    if (ret == 0) ret = hal_nand_header_read(0, 0, header0, sizeof *header0);
    if (ret) return ret;
    count = header0->boot.MAX_CS & 0xF;
    map = header0->boot.MAX_CS >> 4;
    printk("header_num_of_cs[%d]header_active_cs_map[0x%02x]\n", count, map);
    if (!count || !map) {
        printk("header_num_of_cs and header_active_cs_map is 0\n");
        return hal_nand_smart_load_by_id();
    }
    if (hal_nand_read_other_headers(map) || !hal_nand_headers_usable(map)) return hal_nand_smart_load_by_id();
    /* Rising order puts chip select 0, which builds the lists, ahead of the others. The result is
       not looked at because hal_nand_headers_usable has just run the same check on the same
       headers. */
    for (cs = 0; cs < HAL_NAND_MAX_CS; cs++)
        if (map & (1u << cs))
            hal_nand_fill_profile_by_header(cs, &hal_nand_driver_header(cs)->boot,
                                            &hal_nand_driver_header(cs)->aux);
    /* Comes after the fill because it picks its chip and maker from the detected list and the IDs
       that the headers have just supplied. A failed read only leaves onfi_valid at 0 and does not
       fail the load. */
    hal_nand_get_ofni_feature();
    if (hal_nand_check_board_geometry(&c->native)) return HAL_NAND_ERR_FAIL;
    c->header_loaded = 1;
    return 0;
}

/* ------------------------------------------------------------ operation profiles */

void hal_nand_assign_operation_feature(void) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    u32 i;

    /* A full copy, so the native profiles keep the chips' real geometry. Later changes to them do
       not reach the operation profiles until this runs again. */
    c->operation = c->native;
    for (i = 0; i < c->operation.number_of_supported_cs; i++) {
        hal_nand_chip_profile_t* p = &c->operation.profile[c->operation.supported_cs[i] & 3];
        /* Taken while p still holds the native figures; once page_size has been changed, the same
           call would double it again. */
        const hal_nand_geometry_t g = hal_nand_geometry_of(p, 1);

        if (!hal_nand_operates_two_plane(p)) continue;
        /* A double page is only whole through the two-plane operations: the
         * one-plane ones would move its first half alone. */
        p->page_size = (u16)g.page_size;
        /* This becomes the blocks of one plane, as each block number now stands for a block in
           both planes. Fields not assigned here, block_size among them, keep their native values. */
        p->total_block = g.total_block;
        p->ecc_suite = hal_nand_two_plane_suite;
    }
    printk("assign_operation_feature:number_of_supported_cs[%d]\n", c->operation.number_of_supported_cs);
}

hal_nand_feature_t* hal_nand_get_native_feature_struc(void) {
    /* Hands out the live structure and not a copy, so a caller's changes take effect at once and
       the next load overwrites what it points to. */
    return &p_hal_nand_control_data->native;
}

/* ------------------------------------------------------------ printing */

static void hal_nand_print_profile(u32 cs, const hal_nand_chip_profile_t* p) {
    u32 i;

    HAL_NAND_DEBUG(3, "cs[%d] id info:", cs);
    /* Bounded by the array as well as by id_len, since a profile filled from the IDs has not been
       through the header check that limits id_len. */
    for (i = 0; i < p->id_len && i < HAL_NAND_ID_MAX; i++) HAL_NAND_DEBUG(3, "[%02x]", p->id[i]);
    HAL_NAND_DEBUG(3, "id_len[%02d]\n", p->id_len);
    HAL_NAND_DEBUG(3, "vendor_id[0x%02x]\n", p->vendor_id);
    HAL_NAND_DEBUG(3, "nand_id[0x%02x]\n", p->nand_id);
    /* Sizes are kept in sectors and printed in bytes, here and for the block and transfer sizes:
       16 shows as 8192. */
    HAL_NAND_DEBUG(3, "page_size[%d]\n", p->page_size * 512);
    HAL_NAND_DEBUG(3, "block_size[%d]\n", p->block_size * 512);
    HAL_NAND_DEBUG(3, "block_size_with_gap[%d]\n", p->block_size_with_gap * 512);
    HAL_NAND_DEBUG(3, "page_per_block[%d]\n", p->page_per_block);
    HAL_NAND_DEBUG(3, "page_per_block_with_gap[%d]\n", p->page_per_block_with_gap);
    HAL_NAND_DEBUG(3, "spare_bytes_number[%d]\n", p->spare_bytes_number);
    HAL_NAND_DEBUG(3, "ecc_requirement[%d]\n", p->ecc_requirement);
    HAL_NAND_DEBUG(3, "bit_per_cell[%d]\n", p->bit_per_cell);
    HAL_NAND_DEBUG(3, "internal_die_number[%d]\n", p->internal_die_number);
    HAL_NAND_DEBUG(3, "plane_number[%d]\n", p->plane_number);
    HAL_NAND_DEBUG(3, "addr_cycle[%d]\n", p->addr_cycle);
    HAL_NAND_DEBUG(3, "erase_addr_cycle[%d]\n", p->erase_addr_cycle);
    HAL_NAND_DEBUG(3, "capacity[%d]\n", p->capacity);
    HAL_NAND_DEBUG(3, "total_block[%d]\n", p->total_block);
    HAL_NAND_DEBUG(3, "total_bad_block[%d]\n", p->total_bad_block);
    HAL_NAND_DEBUG(3, "total_block_per_plane[%d]\n", p->total_block_per_plane);
    HAL_NAND_DEBUG(3, "total_good_block_pairs[%d]\n", p->total_good_block_pairs);
    HAL_NAND_DEBUG(3, "advance_command_nand[0x%08x]\n", p->advance_command_nand);
    HAL_NAND_DEBUG(3, "advance_command_apply[0x%08x]\n", p->advance_command_apply);
    HAL_NAND_DEBUG(3, "advance_command_mask[0x%08x]\n", p->advance_command_mask);
    HAL_NAND_DEBUG(3, "advance_command_execute[0x%08x]\n", p->advance_command_execute);
    HAL_NAND_DEBUG(3, "special_features_nand[0x%08x]\n", p->special_features_nand);
    HAL_NAND_DEBUG(3, "special_features_apply[0x%08x]\n", p->special_features_apply);
    HAL_NAND_DEBUG(3, "special_features_execute[0x%08x]\n", p->special_features_execute);
    HAL_NAND_DEBUG(3, "driver_management_1[0x%08x]\n", p->driver_management_1);
    HAL_NAND_DEBUG(3, "driver_management_2[0x%08x]\n", p->driver_management_2);
    HAL_NAND_DEBUG(3, "parallel_program_page[%d]\n", p->parallel_program_page);
    HAL_NAND_DEBUG(3, "read_dma_timing[0x%02x]\n", p->read_dma_timing);
    HAL_NAND_DEBUG(3, "write_dma_timing[0x%02x]\n", p->write_dma_timing);
    HAL_NAND_DEBUG(3, "transfer_data_size[%d]\n", p->transfer_data_sectors * 512);
    HAL_NAND_DEBUG(3, "transfer_block_size[%d]\n", p->transfer_block_size * 512);
    HAL_NAND_DEBUG(3, "transfer_spare_total[%d]\n", p->transfer_spare_total);
    HAL_NAND_DEBUG(3, "transfer_spare_per_chunk[%d]\n", p->transfer_spare_per_chunk);
    HAL_NAND_DEBUG(3, "transfer_spare_stride[%d]\n", p->transfer_spare_stride);
    HAL_NAND_DEBUG(3, "ecc_mode[%d][%d][%d][%d]\n", p->ecc_modes[0], p->ecc_modes[1], p->ecc_modes[2],
                   p->ecc_modes[3]);
    HAL_NAND_DEBUG(3, "strong_page_block[0x%02x]\n", p->strong_page_block);
    /* The length is the number of pages in the list. strong_page_block is not used for it, because
       a header may set that to a different count. */
    dump_buffer(p->strong_page_list, hal_nand_strong_page_count(p));
}

void hal_nand_print_native_feature(void) {
    const hal_nand_feature_t* native = &p_hal_nand_control_data->native;
    u32 i;

    HAL_NAND_DEBUG(3, "\n");
    printk("number_of_detected_cs[%d]number_of_supported_cs[%d]\n", native->number_of_detected_cs,
           native->number_of_supported_cs);
    for (i = 0; i < native->number_of_supported_cs && i < HAL_NAND_MAX_CS; i++) {
        u32 cs = native->supported_cs[i] & 3;

        hal_nand_print_profile(cs, &native->profile[cs]);
    }
}
