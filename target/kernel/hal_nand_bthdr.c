/*
 * Describes the NAND chip to the boot stage by turning each chip select's profile into a driver
 * header, storing copies of it in flash and finding a good copy again. A driver header pairs a
 * boot header with an auxiliary one, and both travel in one 2,048-byte page as two BCH codewords.
 * Every header page lies on chip select 0, with the headers of the four chip selects taking turns
 * page by page. Writing and reading share the page, work and slot buffers of the control data, so
 * a decoded page has to be copied out before the next page operation. The partition sizing at the
 * end works from header fields alone and touches no flash.
 */
#include "hal_nand_bthdr.h"

#include "hal_bch.h"
#include "hal_nand.h"
#include "hal_nand_basic.h"
#include "hal_nand_boot_pages.h"
#include "hal_nand_diag.h"
#include "hal_nand_page.h"
#include "hal_nand_profile.h"
#include "hal_nand_result.h"
#include "hal_nand_retry.h"

/* A header page is two codewords of 1,024 bytes, the second of which also covers the first one's
   128-byte slot. */
#define HAL_NAND_HEADER_CODEWORD 1024u
#define HAL_NAND_HEADER_SLOT 128u
/* One page per chip select: within a group, page j carries the header of chip select j. */
#define HAL_NAND_HEADER_GROUP 4u
/* Pages the search examines without a strong-page list: cs + 4k, k < 128. */
#define HAL_NAND_HEADER_SEARCH_GROUPS 128u
#define HAL_NAND_HEADER_BLOCKS 2u
/* Geometry assumed for chip select 0 while its profile is still empty. */
#define HAL_NAND_BRING_UP_PAGES_PER_BLOCK 512u
#define HAL_NAND_BRING_UP_ADDR_CYCLE 5u
#define HAL_NAND_AC_TIMING_NO_OVERRIDE 0x1F2AFF44u
/* Bits 8 to 15 are zero here so that a converted DMA timing can be OR-ed in: a value of 0x12 gives
   0x1F2A1244. */
#define HAL_NAND_AC_TIMING_HEADER_BASE 0x1F2A0044u

static u32 hal_nand_min(u32 a, u32 b) {
    return a < b ? a : b;
}

/* ------------------------------------------------------------ the layer's headers */

NandProfileHeader_st* hal_nand_get_boot_header(void) {
    /* The mask keeps the index within 0 to 3 whatever the set holds; a stored 5 would select entry
       1. */
    const hal_nand_feature_t* native = &p_hal_nand_control_data->native;

    return &p_hal_nand_control_data->driver_header[native->supported_cs[0] & 3].header.boot;
}

aux_header_t* hal_nand_get_boot_aux_header(void) {
    const hal_nand_feature_t* native = &p_hal_nand_control_data->native;

    return &p_hal_nand_control_data->driver_header[native->supported_cs[0] & 3].header.aux;
}

/* ------------------------------------------------------------ checks */

int hal_nand_check_header_signature(const NandProfileHeader_st* h) {
    /* Both the leading and the trailing signature must match. As with the other checks here, 0
       means good, so callers negate the result to get a truth value. */
    return hal_nand_le_word(h->Signature) == HAL_NAND_BOOT_HEADER_SIGNATURE_WORD &&
                   hal_nand_le_word(h->EndSignature) == HAL_NAND_BOOT_HEADER_END_SIGNATURE_WORD
               ? 0
               : HAL_NAND_ERR_FAIL;
}

void hal_nand_cal_header_checksum(NandProfileHeader_st* h) {
    /* Has to run after the last change to the boot header, or hal_nand_check_header_checksum
       rejects the header when it is read back. */
    h->CheckSum = hal_nand_boot_header_checksum(h);
}

int hal_nand_check_header_checksum(const NandProfileHeader_st* h) {
    return h->CheckSum == hal_nand_boot_header_checksum(h) ? 0 : HAL_NAND_ERR_FAIL;
}

int hal_nand_check_aux_header_signature(const aux_header_t* a) {
    return hal_nand_le_word(a->signature) == HAL_NAND_AUX_HEADER_SIGNATURE_WORD ? 0 : HAL_NAND_ERR_FAIL;
}

void hal_nand_cal_aux_header_checksum(aux_header_t* a) {
    /* The auxiliary header has a checksum of its own, so a change there needs this call and not
       the boot header's. */
    a->checksum = hal_nand_aux_header_checksum(a);
}

int hal_nand_check_aux_header_checksum(const aux_header_t* a) {
    return a->checksum == hal_nand_aux_header_checksum(a) ? 0 : HAL_NAND_ERR_FAIL;
}

/* Returns 1 when all four checks pass, the opposite sense of the checks it calls. The signatures
   are tested before the checksums, so a buffer that was never filled normally drops out early. */
static int hal_nand_driver_header_is_valid(const NandDriverHeader_st* h) {
    return !hal_nand_check_header_signature(&h->boot) && !hal_nand_check_header_checksum(&h->boot) &&
           !hal_nand_check_aux_header_signature(&h->aux) && !hal_nand_check_aux_header_checksum(&h->aux);
}

/* ------------------------------------------------------------ profile to header */

/* Strong-page mode: a block's boot pages are the profile's strong-page list. */
static int hal_nand_strong_page_mode(const hal_nand_chip_profile_t* p) {
    /* The flag alone is not enough: a profile with strong_page_block at 0 is treated as having
       every page usable. */
    return (p->special_features_apply & HAL_NAND_EXEC_STRONG_PAGE) && p->strong_page_block;
}

/* Active chip selects: those of the set that have a profile. */
static u32 hal_nand_active_map(const hal_nand_feature_t* set, u32* count) {
    u32 map = 0, i, n = hal_nand_min(set->number_of_supported_cs, HAL_NAND_MAX_CS);

    /* Entries outside the chip select range are skipped, which also keeps the shift within the
       map. */
    for (i = 0; i < n; i++)
        if (set->supported_cs[i] < HAL_NAND_MAX_CS) map |= 1u << set->supported_cs[i];
    /* Counting bits of the map rather than list entries makes a duplicate count once: a list of 0,
       2, 2 gives map 0x5 and count 2. */
    for (*count = 0, i = 0; i < HAL_NAND_MAX_CS; i++) *count += (map >> i) & 1u;
    return map;
}

static int hal_nand_geometry_to_header(const hal_nand_chip_profile_t* p, NandProfileHeader_st* b) {
    u8 mode = hal_nand_profile_ecc_mode(p);
    hal_bch_mode_param_t* m;

    /* Nothing in the header has been written when this fails. The test for a zero sector_unit
       protects the division below. */
    if (hal_bch_get_ecc_mode_param(mode, &m) || !m->sector_unit) {
        HAL_NAND_CRIT("illegal BchType[%d]\n", mode);
        return HAL_NAND_ERR_FAIL;
    }
    /* Profiles keep the page size in 512-byte sectors and the header in bytes: 32 sectors become
       16,384. */
    b->PageSize = (u16)(p->page_size * 512u);
    b->PagePerBlock = p->page_per_block;
    b->PagePerBlockWithGap = p->page_per_block_with_gap;
    b->BchType = mode;
    /* Software and parity bytes of one ECC chunk times the chunks in a page. With a sector_unit of
       2, a 32-sector page has 16 chunks, so 100 such bytes per chunk give 1,600. */
    b->ReduntSize =
        (u16)((m->max_software_byte_number + m->parity_byte_number) * (p->page_size / m->sector_unit));
    b->addrCycle = (u8)p->addr_cycle;
    /* The extended blocks of each internal die are left out: 2,112 blocks on two dies with 16
       extended blocks each are stored as 2,080. */
    b->BlockNum = (u16)(p->total_block - (u32)p->internal_die_number * p->die_extended_block_number);
    b->BadBlockNum = (u16)p->total_bad_block;
    return 0;
}

/* A profile from the chip's ID leaves the timing to the automatic search. */
static void hal_nand_timing_to_header(const hal_nand_chip_profile_t* p, NandProfileHeader_st* b) {
    /* Both directions get the no-override value together, and the profile's DMA timings are not
       consulted for the boot header. */
    if (p->auto_timing) {
        b->ACwriteTiming = b->ACReadTiming = HAL_NAND_AC_TIMING_NO_OVERRIDE;
        return;
    }
    b->ACwriteTiming = HAL_NAND_AC_TIMING_HEADER_BASE |
                       hal_nand_convert_dma_timing_to_header_value(p->write_dma_timing) << 8;
    b->ACReadTiming =
        HAL_NAND_AC_TIMING_HEADER_BASE | hal_nand_convert_dma_timing_to_header_value(p->read_dma_timing) << 8;
}

static void hal_nand_pages_to_header(const hal_nand_chip_profile_t* p, NandProfileHeader_st* b) {
    /* Outside strong-page mode the count is written as 0, so hal_nand_header_pages_of_header finds
       no list and lets the search run over ordinary pages. */
    u32 i, n = hal_nand_strong_page_mode(p) ? hal_nand_strong_page_count(p) : 0;

    b->nrmapPageTableLoader = (u8)n;
    for (i = 0; i < n; i++) b->mapPageTableLoader[i] = p->strong_page_list[i];
}

static void hal_nand_randomizer_to_header(const hal_nand_chip_profile_t* p, NandProfileHeader_st* b) {
    u16 seeds[HAL_NAND_PRE_NUM_COUNT];

    /* Without the randomizer just the enable field is cleared; the seed fields keep what the
       caller's buffer held. */
    if (!(p->special_features_apply & HAL_NAND_EXEC_RANDOMIZER)) {
        b->NAND_RANDOM_EN = 0;
        return;
    }
    /* The settings come from the randomizer's getters and not from the profile, so the randomizer
       must be set up before headers are built. The masks cut each value to its field: 1, 2 and 14
       bits. */
    b->NAND_RANDOM_EN = (u8)(hal_nand_randomizer_get_enable() & 1u);
    b->NAND_SEEDGEN_CTRL = (u8)(hal_nand_randomizer_get_seed_gen_ctrl() & 3u);
    b->NAND_PRBS_COE = (u16)(hal_nand_randomizer_get_prbs_coe() & 0x3FFFu);
    hal_nand_randomizer_get_all_pre_num(seeds);
    b->NAND_PreNum0 = seeds[0], b->NAND_PreNum1 = seeds[1], b->NAND_PreNum2 = seeds[2];
    b->NAND_PreNum3 = seeds[3], b->NAND_PreNum4 = seeds[4], b->NAND_PreNum5 = seeds[5];
    b->NAND_PreNum6 = seeds[6], b->NAND_PreNum7 = seeds[7];
}

static void hal_nand_chip_to_aux_header(const hal_nand_feature_t* set, const hal_nand_chip_profile_t* p,
                                        aux_header_t* a) {
    /* Copy lengths here are those of the destination fields, so the profile's arrays must be at
       least as long. */
    memcpy(a->id, p->id, sizeof a->id);
    a->id_len = p->id_len;
    a->vendor_id = p->vendor_id;
    a->nand_id = p->nand_id;
    a->bit_per_cell = (u8)p->bit_per_cell;
    a->ecc_requirement = (u8)p->ecc_requirement;
    a->internal_die_number = (u8)p->internal_die_number;
    a->plane_number = (u8)p->plane_number;
    a->erase_addr_cycle = (u8)p->erase_addr_cycle;
    a->parallel_program_page = p->parallel_program_page;
    /* These are stored even when auto_timing leaves the boot header at the no-override value, so
       the auxiliary header still records the profile's timings. */
    a->read_dma_timing = (u8)hal_nand_convert_dma_timing_to_header_value(p->read_dma_timing);
    a->write_dma_timing = (u8)hal_nand_convert_dma_timing_to_header_value(p->write_dma_timing);
    printk("kcs dma timing at header:read[0x%x]write[0x%x]\n", a->read_dma_timing, a->write_dma_timing);
    a->strong_page_block = (u8)p->strong_page_block;
    memcpy(a->ecc_modes, p->ecc_modes, sizeof a->ecc_modes);
    a->advance_command_nand = p->advance_command_nand;
    a->advance_command_apply = p->advance_command_apply;
    a->special_features_nand = p->special_features_nand;
    a->special_features_apply = p->special_features_apply;
    a->driver_management_1 = p->driver_management_1;
    a->driver_management_2 = p->driver_management_2;
    /* A plane number of 0 would divide by zero, so the total is stored unchanged then. Otherwise
       4,096 blocks on 2 planes are stored as 2,048. */
    a->total_block_per_plane = (u16)(p->plane_number ? p->total_block / p->plane_number : p->total_block);
    a->total_good_block_pairs = p->total_good_block_pairs;
    a->same_geometry = set->same_geometry;
    a->spare_bytes_number = p->spare_bytes_number;
}

/* Expects an auxiliary header already cleared: whatever the chip lacks is skipped here and has to
   read as zero. */
static void hal_nand_read_retry_to_aux_header(const hal_nand_chip_profile_t* p, aux_header_t* a) {
    const hal_nand_read_retry_t* rr = &p->read_retry;
    const hal_nand_enhance_slc_t* slc = &p->enhance_slc;
    /* The table holds one value per register per retry step: 10 steps of 4 registers make 40
       values, unless the table size caps them. */
    u32 values = hal_nand_min((u32)rr->retry_count * rr->reg_count, HAL_NAND_READ_RETRY_TABLE_SIZE);
    u32 first = hal_nand_min(values, HAL_NAND_AUX_READ_RETRY_FIRST_VALUES);

    /* The kind is recorded even for a chip without read retry; the counts and tables are not. */
    a->read_retry_kind = rr->kind;
    if (p->special_features_nand & HAL_NAND_HAVE_READ_RETRY) {
        a->read_retry_count = rr->retry_count;
        a->read_retry_reg_count = rr->reg_count;
        memcpy(a->read_retry_fix_value_bit_map, rr->fix_value_bit_map,
               sizeof a->read_retry_fix_value_bit_map);
        memcpy(a->read_retry_reg_addr, rr->reg_addr, sizeof a->read_retry_reg_addr);
        memcpy(a->read_retry_power_on_value, rr->power_on_value, sizeof a->read_retry_power_on_value);
        /* The table is split over two fields. The first takes up to
           HAL_NAND_AUX_READ_RETRY_FIRST_VALUES, and the rest follows in read_retry_table_more in
           the same order, so a reader has to join the two. */
        memcpy(a->read_retry_table, rr->table, first);
        if (values > first) {
            /* Element 6 of the bit map has a field of its own, filled only when the table spills
               into the second part. */
            a->read_retry_fix_value_bit_map_6 = rr->fix_value_bit_map[6];
            memcpy(a->read_retry_table_more, rr->table + first, values - first);
        }
    }
    if (p->special_features_nand & HAL_NAND_HAVE_ENHANCE_SLC_PROGRAM) {
        a->slc_reg_count = slc->reg_count;
        a->slc_fix_value_bit_map = slc->fix_value_bit_map;
        memcpy(a->slc_reg_addr, slc->reg_addr, sizeof a->slc_reg_addr);
        memcpy(a->slc_power_on_value, slc->power_on_value, sizeof a->slc_power_on_value);
        memcpy(a->slc_table, slc->table, sizeof a->slc_table);
    }
}

static void hal_nand_boot_area_to_aux_header(u32 cs, const hal_nand_chip_profile_t* p, aux_header_t* a) {
    /* Prints fields that hal_nand_read_retry_to_aux_header fills, so that step has to come first. */
    printk("kcs[%d]read retry.reg_count[%d]kind[%d]retry[%d]\n", cs, a->read_retry_reg_count,
           a->read_retry_kind, a->read_retry_count);
    a->die_extended_block_number = p->die_extended_block_number;
    a->aux_version = HAL_NAND_AUX_HEADER_VERSION;
    printk("kcs[%d]die_extended_block_number[%d]version[%d]\n", cs, a->die_extended_block_number,
           a->aux_version);
    a->invalid_check_kind = p->invalid_check_kind;
    printk("kcs[%d]invalid_check_kind[%d]\n", cs, a->invalid_check_kind);
    memcpy(a->bl_partition_nr_block, p->bl_partition_nr_block, sizeof a->bl_partition_nr_block);
    printk("kcs[%d]bl_partition_nr_block[%d]\n", cs,
           a->bl_partition_nr_block[HAL_NAND_BL_PARTITION_COUNTS - 1]);
}

/* Fills both headers of one active chip select. The geometry goes first because it is the one step
   that can fail, which leaves the auxiliary header untouched on an error. */
static int hal_nand_active_profile_to_header(const hal_nand_feature_t* set, u32 cs, NandDriverHeader_st* h) {
    const hal_nand_chip_profile_t* p = &set->profile[cs];
    int ret = hal_nand_geometry_to_header(p, &h->boot);

    if (ret) return ret;
    hal_nand_timing_to_header(p, &h->boot);
    hal_nand_pages_to_header(p, &h->boot);
    hal_nand_randomizer_to_header(p, &h->boot);
    /* Only the auxiliary header is cleared, so boot header fields not set here keep the caller's
       values. The clearing also wipes the auxiliary signature, which is why
       hal_nand_profile_to_header writes it after this call. */
    memset(&h->aux, 0, sizeof h->aux);
    hal_nand_chip_to_aux_header(set, p, &h->aux);
    hal_nand_read_retry_to_aux_header(p, &h->aux);
    hal_nand_boot_area_to_aux_header(cs, p, &h->aux);
    hal_nand_print_profile_summary(cs, set, p, &h->boot, &h->aux);
    return 0;
}

/* Prepares a header for every chip select, active or not. An inactive one gets its signatures, the
   chip select map and fresh checksums, while its other fields stay as the caller supplied them. */
int hal_nand_profile_to_header(hal_nand_feature_t* set, void* headers[HAL_NAND_MAX_CS]) {
    u32 count, map = hal_nand_active_map(set, &count), cs;
    int ret;

    /* All pointers are checked before the first write, so a missing header leaves the others
       unchanged. */
    for (cs = 0; cs < HAL_NAND_MAX_CS; cs++)
        if (!headers[cs]) return -EINVAL;
    for (cs = 0; cs < HAL_NAND_MAX_CS; cs++) {
        NandDriverHeader_st* h = headers[cs];

        h->boot.NAND_ID_Parsing_type = 1;
        memcpy(h->boot.Signature, HAL_NAND_BOOT_HEADER_SIGNATURE, 4);
        memcpy(h->boot.EndSignature, HAL_NAND_BOOT_HEADER_END_SIGNATURE, 4);
        /* Map in the high four bits, count in the low four: chip selects 0 and 2 give 0x52. */
        h->boot.MAX_CS = (u8)(map << 4 | count);
        if (map & (1u << cs)) {
            /* A failure ends the loop at once: headers of lower chip selects are complete by then,
               this one has no new checksums and later ones are untouched. */
            ret = hal_nand_active_profile_to_header(set, cs, h);
            if (ret) return ret;
        }
        memcpy(h->aux.signature, "AUX0", 4);
        /* The checksums come last, when signatures and all other fields are in place. */
        hal_nand_cal_header_checksum(&h->boot);
        hal_nand_cal_aux_header_checksum(&h->aux);
    }
    return 0;
}

/* ------------------------------------------------------------ header page codec */

/* The page goes through the first page buffer, which holds it raw and then,
 * once decoded, as a driver header (boot header at 0, auxiliary at 1,024);
 * each codeword is coded in the second page buffer with its slot in SRAM. */
static hal_nand_work_buf_t* hal_nand_header_page_buf(void) {
    return &p_hal_nand_control_data->page_buf[0];
}

static hal_nand_work_buf_t* hal_nand_header_work_buf(void) {
    return &p_hal_nand_control_data->page_buf[1];
}

static hal_nand_work_buf_t* hal_nand_header_slot_buf(void) {
    return &p_hal_nand_control_data->sram_buf[1];
}

static u8* hal_nand_buf_bytes(hal_nand_work_buf_t* b) {
    return (u8*)b->vir_addr;
}

static int hal_nand_header_bufs_ready(void) {
    const hal_nand_work_buf_t *page = hal_nand_header_page_buf(), *work = hal_nand_header_work_buf(),
                              *slot = hal_nand_header_slot_buf();

    /* The page buffer must take the whole 2,048-byte page, the work buffer one codeword and the
       SRAM buffer one slot; larger buffers are fine. */
    if (page->vir_addr && page->size >= HAL_NAND_HEADER_PAGE_BYTES && work->vir_addr &&
        work->size >= HAL_NAND_HEADER_CODEWORD && slot->vir_addr && slot->size >= HAL_NAND_HEADER_SLOT)
        return 0;
    HAL_NAND_CRIT("%s:no buffers for a header page\n", __func__);
    return HAL_NAND_ERR_FAIL;
}

/* 2,048 bytes in one transfer without spare. Pages smaller than that hold
 * no header page. */
static int hal_nand_header_page_layout(u32 cs) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);

    /* A page size of 0 means the profile is not filled yet and is let through, since the header
       search has to work before any profile exists. Otherwise at least 4 sectors are needed. */
    if (p->page_size && p->page_size < HAL_NAND_HEADER_PAGE_BYTES / 512u) {
        HAL_NAND_CRIT("%s:page of [%d] sectors holds no header page\n", __func__, p->page_size);
        return -EINVAL;
    }
    /* Four sectors and no spare: the ECC slots travel inside the page data. The layout stays in
       the profile after the transfer. */
    p->transfer_data_sectors = HAL_NAND_HEADER_PAGE_BYTES / 512u;
    p->transfer_spare_total = p->transfer_spare_per_chunk = p->transfer_spare_stride = 0;
    return 0;
}

/* The work buffer's kilobyte encoded; its slot, user bytes 0xFF, to `slot`. */
static int hal_nand_header_encode(u32 page, u8* slot) {
    hal_nand_work_buf_t* s = hal_nand_header_slot_buf();
    int ret;

    /* The SRAM slot may still hold the previous codeword's bytes, so it is refilled before each
       encode. */
    memset(s->vir_addr, 0xFF, HAL_NAND_HEADER_SLOT);
    ret = hal_bch_encode(HAL_NAND_ECC_60_MODE, hal_nand_header_work_buf(), s, HAL_NAND_HEADER_CODEWORD / 512u,
                         page);
    if (ret) {
        HAL_NAND_CRIT("%s line[%d]:hal_bch_encode err ret[%d]\n", __func__, __LINE__, ret);
        return ret;
    }
    memcpy(slot, s->vir_addr, HAL_NAND_HEADER_SLOT);
    return 0;
}

/* Builds the raw page: the boot header at 0, its slot at 1,024, the auxiliary header at 1,152 and
   the second slot at 1,920. That leaves 768 bytes for the auxiliary header, and a longer one would
   run into the second slot. */
static int hal_nand_header_page_encode(u32 page, const NandDriverHeader_st* h) {
    u8 *raw = hal_nand_buf_bytes(hal_nand_header_page_buf()),
       *work = hal_nand_buf_bytes(hal_nand_header_work_buf());
    int ret;

    memcpy(work, &h->boot, HAL_NAND_HEADER_CODEWORD);
    memcpy(raw, &h->boot, HAL_NAND_HEADER_CODEWORD);
    /* The first slot must be in the page before the second codeword is gathered, because that
       codeword covers bytes 1,024 to 2,047 and so includes it. */
    ret = hal_nand_header_encode(page, raw + HAL_NAND_HEADER_CODEWORD);
    if (ret) return ret;
    memcpy(raw + HAL_NAND_HEADER_CODEWORD + HAL_NAND_HEADER_SLOT, &h->aux, sizeof h->aux);
    /* The second slot's place is coded as zeros, since its content does not exist yet;
       hal_nand_header_decode_aux restores the same zeros before decoding. */
    memset(raw + HAL_NAND_HEADER_PAGE_BYTES - HAL_NAND_HEADER_SLOT, 0, HAL_NAND_HEADER_SLOT);
    memcpy(work, raw + HAL_NAND_HEADER_CODEWORD, HAL_NAND_HEADER_CODEWORD);
    return hal_nand_header_encode(page, raw + HAL_NAND_HEADER_PAGE_BYTES - HAL_NAND_HEADER_SLOT);
}

/* Programs one header page without erasing and with the randomizer as it stands, so the caller
   prepares both, as hal_nand_header_write does. */
int hal_nand_ecc_write_header_page(u32 ignored, u32 cs, u32 page, const NandDriverHeader_st* header) {
    u8 saved;
    int ret;

    (void)ignored;
    if (cs >= HAL_NAND_MAX_CS || !header) return -EINVAL;
    ret = hal_nand_header_bufs_ready();
    if (ret == 0) ret = hal_nand_header_page_layout(cs);
    if (ret) return ret;
    /* From here on there is no early return: the saved state must go back through
       hal_nand_ecc_60_end even when encoding or programming fails. */
    saved = hal_nand_ecc_60_begin();
    ret = hal_nand_header_page_encode(page, header);
    if (ret == 0) {
        ret = hal_nand_write_physical_page(0, cs, page, hal_nand_header_page_buf(), NULL);
        if (ret)
            HAL_NAND_CRIT("%s line[%d]:hal_nand_write_physical_page err ret[%d]\n", __func__, __LINE__, ret);
    }
    hal_nand_ecc_60_end(saved);
    return ret;
}

/* One codeword from the work buffer and the slot buffer. */
static int hal_nand_header_decode(u32 page, u8* is_all_ff) {
    /* Required by the decoder, but the bit error count is not passed on. */
    u16 max_bit_err;

    return hal_bch_decode(HAL_NAND_ECC_60_MODE, hal_nand_header_work_buf(), hal_nand_header_slot_buf(),
                          HAL_NAND_HEADER_CODEWORD / 512u, page, &max_bit_err, is_all_ff);
}

/* The boot header: the first kilobyte with the slot behind it; a blank
 * codeword is a page never written. Decoded in place of the raw bytes. */
static int hal_nand_header_decode_boot(u32 page) {
    u8 *raw = hal_nand_buf_bytes(hal_nand_header_page_buf()),
       *work = hal_nand_buf_bytes(hal_nand_header_work_buf());
    u8 is_all_ff = 0;
    int ret;

    memcpy(work, raw, HAL_NAND_HEADER_CODEWORD);
    memcpy(hal_nand_header_slot_buf()->vir_addr, raw + HAL_NAND_HEADER_CODEWORD, HAL_NAND_HEADER_SLOT);
    ret = hal_nand_header_decode(page, &is_all_ff);
    if (ret) return ret;
    if (is_all_ff == 1) return HAL_NAND_ERR_BLANK_PAGE;
    /* The raw bytes are replaced only after a good decode. Bytes from 1,024 on stay encoded, which
       hal_nand_header_decode_aux relies on when it runs next. */
    memcpy(raw, work, HAL_NAND_HEADER_CODEWORD);
    return 0;
}

/* The auxiliary header: the second kilobyte, its last 128 bytes the slot and
 * zero while coded; decoded to raw + 1,024. */
static int hal_nand_header_decode_aux(u32 page) {
    u8 *raw = hal_nand_buf_bytes(hal_nand_header_page_buf()),
       *work = hal_nand_buf_bytes(hal_nand_header_work_buf());
    u8 is_all_ff = 0;
    int ret;

    memcpy(work, raw + HAL_NAND_HEADER_CODEWORD, HAL_NAND_HEADER_CODEWORD);
    /* The slot must be saved before the next step clears its place in the work buffer. */
    memcpy(hal_nand_header_slot_buf()->vir_addr, work + HAL_NAND_HEADER_CODEWORD - HAL_NAND_HEADER_SLOT,
           HAL_NAND_HEADER_SLOT);
    /* The encoder saw zeros here; leaving the slot bytes in would present the decoder with data
       that differs from what was coded. */
    memset(work + HAL_NAND_HEADER_CODEWORD - HAL_NAND_HEADER_SLOT, 0, HAL_NAND_HEADER_SLOT);
    ret = hal_nand_header_decode(page, &is_all_ff);
    if (ret) return ret;
    /* Drops the first codeword's slot from the front, so the auxiliary header moves from page
       offset 1,152 to 1,024 and lies directly behind the boot header, as NandDriverHeader_st
       expects. */
    memcpy(raw + HAL_NAND_HEADER_CODEWORD, work + HAL_NAND_HEADER_SLOT, HAL_NAND_AUX_HEADER_BYTES);
    return 0;
}

/* One header page of chip select 0 read and decoded, as the randomizer
 * registers stand; the parts that decode are left in the page buffer. */
static int hal_nand_header_page_decode(u32 page, u32 mode) {
    u8 saved;
    int ret = hal_nand_header_bufs_ready();

    if (ret == 0) ret = hal_nand_header_page_layout(0);
    if (ret == 0) ret = hal_nand_read_physical_page(0, 0, page, hal_nand_header_page_buf(), NULL);
    if (ret) return ret;
    /* The check takes no page number, so it has to follow its read directly. It returns before the
       ECC mode is switched, leaving nothing to restore. */
    if (hal_nand_raw_data_is_all_ff()) return HAL_NAND_ERR_BLANK_PAGE; /* never written */
    saved = hal_nand_ecc_60_begin();
    /* The boot and auxiliary modes decode one codeword each, and any other mode decodes both. When
       both are wanted, a bad boot header ends the work before the auxiliary one is tried. */
    if (mode != HAL_NAND_HEADER_READ_AUX) ret = hal_nand_header_decode_boot(page);
    if (ret == 0 && mode != HAL_NAND_HEADER_READ_BOOT) ret = hal_nand_header_decode_aux(page);
    hal_nand_ecc_60_end(saved);
    return ret;
}

/* The decoded parts to the caller, never past size. */
static void hal_nand_header_copy_out(u32 mode, void* buf, u32 size) {
    const u8* decoded = hal_nand_buf_bytes(hal_nand_header_page_buf());

    /* An auxiliary header asked for alone goes to the start of the caller's buffer, not to offset
       1,024. */
    if (mode == HAL_NAND_HEADER_READ_AUX) {
        memcpy(buf, decoded + HAL_NAND_HEADER_CODEWORD, hal_nand_min(size, HAL_NAND_AUX_HEADER_BYTES));
        return;
    }
    memcpy(buf, decoded, hal_nand_min(size, HAL_NAND_HEADER_CODEWORD));
    /* With both parts and a size of 1,100, the boot header takes 1,024 bytes and the auxiliary
       header is cut to 76. */
    if (mode != HAL_NAND_HEADER_READ_BOOT && size > HAL_NAND_HEADER_CODEWORD)
        memcpy((u8*)buf + HAL_NAND_HEADER_CODEWORD, decoded + HAL_NAND_HEADER_CODEWORD,
               hal_nand_min(size - HAL_NAND_HEADER_CODEWORD, HAL_NAND_AUX_HEADER_BYTES));
}

/* Makes a single attempt and leaves the caller's buffer untouched on failure.
   hal_nand_ecc_read_header_page differs in trying both randomizer states. */
int hal_nand_ecc_read_header_page_base(u32 ignored, u32 page, u32 mode, void* buf, u32 size) {
    int ret = hal_nand_header_page_decode(page, mode);

    (void)ignored;
    if (ret == 0) hal_nand_header_copy_out(mode, buf, size);
    return ret;
}

/* Scrambled with the boot seeds first, quietly; a page written plain reads
 * at the second try. */
static int hal_nand_header_page_decode_any(u32 page, u32 mode) {
    hal_nand_randomizer_save_t save;
    u8 level = hal_bch_get_supress_message_level();
    int ret;

    /* The saved randomizer state covers both tries and is put back once at the end, after a
       success as well as after a failure. */
    hal_nand_randomizer_select(1, 0, 0, &save);
    hal_bch_set_supress_message_level(1);
    ret = hal_nand_header_page_decode(page, mode);
    if (ret) {
        /* Any error leads here, a blank page included. Messages are let through for this last try,
           and the page is read again because the randomizer setting has changed. */
        hal_bch_set_supress_message_level(0);
        hal_nand_randomizer_off();
        ret = hal_nand_header_page_decode(page, mode);
    }
    hal_nand_randomizer_unselect(0, &save);
    hal_bch_set_supress_message_level(level);
    return ret;
}

int hal_nand_ecc_read_header_page(u32 ignored, u32 page, u32 mode, void* buf, u32 size) {
    int ret = hal_nand_header_page_decode_any(page, mode);

    (void)ignored;
    if (ret == 0) hal_nand_header_copy_out(mode, buf, size);
    return ret;
}

/* ------------------------------------------------------------ header pages of a block */

/* Where the headers lie in a header block: every page, or in strong-page
 * mode the strong pages only. */
typedef struct hal_nand_header_pages_s {
    u8 strong;
    /* One byte per entry, so a strong page's number within its block is at most 255. */
    u8 list[HAL_NAND_STRONG_PAGE_MAX];
    u32 count; /* usable pages per block */
    u32 page_per_block;
} hal_nand_header_pages_t;

static void hal_nand_header_pages_of_profile(const hal_nand_chip_profile_t* p,
                                             hal_nand_header_pages_t* pages) {
    pages->page_per_block = p->page_per_block;
    pages->strong = (u8)hal_nand_strong_page_mode(p);
    pages->count = pages->strong ? hal_nand_strong_page_count(p) : p->page_per_block;
    if (pages->strong) memcpy(pages->list, p->strong_page_list, pages->count);
}

/* Before any profile, chip select 0's driver header in the layer tells (the
 * smart load reads it before the other chip selects' headers). */
static void hal_nand_header_pages_of_header(const NandDriverHeader_st* h, hal_nand_header_pages_t* pages) {
    /* The chip must have the feature and the profile must have applied it. */
    u32 features = h->aux.special_features_nand & h->aux.special_features_apply, i, n = 0;

    /* Set before the validity test so that a rejected header means an ordinary search. The count
       is then left unset, which is allowed because hal_nand_header_search reads it in strong-page
       mode only. */
    pages->strong = 0;
    pages->page_per_block = h->boot.PagePerBlock;
    if (!hal_nand_driver_header_is_valid(h) || !(features & HAL_NAND_EXEC_STRONG_PAGE)) return;
    /* Entries beyond the block are dropped: with 256 pages per block, an entry of 300 is skipped.
       If none remain, the search falls back to ordinary pages. */
    for (i = 0; i < hal_nand_min(h->boot.nrmapPageTableLoader, HAL_NAND_STRONG_PAGE_MAX); i++)
        if (h->boot.mapPageTableLoader[i] < h->boot.PagePerBlock)
            pages->list[n++] = (u8)h->boot.mapPageTableLoader[i];
    pages->count = n;
    pages->strong = n != 0;
}

static void hal_nand_header_search_pages(hal_nand_header_pages_t* pages) {
    const hal_nand_chip_profile_t* p = hal_nand_native_profile(0);

    /* A block total of 0 marks a profile that has not been filled. */
    if (p->total_block)
        hal_nand_header_pages_of_profile(p, pages);
    else
        hal_nand_header_pages_of_header(&p_hal_nand_control_data->driver_header[0].header, pages);
}

/* ------------------------------------------------------------ writing */

int hal_nand_ecc_write_header_block(u32 block, void* headers[HAL_NAND_MAX_CS]) {
    /* Erases the block and fills its usable pages with the four headers in turn. The block has
       lost its old copies once the erase succeeds, so a later failure leaves it partly written. */
    hal_nand_header_pages_t pages;
    u32 k, j, in_block;
    int ret = hal_nand_erase_block(0, 0, block);

    if (ret) {
        HAL_NAND_CRIT("erase header block fail[%d]\n", block);
        return ret;
    }
    hal_nand_header_pages_of_profile(hal_nand_native_profile(0), &pages);
    for (k = 0; k < pages.count; k += HAL_NAND_HEADER_GROUP) {
        /* The second condition ends a last group that is incomplete when the page count is not a
           multiple of four. */
        for (j = 0; j < HAL_NAND_HEADER_GROUP && k + j < pages.count; j++) {
            in_block = pages.strong ? pages.list[k + j] : k + j;
            /* The page goes to chip select 0 whichever chip select the header describes. In block
               1 of 256 pages, k = 8 and j = 2 put chip select 2's header at page 266, or at 256
               plus strong page 10 of the list. */
            ret = hal_nand_ecc_write_header_page(0, 0, block * pages.page_per_block + in_block, headers[j]);
            if (ret) {
                HAL_NAND_CRIT("write header page fail.block[%d]j[%d]which_cs[%d]\n", block,
                              pages.count + HAL_NAND_HEADER_GROUP, j);
                return ret;
            }
        }
    }
    HAL_NAND_DEBUG(3, "end write header block[%d]\n", block);
    return 0;
}

/* The boot chip select's write timing for the programs. */
static u32 hal_nand_header_write_timing(void) {
    const hal_nand_feature_t* native = &p_hal_nand_control_data->native;
    const hal_nand_chip_profile_t* boot = &native->profile[native->supported_cs[0] & 3];

    /* Replaces bits 8 to 15 of the safe timing and keeps the rest: 0x11223344 with a write timing
       of 0x5A becomes 0x11225A44. */
    return (p_hal_nand_control_data->safe_ac_timing & ~0xFF00u) | (boot->write_dma_timing & 0xFFu) << 8;
}

static int hal_nand_header_write_blocks(void* headers[HAL_NAND_MAX_CS]) {
    const hal_nand_good_block_addr_t* addr = p_hal_nand_control_data->bl_partition_addr;
    u32 block;
    int ret = 0;

    /* A reversed range is refused before anything is erased. */
    if (addr[0].physical_block > addr[1].physical_block) return HAL_NAND_ERR_FAIL;
    /* The range includes its last block. The loop stops at the first failure, so the blocks after
       it keep their old headers. */
    for (block = addr[0].physical_block; ret == 0 && block <= addr[1].physical_block; block++)
        ret = hal_nand_ecc_write_header_block(block, headers);
    return ret;
}

int hal_nand_header_write(void* headers[HAL_NAND_MAX_CS]) {
    hal_nand_randomizer_save_t save;
    u32 saved_ac, saved_wait, cs;
    int ret;

    printk("hal_nand_header_write\n");
    for (cs = 0; cs < HAL_NAND_MAX_CS; cs++) {
        if (!headers[cs]) return -EINVAL;
        /* Callers may have changed boot header fields since the header was built, so this checksum
           is renewed. The auxiliary one is not and has to be current already. */
        hal_nand_cal_header_checksum(&((NandDriverHeader_st*)headers[cs])->boot);
    }
    saved_ac = hal_nand_get_ac_timing();
    saved_wait = hal_readl(reg_nand_SUCMD_WAIT_CTRL);
    /* From here to the end the result is only carried along, so that write protection, timing and
       randomizer are restored after a failure too. */
    DrvNand_WP_Disable();
    hal_nand_randomizer_select(1, 0, 1, &save);
    hal_nand_set_ac_timing(hal_nand_header_write_timing(), 1);
    ret = hal_nand_header_write_blocks(headers);
    hal_nand_set_ac_timing(saved_ac, 3);
    /* Written after the timing call, so the saved wait setting is what finally stands. */
    hal_writel(reg_nand_SUCMD_WAIT_CTRL, saved_wait);
    hal_nand_randomizer_unselect(1, &save);
    DrvNand_WP_Enable();
    printk("hal_nand_header_write ret[%d]\n", ret);
    return ret;
}

/* ------------------------------------------------------------ searching */

/* The checks a decoded page must pass for what was asked. */
static int hal_nand_header_page_is_good(u32 page, s32 read_which) {
    /* Looks at the page buffer, not the caller's copy, so it must follow the decode of the same
       page. A caller's buffer too small for the whole header therefore does not affect the
       verdict. */
    const NandDriverHeader_st* h = (const NandDriverHeader_st*)hal_nand_header_page_buf()->vir_addr;

    /* For the auxiliary header alone, a successful decode is all that is asked; its signature and
       checksum are left to the caller. */
    if (read_which == HAL_NAND_HEADER_READ_AUX) return 0;
    if (hal_nand_check_header_signature(&h->boot)) {
        HAL_NAND_DEBUG(3, "header signature not match. page_addr[%u]\n", page);
        return HAL_NAND_ERR_FAIL;
    }
    if (hal_nand_check_header_checksum(&h->boot)) {
        HAL_NAND_DEBUG(3, "header checksum not match. page_addr[%u]\n", page);
        return HAL_NAND_ERR_FAIL;
    }
    if (read_which == HAL_NAND_HEADER_READ_BOOT) return 0;
    if (hal_nand_check_aux_header_signature(&h->aux)) {
        HAL_NAND_DEBUG(3, "aux header signature not match. page_addr[%u]\n", page);
        return HAL_NAND_ERR_FAIL;
    }
    if (hal_nand_check_aux_header_checksum(&h->aux)) {
        HAL_NAND_DEBUG(3, "aux header checksum not match. page_addr[%u]\n", page);
        return HAL_NAND_ERR_FAIL;
    }
    return 0;
}

/* Both parts always come from the same page: a boot header of one write is
 * never paired with the auxiliary header of another. */
static int hal_nand_header_examine(u32 page, s32 read_which, void* buf, u32 size) {
    u32 mode = read_which == HAL_NAND_HEADER_READ_BOOT || read_which == HAL_NAND_HEADER_READ_AUX
                   ? (u32)read_which
                   : HAL_NAND_HEADER_READ_BOTH;
    int ret = hal_nand_header_page_decode_any(page, mode);

    if (ret) return ret;
    /* The copy is made before the checks, so the caller's buffer can hold a rejected page and
       counts only when 0 is returned. */
    hal_nand_header_copy_out(mode, buf, size);
    return hal_nand_header_page_is_good(page, read_which);
}

/* Chip select cs's header: group k at page cs + 4k, or in strong-page mode
 * at strong page 4k + cs of each header block, as the writer put it. */
static int hal_nand_header_search(u32 cs, const hal_nand_header_pages_t* pages, s32 read_which, void* buf,
                                  u32 size) {
    u32 block, i, page;
    /* Returned if no page gets examined, for instance when the strong list is shorter than the
       chip select number. Otherwise the error of the last page examined is reported. */
    int ret = HAL_NAND_ERR_BLANK_PAGE;

    for (block = 0; pages->strong && block < HAL_NAND_HEADER_BLOCKS; block++)
        for (i = cs; i < pages->count; i += HAL_NAND_HEADER_GROUP) {
            /* With 256 pages per block, chip select 1 at i = 5 and a list entry of 20 reads page
               276 in block 1. */
            page = block * pages->page_per_block + pages->list[i];
            ret = hal_nand_header_examine(page, read_which, buf, size);
            if (ret == 0) goto found;
        }
    /* Runs across block boundaries without regard to the block size. Chip select 2 reads pages 2,
       6, 10 and so on up to 510. */
    for (i = 0; !pages->strong && i < HAL_NAND_HEADER_SEARCH_GROUPS; i++) {
        page = cs + HAL_NAND_HEADER_GROUP * i;
        ret = hal_nand_header_examine(page, read_which, buf, size);
        if (ret == 0) goto found;
    }
    return ret;
found:
    HAL_NAND_DEBUG(3, "found correct header at page[%d]cs[%d]\n", page, cs);
    return 0;
}

/* Before any profile, chip select 0 is read in the bring-up geometry; what
 * the search changes in its profile is put back. */
typedef struct hal_nand_search_geometry_s {
    u32 total_block, page_shift;
    u16 page_per_block, page_per_block_with_gap, addr_cycle;
} hal_nand_search_geometry_t;

/* Gives an empty profile enough geometry to address 1,024 pages: 512 pages per block make 2
   blocks, 256 make 4. Values already present are kept, and a filled profile is left as it is. */
static void hal_nand_search_geometry_enter(hal_nand_search_geometry_t* saved) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(0);

    /* Saved even for a filled profile, so that hal_nand_search_geometry_leave can restore without
       a condition. */
    saved->total_block = p->total_block, saved->page_shift = p->page_shift;
    saved->page_per_block = p->page_per_block, saved->page_per_block_with_gap = p->page_per_block_with_gap;
    saved->addr_cycle = p->addr_cycle;
    if (p->total_block) return;
    if (!p->page_per_block) {
        p->page_per_block = p->page_per_block_with_gap = HAL_NAND_BRING_UP_PAGES_PER_BLOCK;
        p->page_shift = hal_nand_get_shift_bits(HAL_NAND_BRING_UP_PAGES_PER_BLOCK);
    }
    if (!p->addr_cycle) p->addr_cycle = HAL_NAND_BRING_UP_ADDR_CYCLE;
    /* two header blocks of up to 512 pages */
    p->total_block = (HAL_NAND_HEADER_BLOCKS * HAL_NAND_BRING_UP_PAGES_PER_BLOCK + p->page_per_block - 1) /
                     p->page_per_block;
}

/* Putting the block total back to 0 matters most: that value tells later calls that there is still
   no profile. */
static void hal_nand_search_geometry_leave(const hal_nand_search_geometry_t* saved) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(0);

    p->total_block = saved->total_block, p->page_shift = saved->page_shift;
    p->page_per_block = saved->page_per_block, p->page_per_block_with_gap = saved->page_per_block_with_gap;
    p->addr_cycle = saved->addr_cycle;
}

/* Finds the header of the given chip select, though all reads go to chip select 0. Values of
   read_which other than the boot and auxiliary ones ask for both parts, and size only limits how
   much is copied. */
int hal_nand_header_read(s32 cs, s32 read_which, void* buf, u32 size) {
    hal_nand_search_geometry_t geometry;
    hal_nand_header_pages_t pages;
    u32 saved_ac, saved_wait;
    int ret;

    if (cs < 0 || cs >= HAL_NAND_MAX_CS || !buf) return -EINVAL;
    /* Must come before hal_nand_search_geometry_enter, which sets a block total and would make an
       empty profile look filled. */
    hal_nand_header_search_pages(&pages);
    /* The search reads chip select 0 at its own level, and a detection after
     * it reads its registers as the power-on values. */
    hal_nand_read_retry_to_power_on(0, 0);
    saved_ac = hal_nand_get_ac_timing();
    saved_wait = hal_readl(reg_nand_SUCMD_WAIT_CTRL);
    /* The search can run before the chip's own timing is known, so it uses the safe timing and
       restores the former one afterwards. */
    hal_nand_set_ac_timing(hal_nand_convert_ac_timing_to_register_value(HAL_NAND_SAFE_AC_TIMING), 3);
    hal_nand_search_geometry_enter(&geometry);
    ret = hal_nand_header_search((u32)cs, &pages, read_which, buf, size);
    hal_nand_search_geometry_leave(&geometry);
    hal_nand_set_ac_timing(saved_ac, 3);
    hal_writel(reg_nand_SUCMD_WAIT_CTRL, saved_wait);
    return ret;
}

/* ------------------------------------------------------------ boot partition sizes */

static u32 hal_nand_div_round_up(u32 value, u32 unit) {
    /* A unit of 0 gives 0 instead of a division fault; 10 in units of 4 gives 3. */
    return unit ? (value + unit - 1) / unit : 0;
}

/* Blocks of a partition that stores `copies` data copies of `pages` pages in
 * each block copy; a partition without data takes half its block copies. */
static u8 hal_nand_partition_blocks(u32 pages, u32 data_copies, u32 block_copies, u32 usable_pages) {
    /* 300 pages in 2 copies with 256 usable pages per block are 600 pages, so 3 blocks. With no
       pages and 4 block copies the result is 2, and zero usable pages lead to the same fallback. */
    u32 blocks = hal_nand_div_round_up(pages * data_copies, usable_pages);

    return (u8)(blocks ? blocks : block_copies / 2);
}

/* The good block table's image: 1 KiB of offsets per 1,024 blocks and the
 * 16-bit group bases, each rounded up to whole kilobytes. */
static u8 hal_nand_gbt_blocks(u32 total_block, u32 usable_pages) {
    /* Blocks are rounded up to groups of 128 first: 2,100 blocks make 17 groups or 2,176 offsets,
       so 3 KiB. The 17 bases take 34 bytes, so 1 KiB. */
    u32 offsets_kb = hal_nand_div_round_up(hal_nand_div_round_up(total_block, 128) * 128, 1024);
    u32 bases_kb = hal_nand_div_round_up(2 * hal_nand_div_round_up(total_block, 128), 1024);

    /* Each usable page is counted as holding one kilobyte, so the 4 KiB of that example fit in one
       block of 256 pages. */
    return (u8)hal_nand_div_round_up(offsets_kb + bases_kb, usable_pages);
}

void hal_nand_boot_partition_nr_blocks(const NandProfileHeader_st* h, u32 usable_pages, u32 total_block,
                                       u8 nr_block[HAL_NAND_BL_PARTITION_COUNTS]) {
    /* The first entry is always one block. The others follow from the header's sizes and copy
       counts, except entry 5, which depends on the chip's block total. */
    nr_block[0] = 1;
    /* Each copy counts as 4 pages: 16 copies are 64 pages and fit in one block of 128 usable
       pages. */
    nr_block[1] = hal_nand_partition_blocks(4, h->SecondHdrPageCopies, h->SecondHdrBlkCopies, usable_pages);
    nr_block[2] = hal_nand_partition_blocks(h->ScanRamDataSector, h->ScanRamBlkDataCopy, h->ScanRamBlkCopies,
                                            usable_pages);
    nr_block[3] = hal_nand_partition_blocks(h->SmallBLDataSector, h->SmallBLBlkDataCopy, h->SmallBLBlkCopies,
                                            usable_pages);
    nr_block[4] = hal_nand_partition_blocks(h->HWPreInit_DataSector, h->HWPreInit_BlkDataCopy,
                                            h->HWPreInit_BlkCopies, usable_pages);
    nr_block[5] = hal_nand_gbt_blocks(total_block, usable_pages);
    nr_block[6] =
        hal_nand_partition_blocks(h->BtLdrDataSector, h->BtLdrBlkDataCopy, h->BtLdrBlkCopies, usable_pages);
}
