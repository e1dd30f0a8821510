/* Operation tables: a chip operation is a table of steps, one descriptor per
 * step, and the controller core's chain builder turns the table into a chain
 * in the descriptor buffer. A table says what the chip sees; the caller gives
 * the operands (pages, columns, buffers) at run time.
 *
 *     // Two-plane erase: 60h row, then 60h row D0h, waited for.
 *     static const hal_nand_chain_step_t hal_nand_2p_erase_op[] = {
 *         {.template_desc = &command_super_one_code_with_address,
 *          .command_count = 1, .command_1 = HAL_NAND_CMD_ERASE1,
 *          .address = HAL_NAND_STEP_ADDR_BLOCK, .placement = HAL_NAND_ADDR_ROW,
 *          .wait = HAL_NAND_STEP_CLEAR, .data = HAL_NAND_STEP_DATA_NONE,
 *          .clear_control = HAL_NAND_DESC_BIT5},
 *         {.template_desc = &command_auto_erase, .operand = 1,
 *          .address = HAL_NAND_STEP_ADDR_BLOCK, .placement = HAL_NAND_ADDR_ROW,
 *          .wake = 1},
 *     };
 *     hal_nand_chain_operand_t blocks[2] = {{.page = 2 * pair}, {.page = 2 * pair + 1}};
 *     ret = hal_nand_chain_build(0, cs, hal_nand_2p_erase_op, 2, blocks, 2, &first);
 *     if (ret == 0) ret = hal_nand_desc_basic_trigger(context, 0);
 *     if (ret == 0) ret = hal_nand_desc_wait_complete(context, 0, 1000, 0);
 *
 * Fields left out keep what the template has: its commands, address, data
 * phase and wait. The chain's last descriptor ends it; the others link to
 * the next. A chain built from a later index is appended to the one before
 * it, so a caller can build a sequence in parts and start it once. */
#ifndef HAL_NAND_CHAIN_H
#define HAL_NAND_CHAIN_H

#include "hal_os.h"

struct hal_nand_cmd_desc_s;

/* A flag of the template: kept, set or cleared */
#define HAL_NAND_STEP_KEEP 0
#define HAL_NAND_STEP_SET 1
#define HAL_NAND_STEP_CLEAR 2

/* Where a step's address comes from */
#define HAL_NAND_STEP_ADDR_TEMPLATE 0 /* the template's bytes and cycles */
#define HAL_NAND_STEP_ADDR_NONE 1     /* no address phase */
#define HAL_NAND_STEP_ADDR_PAGE 2     /* the operand's page (its row) and column; the chip's page cycles */
#define HAL_NAND_STEP_ADDR_BLOCK 3    /* the operand's block (its row); the chip's erase cycles */
#define HAL_NAND_STEP_ADDR_VALUE 4    /* the operand's page and column as they are */

/* Placement of a page address by the chip: one column byte on 512-byte pages */
#define HAL_NAND_ADDR_PAGE_OF_CHIP 0xFF

/* A step's data phase */
#define HAL_NAND_STEP_DATA_TEMPLATE 0 /* as the template has it */
#define HAL_NAND_STEP_DATA_NONE 1     /* none: no data flag, no not-all-FF */
#define HAL_NAND_STEP_DATA_IN 2       /* chip to the operand's buffer */
#define HAL_NAND_STEP_DATA_OUT 3      /* the operand's buffer to the chip */

typedef struct hal_nand_chain_step_s {
    const struct hal_nand_cmd_desc_s* template_desc;
    u8 command_count; /* 0: the template's commands; 1: command_1 alone; 2: both */
    u8 command_1;
    u8 command_2;
    u8 address; /* HAL_NAND_STEP_ADDR_* */
    u8 cycles;  /* 0: the chip's cycles for a page or block, else this many */
    u8 placement;
    u8 data;          /* HAL_NAND_STEP_DATA_* */
    u8 wait;          /* wait for the chip's ready: HAL_NAND_STEP_KEEP, _SET or _CLEAR */
    u8 wake;          /* the descriptor the caller waits for: it carries the wake flag */
    u8 operand;       /* which of the caller's operands the address and data take */
    u8 clear_control; /* desc_control bits cleared last (HAL_NAND_DESC_BIT5, ...) */
    u8 goes_on;       /* a super step that sends no first command: it goes on the sequence before */
} hal_nand_chain_step_t;

typedef struct hal_nand_chain_operand_s {
    u32 page;   /* page or block number; the raw row for HAL_NAND_STEP_ADDR_VALUE */
    u32 column; /* column, or the single address value of placement mode 4 */
    u32 length; /* data bytes */
    u32 bus_addr;
} hal_nand_chain_operand_t;

/* Builds the steps from descriptor `index` on, for chip select cs (above 3:
 * 3), and gives the first of them. A chain that would not fit the descriptor
 * buffer, an operand index beyond `operands`' count or a data length a
 * descriptor cannot hold gives -12001. */
int hal_nand_chain_build(u32 index, u32 cs, const hal_nand_chain_step_t* steps, u32 count,
                         const hal_nand_chain_operand_t* operands, u32 operand_count,
                         struct hal_nand_cmd_desc_s** first);

#endif
