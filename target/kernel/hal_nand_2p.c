#include "hal_nand_2p.h"

#include "hal_nand.h"
#include "hal_nand_basic.h"
#include "hal_nand_chain.h"
#include "hal_nand_cmd.h"
#include "hal_nand_diag.h"
#include "hal_nand_page.h"
#include "hal_nand_result.h"

#define HAL_NAND_2P_WAIT_MS 1000u

/* Two-plane erase: 60h with plane 0's block, then 60h plane 1's block D0h,
 * waited for. */
static const hal_nand_chain_step_t hal_nand_2p_erase_op[] = {
    {.template_desc = &command_super_one_code_with_address,
     .command_count = 1,
     .command_1 = HAL_NAND_CMD_ERASE1,
     .address = HAL_NAND_STEP_ADDR_BLOCK,
     .placement = HAL_NAND_ADDR_ROW,
     .wait = HAL_NAND_STEP_CLEAR,
     .data = HAL_NAND_STEP_DATA_NONE,
     .clear_control = HAL_NAND_DESC_BIT5},
    {.template_desc = &command_auto_erase,
     .operand = 1,
     .address = HAL_NAND_STEP_ADDR_BLOCK,
     .placement = HAL_NAND_ADDR_ROW,
     .wake = 1},
};

/* Both blocks of the pair must lie on the chip select. */
static int hal_nand_2p_check_pair_block(u32 cs, u32 pair_block) {
    const hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);

    if ((u64)pair_block * 2 + 1 < p->total_block) return 0;
    HAL_NAND_CRIT("%s:pair blk[%d] beyond cs[%d] total_block[%d]\n", __func__, pair_block, cs,
                  p->total_block);
    return HAL_NAND_ERR_PHY_BLK_ADDR_OUT_OF_RANGE;
}

int hal_nand_2p_pair_pages(u32 cs, u32 pair_page, u32* p0, u32* p1) {
    const hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    u32 per_block = p->page_per_block;
    int ret;

    if (per_block == 0) return HAL_NAND_ERR_PHY_BLK_ADDR_OUT_OF_RANGE;
    ret = hal_nand_2p_check_pair_block(cs, pair_page / per_block);
    if (ret) return ret;
    *p0 = 2 * (pair_page / per_block) * per_block + pair_page % per_block;
    *p1 = *p0 + per_block;
    return 0;
}

int hal_nand_2p_erase_block(u32 context, u32 cs, u32 pair_block) {
    const hal_nand_chain_operand_t blocks[2] = {{.page = 2 * pair_block}, {.page = 2 * pair_block + 1}};
    int ret = hal_nand_2p_check_pair_block(cs, pair_block);

    if (ret == 0) ret = hal_nand_chain_build(0, cs, hal_nand_2p_erase_op, 2, blocks, 2, NULL);
    if (ret) return ret;
    ret = hal_nand_desc_basic_trigger(context, 0);
    if (ret == 0) ret = hal_nand_desc_wait_complete(context, 0, HAL_NAND_2P_WAIT_MS, 0);
    if (ret == 0 || ret == HAL_NAND_ERR_TIME_OUT)
        ret = hal_nand_check_status(context, cs, HAL_NAND_STATUS_ERASE, pair_block, ret, __func__, "blk");
    if (ret) HAL_NAND_DEBUG(3, "erase fail.cs[%d]blk[%d]ret[%d]\n", cs, pair_block, ret);
    return ret;
}
