/* Read-retry and enhanced-SLC register tables of the Hynix chips, as the
 * chip vendor fixes them. The Hynix builder loads them into a profile. */
#include "hal_nand_basic.h"
#include "hal_nand_bthdr.h"
#include "hal_nand_diag.h"
#include "hal_nand_result.h"
#include "hal_nand_retry.h"

/* One chip's read-retry description, laid out so that the register at position c of level r has
   its value at table[r * reg_count + c]. The fixed list uses the same flat numbering. When
   reg_count is below the array size, the rest of reg_addr stays zero and must not be used. */
typedef struct hal_nand_hynix_retry_table_s {
    u8 retry_count;
    u8 reg_count;
    u8 reg_addr[HAL_NAND_READ_RETRY_MAX_REGS];
    const u8* table; /* retry_count x reg_count entries */
    const u8* fixed; /* entries that are absolute values; NULL: all of them */
    u8 fixed_count;
} hal_nand_hynix_retry_table_t;

typedef struct hal_nand_hynix_slc_table_s {
    u8 reg_count;
    u8 reg_addr[HAL_NAND_SLC_MAX_REGS];
    u8 value[HAL_NAND_SLC_MAX_REGS];
} hal_nand_hynix_slc_table_t;

/* Flat entry numbers for the two tables of 6 levels by 4 registers: 4, 8 and 12 are the first
   register of levels 1 to 3, and 16, 17, 20 and 21 are the first two registers of levels 4 and 5.
   Both tables hold 0x00 there as a literal register value. Entry 0 is also 0x00 but is not listed,
   so it does not count as absolute. */
static const u8 hynix_4reg_fixed_entries[] = {4, 8, 12, 16, 17, 20, 21};

static const u8 hynix_H27UCG8T2M_retry[24] = {
    0x00, 0x06, 0x0A, 0x06, 0x00, 0xFD, 0xF9, 0xF8, 0x00, 0xFA, 0xF3, 0xF1,
    0x00, 0xF5, 0xEC, 0xE9, 0x00, 0x00, 0xE6, 0xE2, 0x00, 0x00, 0xE0, 0xDB,
};

static const u8 hynix_H27UBG8T2BTR_retry[24] = {
    0x00, 0x06, 0x0A, 0x06, 0x00, 0xFD, 0xF9, 0xF8, 0x00, 0xFA, 0xF3, 0xF1,
    0x00, 0xF7, 0xEC, 0xE9, 0x00, 0x00, 0xE6, 0xE2, 0x00, 0x00, 0xE0, 0xDB,
};

/* Seven levels of eight values, shared by the eight-register chips. */
static const u8 hynix_8reg_retry[HAL_NAND_READ_RETRY_TABLE_SIZE] = {
    0x54, 0x40, 0x5B, 0xA0, 0x5C, 0x40, 0x5B, 0xA0, 0x4F, 0x41, 0x50, 0x90, 0x57, 0x41,
    0x50, 0x90, 0x4A, 0x3A, 0x52, 0x97, 0x52, 0x3A, 0x52, 0x97, 0x45, 0x31, 0x4F, 0x94,
    0x4D, 0x31, 0x4F, 0x94, 0x2C, 0x2C, 0x4D, 0x90, 0x34, 0x2C, 0x4D, 0x90, 0x22, 0x29,
    0x4B, 0x8D, 0x2A, 0x29, 0x4B, 0x8D, 0x18, 0x1A, 0x36, 0x79, 0x20, 0x1A, 0x36, 0x79,
};

/* Indexed by the chip enumeration. An index without an initializer is all zeros, which the loader
   recognises by its NULL table. The entries with eight registers leave out fixed, which makes all
   56 of their values absolute. Chips that share a value table may still differ in register
   addresses, so the order of reg_addr has to match the columns of the table. */
static const hal_nand_hynix_retry_table_t hynix_retry_tables[] = {
    [HAL_NAND_HYNIX_H27UBG8T2BTR] = {.retry_count = 6,
                                     .reg_count = 4,
                                     .reg_addr = {0xA7, 0xAD, 0xAE, 0xAF},
                                     .table = hynix_H27UBG8T2BTR_retry,
                                     .fixed = hynix_4reg_fixed_entries,
                                     .fixed_count = sizeof hynix_4reg_fixed_entries},
    [HAL_NAND_HYNIX_H27UCG8T2M] = {.retry_count = 6,
                                   .reg_count = 4,
                                   .reg_addr = {0xAC, 0xAD, 0xAE, 0xAF},
                                   .table = hynix_H27UCG8T2M_retry,
                                   .fixed = hynix_4reg_fixed_entries,
                                   .fixed_count = sizeof hynix_4reg_fixed_entries},
    [HAL_NAND_HYNIX_H27UBG8T2CTR] = {.retry_count = 7,
                                     .reg_count = 8,
                                     .reg_addr = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7},
                                     .table = hynix_8reg_retry},
    [HAL_NAND_HYNIX_H27UCG8T2BTR] = {.retry_count = 7,
                                     .reg_count = 8,
                                     .reg_addr = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7},
                                     .table = hynix_8reg_retry},
    [HAL_NAND_HYNIX_H27UCG8T2ATR] = {.retry_count = 7,
                                     .reg_count = 8,
                                     .reg_addr = {0xCC, 0xBF, 0xAA, 0xAB, 0xCD, 0xAD, 0xAE, 0xAF},
                                     .table = hynix_8reg_retry},
};

/* Every value is an offset to the register's power-on value. */
static const hal_nand_hynix_slc_table_t hynix_slc_tables[] = {
    [HAL_NAND_HYNIX_H27UBG8T2BTR] = {.reg_count = 5,
                                     .reg_addr = {0xA0, 0xA1, 0xB0, 0xB1, 0xC9},
                                     .value = {0x26, 0x26, 0x26, 0x26, 0x01}},
    [HAL_NAND_HYNIX_H27UCG8T2M] = {.reg_count = 5,
                                   .reg_addr = {0xA4, 0xA5, 0xB0, 0xB1, 0xC9},
                                   .value = {0x25, 0x25, 0x25, 0x25, 0x01}},
    [HAL_NAND_HYNIX_H27UBG8T2CTR] = {.reg_count = 4,
                                     .reg_addr = {0xA0, 0xA1, 0xA7, 0xA8},
                                     .value = {0x0A, 0x0A, 0x0A, 0x0A}},
    [HAL_NAND_HYNIX_H27UCG8T2BTR] = {.reg_count = 4,
                                     .reg_addr = {0xA0, 0xA1, 0xA7, 0xA8},
                                     .value = {0x0A, 0x0A, 0x0A, 0x0A}},
    [HAL_NAND_HYNIX_H27UCG8T2ATR] = {.reg_count = 4,
                                     .reg_addr = {0xB0, 0xB1, 0xA0, 0xA1},
                                     .value = {0x0A, 0x0A, 0x0A, 0x0A}},
};

/* Bit i of the map (byte i / 8, bit i mod 8) for every listed entry. */
static void hal_nand_set_read_retry_fix_value_bit_map(u8* map, const u8* entries, u32 count) {
    /* The map is cleared first, so loading a second chip into the same profile leaves no marks of
       the first. Entry 17, for example, sets bit 1 of byte 2, and an entry number beyond the map's
       last bit is skipped instead of written past its end. */
    u32 i;

    memset(map, 0, HAL_NAND_READ_RETRY_BIT_MAP_SIZE);
    printk("size read_retry_fix_value_bit_map[%d]\n", HAL_NAND_READ_RETRY_BIT_MAP_SIZE);
    for (i = 0; i < count; i++)
        if (entries[i] < 8 * HAL_NAND_READ_RETRY_BIT_MAP_SIZE)
            map[entries[i] / 8] |= (u8)(1u << (entries[i] % 8));
}

/* Fills the profile's read-retry part from the constant tables: counts, register addresses, raw
   values and the map of absolute values. It does no flash access and does not touch the power-on
   values or the level table, which the init operation deals with later. */
void hal_nand_hynix_load_read_retry_table(hal_nand_chip_profile_t* p, enum hal_nand_hynix_chip chip) {
    const hal_nand_hynix_retry_table_t* t;
    hal_nand_read_retry_t* rr = &p->read_retry;
    u8 every_entry[HAL_NAND_READ_RETRY_TABLE_SIZE];
    u32 i, size;

    /* The cast turns a negative enumeration value into a large index, so a single comparison
       covers both ends. The NULL test catches a gap in the table. In either case the profile stays
       as it was. */
    if ((u32)chip >= ARRAY_SIZE(hynix_retry_tables) || !hynix_retry_tables[chip].table) return;
    t = &hynix_retry_tables[chip];
    /* The number of values in use, 24 for the 6 by 4 tables and 56 for the 7 by 8 ones. Only that
       many are copied, because the 4-register source arrays are no longer than that. */
    size = (u32)t->retry_count * t->reg_count;
    rr->retry_count = t->retry_count;
    rr->reg_count = t->reg_count;
    memcpy(rr->reg_addr, t->reg_addr, sizeof rr->reg_addr);
    memcpy(rr->table, t->table, size);
    if (t->fixed) {
        hal_nand_set_read_retry_fix_value_bit_map(rr->fix_value_bit_map, t->fixed, t->fixed_count);
        return;
    }
    /* Without a fixed list every value is absolute, so the list 0 to size - 1 is made up here and
       passed to the same map builder. The numbers fit a byte because the largest table has 56
       entries. */
    for (i = 0; i < size; i++) every_entry[i] = (u8)i;
    hal_nand_set_read_retry_fix_value_bit_map(rr->fix_value_bit_map, every_entry, size);
}

/* The enhanced-SLC counterpart of the read-retry loader. It has no value pointer to test, so a
   reg_count of zero marks a chip without a table, and the profile is then left alone. */
void hal_nand_hynix_load_enhance_slc_table(hal_nand_chip_profile_t* p, enum hal_nand_hynix_chip chip) {
    const hal_nand_hynix_slc_table_t* t;
    hal_nand_enhance_slc_t* slc = &p->enhance_slc;

    if ((u32)chip >= ARRAY_SIZE(hynix_slc_tables) || !hynix_slc_tables[chip].reg_count) return;
    t = &hynix_slc_tables[chip];
    slc->reg_count = t->reg_count;
    /* An empty map means that no value is absolute, which agrees with the table holding offsets
       only. Clearing it matters when the profile held another setting before. */
    slc->fix_value_bit_map = 0;
    memcpy(slc->reg_addr, t->reg_addr, sizeof slc->reg_addr);
    memcpy(slc->table, t->value, sizeof slc->table);
}

/* ------------------------------------------------------------ read-retry operations */

/* The OTP area opens with its own pair of entry registers on this chip. */
static const u8 hynix_H27UCG8T2ATR_id[6] = {0xAD, 0xDE, 0x94, 0xDA, 0x74, 0xC4};

/* Picks the two registers and values that open the OTP area, by comparing the first six ID bytes
   of the profile. The length is tested first, so a profile with a shorter ID takes the general
   pair without its unfilled bytes being compared. */
static void hal_nand_hynix_otp_entry(const hal_nand_chip_profile_t* p, u8 reg[2], u8 value[2]) {
    int atr = p->id_len >= sizeof hynix_H27UCG8T2ATR_id &&
              memcmp(p->id, hynix_H27UCG8T2ATR_id, sizeof hynix_H27UCG8T2ATR_id) == 0;

    reg[0] = atr ? HAL_NAND_HYNIX_ATR_OTP_REG_1 : HAL_NAND_HYNIX_OTP_REG_1;
    reg[1] = atr ? HAL_NAND_HYNIX_ATR_OTP_REG_2 : HAL_NAND_HYNIX_OTP_REG_2;
    value[0] = atr ? HAL_NAND_HYNIX_ATR_OTP_VALUE_1 : HAL_NAND_HYNIX_OTP_VALUE_1;
    value[1] = atr ? HAL_NAND_HYNIX_ATR_OTP_VALUE_2 : HAL_NAND_HYNIX_OTP_VALUE_2;
}

/* One chain step that sends a single command byte with neither address nor data. The second
   argument becomes the wake flag: the OTP chain passes 0 for its three entry commands and sets
   wake on the closing page read, so the chain signals once, after the data step. */
#define HAL_NAND_ONE_CODE(code, last)                                                                   \
    {                                                                                                   \
        .template_desc = &command_super_one_code_with_address, .command_count = 1, .command_1 = (code), \
        .address = HAL_NAND_STEP_ADDR_NONE, .data = HAL_NAND_STEP_DATA_NONE, .wake = (last)             \
    }

/* 17h 04h 19h open the OTP area; its page is then read without ECC. */
static const hal_nand_chain_step_t hal_nand_hynix_otp_read_op[] = {
    HAL_NAND_ONE_CODE(HAL_NAND_CMD_HYNIX_OTP_ENTER_1, 0),
    HAL_NAND_ONE_CODE(HAL_NAND_CMD_HYNIX_OTP_ENTER_2, 0),
    HAL_NAND_ONE_CODE(HAL_NAND_CMD_HYNIX_OTP_ENTER_3, 0),
    {.template_desc = &command_super_read,
     .address = HAL_NAND_STEP_ADDR_VALUE,
     .placement = HAL_NAND_ADDR_COL_ROW,
     .data = HAL_NAND_STEP_DATA_IN,
     .wake = 1},
};

/* Runs the three entry commands and the page read as one descriptor chain into the work buffer.
   The entry registers must already hold their opening values. Once the mapping has succeeded, each
   later path passes through the unmap, and the caller copies the data out only after that. */
static int hal_nand_hynix_otp_page_read(u32 context, u32 cs, u32 page, hal_nand_work_buf_t* buf, u32 bytes) {
    /* The chain is a constant template, while the number of address cycles depends on the chip
       select. A copy on the stack takes that value, so the shared template is never altered. */
    hal_nand_chain_step_t steps[ARRAY_SIZE(hal_nand_hynix_otp_read_op)];
    hal_nand_chain_operand_t at = {.page = page, .length = bytes};
    hal_nand_cmd_desc_t* read;
    int ret = hal_nand_map_work_buf(buf);

    if (ret) return ret;
    memcpy(steps, hal_nand_hynix_otp_read_op, sizeof steps);
    steps[ARRAY_SIZE(hal_nand_hynix_otp_read_op) - 1].cycles = (u8)hal_nand_native_profile(cs)->addr_cycle;
    at.bus_addr = buf->bus_addr;
    ret = hal_nand_chain_build(0, cs, steps, ARRAY_SIZE(hal_nand_hynix_otp_read_op), &at, 1, NULL);
    if (ret == 0) {
        /* The chain was built from descriptor 0, so the last step's index is also its descriptor
           index, here 3. The change has to come between building the chain and running it. */
        read = hal_nand_desc_at(ARRAY_SIZE(hal_nand_hynix_otp_read_op) - 1);
        ret = hal_nand_desc_set_redunt(read, 0, 0, 0); /* the template announces a spare transfer */
    }
    if (ret == 0) ret = hal_nand_register_sequence_run(context);
    hal_nand_unmap_work_buf(buf);
    return ret;
}

/* Lets cleanup steps run after a failure without hiding it. The step is evaluated as an argument
   and therefore always executes, but its result is stored only while no error is held. A failed
   page read followed by a good reset still reports the page read's error. */
static void hal_nand_keep_first(int* ret, int next) {
    if (*ret == 0) *ret = next;
}

/* Reads one OTP page by a fixed sequence: randomizer off, reset, save the two entry registers, set
   them, read, then undo it all in cleanup steps that run whatever happened before. The page goes
   through the shared page_buf[1], whose contents are overwritten. The caller's buffer is filled
   before the cleanup, so it may hold good data even when a cleanup error is returned. */
int hal_nand_read_OTP_HYNIX(u32 context, u32 cs, u32 page, u8* buffer, u32 bytes) {
    hal_nand_work_buf_t* buf = &p_hal_nand_control_data->page_buf[1];
    hal_nand_randomizer_save_t save;
    u8 reg[2], value[2], before[2];
    int ret, saved;

    if (!buf->vir_addr || bytes == 0 || bytes > buf->size) {
        HAL_NAND_CRIT("%s:[%d] bytes do not fit the work buffer\n", __func__, bytes);
        return HAL_NAND_ERR_FAIL;
    }
    hal_nand_hynix_otp_entry(hal_nand_native_profile(cs), reg, value);
    hal_nand_randomizer_select(0, 0, 0, &save);
    ret = hal_nand_reset_nand(context, cs, HAL_NAND_CHIP_RESET_TIMEOUT_MS, 0);
    if (ret == 0) ret = hal_nand_manual_get_all_read_retry_value_base(context, cs, 2, reg, before);
    /* Records whether before[] was really filled. If the reset or the register read failed, the
       array is uninitialised and writing it back would put random values into the chip, so the
       restore below is skipped. */
    saved = ret == 0;
    if (ret == 0) ret = hal_nand_manual_set_all_read_retry_value_base(context, cs, 2, reg, value);
    if (ret == 0) ret = hal_nand_hynix_otp_page_read(context, cs, page, buf, bytes);
    if (ret == 0) memcpy(buffer, buf->vir_addr, bytes);
    /* Leave the OTP area on every path: the chip reads no page otherwise. */
    hal_nand_keep_first(&ret, hal_nand_reset_nand(context, cs, HAL_NAND_CHIP_RESET_TIMEOUT_MS, 0));
    hal_nand_keep_first(&ret, hal_nand_send_one_command(context, cs, 0, HAL_NAND_CMD_HYNIX_OTP_EXIT, 0, 0));
    /* The entry registers keep what they were set to, and on some chips one
     * is a retry register: left so, every later read would run at a shifted
     * level, with nothing that writes it again once read-retry is off. */
    if (saved)
        hal_nand_keep_first(&ret, hal_nand_manual_set_all_read_retry_value_base(context, cs, 2, reg, before));
    hal_nand_randomizer_unselect(0, &save);
    return ret;
}

#define HAL_NAND_HYNIX_OTP_IMAGE_BYTES 1026u

/* Reads the OTP image into a temporary buffer and has it parsed into the profile's read-retry
   part. The parser runs only on a complete read, and the buffer is freed on success and failure
   alike. GFP_KERNEL may sleep, so this must be called from process context. */
int hal_nand_read_retry_values_from_OTP_HYNIX(u32 context, u32 cs) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    u8* image = kmalloc(HAL_NAND_HYNIX_OTP_IMAGE_BYTES, GFP_KERNEL);
    int ret;

    if (!image) return -ENOMEM;
    ret =
        hal_nand_read_OTP_HYNIX(context, cs, HAL_NAND_HYNIX_OTP_PAGE, image, HAL_NAND_HYNIX_OTP_IMAGE_BYTES);
    if (ret == 0)
        ret = hal_nand_read_retry_parse_otp_image(&p->read_retry, image, HAL_NAND_HYNIX_OTP_IMAGE_BYTES);
    kfree(image);
    return ret;
}

/* Obtains the power-on values in one of two ways: kind 1 goes through the OTP image, any other
   kind reads the retry registers themselves. The register read is only meaningful while the
   registers still hold their power-on state, before a retry level is written. */
int hal_nand_read_read_retry_default_level(u32 context, u32 cs) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    hal_nand_read_retry_t* rr = &p->read_retry;
    int ret = rr->kind == 1 ? hal_nand_read_retry_values_from_OTP_HYNIX(context, cs)
                            : hal_nand_manual_get_all_read_retry_value(context, cs, rr->reg_count,
                                                                       rr->reg_addr, rr->power_on_value);

    /* Without a known starting state no level could be undone, so a failure takes read-retry out
       of the features this profile executes, and also reports the error. */
    if (ret) {
        p->special_features_execute &= ~HAL_NAND_HAVE_READ_RETRY;
        return ret;
    }
    printk("read retry default value. cs[%d]\n", cs);
    dump_buffer(rr->power_on_value, rr->reg_count);
    return 0;
}

/* The boot ROM may say that the power-on values the auxiliary header keeps
 * are to be used instead of the chip's. */
static void hal_nand_hynix_header_power_on(u32 cs, hal_nand_read_retry_t* rr) {
    const aux_header_t* a = &p_hal_nand_control_data->driver_header[cs & 3].header.aux;

    /* A nonzero result means the signature did not match. The values read from the chip then stay
       in force, as they also do when the boot ROM does not ask for the header's. */
    if (hal_nand_check_aux_header_signature(a)) {
        printk("fail get read retry power on value because illegal aux header\n");
        return;
    }
    printk("hal_nand_init_read_retry_HYNIX. Magic_Number[0x%02x]\n", hal_nand_boot_rom_power_on_mark());
    if (!hal_nand_header_power_on_value_valid(cs)) return;
    dump_buffer(rr->power_on_value, rr->reg_count);
    memcpy(rr->power_on_value, a->read_retry_power_on_value, rr->reg_count);
    printk("use header read retry power on value. count[%d]\n", rr->reg_count);
    dump_buffer(rr->power_on_value, rr->reg_count);
}

/* Settles the power-on values first and computes the level table last, from the final values. A
   caller that passes read_defaults as 0 keeps the values already in the profile and only has the
   table rebuilt. Only kind 0 lets the auxiliary header override what was read. */
int hal_nand_init_read_retry_HYNIX(u32 context, u32 cs, u32 read_defaults) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    hal_nand_read_retry_t* rr = &p->read_retry;
    int ret;

    if (!hal_nand_feature_executed(p, HAL_NAND_HAVE_READ_RETRY)) return 0;
    if (read_defaults) {
        ret = hal_nand_read_read_retry_default_level(context, cs);
        if (ret) return ret;
        if (rr->kind == 0) hal_nand_hynix_header_power_on(cs, rr);
    }
    printk("check read retry_read_level_table\n");
    if (rr->retry_count == 0) return 0;
    hal_nand_read_retry_make_level_table(rr);
    dump_buffer(rr->level_table, (u32)rr->retry_count * rr->reg_count);
    return 0;
}

/* Writes one precomputed row of the level table to the retry registers. With 7 levels of 8
   registers, level 6 uses entries 48 to 55 and passes, since (6 + 1) * 8 is 56, while level 7
   returns -EINVAL. The level is compared with the count first, so level + 1 is formed only for a
   level in range. The chip stays at that level until another level or the undo is written. */
int hal_nand_execute_read_retry_HYNIX(u32 context, u32 cs, u32 level) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    hal_nand_read_retry_t* rr = &p->read_retry;

    if (!hal_nand_feature_executed(p, HAL_NAND_HAVE_READ_RETRY)) return 0;
    /* A row past the count lies outside the table's levels. */
    if (level >= rr->retry_count || (level + 1) * rr->reg_count > HAL_NAND_READ_RETRY_TABLE_SIZE)
        return -EINVAL;
    return hal_nand_manual_set_all_read_retry_value(context, cs, rr->reg_count, rr->reg_addr,
                                                    rr->level_table + level * rr->reg_count);
}

/* Puts the chip back to its normal read level by writing the saved power-on values to the same
   registers that execute changes. It depends on init having filled those values. */
int hal_nand_undo_read_retry_HYNIX(u32 context, u32 cs) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    hal_nand_read_retry_t* rr = &p->read_retry;

    if (!hal_nand_feature_executed(p, HAL_NAND_HAVE_READ_RETRY)) return 0;
    return hal_nand_manual_set_all_read_retry_value(context, cs, rr->reg_count, rr->reg_addr,
                                                    rr->power_on_value);
}

const hal_nand_read_retry_ops_t hal_nand_read_retry_ops_HYNIX = {
    .init = hal_nand_init_read_retry_HYNIX,
    .execute = hal_nand_execute_read_retry_HYNIX,
    .undo = hal_nand_undo_read_retry_HYNIX,
};
