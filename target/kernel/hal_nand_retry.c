#include "hal_nand_retry.h"

#include "hal_nand_basic.h"

/* ------------------------------------------------------------ randomizer */

static u32 hal_nand_reg_update(u32 reg, u32 mask, u32 value) {
    u32 old = hal_readl(reg);

    hal_writel(reg, (old & ~mask) | (value & mask));
    return old & mask;
}

u32 hal_nand_randomizer_get_enable(void) {
    return hal_readl(reg_nand_RANDOM_EN) & HAL_NAND_RANDOM_EN_BIT;
}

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

u32 hal_nand_randomizer_get_pre_num(u32 index) {
    return index < HAL_NAND_PRE_NUM_COUNT ? hal_readl(reg_nand_PRE_NUM(index)) & 0xFFFFu : 0;
}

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

    return only_if_needed && !(native->profile[native->supported_cs[0] & 3].special_features_execute &
                               HAL_NAND_EXEC_RANDOMIZER);
}

int hal_nand_randomizer_profile_save(u32 only_if_needed, hal_nand_randomizer_save_t* save) {
    if (hal_nand_randomizer_not_needed(only_if_needed)) return 0;
    save->enable = (u8)hal_nand_randomizer_get_enable();
    save->seed_gen_ctrl = (u8)hal_nand_randomizer_get_seed_gen_ctrl();
    return 0;
}

int hal_nand_randomizer_select(u32 enable, u32 user_partition, u32 only_if_needed,
                               hal_nand_randomizer_save_t* save) {
    if (hal_nand_randomizer_not_needed(only_if_needed)) return 0;
    hal_nand_randomizer_profile_save(0, save);
    hal_nand_randomizer_enable(enable);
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

/* ------------------------------------------------------------ read-retry */

static const hal_nand_read_retry_ops_t* hal_nand_read_retry_ops(u32 cs) {
    return &hal_nand_native_profile(cs)->read_retry_ops;
}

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

static const u8 hal_nand_read_retry_threshold[] = {13, 13, 13, 13, 13, 48, 20, 13, 13, 26, 32};

u32 hal_nand_get_read_retry_threshold(u32 ecc_requirement) {
    return ecc_requirement < sizeof hal_nand_read_retry_threshold
               ? hal_nand_read_retry_threshold[ecc_requirement]
               : 48;
}

u32 hal_nand_ecc_page_get_retry_count(void) {
    return p_hal_nand_control_data->read_retry_attempts;
}

int hal_nand_ecc_page_is_last_retry(u32 extra) {
    const hal_nand_control_data_t* c = p_hal_nand_control_data;

    if (c->read_retry_levels < 2) return 1;
    return extra + c->read_retry_attempts >= c->read_retry_levels;
}

/* ------------------------------------------------------------ enhanced SLC */

/* The vendor register sequences are not driven yet: the chip keeps its
 * power-on programming. */
int hal_nand_init_enhance_slc_program(u32 context, u32 cs, u32 read_defaults) {
    (void)context;
    (void)cs;
    (void)read_defaults;
    return 0;
}

int hal_nand_execute_enhance_slc_program(u32 context, u32 cs) {
    (void)context;
    (void)cs;
    return 0;
}

int hal_nand_undo_enhance_slc_program(u32 context, u32 cs) {
    (void)context;
    (void)cs;
    return 0;
}
