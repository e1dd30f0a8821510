/*
 * Controls the NAND controller's data randomizer and writes the chip registers behind read-retry
 * levels and enhanced SLC programming. Randomizer changes are masked updates of controller
 * registers, and select and unselect bracket a stretch of work by saving and restoring the state.
 * Chip registers are reached through descriptor chains that pass values through the shared command
 * data buffer, under safe timing and with write protection lifted for writes. Tables, power-on
 * values and the current level live in the profile of each chip select, reached through
 * p_hal_nand_control_data. Power-on values have to be known before a level or SLC table is made,
 * because entries not marked as fixed are offsets from them.
 */
#include "hal_nand_retry.h"

#include "hal_nand_basic.h"
#include "hal_nand_diag.h"
#include "hal_nand_result.h"
#include "nand_platform.h"

/* ------------------------------------------------------------ randomizer */

static u32 hal_nand_reg_update(u32 reg, u32 mask, u32 value) {
    u32 old = hal_readl(reg);

    /* Bits of value outside the mask are dropped and the register's other bits are written back as
       read, so a caller can't disturb neighbouring fields. The return value is the old field, in a
       form that can be passed back in to restore it. */
    hal_writel(reg, (old & ~mask) | (value & mask));
    return old & mask;
}

u32 hal_nand_randomizer_get_enable(void) {
    return hal_readl(reg_nand_RANDOM_EN) & HAL_NAND_RANDOM_EN_BIT;
}

/* Any nonzero enable sets the bit. The previous state of the bit is returned. */
u32 hal_nand_randomizer_enable(u32 enable) {
    return hal_nand_reg_update(reg_nand_RANDOM_EN, HAL_NAND_RANDOM_EN_BIT,
                               enable ? HAL_NAND_RANDOM_EN_BIT : 0);
}

u32 hal_nand_randomizer_get_seed_gen_ctrl(void) {
    return hal_readl(reg_nand_SeedGen_Ctrl) & HAL_NAND_SEED_GEN_MASK;
}

u32 hal_nand_randomizer_set_seed_gen_ctrl(u32 ctrl) {
    return hal_nand_reg_update(reg_nand_SeedGen_Ctrl, HAL_NAND_SEED_GEN_MASK, ctrl);
}

u32 hal_nand_randomizer_get_prbs_coe(void) {
    return hal_readl(reg_nand_PRBS_COE) & HAL_NAND_PRBS_COE_MASK;
}

u32 hal_nand_randomizer_set_prbs_coe(u32 coe) {
    return hal_nand_reg_update(reg_nand_PRBS_COE, HAL_NAND_PRBS_COE_MASK, coe);
}

/* An index out of range reads no register and gives 0, which looks the same as a seed of 0. */
u32 hal_nand_randomizer_get_pre_num(u32 index) {
    return index < HAL_NAND_PRE_NUM_COUNT ? hal_readl(reg_nand_PRE_NUM(index)) & 0xFFFFu : 0;
}

/* Returns the seed that was replaced. An index out of range writes nothing and returns 0. */
u32 hal_nand_randomizer_set_pre_num(u32 index, u32 value) {
    return index < HAL_NAND_PRE_NUM_COUNT ? hal_nand_reg_update(reg_nand_PRE_NUM(index), 0xFFFFu, value) : 0;
}

void hal_nand_randomizer_get_all_pre_num(u16 seeds[HAL_NAND_PRE_NUM_COUNT]) {
    u32 i;

    for (i = 0; i < HAL_NAND_PRE_NUM_COUNT; i++) seeds[i] = (u16)hal_nand_randomizer_get_pre_num(i);
}

void hal_nand_randomizer_set_all_pre_num(const u16 seeds[HAL_NAND_PRE_NUM_COUNT]) {
    u32 i;

    for (i = 0; i < HAL_NAND_PRE_NUM_COUNT; i++) hal_nand_randomizer_set_pre_num(i, seeds[i]);
}

/* The randomizer is a controller setting shared by every chip select: the
 * boot chip select's profile says whether the data on flash is scrambled. */
static int hal_nand_randomizer_not_needed(u32 only_if_needed) {
    const hal_nand_feature_t* native = &p_hal_nand_control_data->native;

    /* With only_if_needed zero the answer is always 0, so the caller goes ahead whatever the
       profile says. The & 3 keeps the chip select within four profile entries. */
    return only_if_needed && !(native->profile[native->supported_cs[0] & 3].special_features_execute &
                               HAL_NAND_EXEC_RANDOMIZER);
}

/* The result is 0 even when the save is skipped, and then *save is left unwritten. It must not be
   read except through an unselect that skips under the same condition. */
int hal_nand_randomizer_profile_save(u32 only_if_needed, hal_nand_randomizer_save_t* save) {
    if (hal_nand_randomizer_not_needed(only_if_needed)) return 0;
    save->enable = (u8)hal_nand_randomizer_get_enable();
    save->seed_gen_ctrl = (u8)hal_nand_randomizer_get_seed_gen_ctrl();
    return 0;
}

/* Pair this with hal_nand_randomizer_unselect, passing the same only_if_needed. If the two
   differed, unselect could restore from a save that was never filled in. */
int hal_nand_randomizer_select(u32 enable, u32 user_partition, u32 only_if_needed,
                               hal_nand_randomizer_save_t* save) {
    if (hal_nand_randomizer_not_needed(only_if_needed)) return 0;
    /* The need was checked just above, so 0 is passed to save unconditionally. This has to come
       before the two writes below, or the new settings would be saved as the old ones. */
    hal_nand_randomizer_profile_save(0, save);
    hal_nand_randomizer_enable(enable);
    /* The user seed mode is chosen only when the randomizer is on and the area is a user
       partition. Turning it off always falls back to the boot mode. */
    hal_nand_randomizer_set_seed_gen_ctrl(enable && user_partition ? HAL_NAND_SEED_GEN_USER
                                                                   : HAL_NAND_SEED_GEN_BOOT);
    return 0;
}

int hal_nand_randomizer_unselect(u32 only_if_needed, const hal_nand_randomizer_save_t* save) {
    if (hal_nand_randomizer_not_needed(only_if_needed)) return 0;
    hal_nand_randomizer_enable(save->enable);
    hal_nand_randomizer_set_seed_gen_ctrl(save->seed_gen_ctrl);
    return 0;
}

void hal_nand_randomizer_off(void) {
    hal_nand_randomizer_enable(0);
    hal_nand_randomizer_set_seed_gen_ctrl(HAL_NAND_SEED_GEN_BOOT);
}

u32 hal_nand_randomizer_set_for_boot_partition(void) {
    /* Taken before the writes below and returned unmasked, so the caller gets the whole old
       register. The old enable bit is not part of what is returned. */
    u32 previous = hal_readl(reg_nand_SeedGen_Ctrl);

    hal_nand_randomizer_enable(1);
    hal_nand_randomizer_set_seed_gen_ctrl(HAL_NAND_SEED_GEN_BOOT);
    return previous;
}

u32 hal_nand_randomizer_set_for_user_partition(void) {
    u32 previous = hal_readl(reg_nand_SeedGen_Ctrl);

    hal_nand_randomizer_enable(1);
    hal_nand_randomizer_set_seed_gen_ctrl(HAL_NAND_SEED_GEN_USER);
    return previous;
}

/* Base seeds for the per-page derivation. They are kept apart from the PRE_NUM registers because
   those are overwritten with derived seeds: starting from the registers would add one page's
   offset on top of another's. */
u16 hal_nand_randomizer_base_pre_num[HAL_NAND_PRE_NUM_COUNT];
/* The seed mode the software derivation follows. It is separate from the control register, which
   the cache read work-around clears. */
u8 last_seed_gen_ctrl;

/* Bit 0 adds the page number to every base seed, bit 1 rotates the result
 * left within 16 bits by the page's low four bits (the controller's own
 * derivation, which must match it byte for byte). */
static u16 hal_nand_randomizer_page_seed(u16 base, u32 seed_gen, u32 page) {
    /* With base 0xC000, seed_gen 3 and page 5, the sum is 0xC005. Shifted left by 5 it is
       0x1800A0, and the low half 0x00A0 plus the high half 0x18 gives 0x00B8. A 16-bit value
       shifted by at most 15 still fits in 32 bits, so no bit is lost before the halves are joined. */
    u32 v = base, w;

    /* The addition comes before the rotation and is cut to 16 bits. Swapping the steps, or keeping
       the carry, would give a different seed. */
    if (seed_gen & 1u) v = (v + page % 65536u) & 0xFFFFu;
    if (seed_gen & 2u) {
        w = v << (page % 16u);
        v = w % 65536u + w / 65536u;
    }
    return (u16)v;
}

/* Starts from the base seeds on each call, so pages may come in any order and a repeated page
   gives the same seeds. */
void hal_nand_randomizer_fill_seeds_by_add_shif_page_addr(u32 page) {
    u32 i;

    for (i = 0; i < HAL_NAND_PRE_NUM_COUNT; i++)
        hal_nand_randomizer_set_pre_num(
            i, hal_nand_randomizer_page_seed(hal_nand_randomizer_base_pre_num[i], last_seed_gen_ctrl, page));
}

/* Replaces the controller's page-based derivation with seeds worked out here for the given page.
   Nothing is done when the randomizer is off or no seed mode is set. */
void hal_nand_randomizer_work_around_for_cache_read(u32 page) {
    /* The mode is tested in last_seed_gen_ctrl, not in the register: the first call clears the
       register, and a test on it would make the next page's call do nothing. */
    if (!hal_nand_randomizer_get_enable() || !(last_seed_gen_ctrl & HAL_NAND_SEED_GEN_MASK)) return;
    hal_nand_randomizer_fill_seeds_by_add_shif_page_addr(page);
    /* The seeds just written already include the page, so the controller's own derivation is
       switched off to keep it from being applied a second time. */
    hal_nand_randomizer_set_seed_gen_ctrl(0);
}

void hal_nand_randomizer_reg_print(void) {
    u32 i;

    printk("reg_nand_RANDOM_EN[0x%08x]\n", hal_readl(reg_nand_RANDOM_EN));
    printk("reg_nand_PRBS_COE[0x%08x]\n", hal_readl(reg_nand_PRBS_COE));
    printk("reg_nand_SeedGen_Ctrl[0x%08x]\n", hal_readl(reg_nand_SeedGen_Ctrl));
    for (i = 0; i < HAL_NAND_PRE_NUM_COUNT; i++)
        printk("reg_nand_PRE_NUM%u[0x%08x]\n", i, hal_readl(reg_nand_PRE_NUM(i)));
}

/* ------------------------------------------------------------ read-retry */

static const hal_nand_read_retry_ops_t* hal_nand_read_retry_ops(u32 cs) {
    return &hal_nand_native_profile(cs)->read_retry_ops;
}

/* A chip without an init operation counts as success. The execute and undo wrappers below treat a
   missing operation in the same way. */
int hal_nand_init_read_retry(u32 context, u32 cs, u32 read_defaults) {
    const hal_nand_read_retry_ops_t* ops = hal_nand_read_retry_ops(cs);

    return ops->init ? ops->init(context, cs, read_defaults) : 0;
}

int hal_nand_execute_read_retry(u32 context, u32 cs, u32 level) {
    const hal_nand_read_retry_ops_t* ops = hal_nand_read_retry_ops(cs);

    return ops->execute ? ops->execute(context, cs, level) : 0;
}

int hal_nand_undo_read_retry(u32 context, u32 cs) {
    const hal_nand_read_retry_ops_t* ops = hal_nand_read_retry_ops(cs);

    return ops->undo ? ops->undo(context, cs) : 0;
}

/* Level 0 means the chip already holds its power-on values, so no command is sent. The level is
   cleared whatever undo returns, and the caller learns of a failure from the result alone. */
int hal_nand_read_retry_to_power_on(u32 context, u32 cs) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    int ret = p->read_retry_level ? hal_nand_undo_read_retry(context, cs) : 0;

    p->read_retry_level = 0;
    return ret;
}

/* Read as power-on values, a level's values would shift every level made
 * from them. An OTP chip's come from its OTP, and its set-up's undo writes
 * them back. */
void hal_nand_read_retry_put_back_levels(const hal_nand_feature_t* native) {
    u32 i;

    /* The loop is bounded by HAL_NAND_MAX_CS as well as by the reported count, so a large count
       can't run past that limit. Results are dropped: a failure on one chip select doesn't stop
       the others. */
    for (i = 0; i < native->number_of_supported_cs && i < HAL_NAND_MAX_CS; i++) {
        u32 cs = native->supported_cs[i] & 3;

        /* Kind 1 marks the OTP chips, which are left to their own set-up. */
        if (native->profile[cs].read_retry.kind != 1) hal_nand_read_retry_to_power_on(0, cs);
    }
}

static const u8 hal_nand_read_retry_threshold[] = {13, 13, 13, 13, 13, 48, 20, 13, 13, 26, 32};

/* The table covers requirements 0 to 10. For example, 5 gives 48 and 10 gives 32, while 11 and
   above fall back to 48. */
u32 hal_nand_get_read_retry_threshold(u32 ecc_requirement) {
    return ecc_requirement < sizeof hal_nand_read_retry_threshold
               ? hal_nand_read_retry_threshold[ecc_requirement]
               : 48;
}

/* The extra one is the plain read before any level is applied, so 7 retry levels make 8 attempts.
   Without the feature there is still one attempt, never zero. */
u32 hal_nand_read_retry_attempt_count(const hal_nand_chip_profile_t* p) {
    return hal_nand_feature_executed(p, HAL_NAND_HAVE_READ_RETRY) ? p->read_retry.retry_count + 1u : 1u;
}

u32 hal_nand_ecc_page_get_retry_count(void) {
    return p_hal_nand_control_data->read_retry_attempts;
}

/* Tells whether the attempts made so far plus extra reach the number of levels. With 8 levels and
   6 attempts, an extra of 1 gives 7 and returns 0, while an extra of 2 gives 8 and returns 1. */
int hal_nand_ecc_page_is_last_retry(u32 extra) {
    const hal_nand_control_data_t* c = p_hal_nand_control_data;

    /* With fewer than two levels there is nothing further to try, so any attempt is the last. */
    if (c->read_retry_levels < 2) return 1;
    /* An extra of the levels or more is past the last whatever was tried:
     * summed, a large one would wrap round to a small count. */
    return extra >= c->read_retry_levels || extra + c->read_retry_attempts >= c->read_retry_levels;
}

static int hal_nand_fix_value_bit(const u8* map, u32 entry) {
    /* Bits are counted from the low end of each byte: entry 10 is bit 2 of byte 1. */
    return (map[entry / 8] >> (entry % 8)) & 1;
}

/* Turns the chip's raw table into values ready to be written, one row of reg_count bytes per
   level. It must run after power_on_value is filled in, and again if that changes. */
void hal_nand_read_retry_make_level_table(hal_nand_read_retry_t* rr) {
    u32 level, reg, i;

    for (level = 0; level < rr->retry_count; level++)
        for (reg = 0; reg < rr->reg_count; reg++) {
            i = level * rr->reg_count + reg;
            /* Entries are visited in rising order, so the first index past the table ends the
               whole job, not just the current row. */
            if (i >= HAL_NAND_READ_RETRY_TABLE_SIZE) return;
            /* A set bit means the entry is the final value; a clear bit means it is an offset to
               the register's power-on value. The sum wraps at 8 bits, which lets an offset act as
               negative: 0xFA on 0x10 gives 0x0A, six less. */
            rr->level_table[i] = hal_nand_fix_value_bit(rr->fix_value_bit_map, i)
                                     ? rr->table[i]
                                     : (u8)(rr->table[i] + rr->power_on_value[reg]);
        }
}

/* A copy is its set (levels x registers bytes: the power-on row, then the
 * retry rows) followed by the set's complement. */
static int hal_nand_otp_copy_is_good(const u8* copy, u32 set_size) {
    u32 i;

    /* Each byte and its partner must differ in every bit, as 0x3C and 0xC3 do. Reads 2 * set_size
       bytes, so the caller has to make sure a whole copy is there. */
    for (i = 0; i < set_size; i++)
        if ((copy[i] ^ copy[set_size + i]) != 0xFF) return 0;
    return 1;
}

/* The image starts with the level and register counts, followed by repeated copies of the table.
   The first intact copy is taken; rr is not touched until one is found, so a failure leaves the
   old table in place. */
int hal_nand_read_retry_parse_otp_image(hal_nand_read_retry_t* rr, const u8* image, u32 length) {
    u32 levels, regs, set_size, copies, i, wrong = 0, entries;
    const u8* copy;

    if (length < 2) return HAL_NAND_ERR_FAIL;
    levels = image[0];
    regs = image[1];
    /* The counts come from the chip: a table that would not fit the
     * profile's 56 entries is refused, not truncated. */
    if (levels == 0 || regs == 0 || regs > HAL_NAND_READ_RETRY_MAX_REGS ||
        (levels - 1) * regs > HAL_NAND_READ_RETRY_TABLE_SIZE) {
        HAL_NAND_WARN("read retry table in OTP out of range: level[%u]reg[%u]\n", levels, regs);
        return HAL_NAND_ERR_FAIL;
    }
    /* With 8 levels and 8 registers a set is 64 bytes and a copy 128, so at most 1024 / 128 = 8
       copies are looked at. The 56 retry entries are the 64 less the power-on row. */
    set_size = levels * regs;
    /* Rounding down leaves out a cut-off copy at the end of the image, which keeps the check below
       within length. */
    copies = (length - 2) / (2 * set_size);
    if (copies > 1024 / (2 * set_size)) copies = 1024 / (2 * set_size);
    for (i = 0; i < copies; i++) {
        copy = image + 2 + i * 2 * set_size;
        if (!hal_nand_otp_copy_is_good(copy, set_size)) {
            wrong++;
            continue;
        }
        entries = (levels - 1) * regs;
        /* The first row holds the power-on values, so it isn't counted as a retry level. */
        rr->retry_count = (u8)(levels - 1);
        rr->reg_count = (u8)regs;
        memset(rr->fix_value_bit_map, 0, sizeof rr->fix_value_bit_map);
        /* The rows from OTP are final values, not offsets, so every entry is marked fixed and
           hal_nand_read_retry_make_level_table takes it unchanged. The byte count is rounded up:
           56 entries need 7 bytes, 57 would need 8. */
        memset(rr->fix_value_bit_map, 0xFF, (entries + 7) / 8);
        memcpy(rr->power_on_value, copy, regs);
        memcpy(rr->table, copy + regs, entries);
        printk("found right read retry table at [%u]retry[%u]reg[%u]copy[%u]\n", 2 + i * 2 * set_size,
               levels - 1, regs, i);
        return 0;
    }
    printk("could not found read retry table:wrong[%u]i[%u]total_copy[%u]\n", wrong, i, copies);
    return HAL_NAND_ERR_FAIL;
}

/* ------------------------------------------------------------ maker registers */

/* Every register value goes through its own 32-byte slot of the command
 * data buffer, one register a descriptor. */
#define HAL_NAND_REG_SLOT 32u

/* The first register's step sends the sequence's command; the others go on
 * it with their address and value alone. They carry the command all the
 * same: a controller that does not leave it out repeats it, where any other
 * first command (the template's 00h) would start a page read. */
#define HAL_NAND_REG_STEP(cmd, dir, n)                                                                      \
    {                                                                                                       \
        .template_desc = &command_super_one_code_with_address, .command_count = 1, .command_1 = (cmd),      \
        .address = HAL_NAND_STEP_ADDR_VALUE, .cycles = 1, .placement = HAL_NAND_ADDR_COLUMN, .data = (dir), \
        .operand = (n), .goes_on = (n) != 0                                                                 \
    }
/* Step n uses operand n, so the operand array must be filled in the same order as the registers.
   There are eight steps to match the largest register count. */
#define HAL_NAND_REG_STEPS(cmd, dir)                                                                        \
    {                                                                                                       \
        HAL_NAND_REG_STEP(cmd, dir, 0), HAL_NAND_REG_STEP(cmd, dir, 1), HAL_NAND_REG_STEP(cmd, dir, 2),     \
            HAL_NAND_REG_STEP(cmd, dir, 3), HAL_NAND_REG_STEP(cmd, dir, 4), HAL_NAND_REG_STEP(cmd, dir, 5), \
            HAL_NAND_REG_STEP(cmd, dir, 6), HAL_NAND_REG_STEP(cmd, dir, 7)                                  \
    }

/* 36h, then address and value per register; the last one also sends 16h,
 * which makes the values take effect. */
static const hal_nand_chain_step_t hal_nand_set_registers_op[HAL_NAND_READ_RETRY_MAX_REGS] =
    HAL_NAND_REG_STEPS(HAL_NAND_CMD_HYNIX_SET_PARAM, HAL_NAND_STEP_DATA_OUT);
/* 37h, then address and value in per register. */
static const hal_nand_chain_step_t hal_nand_get_registers_op[HAL_NAND_READ_RETRY_MAX_REGS] =
    HAL_NAND_REG_STEPS(HAL_NAND_CMD_HYNIX_GET_PARAM, HAL_NAND_STEP_DATA_IN);

/* Call before a register sequence and pass the same save to hal_nand_register_sequence_end
   afterwards. Both timing registers are read first, because setting the safe timing would
   otherwise lose the values to restore. */
void hal_nand_register_sequence_begin(hal_nand_register_sequence_t* save, int writes) {
    save->ac_timing = hal_readl(reg_nand_AC_TIMING);
    save->wait_ctrl = hal_readl(reg_nand_SUCMD_WAIT_CTRL);
    /* Set only when the sequence writes and protection was on. The end step therefore doesn't
       switch on a protection that was off before. */
    save->write_protect = writes && DrvNand_WP_Get();
    hal_nand_set_ac_timing(hal_nand_convert_ac_timing_to_register_value(HAL_NAND_SAFE_AC_TIMING), 3);
    if (save->write_protect) DrvNand_WP_Disable();
}

void hal_nand_register_sequence_end(const hal_nand_register_sequence_t* save) {
    if (save->write_protect) DrvNand_WP_Enable();
    hal_writel(reg_nand_AC_TIMING, save->ac_timing);
    hal_writel(reg_nand_SUCMD_WAIT_CTRL, save->wait_ctrl);
}

/* If the trigger fails, its error is returned at once and no wait is made for a chain that didn't
   start. */
int hal_nand_register_sequence_run(u32 context) {
    int ret = hal_nand_desc_basic_trigger(context, 0);

    return ret ? ret : hal_nand_desc_wait_complete(context, 0, HAL_NAND_REGISTER_TIMEOUT_MS, 0);
}

static int hal_nand_check_register_count(u32 count) {
    const hal_nand_work_buf_t* data = &p_hal_nand_control_data->cmd_data_buf;

    /* No chip has more than 8: a longer list is a caller's mistake, not a
     * longer sequence. */
    if (count == 0 || count > HAL_NAND_READ_RETRY_MAX_REGS) return -EINVAL;
    /* Each register takes one descriptor and one 32-byte slot, so a 64-byte buffer holds two
       registers. The buffer address is checked here because the slots are cleared and filled
       through it. */
    if (count > HAL_NAND_DESC_MAX || count > data->size / HAL_NAND_REG_SLOT || !data->vir_addr)
        return -EOVERFLOW;
    return 0;
}

/* Shared by reads and writes of chip registers. Values to write are put in the slots before the
   device gets the buffer, and values read are copied out after it is given back. On a read, values
   is written only if the whole sequence succeeded. */
static int hal_nand_registers_base(u32 context, u32 cs, u32 count, const u8* reg_addr, u8* values, int set) {
    hal_nand_work_buf_t* data = &p_hal_nand_control_data->cmd_data_buf;
    hal_nand_chain_step_t steps[HAL_NAND_READ_RETRY_MAX_REGS];
    hal_nand_chain_operand_t operands[HAL_NAND_READ_RETRY_MAX_REGS];
    hal_nand_register_sequence_t save;
    u8* slot = data->vir_addr;
    u32 i;
    int ret = hal_nand_check_register_count(count);

    if (ret) return ret;
    /* The step lists are constant and shared, so the needed part is copied and the changes for the
       last step are made in the copy. */
    memcpy(steps, set ? hal_nand_set_registers_op : hal_nand_get_registers_op, count * sizeof steps[0]);
    /* The chain is waited for as a whole, so the mark goes on its last step alone. */
    steps[count - 1].wake = 1;
    if (set) { /* the last step's first command stays left out, unless it is the first step */
        steps[count - 1].command_count = 2;
        steps[count - 1].command_2 = HAL_NAND_CMD_HYNIX_SET_PARAM_END;
    }
    /* Clears what an earlier command left in the shared buffer, so that unused slot bytes are
       zero. */
    memset(slot, 0, count * HAL_NAND_REG_SLOT);
    for (i = 0; i < count; i++)
        if (set) slot[i * HAL_NAND_REG_SLOT] = values[i];
    /* Mapping comes before the timing and write protection are touched, so a failure can return
       directly with nothing to restore. */
    ret = hal_nand_map_work_buf(data);
    if (ret) return ret;
    for (i = 0; i < count; i++)
        operands[i] = (hal_nand_chain_operand_t){
            .column = reg_addr[i], .length = 1, .bus_addr = data->bus_addr + i * HAL_NAND_REG_SLOT};
    /* Must follow the slot writes above, so that the device sees the values and not older memory
       contents. */
    hal_nand_sync_work_buf_for_device(data);
    hal_nand_register_sequence_begin(&save, set);
    ret = hal_nand_chain_build(0, cs, steps, count, operands, count, NULL);
    if (ret == 0) ret = hal_nand_register_sequence_run(context);
    /* Runs even if building or running the chain failed, so timing and write protection are put
       back in either case. The same goes for the unmap below. */
    hal_nand_register_sequence_end(&save);
    hal_nand_unmap_work_buf(data);
    if (ret == 0 && !set)
        for (i = 0; i < count; i++) values[i] = slot[i * HAL_NAND_REG_SLOT];
    return ret;
}

/* Leaves the randomizer as it is; the variant without _base switches it off around the sequence.
   The cast drops const, but with set at 1 the values are only read. */
int hal_nand_manual_set_all_read_retry_value_base(u32 context, u32 cs, u32 count, const u8* reg_addr,
                                                  const u8* values) {
    return hal_nand_registers_base(context, cs, count, reg_addr, (u8*)values, 1);
}

int hal_nand_manual_get_all_read_retry_value_base(u32 context, u32 cs, u32 count, const u8* reg_addr,
                                                  u8* values) {
    return hal_nand_registers_base(context, cs, count, reg_addr, values, 0);
}

/* Register values are not page data and must reach the chip unscrambled, so the randomizer is off
   during the sequence. If the boot profile doesn't use it, both select and unselect do nothing and
   save is never read. */
int hal_nand_manual_set_all_read_retry_value(u32 context, u32 cs, u32 count, const u8* reg_addr,
                                             const u8* values) {
    hal_nand_randomizer_save_t save;
    int ret;

    hal_nand_randomizer_select(0, 0, 1, &save);
    ret = hal_nand_manual_set_all_read_retry_value_base(context, cs, count, reg_addr, values);
    hal_nand_randomizer_unselect(1, &save);
    return ret;
}

/* Reads need the randomizer off as well, or the bytes coming back could be descrambled into wrong
   values. The result is the sequence's own, not that of the restore. */
int hal_nand_manual_get_all_read_retry_value(u32 context, u32 cs, u32 count, const u8* reg_addr, u8* values) {
    hal_nand_randomizer_save_t save;
    int ret;

    hal_nand_randomizer_select(0, 0, 1, &save);
    ret = hal_nand_manual_get_all_read_retry_value_base(context, cs, count, reg_addr, values);
    hal_nand_randomizer_unselect(1, &save);
    return ret;
}

/* With a count of 1 the only step is both first and last, so it sends 36h, the address and value,
   and then 16h. */
int hal_nand_manual_set_single_read_retry_value(u32 context, u32 cs, u8 reg_addr, u8 value) {
    return hal_nand_manual_set_all_read_retry_value(context, cs, 1, &reg_addr, &value);
}

int hal_nand_manual_get_single_read_retry_value(u32 context, u32 cs, u8 reg_addr, u8* value) {
    return hal_nand_manual_get_all_read_retry_value(context, cs, 1, &reg_addr, value);
}

/* The boot ROM marks in its header copy whether the power-on values the
 * auxiliary header carries are to be trusted over the chip's registers. */
#define HAL_NAND_BOOT_ROM_POWER_ON_MARK_BYTE 629u
#define HAL_NAND_BOOT_ROM_POWER_ON_MARK 0xA5u

u8 hal_nand_boot_rom_power_on_mark(void) {
    const u8* copy = p_hal_nand_control_data->boot_rom_header;

    /* Without a header copy the result is 0, which differs from the 0xA5 mark, so the header's
       power-on values are not used. */
    return copy ? copy[HAL_NAND_BOOT_ROM_POWER_ON_MARK_BYTE] : 0;
}

/* Both conditions are needed: a good auxiliary header for this chip select, and the boot ROM's
   mark, which is shared by all chip selects. The signature check returns 0 when it passes. */
int hal_nand_header_power_on_value_valid(u32 cs) {
    const aux_header_t* a = &p_hal_nand_control_data->driver_header[cs & 3].header.aux;

    return hal_nand_check_aux_header_signature(a) == 0 &&
           hal_nand_boot_rom_power_on_mark() == HAL_NAND_BOOT_ROM_POWER_ON_MARK;
}

/* ------------------------------------------------------------ enhanced SLC */

void hal_nand_enhance_slc_make_values(hal_nand_enhance_slc_t* slc) {
    u32 reg;

    /* Follows the same rule as the read-retry levels, with a single row and the map in one
       integer. An entry of 0x0A with a power-on value of 0x30 gives 0x3A if its bit is clear, and
       0x0A if it is set. */
    for (reg = 0; reg < slc->reg_count && reg < HAL_NAND_SLC_MAX_REGS; reg++)
        slc->value[reg] = (slc->fix_value_bit_map >> reg) & 1
                              ? slc->table[reg]
                              : (u8)(slc->table[reg] + slc->power_on_value[reg]);
}

int hal_nand_feature_executed(const hal_nand_chip_profile_t* p, u32 feature) {
    return (p->special_features_execute & feature) != 0;
}

int hal_nand_read_enhance_slc_program_default_level(u32 context, u32 cs) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    hal_nand_enhance_slc_t* slc = &p->enhance_slc;
    int ret = hal_nand_manual_get_all_read_retry_value(context, cs, slc->reg_count, slc->reg_addr,
                                                       slc->power_on_value);

    if (ret) {
        /* Without the power-on values no SLC values can be made and nothing could be put back.
           Clearing the flag makes later init, execute and undo calls return 0 without touching the
           chip. */
        p->special_features_execute &= ~HAL_NAND_HAVE_ENHANCE_SLC_PROGRAM;
        return ret;
    }
    printk("slc enhance program default value.cs[%d]\n", cs);
    dump_buffer(slc->power_on_value, slc->reg_count);
    return 0;
}

/* The boot ROM may say that the power-on values the auxiliary header keeps
 * are to be used instead of the chip's. */
static void hal_nand_slc_header_power_on(u32 cs, hal_nand_enhance_slc_t* slc) {
    const aux_header_t* a = &p_hal_nand_control_data->driver_header[cs & 3].header.aux;

    /* The validity test below checks the signature too; testing it here first allows a bad header
       to be reported, while a missing mark passes silently. */
    if (hal_nand_check_aux_header_signature(a)) {
        printk("fail get slc enhance program power on value because illegal aux header\n");
        return;
    }
    if (!hal_nand_header_power_on_value_valid(cs)) return;
    /* Replaces the values just read from the chip, so this has to happen before the SLC values are
       made from them. */
    memcpy(slc->power_on_value, a->slc_power_on_value, slc->reg_count);
    printk("use header slc enhance program power on value. count[%d]\n", slc->reg_count);
    dump_buffer(slc->power_on_value, slc->reg_count);
}

/* With read_defaults zero the chip is not read and the values are rebuilt from the power-on values
   already in the profile. */
int hal_nand_init_enhance_slc_program(u32 context, u32 cs, u32 read_defaults) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    hal_nand_enhance_slc_t* slc = &p->enhance_slc;
    int ret;

    if (!hal_nand_feature_executed(p, HAL_NAND_HAVE_ENHANCE_SLC_PROGRAM)) return 0;
    if (read_defaults) {
        ret = hal_nand_read_enhance_slc_program_default_level(context, cs);
        if (ret) return ret;
        hal_nand_slc_header_power_on(cs, slc);
    }
    hal_nand_enhance_slc_make_values(slc);
    printk("check enhance_slc_program_level_table\n");
    dump_buffer(slc->value, slc->reg_count);
    return 0;
}

/* Writes the values made by hal_nand_init_enhance_slc_program, which must have run first. They
   stay in the chip until hal_nand_undo_enhance_slc_program writes the power-on values back. */
int hal_nand_execute_enhance_slc_program(u32 context, u32 cs) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);

    if (!hal_nand_feature_executed(p, HAL_NAND_HAVE_ENHANCE_SLC_PROGRAM)) return 0;
    return hal_nand_manual_set_all_read_retry_value(context, cs, p->enhance_slc.reg_count,
                                                    p->enhance_slc.reg_addr, p->enhance_slc.value);
}

int hal_nand_undo_enhance_slc_program(u32 context, u32 cs) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    int ret;

    if (!hal_nand_feature_executed(p, HAL_NAND_HAVE_ENHANCE_SLC_PROGRAM)) return 0;
    /* Uses the same registers as execute but with power_on_value. If this write fails, the page
       read below is skipped and the error is returned. */
    ret = hal_nand_manual_set_all_read_retry_value(context, cs, p->enhance_slc.reg_count,
                                                   p->enhance_slc.reg_addr, p->enhance_slc.power_on_value);
    /* The OTP chips take their power-on programming back only with a page
     * read started. */
    if (ret == 0 && p->read_retry.kind == 1)
        ret = hal_nand_send_one_command(
            context, cs, 0, HAL_NAND_CMD_READ0, HAL_NAND_CMD_READSTART,
            HAL_NAND_ONE_COMMAND_BOTH | HAL_NAND_ONE_COMMAND_WAIT | HAL_NAND_ONE_COMMAND_ROW);
    return ret;
}
