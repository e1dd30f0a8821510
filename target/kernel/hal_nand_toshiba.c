/* Toshiba read-retry: the four registers 04h to 07h take one value per
 * level; level 0 is what a chip reset gives. */
#include "hal_nand_basic.h"
#include "hal_nand_diag.h"
#include "hal_nand_result.h"
#include "hal_nand_retry.h"
#include "nand_platform.h"

/* Indexed by level: one value serves all four registers, so level 3 puts 7Ch in each of them. Slot
   0 is filled implicitly and never read, because level 0 takes the reset path. A new level needs
   an entry here and a larger HAL_NAND_TOSHIBA_RETRY_LEVELS. */
static const u8 hal_nand_toshiba_level_value[HAL_NAND_TOSHIBA_RETRY_LEVELS] = {
    [1] = 0x00, [2] = 0x04, [3] = 0x7C, [4] = 0x78, [5] = 0x74, [6] = 0x08,
};

/* The operand number n picks the entry of the operand array handed to hal_nand_chain_build, so
   step n takes its register address and data byte from regs[n]. */
#define HAL_NAND_TOSHIBA_REG_STEP(n)                                                                   \
    {                                                                                                  \
        .template_desc = &command_super_one_code_with_address, .command_count = 1,                     \
        .command_1 = HAL_NAND_CMD_TOSHIBA_SET_PARAM, .address = HAL_NAND_STEP_ADDR_VALUE, .cycles = 1, \
        .placement = HAL_NAND_ADDR_COLUMN, .data = HAL_NAND_STEP_DATA_OUT, .operand = (n)              \
    }

/* 5Ch C5h, then 55h register value for 04h to 07h, then 26h 5Dh. */
static const hal_nand_chain_step_t hal_nand_toshiba_set_level_op[] = {
    {.template_desc = &command_super_one_code_with_address,
     .command_count = 2,
     .command_1 = HAL_NAND_CMD_TOSHIBA_RETRY_PRE_1,
     .command_2 = HAL_NAND_CMD_TOSHIBA_RETRY_PRE_2,
     .address = HAL_NAND_STEP_ADDR_NONE,
     .data = HAL_NAND_STEP_DATA_NONE},
    HAL_NAND_TOSHIBA_REG_STEP(0),
    HAL_NAND_TOSHIBA_REG_STEP(1),
    HAL_NAND_TOSHIBA_REG_STEP(2),
    HAL_NAND_TOSHIBA_REG_STEP(3),
    {.template_desc = &command_super_one_code_with_address,
     .command_count = 2,
     .command_1 = HAL_NAND_CMD_TOSHIBA_RETRY_START_1,
     .command_2 = HAL_NAND_CMD_TOSHIBA_RETRY_START_2,
     .address = HAL_NAND_STEP_ADDR_NONE,
     .data = HAL_NAND_STEP_DATA_NONE,
     .wake = 1},
};

/* Runs with the randomizer as it stands; hal_nand_manual_set_read_retry_TOSHIBA wraps it with the
   randomizer selection. Any nonzero return means the level was not confirmed as set. */
int hal_nand_manual_set_read_retry_base_TOSHIBA(u32 context, u32 cs, u32 level) {
    hal_nand_work_buf_t* data = &p_hal_nand_control_data->cmd_data_buf;
    hal_nand_chain_operand_t regs[HAL_NAND_TOSHIBA_RETRY_REGS];
    hal_nand_register_sequence_t save;
    u32 i;
    int ret;

    if (level >= HAL_NAND_TOSHIBA_RETRY_LEVELS) return 22; /* callers test for nonzero */
    if (level == 0) return hal_nand_reset_nand(context, cs, HAL_NAND_CHIP_RESET_TIMEOUT_MS, 0);
    if (!data->vir_addr) return -EOVERFLOW;
    ((u8*)data->vir_addr)[0] = hal_nand_toshiba_level_value[level];
    /* The value byte has to be in the buffer before the mapping and the sync below, or the device
       could fetch stale data. */
    ret = hal_nand_map_work_buf(data);
    if (ret) return ret;
    /* The four operands share one bus address, so the single byte is sent four times and only the
       column moves: i = 3 addresses register 07h. */
    for (i = 0; i < HAL_NAND_TOSHIBA_RETRY_REGS; i++)
        regs[i] = (hal_nand_chain_operand_t){
            .column = HAL_NAND_TOSHIBA_RETRY_REG_FIRST + i, .length = 1, .bus_addr = data->bus_addr};
    hal_nand_sync_work_buf_for_device(data);
    hal_nand_register_sequence_begin(&save, 1);
    ret =
        hal_nand_chain_build(0, cs, hal_nand_toshiba_set_level_op, ARRAY_SIZE(hal_nand_toshiba_set_level_op),
                             regs, HAL_NAND_TOSHIBA_RETRY_REGS, NULL);
    /* A chain that failed to build is not run, yet the register state is still restored and the
       buffer unmapped on the way out. */
    if (ret == 0) ret = hal_nand_register_sequence_run(context);
    hal_nand_register_sequence_end(&save);
    hal_nand_unmap_work_buf(data);
    return ret;
}

int hal_nand_manual_set_read_retry_TOSHIBA(u32 context, u32 cs, u32 level) {
    hal_nand_randomizer_save_t save;
    int ret;

    /* Both selections use the same save record, and the unselect runs whatever the base form
       returned, so a failed level change leaves no altered randomizer state behind. */
    hal_nand_randomizer_select(0, 0, 1, &save);
    ret = hal_nand_manual_set_read_retry_base_TOSHIBA(context, cs, level);
    hal_nand_randomizer_unselect(1, &save);
    return ret;
}

/* Nothing has to be read from the chip, since the level values are constants in the table above. */
int hal_nand_init_read_retry_TOSHIBA(u32 context, u32 cs, u32 read_defaults) {
    (void)context;
    (void)cs;
    (void)read_defaults;
    return 0;
}

/* Level index `level`: 0 is a reset, 1 to 6 the register levels. */
int hal_nand_execute_read_retry_TOSHIBA(u32 context, u32 cs, u32 level) {
    const hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);

    if (!hal_nand_feature_executed(p, HAL_NAND_HAVE_READ_RETRY)) return 0;
    /* This bound comes from the profile and may be tighter than the table's own, which the base
       form checks again. */
    if (level >= p->read_retry.retry_count) return -EINVAL;
    return hal_nand_manual_set_read_retry_TOSHIBA(context, cs, level);
}

/* The page reads move their position back to 0 before they undo: the chip
 * is reset whatever the position says, or it would stay at its last level. */
int hal_nand_undo_read_retry_TOSHIBA(u32 context, u32 cs) {
    hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);

    if (!hal_nand_feature_executed(p, HAL_NAND_HAVE_READ_RETRY)) return 0;
    /* Cleared before the reset is issued, so the recorded level is 0 even when the reset reports
       an error. */
    p->read_retry_level = 0;
    return hal_nand_manual_set_read_retry_TOSHIBA(context, cs, 0);
}

const hal_nand_read_retry_ops_t hal_nand_read_retry_ops_TOSHIBA = {
    .init = hal_nand_init_read_retry_TOSHIBA,
    .execute = hal_nand_execute_read_retry_TOSHIBA,
    .undo = hal_nand_undo_read_retry_TOSHIBA,
};
