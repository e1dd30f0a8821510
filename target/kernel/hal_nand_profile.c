/* Chip detection and the ID decoders: which chip selects answer, what their
 * IDs say, and the profile each vendor's ID rules give. */
#include "hal_nand_profile.h"

#include "hal_bch.h"
#include "hal_nand.h"
#include "hal_nand_basic.h"
#include "hal_nand_diag.h"
#include "hal_nand_result.h"
#include "hal_nand_retry.h"

/* Sixteen bytes let hal_nand_id_period recognise a repeat as late as offset 12, since it needs
   four bytes after the offset to compare. A smaller value would hide the repeat of longer IDs. */
#define HAL_NAND_ID_READ_BYTES 16u
#define HAL_NAND_RESET_TIMEOUT_MS 100
#define HAL_NAND_COMMAND_TIMEOUT_MS 1000

/* ------------------------------------------------------------ known chips */

static const u8 id_info_Samsung_K9LCG08U0A[6] = {0xEC, 0xDE, 0xD5, 0x7A, 0x58, 0x43};
/* This ID counts as the same chip in hal_nand_is_Samsung_K9LCG08U0A; the Samsung builder tells it
   apart only to turn cache read off. */
static const u8 id_info_Samsung_K9LCG08U0A_ES[6] = {0xEC, 0xDE, 0x95, 0x76, 0x68, 0x43};
static const u8 id_info_Samsung_K9GBG08U0A[6] = {0xEC, 0xD7, 0x94, 0x7A, 0x54, 0x43};
static const u8 id_info_Samsung_K9GAG08U0F[6] = {0xEC, 0xD5, 0x94, 0x76, 0x54, 0x43};
static const u8 id_info_Samsung_K9GAG08U0E[6] = {0xEC, 0xD5, 0x84, 0x72, 0x50, 0x42};
static const u8 id_info_Toshiba_TC58NVG5D2HTA00[6] = {0x98, 0xD7, 0x94, 0x32, 0x76, 0x56};
static const u8 id_info_Toshiba_TC58NVG4D2HTA00[6] = {0x98, 0xD5, 0x84, 0x32, 0x72, 0x56};
static const u8 id_info_Hynix_H27UBG8T2BTR[6] = {0xAD, 0xD7, 0x94, 0xDA, 0x74, 0xC3};
static const u8 id_info_Hynix_H27UCG8T2M[6] = {0xAD, 0xDE, 0x94, 0xD2, 0x04, 0x43};
static const u8 id_info_Hynix_H27UBG8T2CTR[6] = {0xAD, 0xD7, 0x94, 0x91, 0x60, 0x44};
static const u8 id_info_Hynix_H27UCG8T2BTR[6] = {0xAD, 0xDE, 0x94, 0xEB, 0x74, 0x44};
static const u8 id_info_Hynix_H27UCG8T2ATR[6] = {0xAD, 0xDE, 0x94, 0xDA, 0x74, 0xC4};
static const u8 id_info_Hynix_H27UBG8T2ATR[6] = {0xAD, 0xD7, 0x94, 0x9A, 0x74, 0x42};

/* The 20 characters fill the array exactly, so there is no terminating zero. Compare it with
   memcmp over 20 bytes and never pass it to a string function. */
static const char onfi_Micron_device_model_29F84G08CBAAA_A[20] = "MT29F64G08CBAAAWP   ";

/* A match needs at least six valid ID bytes, so a short ID never matches on leftover zeros. Bytes
   past the sixth are ignored, and a longer ID can still match. */
static int hal_nand_id_is(const hal_nand_chip_profile_t* p, const u8 id[6]) {
    return p->id_len >= 6 && memcmp(p->id, id, 6) == 0;
}

/* Lower pages of a multi-level block: the pages a boot area may use. */
static const u8 default_128_lower_pages[64] = {
    0,  1,  3,  5,  7,  9,  11, 13,  15,  17,  19,  21,  23,  25,  27,  29,  31,  33,  35,  37,  39, 41,
    43, 45, 47, 49, 51, 53, 55, 57,  59,  61,  63,  65,  67,  69,  71,  73,  75,  77,  79,  81,  83, 85,
    87, 89, 91, 93, 95, 97, 99, 101, 103, 105, 107, 109, 111, 113, 115, 117, 119, 121, 123, 125,
};
/* After pages 0 and 1 the list goes on in pairs four apart: 2 and 3, 6 and 7, up to 250 and 251.
   That makes 128 entries, half of a 256-page block. */
static const u8 default_256_lower_pages[128] = {
    0,   1,   2,   3,   6,   7,   10,  11,  14,  15,  18,  19,  22,  23,  26,  27,  30,  31,  34,
    35,  38,  39,  42,  43,  46,  47,  50,  51,  54,  55,  58,  59,  62,  63,  66,  67,  70,  71,
    74,  75,  78,  79,  82,  83,  86,  87,  90,  91,  94,  95,  98,  99,  102, 103, 106, 107, 110,
    111, 114, 115, 118, 119, 122, 123, 126, 127, 130, 131, 134, 135, 138, 139, 142, 143, 146, 147,
    150, 151, 154, 155, 158, 159, 162, 163, 166, 167, 170, 171, 174, 175, 178, 179, 182, 183, 186,
    187, 190, 191, 194, 195, 198, 199, 202, 203, 206, 207, 210, 211, 214, 215, 218, 219, 222, 223,
    226, 227, 230, 231, 234, 235, 238, 239, 242, 243, 246, 247, 250, 251,
};

/* ------------------------------------------------------------ reading ID bytes */

/* One super command that reads `length` bytes into a work buffer, at the
 * safe timing and with the randomizer off (IDs and parameter pages are never
 * scrambled). */
static int hal_nand_read_command_bytes(u32 context, u32 cs, const hal_nand_cmd_desc_t* template_desc,
                                       hal_nand_work_buf_t* buf, u32 length) {
    /* 90h or ECh, address 00h, then the bytes in */
    const hal_nand_chain_step_t op = {
        .template_desc = template_desc,
        .address = HAL_NAND_STEP_ADDR_VALUE,
        .cycles = 1,
        .placement = HAL_NAND_ADDR_COLUMN,
        .data = HAL_NAND_STEP_DATA_IN,
        .wake = 1,
    };
    /* Holds the randomizer state from before the command, for the restore at the end. */
    hal_nand_randomizer_save_t save;
    hal_nand_chain_operand_t in;
    u32 saved_ac;
    int ret;

    /* Checked before the clear below, which would otherwise write through a null pointer or past
       the buffer's end. */
    if (!buf->vir_addr || length > buf->size) {
        HAL_NAND_CRIT("%s:no work buffer of [%d] bytes\n", __func__, length);
        return HAL_NAND_ERR_FAIL;
    }
    /* The CPU clears the buffer before it is mapped for the transfer. Bytes that never arrive then
       read as 0, which hal_nand_read_id takes as the end of the ID or as no chip at all. */
    memset(buf->vir_addr, 0, length);
    ret = hal_nand_map_work_buf(buf);
    if (ret) return ret;
    in = (hal_nand_chain_operand_t){.length = length, .bus_addr = buf->bus_addr};
    ret = hal_nand_chain_build(0, cs, &op, 1, &in, 1, NULL);
    /* The buffer is mapped by now, so this exit has to unmap it. Timing and randomizer are still
       untouched, which is why the chain is built before either is changed. */
    if (ret) {
        hal_nand_unmap_work_buf(buf);
        return ret;
    }

    hal_nand_randomizer_select(0, 0, 0, &save);
    /* The timing register is shared with other page operations, so its value is kept here and
       written back below, whether or not the command succeeds. */
    saved_ac = hal_nand_get_ac_timing();
    hal_nand_set_ac_timing(hal_nand_convert_ac_timing_to_register_value(HAL_NAND_SAFE_AC_TIMING), 3);
    ret = hal_nand_desc_basic_trigger(context, 0);
    /* A failed trigger leaves nothing to wait for, so its error is kept and the wait is skipped.
       The restores below run in both cases, in the reverse order of the setup. */
    if (ret == 0) ret = hal_nand_desc_wait_complete(context, 0, HAL_NAND_COMMAND_TIMEOUT_MS, 0);
    hal_nand_set_ac_timing(saved_ac, 0);
    hal_nand_randomizer_unselect(0, &save);
    hal_nand_unmap_work_buf(buf);
    return ret;
}

/* Chips repeat their ID: the period is where the first four bytes come
 * again. */
static u32 hal_nand_id_period(const u8* id, u32 read) {
    u32 p;

    /* Period 4 is tested first because the loop below starts at 5. With fewer than five bytes no
       repeat can be seen and 4 is assumed; hal_nand_read_id also bounds its scan by the bytes
       read, so a shorter read is not overrun. */
    if (read < 5 || (read >= 8 && memcmp(id, id + 4, 4) == 0)) return 4;
    if (read == 5) return 5;
    /* For EC DE D5 7A 58 43 EC DE D5 7A, offset 5 compares 43 EC DE D5 and fails, and offset 6
       matches, so the period is 6. The bound keeps the four-byte compare inside the bytes read. */
    for (p = 5; p + 4 <= read; p++)
        if (memcmp(id + p, id, 4) == 0) return p;
    /* Without a repeat the whole read counts as one period, and the caller's search for a zero
       byte decides the length. */
    return read;
}

/* Returns the ID length found, or 0 when the command fails or the first byte is 0. The length can
   exceed buf_len: only what fits is copied, so a caller must not take the result as the number of
   bytes stored. The shared command buffer is overwritten. */
int hal_nand_read_id(u32 context, u32 cs, u8* buf, u32 buf_len) {
    hal_nand_work_buf_t* data = &p_hal_nand_control_data->cmd_data_buf;
    u32 read = data->size < HAL_NAND_ID_READ_BYTES ? data->size : HAL_NAND_ID_READ_BYTES;
    const u8* id = data->vir_addr;
    u32 period, len;

    /* Any chip select above 3 is folded onto 3. */
    if (cs > 3) cs = 3;
    if (hal_nand_read_command_bytes(context, cs, &command_super_read_id, data, read) != 0) return 0;
    if (id[0] == 0) {
        printk("cs[%d]id_len[%d]\n", cs, 0);
        dump_buffer(id, read);
        return 0;
    }
    period = hal_nand_id_period(id, read);
    /* The length ends at the repeat or at the first zero byte, whichever comes first. EC D7 94 7A
       54 43 followed by zeros has no repeat within 16 bytes, yet the scan stops at 6. It starts at
       1 because byte 0 was already found to be nonzero. */
    for (len = 1; len < period && len < read && id[len] != 0; len++) {
    }
    printk("cs[%d]id_len[%d]\n", cs, len);
    dump_buffer(id, read);
    if (buf_len < len)
        HAL_NAND_NOTE("nand id len more than buf. id_len[%d], user_id_len[%d]\n", len, buf_len);
    memcpy(buf, id, buf_len < len ? buf_len : len);
    return (int)len;
}

/* Reads through page_buf[0], so whatever that buffer held is lost. The caller's page is written
   only on success and is unchanged when an error is returned. */
int hal_nand_read_parameter_page(u32 context, u32 cs, u8 page[HAL_NAND_ONFI_PAGE_SIZE]) {
    hal_nand_work_buf_t* data = &p_hal_nand_control_data->page_buf[0];
    int ret;

    if (cs > 3) cs = 3;
    ret = hal_nand_read_command_bytes(context, cs, &command_super_read_parameter, data,
                                      HAL_NAND_ONFI_PAGE_SIZE);
    if (ret == 0) memcpy(page, data->vir_addr, HAL_NAND_ONFI_PAGE_SIZE);
    return ret;
}

/* ------------------------------------------------------------ chip selects */

/* A cleared profile, but for what the automatic timing search found; it
 * keeps a suite of page operations, never a null one. */
static void hal_nand_clear_profile(hal_nand_chip_profile_t* p) {
    /* The memset below wipes the whole structure, so these three values are carried across it in
       locals. */
    u8 found = p->auto_timing_found, read = p->auto_timing_read, write = p->auto_timing_write;

    memset(p, 0, sizeof *p);
    p->auto_timing_found = found;
    p->auto_timing_read = read;
    p->auto_timing_write = write;
    p->ecc_suite = hal_nand_one_plane_suite;
}

/* Resets a chip select and reads its ID: its length, 0 when nothing answers. */
static u32 hal_nand_probe_cs(u32 cs, u8 id[HAL_NAND_ID_MAX]) {
    /* Chip select 0 waits without flags. On the higher ones an empty position is an ordinary
       result of the scan, so they use the quiet wait and the short owner wait. */
    u32 quiet = cs == 0 ? 0 : HAL_NAND_WAIT_QUIET | HAL_NAND_WAIT_SHORT_OWNER;

    /* A chip select that fails its reset counts as empty, and no ID read is sent to it. */
    if (hal_nand_reset_nand(0, cs, HAL_NAND_RESET_TIMEOUT_MS, quiet) != 0) return 0;
    return (u32)hal_nand_read_id(0, cs, id, HAL_NAND_ID_MAX);
}

/* Rebuilds the profiles and the detected list from nothing and returns the number of chips found.
   It throws away everything a running layer derived from the old profiles;
   hal_nand_cs_number_count gives the number without that. */
int hal_nand_cs_number_locate(void) {
    hal_nand_feature_t* native = &p_hal_nand_control_data->native;
    u32 cs;

    native->number_of_detected_cs = 0;
    for (cs = 0; cs < HAL_NAND_MAX_CS; cs++) {
        hal_nand_chip_profile_t* p = &native->profile[cs];

        /* Clearing has to come before the probe, which writes the ID into this same profile. */
        hal_nand_clear_profile(p);
        p->id_len = (u8)hal_nand_probe_cs(cs, p->id);
        /* Profiles are indexed by chip select, the detected list by order of discovery. With chips
           on 0 and 2 the list holds 0, 2 and the count is 2, while the second profile in use is
           profile[2]. */
        if (p->id_len) native->detected_cs[native->number_of_detected_cs++] = (u8)cs;
    }
    return native->number_of_detected_cs;
}
EXPORT_SYMBOL(hal_nand_cs_number_locate);

/* The same count for a layer that is running: its profiles, lists, tables
 * and partitions stay as they are. */
int hal_nand_cs_number_count(void) {
    /* The IDs go to a local buffer, so the stored profiles are not touched. Each probe still sends
       a reset and, if that works, an ID read to the chip select. */
    u8 id[HAL_NAND_ID_MAX];
    int count = 0;
    u32 cs;

    for (cs = 0; cs < HAL_NAND_MAX_CS; cs++)
        if (hal_nand_probe_cs(cs, id)) count++;
    return count;
}

/* ------------------------------------------------------------ makers and capacities */

u8 hal_nand_get_vendor_number(u8 maker) {
    /* Known makers come back unchanged and everything else becomes 0. Maker 0x20 is accepted here
       but has no rule of its own in hal_nand_get_id_type, so it is decoded as CLASSIC. */
    switch (maker) {
        case 0x20:
        case HAL_NAND_VENDOR_MICRON:
        case HAL_NAND_VENDOR_INTEL:
        case HAL_NAND_VENDOR_TOSHIBA:
        case HAL_NAND_VENDOR_HYNIX:
        case HAL_NAND_VENDOR_SAMSUNG:
            return maker;
        default:
            return 0;
    }
}

/* Gives the capacity in MiB, as the block count in hal_nand_big_blk_end assumes: code 0xD7 gives
   4096, which with 1 MiB blocks makes 4096 blocks. An unknown code is logged and gives 0, and a
   block count computed from that is 0 too. */
u32 hal_nand_get_big_blk_capacity(u8 device_code) {
    switch (device_code) {
        case 0xF1:
        case 0xA1:
        case 0xD1:
            return 128;
        case 0xAA:
        case 0xDA:
            return 256;
        case 0xAC:
        case 0xDC:
            return 512;
        case 0xA3:
        case 0xD3:
            return 1024;
        case 0x48:
        case 0xA5:
        case 0xD5:
            return 2048;
        case 0x68:
        case 0xA7:
        case 0xD7:
            return 4096;
        case 0x88:
        case 0xA9:
        case 0xAE:
        case 0xD9:
        case 0xDE:
            return 8192;
        case 0x3A:
        case 0xA8:
            return 16384;
        case 0x3C:
            return 32768;
        default:
            HAL_NAND_NOTE("unknown big block id, nand_id[0x%02x]\n", device_code);
            return 0;
    }
}

/* Also in MiB, for chips with 16 KiB blocks: code 0x76 gives 64, which
   hal_nand_set_small_blk_profile turns into 64 x 1024 / 16 = 4096 blocks. Unknown codes give 0. */
u32 hal_nand_get_small_blk_capacity(u8 device_code) {
    switch (device_code) {
        case 0x33:
        case 0x73:
            return 16;
        case 0x35:
        case 0x75:
            return 32;
        case 0x36:
        case 0x66:
        case 0x76:
            return 64;
        case 0x78:
        case 0x79:
            return 128;
        default:
            HAL_NAND_NOTE("unknown small block id, nand_id[0x%02x]\n", device_code);
            return 0;
    }
}

/* These device codes select the MICRON builder for both Micron and Intel chips. Other codes of the
   two makers go to CLASSIC, which has its own branch for them. */
static int hal_nand_is_micron_device(u8 device_code) {
    return device_code == 0x48 || device_code == 0x68 || device_code == 0x88 || device_code == 0xA8;
}

/* Picks the builder from the maker and the ID length. The length limits follow what the rules
   read: Samsung and Hynix need six bytes, Toshiba five, and a shorter ID falls through to CLASSIC,
   which needs only the first four. Micron and Intel are chosen by device code, whatever the
   length. */
u32 hal_nand_get_id_type(const hal_nand_chip_profile_t* p) {
    u8 maker = p->id[0];

    if (maker == HAL_NAND_VENDOR_SAMSUNG && p->id_len > 5) {
        printk("HAL_NAND_ID_TYPE_SAMSUNG_NEW\n");
        return HAL_NAND_ID_TYPE_SAMSUNG_NEW;
    }
    if ((maker == HAL_NAND_VENDOR_MICRON || maker == HAL_NAND_VENDOR_INTEL) &&
        hal_nand_is_micron_device(p->id[1])) {
        printk("HAL_NAND_ID_TYPE_MICRON\n");
        return HAL_NAND_ID_TYPE_MICRON;
    }
    if (maker == HAL_NAND_VENDOR_HYNIX && p->id_len > 5) {
        printk("HAL_NAND_ID_TYPE_HINIX_NEW\n");
        return HAL_NAND_ID_TYPE_HINIX_NEW;
    }
    if (maker == HAL_NAND_VENDOR_TOSHIBA && p->id_len > 4) {
        printk("HAL_NAND_ID_TYPE_TOSHIBA_NEW\n");
        return HAL_NAND_ID_TYPE_TOSHIBA_NEW;
    }
    printk("HAL_NAND_ID_TYPE_CLASSIC\n");
    return HAL_NAND_ID_TYPE_CLASSIC;
}

/* True for either of the chip's two IDs. A caller that must separate them compares the ID bytes
   itself. */
int hal_nand_is_Samsung_K9LCG08U0A(const hal_nand_chip_profile_t* p) {
    return hal_nand_id_is(p, id_info_Samsung_K9LCG08U0A) || hal_nand_id_is(p, id_info_Samsung_K9LCG08U0A_ES);
}

/* ------------------------------------------------------------ steps every builder shares */

static u32 hal_nand_bit(u8 byte, u32 bit) {
    return (byte >> bit) & 1u;
}

/* Byte 2 gives cells and dies, byte 4 planes, for every maker alike. */
static void hal_nand_big_blk_begin(hal_nand_chip_profile_t* p) {
    /* Read-retry is cleared at the start because the Toshiba and Hynix builders fill it in
       afterwards; running this step later would drop their settings. */
    p->read_retry.kind = 0;
    memset(&p->read_retry_ops, 0, sizeof p->read_retry_ops);
    /* Example with byte 2 = 0xD5: bits 2 and 3 are 01, so two bits per cell, and bits 0 and 1 are
       01, so two dies. */
    p->bit_per_cell = (u16)(((p->id[2] >> 2) & 3) + 1);
    p->internal_die_number = (u16)(1u << (p->id[2] & 3));
    /* Byte 4 = 0x58 has bits 2 and 3 at 10, which gives four planes. IDs of four bytes or fewer
       count as one plane, so the number is never 0 and can be divided by. */
    p->plane_number = (u16)(p->id_len > 4 ? 1u << ((p->id[4] >> 2) & 3) : 1u);
}

/* Page sizes are in 512-byte sectors. Pages up to 4 sectors get 3, up to 8 get 5 and up to 16 get
   6; larger pages leave the field as it was. Builders call this first and then let the ID's own
   ECC bits override it. */
static void hal_nand_default_ecc_requirement(hal_nand_chip_profile_t* p) {
    if (p->page_size < 5)
        p->ecc_requirement = 3;
    else if (p->page_size < 9)
        p->ecc_requirement = 5;
    else if (p->page_size < 17)
        p->ecc_requirement = 6;
}

/* Fills only fields that are still 0, so a transfer layout set earlier survives. Page, block and
   spare sizes must be final before the call, because they are copied and not followed later. */
static void hal_nand_default_transfer_layout(hal_nand_chip_profile_t* p) {
    if (!p->transfer_data_sectors) p->transfer_data_sectors = p->page_size;
    if (!p->transfer_block_size) p->transfer_block_size = p->block_size;
    /* The spare total stands for all three spare fields: if it is set, the per-chunk size and the
       stride are left alone as well. */
    if (!p->transfer_spare_total) {
        p->transfer_spare_total = p->spare_bytes_number;
        p->transfer_spare_per_chunk = p->spare_bytes_number;
        p->transfer_spare_stride = p->spare_bytes_number;
    }
}

static void hal_nand_set_dma_timing(hal_nand_chip_profile_t* p, u32 read_header, u32 write_header) {
    p->read_dma_timing = (u16)hal_nand_convert_dma_timing_to_register_value(read_header);
    p->write_dma_timing = (u16)hal_nand_convert_dma_timing_to_register_value(write_header);
}

/* Both words are raised together because they are asked different things: the Hynix table loading
   tests special_features_nand, while hal_nand_boot_pages_per_block tests special_features_apply. */
static void hal_nand_add_special_features(hal_nand_chip_profile_t* p, u32 features) {
    p->special_features_nand |= features;
    p->special_features_apply |= features;
}

/* The list holds at most 128 pages, no more than its source and none at or
 * past the block's end (a boot page there would land in the next block);
 * the count is what the list holds. */
void hal_nand_set_strong_page_list(hal_nand_chip_profile_t* p, const u8* source, u32 source_len, u32 wanted) {
    u32 i, kept = 0;

    /* The count is limited before pages are dropped, so dropped entries are not replaced by later
       ones. With 64 pages per block and one bit per cell, 64 entries of the 128-page list are
       looked at and the 33 below page 64 are kept. */
    if (wanted > source_len) wanted = source_len;
    if (wanted > HAL_NAND_STRONG_PAGE_MAX) wanted = HAL_NAND_STRONG_PAGE_MAX;
    /* Unused slots read 0, which is itself a valid page number, so only the count tells where the
       list ends. */
    memset(p->strong_page_list, 0, sizeof p->strong_page_list);
    for (i = 0; i < wanted; i++)
        if (source[i] < p->page_per_block) p->strong_page_list[kept++] = source[i];
    p->strong_page_block = (u16)kept;
}

/* The limit is applied again on reading, because strong_page_block is also written directly, by
   the small-block builder, and must not lead an index past the list. */
u32 hal_nand_strong_page_count(const hal_nand_chip_profile_t* p) {
    return p->strong_page_block < HAL_NAND_STRONG_PAGE_MAX ? p->strong_page_block : HAL_NAND_STRONG_PAGE_MAX;
}

/* With strong pages in force, boot code gets only the listed pages of a block; otherwise it gets
   all of them. */
u32 hal_nand_boot_pages_per_block(const hal_nand_chip_profile_t* p) {
    return (p->special_features_apply & HAL_NAND_EXEC_STRONG_PAGE) ? hal_nand_strong_page_count(p)
                                                                   : p->page_per_block;
}

/* Needs page_per_block and bit_per_cell. 128 pages at two bits per cell ask for 64 entries and 256
   pages for 128, which is each table in full. With 0 bits per cell the list is empty, but the
   feature is still turned on. */
void hal_nand_set_default_strong_pages(hal_nand_chip_profile_t* p) {
    u32 wanted = p->bit_per_cell ? p->page_per_block / p->bit_per_cell : 0;

    if (p->page_per_block < 256)
        hal_nand_set_strong_page_list(p, default_128_lower_pages, sizeof default_128_lower_pages, wanted);
    else
        hal_nand_set_strong_page_list(p, default_256_lower_pages, sizeof default_256_lower_pages, wanted);
    hal_nand_add_special_features(p, HAL_NAND_EXEC_STRONG_PAGE);
}

/* hal_nand_set_die_addressing divides by the die number, so 0 is replaced by 1. */
void hal_nand_set_die_number(hal_nand_chip_profile_t* p, u32 dies) {
    if (dies == 0) {
        printk("nand warning:internal_die_number is 0\n");
        dies = 1;
    }
    p->internal_die_number = (u16)dies;
}

/* Blocks of each die beyond its nominal count: rows of the next die start at
 * the die shift. Without an extension, or with one die, rows run on. */
void hal_nand_set_die_addressing(hal_nand_chip_profile_t* p) {
    u32 per_die = p->total_block / p->internal_die_number;

    /* The extra blocks no longer fit the nominal power of two, hence one more bit. With 4096
       blocks per die and 56 extra, a die has 4152 blocks and the shift goes from 12 to 13. */
    p->die_block_shift = (u16)(hal_nand_get_shift_bits(per_die) + (p->die_extended_block_number ? 1 : 0));
    p->die_block_number = per_die + p->die_extended_block_number;
    p->die_extended_flag = p->internal_die_number >= 2 && p->die_extended_block_number;
}

/* The addressing is computed first, while total_block is still the nominal count; done afterwards,
   the extra blocks would be counted twice. Two dies of 4096 blocks with 56 extra each give 8192 +
   112 = 8304 blocks, or 2076 per plane with four planes. A second call would add the extra blocks
   again. */
void hal_nand_extend_dies(hal_nand_chip_profile_t* p) {
    hal_nand_set_die_addressing(p);
    p->total_block += (u32)p->die_extended_block_number * p->internal_die_number;
    p->total_block_per_plane = p->total_block / p->plane_number;
    printk("recalculate total_block[%d]total_block_per_plane[%d]\n", p->total_block,
           p->total_block_per_plane);
}

/* What the advance bits say the chip can do, announced in this order. */
static const struct hal_nand_announcement_s {
    /* The bit looked for in advance_command_nand. */
    u32 advance;
    /* The feature bit raised in both special feature words when the advance bit is set. */
    u32 feature;
    const char* text;
} hal_nand_announcements[] = {
    {HAL_NAND_ADV_CACHE_PROGRAM, HAL_NAND_HAVE_CACHE_PROGRAM, "HAL_NAND_HAVE_CACHE_PROGRAM\n"},
    {HAL_NAND_ADV_CACHE_READ, HAL_NAND_HAVE_CACHE_READ, "HAL_NAND_HAVE_CACHE_READ\n"},
    {HAL_NAND_ADV_CACHE_READ_ENHANCE, HAL_NAND_HAVE_CACHE_READ_ENHANCE, "HAL_NAND_HAVE_CACHE_READ_ENHANCE\n"},
    {HAL_NAND_ADV_2P_PROGRAM, HAL_NAND_APPLY_2P_PROGRAM, "HAL_NAND_APPLY_2P_PROGRAM\n"},
    {HAL_NAND_ADV_2P_CACHE_PROGRAM, HAL_NAND_HAVE_2P_CACHE_PROGRAM, "HAL_NAND_HAVE_2P_CACHE_PROGRAM\n"},
};
/* These counts say how many leading rows of the table are used, so inserting or reordering rows
   changes what each builder announces. This one must equal the number of rows. */
#define HAL_NAND_ANNOUNCE_ALL 5
#define HAL_NAND_ANNOUNCE_CACHE 3 /* cache program, cache read, enhanced cache read */
#define HAL_NAND_ANNOUNCE_NONE 0

/* A chip with cache program also reads with cache, unless `cache_read` is 0. */
static void hal_nand_announce_features(hal_nand_chip_profile_t* p, u32 count, u32 cache_read) {
    u32 i;

    for (i = 0; i < count; i++) {
        const struct hal_nand_announcement_s* a = &hal_nand_announcements[i];

        if (!(p->advance_command_nand & a->advance)) continue;
        printk("%s", a->text);
        hal_nand_add_special_features(p, a->feature);
        /* This row comes before the cache read row, so changing the cache read bit here takes
           effect in the same pass: cache read is then announced too, or left out when cache_read
           is 0. */
        if (a->advance == HAL_NAND_ADV_CACHE_PROGRAM) {
            if (cache_read)
                p->advance_command_nand |= HAL_NAND_ADV_CACHE_READ;
            else
                p->advance_command_nand &= ~HAL_NAND_ADV_CACHE_READ;
        }
    }
}

/* Every big-block builder ends here: geometry from the block and page sizes,
 * blocks from the capacity, strong pages, die extension, announcements. */
static void hal_nand_big_blk_end(hal_nand_chip_profile_t* p, u32 announce, u32 cache_read) {
    p->block_size_with_gap = p->block_size;
    /* A page size of 0 gives 0 pages per block instead of a division by zero. */
    p->page_per_block = p->page_per_block_with_gap = (u16)(p->page_size ? p->block_size / p->page_size : 0);
    p->page_shift = hal_nand_get_shift_bits(p->page_per_block_with_gap);
    hal_nand_default_transfer_layout(p);
    /* Capacity in MiB times 1024 is KiB, and half the block size in sectors is the block in KiB.
       For 4096 MiB and 2048 sectors that is 4194304 / 1024 = 4096 blocks. A block size under 2
       would make the divisor 0 and gives no blocks. */
    p->total_block = p->block_size >= 2 ? p->capacity * 1024u / (p->block_size / 2u) : 0;
    p->total_block_per_plane = p->total_block / p->plane_number;
    /* The strong page list relies on the pages per block computed above, and the die extension
       below on the nominal block count, so neither step can move up. */
    hal_nand_set_default_strong_pages(p);
    p->auto_timing = 1;
    hal_nand_extend_dies(p);
    hal_nand_announce_features(p, announce, cache_read);
}

static int hal_nand_is_onfi_maker(u8 maker) {
    return maker == HAL_NAND_VENDOR_MICRON || maker == HAL_NAND_VENDOR_INTEL;
}

/* Interleave and cache program from ID byte 2 (bits 6 and 7). */
static u32 hal_nand_id2_advance(const hal_nand_chip_profile_t* p) {
    /* Each ID bit is 0 or 1, so multiplying by the flag yields either the flag or nothing. */
    return hal_nand_bit(p->id[2], 6) * HAL_NAND_ADV_INTERLEAVE_PROGRAM |
           hal_nand_bit(p->id[2], 7) * HAL_NAND_ADV_CACHE_PROGRAM;
}

/* Block size in sectors from a three-bit index, bits 4 and 5 with bit 7 on top. For 0x7A the index
   is 3 and the block 256 << 3 = 2048 sectors, 1 MiB. The largest index, 7, gives 32768, which
   still fits 16 bits. */
static u16 hal_nand_blocks_of_256(u8 id3) {
    return (u16)(256u << (((id3 >> 4) & 3) + 4 * hal_nand_bit(id3, 7)));
}

/* One bit per cell gives 3. Otherwise the page size decides: with a limit of 16, an 8-sector page
   gives 2 and a 16-sector page gives 1. */
static u8 hal_nand_mlc_check_kind(const hal_nand_chip_profile_t* p, u32 first_page_size_of_kind_1) {
    if (p->bit_per_cell == 1) return 3;
    return p->page_size < first_page_size_of_kind_1 ? 2 : 1;
}

/* ------------------------------------------------------------ CLASSIC */

void hal_nand_CLASSIC_profile(hal_nand_chip_profile_t* p) {
    u8 maker = p->id[0], id2 = p->id[2], id3 = p->id[3];
    int samsung_or_hynix = maker == HAL_NAND_VENDOR_SAMSUNG || maker == HAL_NAND_VENDOR_HYNIX;
    u8 mode;

    hal_nand_big_blk_begin(p);
    /* Byte 3 = 0x95 traced through: a page of 2 << 1 = 4 sectors (2 KiB), a block of 128 << 1 =
       256 sectors (128 KiB), so 64 pages, and 4 x 16 = 64 spare bytes per page. */
    p->page_size = (u16)(2u << (id3 & 3));
    hal_nand_default_ecc_requirement(p);
    p->block_size = (u16)(128u << ((id3 >> 4) & 3));
    p->spare_bytes_number = (u16)(p->page_size * 16u);
    p->parallel_program_page = samsung_or_hynix ? (u8)(1u << ((id2 >> 4) & 3)) : 0;
    /* Drops every earlier advance bit except two-plane cache program, before the ID's bits are
       added. */
    p->advance_command_nand &= HAL_NAND_ADV_2P_CACHE_PROGRAM;
    if (samsung_or_hynix) p->advance_command_nand |= hal_nand_id2_advance(p);
    if (hal_nand_is_onfi_maker(maker)) {
        printk("Micron Intel classic\n");
        /* mode is looked at only when the call succeeded; a failed query is treated like a slow
           chip. */
        if (hal_nand_get_max_timing_mode(&mode) != 0 || mode < 4)
            hal_nand_set_dma_timing(p, 0x55, 0x55);
        else
            hal_nand_set_dma_timing(p, 0x34, 0x34);
        p->invalid_check_kind = 1;
    } else {
        hal_nand_set_dma_timing(p, 0x34, 0x34);
        p->invalid_check_kind = hal_nand_mlc_check_kind(p, maker == HAL_NAND_VENDOR_TOSHIBA ? 8 : 16);
    }
    /* No features are announced, so the cache program bit taken from the ID raises no special
       feature and does not switch cache read on. */
    hal_nand_big_blk_end(p, HAL_NAND_ANNOUNCE_NONE, 1);
}

/* ------------------------------------------------------------ SAMSUNG_NEW */

static u16 hal_nand_samsung_spare(u8 id3) {
    static const u16 spare[8] = {0, 128, 218, 400, 436, 512, 640, 0};
    /* For byte 3 = 0x7A, bits 2 and 3 give 2 and bit 6 adds 4, so the index is 6 and the spare 640
       bytes. The zero entries mark indexes without a known size; they are logged and replaced by
       436. */
    u32 index = ((id3 >> 2) & 3) + 4 * hal_nand_bit(id3, 6);

    if (spare[index]) return spare[index];
    HAL_NAND_CRIT("SAMSUNG unknown spare_bytes_index[%d]\n", index);
    return 436;
}

static u16 hal_nand_samsung_ecc(u8 id4) {
    u32 index = (id4 >> 4) & 7;

    /* Indexes 0 to 4 are the requirement itself, and everything above becomes 6: byte 4 = 0x54 has
       index 5 and gives 6. Only 7 is logged as unknown. */
    if (index <= 4) return (u16)index;
    if (index == 7) HAL_NAND_CRIT("SAMSUNG unknown ecc_requirement_index[%d]\n", index);
    return 6;
}

/* Bits 0 and 1 from the ID, two-plane program with more than one plane,
 * two-plane cache program with cache program; run mode 1 has no two-plane. */
static void hal_nand_two_plane_advance(hal_nand_chip_profile_t* p) {
    /* With byte 2 = 0x94 and two planes, bit 7 gives cache program, and the planes add two-plane
       program and two-plane cache program. plane_number must be final before this call. */
    u32 adv = (p->advance_command_nand & HAL_NAND_ADV_2P_CACHE_PROGRAM) | hal_nand_id2_advance(p);

    if (p->plane_number > 1) {
        adv |= HAL_NAND_ADV_2P_PROGRAM;
        if (adv & HAL_NAND_ADV_CACHE_PROGRAM) adv |= HAL_NAND_ADV_2P_CACHE_PROGRAM;
    }
    /* Comes after the additions so that the run mode wins, and it also removes a two-plane cache
       program bit that was set before the call. */
    if (hal_nand_run_mode == 1) adv &= ~(HAL_NAND_ADV_2P_PROGRAM | HAL_NAND_ADV_2P_CACHE_PROGRAM);
    p->advance_command_nand = adv;
}

/* The Samsung chips known by ID: DMA timings, randomizer, extended blocks. */
static void hal_nand_samsung_known_chip(hal_nand_chip_profile_t* p) {
    if (hal_nand_id_is(p, id_info_Samsung_K9GBG08U0A) || hal_nand_is_Samsung_K9LCG08U0A(p)) {
        printk(hal_nand_id_is(p, id_info_Samsung_K9GBG08U0A)
                   ? "id_info_Samsung_K9GBG08U0A timing is read 0x13, write 0x11\n"
                   : "id_info_Samsung_K9LCG08U0A timing is read 0x13, write 0x11\n");
        hal_nand_set_dma_timing(p, 0x13, 0x11);
        printk("need randomizer\n");
        hal_nand_add_special_features(p, HAL_NAND_EXEC_RANDOMIZER);
        /* Extra blocks per die, not per chip; hal_nand_extend_dies multiplies them by the die
           number. They must be set before hal_nand_big_blk_end runs. */
        p->die_extended_block_number = 56;
    } else if (hal_nand_id_is(p, id_info_Samsung_K9GAG08U0F)) {
        printk("id_info_Samsung_K9GAG08U0F timing is read 0x13, write 0x11\n");
        hal_nand_set_dma_timing(p, 0x13, 0x11);
        printk("need randomizer\n");
        hal_nand_add_special_features(p, HAL_NAND_EXEC_RANDOMIZER);
        p->die_extended_block_number = 28;
    } else if (hal_nand_id_is(p, id_info_Samsung_K9GAG08U0E)) {
        printk("id_info_Samsung_K9GAG08U0E timing is read 0x23, write 0x11\n");
        hal_nand_set_dma_timing(p, 0x23, 0x11);
        p->die_extended_block_number = 28;
    } else {
        /* The format is hexadecimal, so 52 prints as 0x34, the read value set in the next line. */
        printk("SAMSUNG READ TIME SET LOWER[0x%02x]\n", 52);
        hal_nand_set_dma_timing(p, 0x34, 0x12);
    }
}

void hal_nand_SAMSUNG_NEW_profile(hal_nand_chip_profile_t* p) {
    u8 id3 = p->id[3];

    hal_nand_big_blk_begin(p);
    p->page_size = (u16)(4u << (id3 & 3));
    hal_nand_default_ecc_requirement(p);
    p->block_size = hal_nand_blocks_of_256(id3);
    p->spare_bytes_number = hal_nand_samsung_spare(id3);
    /* Replaces the default that was based on the page size alone. */
    if (p->id_len >= 5) p->ecc_requirement = hal_nand_samsung_ecc(p->id[4]);
    p->parallel_program_page = (u8)(1u << ((p->id[2] >> 4) & 3));
    hal_nand_two_plane_advance(p);
    /* The ID EC D7 94 7A 54 43 matches here and gets 56 extra blocks. With its 16-sector pages and
       2048-sector blocks, the end step then gives 128 pages per block and 4096 + 56 = 4152 blocks,
       2076 in each of two planes. */
    hal_nand_samsung_known_chip(p);
    p->invalid_check_kind = hal_nand_mlc_check_kind(p, 16);
    hal_nand_big_blk_end(p, HAL_NAND_ANNOUNCE_ALL, !hal_nand_id_is(p, id_info_Samsung_K9LCG08U0A_ES));
}

/* ------------------------------------------------------------ MICRON */

void hal_nand_MICRON_profile(hal_nand_chip_profile_t* p) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    u8 mode;

    hal_nand_big_blk_begin(p);
    p->page_size = (u16)(2u << (p->id[3] & 3));
    hal_nand_default_ecc_requirement(p);
    /* The block always has 256 pages here; the ID only sets the page size. The strong pages
       therefore come from the 256-page list. */
    p->block_size = (u16)(p->page_size * 256u);
    p->spare_bytes_number = (u16)(p->page_size * 16u);
    p->parallel_program_page = 0;
    p->advance_command_nand &= HAL_NAND_ADV_2P_CACHE_PROGRAM;
    if (hal_nand_run_mode == 1) p->advance_command_nand = 0;
    /* The order of these tests matters: a failed query or a mode below 4 forces the slow timing
       even when a valid ONFI page is present. */
    if (hal_nand_get_max_timing_mode(&mode) != 0 || mode < 4) {
        printk("MICRON USE VERY SLOW TIMING\n");
        hal_nand_set_dma_timing(p, 0x56, 0x56);
    } else if (!c->onfi_valid) {
        printk("MICRON USE BETTER TIMING, timing is read 0x34, write 0x34\n");
        hal_nand_set_dma_timing(p, 0x34, 0x34);
    } else {
        /* Bytes 44 to 63 of an ONFI parameter page hold the device model, padded with spaces. The
           comparison only chooses the message; both cases get the same timing. */
        printk(memcmp(c->onfi_page + 44, onfi_Micron_device_model_29F84G08CBAAA_A, 20) == 0
                   ? "onfi_Micron_device_model_29F84G08CBAAA_A timing is read 0x12, write 0x11\n"
                   : "ofni MICRON USE BETTER TIMING, timing is read 0x12, write 0x11\n");
        hal_nand_set_dma_timing(p, 0x12, 0x11);
    }
    p->invalid_check_kind = 1;
    hal_nand_big_blk_end(p, HAL_NAND_ANNOUNCE_NONE, 1);
}

/* ------------------------------------------------------------ TOSHIBA_NEW */

void hal_nand_TOSHIBA_NEW_profile(hal_nand_chip_profile_t* p) {
    u8 id3 = p->id[3];

    hal_nand_big_blk_begin(p);
    p->page_size = (u16)(4u << (id3 & 3));
    hal_nand_default_ecc_requirement(p);
    p->block_size = hal_nand_blocks_of_256(id3);
    p->spare_bytes_number = (u16)(p->page_size * 16u);
    p->parallel_program_page = 0;
    /* Unlike the Samsung and Hynix rules, this takes only cache program from byte 2, so bit 6
       never turns on interleaving. */
    p->advance_command_nand = (p->advance_command_nand & HAL_NAND_ADV_2P_CACHE_PROGRAM) |
                              hal_nand_bit(p->id[2], 7) * HAL_NAND_ADV_CACHE_PROGRAM;
    /* Run mode 1 also drops the two-plane cache program bit that the line above lets through. */
    if (hal_nand_run_mode == 1) p->advance_command_nand &= HAL_NAND_ADV_CACHE_PROGRAM;
    hal_nand_set_dma_timing(p, 0x23, 0x12);
    if (hal_nand_id_is(p, id_info_Toshiba_TC58NVG5D2HTA00) ||
        hal_nand_id_is(p, id_info_Toshiba_TC58NVG4D2HTA00)) {
        printk("It is read retry nand:toshiba TC58NVGxD2HTA00\n");
        /* Overrides the 16 bytes per sector, which would give 256 for these 16-sector pages. It
           has to happen before the end step copies the spare size into the transfer layout. */
        p->spare_bytes_number = 640;
        p->read_retry.retry_count = 7;
        p->read_retry_ops = hal_nand_read_retry_ops_TOSHIBA;
        hal_nand_add_special_features(p, HAL_NAND_HAVE_READ_RETRY | HAL_NAND_EXEC_RANDOMIZER);
    }
    p->invalid_check_kind = hal_nand_mlc_check_kind(p, 8);
    /* Only the three cache rows are announced, so no two-plane feature is raised for this maker. */
    hal_nand_big_blk_end(p, HAL_NAND_ANNOUNCE_CACHE, 1);
}

/* ------------------------------------------------------------ HYNIX_NEW */

struct hal_nand_hynix_id_s {
    enum hal_nand_hynix_chip chip;
    u32 kind;    /* 0, 1, or 5 for every chip but two */
    u32 process; /* ID byte 5, bits 0 to 2 */
    int newer;   /* kind 5 on a process above 3 */
    int table_a; /* the process 3 spare table (also process 4 of kinds 0 and 1) */
    int retry;   /* read-retry and enhanced SLC */
};

static enum hal_nand_hynix_chip hal_nand_hynix_chip_of(const hal_nand_chip_profile_t* p) {
    if (hal_nand_id_is(p, id_info_Hynix_H27UBG8T2BTR)) return HAL_NAND_HYNIX_H27UBG8T2BTR;
    if (hal_nand_id_is(p, id_info_Hynix_H27UCG8T2M)) return HAL_NAND_HYNIX_H27UCG8T2M;
    if (hal_nand_id_is(p, id_info_Hynix_H27UBG8T2CTR)) return HAL_NAND_HYNIX_H27UBG8T2CTR;
    if (hal_nand_id_is(p, id_info_Hynix_H27UCG8T2BTR)) return HAL_NAND_HYNIX_H27UCG8T2BTR;
    if (hal_nand_id_is(p, id_info_Hynix_H27UCG8T2ATR)) return HAL_NAND_HYNIX_H27UCG8T2ATR;
    if (hal_nand_id_is(p, id_info_Hynix_H27UBG8T2ATR)) return HAL_NAND_HYNIX_H27UBG8T2ATR;
    return HAL_NAND_HYNIX_OTHER;
}

/* The known chips: randomizer and read-retry, the later ones with levels
 * from the chip's OTP area and extended blocks. */
static void hal_nand_hynix_known_chip(hal_nand_chip_profile_t* p, struct hal_nand_hynix_id_s* h) {
    /* Only the chips with read-retry have a text. The early return below keeps the others from
       indexing a null entry or past the end. */
    static const char* const text[] = {
        [HAL_NAND_HYNIX_H27UBG8T2BTR] = "It is read retry nand:Hynix 4G byte H27UBG8T2BTR\n",
        [HAL_NAND_HYNIX_H27UCG8T2M] = "It is read retry nand:Hynix 8G byte H27UCG8T2M\n",
        [HAL_NAND_HYNIX_H27UBG8T2CTR] = "It is need randomizer nand:Hynix 4G byte H27UBG8T2CTR\n",
        [HAL_NAND_HYNIX_H27UCG8T2BTR] = "It is need randomizer nand:Hynix 8G byte H27UCG8T2BTR\n",
        [HAL_NAND_HYNIX_H27UCG8T2ATR] = "It is need randomizer nand:Hynix 8G byte H27UCG8T2ATR\n",
    };

    h->kind = h->chip == HAL_NAND_HYNIX_H27UCG8T2BTR ? 0 : h->chip == HAL_NAND_HYNIX_H27UCG8T2ATR ? 1 : 5;
    /* Depends on the order of the enum: each value up to H27UCG8T2ATR counts as a read-retry chip.
       A new enumerator placed before it would get read-retry and would need a text above. */
    h->retry = h->chip <= HAL_NAND_HYNIX_H27UCG8T2ATR;
    if (!h->retry) return;
    printk("%s", text[h->chip]);
    if (h->chip == HAL_NAND_HYNIX_H27UBG8T2CTR) p->die_extended_block_number = 44;
    if (h->chip == HAL_NAND_HYNIX_H27UCG8T2BTR || h->chip == HAL_NAND_HYNIX_H27UCG8T2ATR)
        p->die_extended_block_number = 84;
    /* Again by enum order: reached only by retry chips, this takes those from H27UBG8T2CTR on and
       leaves kind 0 for the earlier ones. */
    if (h->chip >= HAL_NAND_HYNIX_H27UBG8T2CTR) p->read_retry.kind = 1;
}

static u16 hal_nand_hynix_block_size(u8 id3) {
    static const u16 blocks[8] = {256, 512, 1024, 1536, 2048, 4096, 8192, 0};
    /* Same index bits as hal_nand_blocks_of_256, but the sizes are not all powers of two, hence
       the table. Byte 3 = 0xDA gives 1 + 4 = 5, so 4096 sectors or 2 MiB; index 7 has no entry and
       falls back to 1792. */
    u32 index = ((id3 >> 4) & 3) + 4 * hal_nand_bit(id3, 7);

    if (blocks[index]) return blocks[index];
    HAL_NAND_CRIT("HYNIX unknown block_size_index[%d]\n", index);
    return 7 * 256;
}

static void hal_nand_hynix_spare(hal_nand_chip_profile_t* p, const struct hal_nand_hynix_id_s* h) {
    static const u16 table_a[8] = {128, 224, 448, 64, 32, 16, 640, 0};
    static const u16 table_b[8] = {128, 224, 448, 0, 0, 0, 640, 0};
    static const u16 table_c[8] = {640, 448, 224, 128, 64, 32, 16, 0};
    u8 id3 = p->id[3];
    /* Byte 3 = 0xDA gives index 6, which is 640 bytes in tables a and b. On a newer chip 0x91
       gives index 0, which is 640 in table c but would be 128 in the others, so the table has to
       be chosen by process first. */
    u32 s = ((id3 >> 2) & 3) + 4 * hal_nand_bit(id3, 6);
    int m = h->chip == HAL_NAND_HYNIX_H27UCG8T2M;

    /* H27UCG8T2M takes 448 here whatever its index says. In this branch and the next, an index
       without an entry is only printed and the spare size keeps its former value; the last branch
       falls back to 16 bytes per sector. */
    if (h->table_a) {
        if (m || table_a[s])
            p->spare_bytes_number = m ? 448 : table_a[s];
        else
            printk("1 unknown spare_bytes_index. %d\n", s);
    } else if (h->newer) {
        if (table_c[s])
            p->spare_bytes_number = table_c[s];
        else
            printk("2 unknown spare_bytes_index. %d\n", s);
    } else if (table_b[s] || (m && s == 4)) {
        p->spare_bytes_number = m && s == 4 ? 448 : table_b[s];
    } else {
        HAL_NAND_CRIT("HYNIX unknown spare_bytes_index[%d]\n", s);
        p->spare_bytes_number = (u16)(p->page_size * 16u);
    }
}

static void hal_nand_hynix_ecc(hal_nand_chip_profile_t* p, const struct hal_nand_hynix_id_s* h, u32 e) {
    static const u8 process_3[8] = {5, 0, 1, 2, 3, 10, 9, 6};
    static const u8 newer[8] = {0, 1, 2, 3, 6, 9, 10, 12};
    static const u8 known_4[8] = {5, 0, 1, 2, 3, 6, 9, 10};
    /* True for H27UCG8T2BTR and H27UCG8T2ATR on process 4. Their byte 4 = 0x74 gives index 7 and
       so requirement 10, where the newer table would give 12. */
    int known_kind_4 = h->kind <= 1 && h->process == 4;

    /* Processes below 3 match none of the three branches and keep the default derived from the
       page size. */
    if (h->process == 3) {
        p->ecc_requirement = e == 0 && h->chip == HAL_NAND_HYNIX_H27UCG8T2M ? 6 : process_3[e];
    } else if (h->process > 3 && !known_kind_4) {
        p->ecc_requirement = newer[e];
    } else if (known_kind_4) {
        p->ecc_requirement = known_4[e];
        if (e == 0) printk("HAL_NAND_ECC_NONE\n");
    }
    if (h->process > 3 && p->ecc_requirement == HAL_NAND_ECC_40_BIT_PER_1024B)
        printk("HAL_NAND_ECC_40_BIT_PER_1024B\n");
    if (h->process > 3 && p->ecc_requirement == HAL_NAND_ECC_100_BIT_PER_1024B)
        printk("HAL_NAND_ECC_100_BIT_PER_1024B\n");
}

static void hal_nand_hynix_read_retry(hal_nand_chip_profile_t* p, const struct hal_nand_hynix_id_s* h) {
    if (h->retry) {
        hal_nand_add_special_features(p, HAL_NAND_HAVE_READ_RETRY | HAL_NAND_HAVE_ENHANCE_SLC_PROGRAM);
        p->read_retry_ops = hal_nand_read_retry_ops_HYNIX;
        printk("id_info_Hynix read retry timing is read 0x12, write 0x11\n");
        hal_nand_set_dma_timing(p, 0x12, 0x11);
    } else if (h->chip == HAL_NAND_HYNIX_H27UBG8T2ATR) {
        printk("id_info_Hynix_H27UBG8T2ATR timing is read 0x12, write 0x11\n");
        hal_nand_set_dma_timing(p, 0x12, 0x11);
    } else {
        hal_nand_set_dma_timing(p, 0x23, 0x12);
    }
    /* Tests the feature words set just above, so the tables are loaded only after the features are
       added. read_retry.kind was already set by hal_nand_hynix_known_chip. */
    if (p->special_features_nand & HAL_NAND_HAVE_READ_RETRY) hal_nand_hynix_load_read_retry_table(p, h->chip);
    if (p->special_features_nand & HAL_NAND_HAVE_ENHANCE_SLC_PROGRAM)
        hal_nand_hynix_load_enhance_slc_table(p, h->chip);
}

void hal_nand_HYNIX_NEW_profile(hal_nand_chip_profile_t* p) {
    /* Starts as kind 5 on process 0, which is what remains for an ID shorter than six bytes: no
       newer rules and no table a. */
    struct hal_nand_hynix_id_s h = {hal_nand_hynix_chip_of(p), 5, 0, 0, 0, 0};
    u8 id3 = p->id[3], id4 = p->id[4];

    hal_nand_big_blk_begin(p);
    /* Must run before the process is decoded, because newer and table_a both depend on the kind it
       sets. */
    hal_nand_hynix_known_chip(p, &h);
    if (p->id_len >= 6) {
        h.process = p->id[5] & 7;
        h.newer = h.kind == 5 && h.process > 3;
        printk("nand_process_nm[%d]kind[%d]\n", h.process, h.kind);
    }
    h.table_a = h.process == 3 || (h.process == 4 && h.kind <= 1);
    /* Newer chips count from 8 sectors instead of 4. Byte 3 = 0x91 on a newer chip gives 8 << 1 =
       16 sectors; without the larger base it would come out as 8. */
    p->page_size = (u16)((h.newer ? 8u : 4u) << (id3 & 3));
    hal_nand_default_ecc_requirement(p);
    p->block_size = hal_nand_hynix_block_size(id3);
    hal_nand_hynix_spare(p, &h);
    if (p->id_len >= 5) {
        /* Replaces the plane number from the common start, since newer chips count from two
           planes: byte 4 = 0x60 gives 2 here, not 1. It has to precede the two-plane step below. */
        p->plane_number = (u16)((h.newer ? 2u : 1u) << ((id4 >> 2) & 3));
        hal_nand_hynix_ecc(p, &h, (id4 >> 4) & 7);
    }
    p->parallel_program_page = (u8)(1u << ((p->id[2] >> 4) & 3));
    hal_nand_two_plane_advance(p);
    /* Pages of 16 KiB and more do without two-plane commands. H27UCG8T2BTR is such a case: byte 3
       = 0xEB gives 4 << 3 = 32 sectors. Placed before the two-plane step, this would be undone by
       it. */
    if (p->page_size >= 32)
        p->advance_command_nand &= ~(HAL_NAND_ADV_2P_PROGRAM | HAL_NAND_ADV_2P_CACHE_PROGRAM);
    /* Enhanced cache read needs both read-retry and cache program, so it waits until the advance
       bits are settled; the end step then announces it. */
    if (h.retry && (p->advance_command_nand & HAL_NAND_ADV_CACHE_PROGRAM))
        p->advance_command_nand |= HAL_NAND_ADV_CACHE_READ_ENHANCE;
    if (h.retry) {
        printk("need randomizer\n");
        hal_nand_add_special_features(p, HAL_NAND_EXEC_RANDOMIZER);
    }
    hal_nand_hynix_read_retry(p, &h);
    p->invalid_check_kind = hal_nand_mlc_check_kind(p, 16);
    hal_nand_big_blk_end(p, HAL_NAND_ANNOUNCE_ALL, 1);
}

/* ------------------------------------------------------------ dispatch */

void hal_nand_set_big_blk_profile(hal_nand_chip_profile_t* p) {
    /* The profile must already hold the ID, its length and the capacity, because the builders
       derive the block count from them. Every ID type not listed uses the CLASSIC rules. */
    switch (hal_nand_get_id_type(p)) {
        case HAL_NAND_ID_TYPE_SAMSUNG_NEW:
            hal_nand_SAMSUNG_NEW_profile(p);
            break;
        case HAL_NAND_ID_TYPE_MICRON:
            hal_nand_MICRON_profile(p);
            break;
        case HAL_NAND_ID_TYPE_HINIX_NEW:
            hal_nand_HYNIX_NEW_profile(p);
            break;
        case HAL_NAND_ID_TYPE_TOSHIBA_NEW:
            hal_nand_TOSHIBA_NEW_profile(p);
            break;
        default:
            hal_nand_CLASSIC_profile(p);
            break;
    }
    /* The ONFI step works on a finished profile, so it runs after the maker's builder and not in
       place of it. */
    if (p_hal_nand_control_data->onfi_valid) hal_nand_fill_profile_by_ofni(p);
}

void hal_nand_set_small_blk_profile(hal_nand_chip_profile_t* p) {
    p->page_size = 1;
    /* 32 sectors of 512 bytes make a 16 KiB block, the 16 that the block count below divides by.
       The geometry is fixed, and only the capacity varies. */
    p->block_size = p->block_size_with_gap = 32;
    p->page_per_block = p->page_per_block_with_gap = 32;
    p->page_shift = 5;
    p->spare_bytes_number = 16;
    hal_nand_default_transfer_layout(p);
    p->ecc_requirement = 0;
    p->bit_per_cell = p->internal_die_number = p->plane_number = 1;
    p->parallel_program_page = 0;
    p->advance_command_nand &= HAL_NAND_ADV_2P_CACHE_PROGRAM;
    p->total_block = p->total_block_per_plane = p->capacity * 1024u / 16u;
    /* Only the count is set; no page list is built and the strong page feature is not raised here. */
    p->strong_page_block = 32;
    p->auto_timing = 1;
    hal_nand_set_dma_timing(p, 0x34, 0x12);
    p->read_retry.kind = 0;
    memset(&p->read_retry_ops, 0, sizeof p->read_retry_ops);
    p->die_extended_block_number = 0;
    /* The extra blocks are 0, so rows simply run on. The block and die numbers must be set first,
       as the blocks per die are their quotient. */
    hal_nand_set_die_addressing(p);
    p->invalid_check_kind = 3;
}

/* ------------------------------------------------------------ ECC mode */

void hal_nand_set_ecc_quality(hal_nand_chip_profile_t* p) {
    /* Worked out once and used in two places: for large pages with at least 640 spare bytes, and
       for chips with valid ONFI data. */
    u8 suggested = hal_bch_suggest_ecc_quality(p->spare_bytes_number, p->page_size);
    u8 mode;

    if (p->page_size >= 16 && p->spare_bytes_number >= 640) {
        printk("use suggested ecc quality[%d]spare[%d]page[%d]\n", suggested, p->spare_bytes_number,
               p->page_size);
        /* ECC_SEL_OFF means there is no usable suggestion, so mode 2 is taken, the same as for
           large pages with less spare. */
        mode = suggested == ECC_SEL_OFF ? 2 : suggested;
    } else if (p->page_size >= 16) {
        mode = 2;
    } else if (p->page_size == 1) {
        /* BCH-16 works on 1 KiB sectors: a 512-byte page holds none. */
        mode = 5;
    } else {
        mode = 3;
    }
    /* Comes last so that a usable suggestion on an ONFI chip replaces the mode chosen by page
       size. With ECC_SEL_OFF the earlier choice stands. */
    if (p_hal_nand_control_data->onfi_valid && suggested != ECC_SEL_OFF) {
        printk("ofni_is_valid, use suggested ecc quality[%d]spare[%d]page[%d]\n", suggested,
               p->spare_bytes_number, p->page_size);
        mode = suggested;
    }
    /* Slot 0 holds 0 and the other three slots share the chosen mode. */
    p->ecc_modes[0] = 0;
    p->ecc_modes[1] = p->ecc_modes[2] = p->ecc_modes[3] = mode;
}
