/* Read-retry and enhanced-SLC register tables of the Hynix chips, as the
 * chip vendor fixes them. The Hynix builder loads them into a profile. */
#include "hal_nand_diag.h"
#include "hal_nand_retry.h"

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

#define HYNIX_COUNT(table) (sizeof(table) / sizeof((table)[0]))

/* Bit i of the map (byte i / 8, bit i mod 8) for every listed entry. */
static void hal_nand_set_read_retry_fix_value_bit_map(u8* map, const u8* entries, u32 count) {
    u32 i;

    memset(map, 0, HAL_NAND_READ_RETRY_BIT_MAP_SIZE);
    printk("size read_retry_fix_value_bit_map[%d]\n", HAL_NAND_READ_RETRY_BIT_MAP_SIZE);
    for (i = 0; i < count; i++)
        if (entries[i] < 8 * HAL_NAND_READ_RETRY_BIT_MAP_SIZE)
            map[entries[i] / 8] |= (u8)(1u << (entries[i] % 8));
}

void hal_nand_hynix_load_read_retry_table(hal_nand_chip_profile_t* p, enum hal_nand_hynix_chip chip) {
    const hal_nand_hynix_retry_table_t* t;
    hal_nand_read_retry_t* rr = &p->read_retry;
    u8 every_entry[HAL_NAND_READ_RETRY_TABLE_SIZE];
    u32 i, size;

    if ((u32)chip >= HYNIX_COUNT(hynix_retry_tables) || !hynix_retry_tables[chip].table) return;
    t = &hynix_retry_tables[chip];
    size = (u32)t->retry_count * t->reg_count;
    rr->retry_count = t->retry_count;
    rr->reg_count = t->reg_count;
    memcpy(rr->reg_addr, t->reg_addr, sizeof rr->reg_addr);
    memcpy(rr->table, t->table, size);
    if (t->fixed) {
        hal_nand_set_read_retry_fix_value_bit_map(rr->fix_value_bit_map, t->fixed, t->fixed_count);
        return;
    }
    for (i = 0; i < size; i++) every_entry[i] = (u8)i;
    hal_nand_set_read_retry_fix_value_bit_map(rr->fix_value_bit_map, every_entry, size);
}

void hal_nand_hynix_load_enhance_slc_table(hal_nand_chip_profile_t* p, enum hal_nand_hynix_chip chip) {
    const hal_nand_hynix_slc_table_t* t;
    hal_nand_enhance_slc_t* slc = &p->enhance_slc;

    if ((u32)chip >= HYNIX_COUNT(hynix_slc_tables) || !hynix_slc_tables[chip].reg_count) return;
    t = &hynix_slc_tables[chip];
    slc->reg_count = t->reg_count;
    slc->fix_value_bit_map = 0;
    memcpy(slc->reg_addr, t->reg_addr, sizeof slc->reg_addr);
    memcpy(slc->table, t->value, sizeof slc->table);
}
