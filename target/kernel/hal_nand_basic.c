/*
 * Runs a NAND flash controller through chains of command descriptors. A caller picks templates and
 * steps, hal_nand_chain_build turns them into linked descriptors in one shared buffer,
 * hal_nand_desc_basic_trigger starts the controller on that buffer, and
 * hal_nand_desc_wait_complete waits until the interrupt handler has gathered the wake bits and the
 * last descriptor has been handed back. Build, trigger and wait must follow in that order, because
 * the buffer, the wake flag and the gathered status are single copies. Reset, status and
 * single-command operations are built on that sequence. The rest sets up the controller, its
 * timing, pins and work buffers, and prints registers when a transfer goes wrong.
 */
#include "hal_nand_basic.h"

#include "hal_nand_cache.h"
#include "hal_nand_diag.h"
#include "hal_nand_result.h"
#include "hal_nand_retry.h"
#include "hal_nand_timing.h"
#include "hal_scua.h"

/* ------------------------------------------------------------ module state */

int hal_nand_run_mode = 0;
/* Indexes hal_nand_rdybsy_by_pin_mode and picks the pins hal_nand_pin_config claims, so a new mode
   needs an entry in both places and a wider range in hal_nand_cfg_pin_mode. */
int hal_nand_pin_mode = 0;
int hal_nand_pieces = 1;
int hal_nand_op_clock_rate = 0;
int hal_nand_disable_read_header = 0;
/* Read-only once loaded: the load checks their range, and a value written
 * through sysfs later would pass by that check. */
module_param(hal_nand_run_mode, int, 0444);
module_param(hal_nand_pin_mode, int, 0444);
module_param(hal_nand_pieces, int, 0444);
module_param(hal_nand_op_clock_rate, int, 0444);
module_param(hal_nand_disable_read_header, int, 0444);

/* One zeroed instance serves the whole driver and is reached through p_hal_nand_control_data.
   Until a profile is loaded its geometry fields are 0, which is why the row and page-count
   calculations below test for 0 before they divide. */
static hal_nand_control_data_t hal_nand_control_data;
hal_nand_control_data_t* p_hal_nand_control_data = &hal_nand_control_data;
/* Filled by hal_nand_get_ac_timing and written back by hal_nand_set_ac_timing with mode 0. There
   is one slot, so a further get replaces the value that a later mode 0 call puts back. */
u32 hal_nand_save_reg_nand_SUCMD_WAIT_CTRL;

#define HAL_NAND_BCH_INTR_STS (HAL_NAND_REG_BASE + 0x2000 + 0x0C)

/* These limits count register reads, writes or buffer syncs, not time, so how long they last
   depends on the speed of the processor and the bus. */
#define TRIGGER_BUSY_POLLS 20481
#define TRIGGER_CLEAR_ROUNDS 21
#define CLEAR_INTERRUPT_WRITES 20
#define WAIT_BUSY_POLLS 500
#define OWNER_ROUNDS 1000
#define OWNER_ROUNDS_SHORT 10
#define READ_STATUS_TRIES 20

/* ------------------------------------------------------------ templates */

/* Copied into the descriptor buffer and adjusted there; the chip select nibble
 * says chip select 0 until it is filled in. Fields not named are 0. */
#define HAL_NAND_TEMPLATE_CONTROL (HAL_NAND_DESC_OWNER | HAL_NAND_DESC_END | HAL_NAND_DESC_BIT5)
/* The data lengths the templates announce; their users set their own. */
#define HAL_NAND_PARAMETER_PAGE_BYTES 256u
/* Lengths go into a descriptor minus 1, so the ID template below carries 31 for these 32 bytes. */
#define HAL_NAND_ID_READ_LENGTH 32u

/* A bare command with an address phase and no data direction. hal_nand_send_one_command replaces
   its command codes and its address phase through a chain step, so the 4 cycles here hold just
   until that step sets its own. */
const hal_nand_cmd_desc_t command_super_one_code_with_address = {
    .type_cs = HAL_NAND_DESC_TYPE_SUPER | HAL_NAND_DESC_CS0,
    .super_flags = HAL_NAND_SUPER_ADDR,
    .interrupt_mask = HAL_NAND_WAKE_FLAG,
    .desc_control = HAL_NAND_DESC_OWNER | HAL_NAND_DESC_END | HAL_NAND_DESC_CYCLES(4),
};
/* A SUPER descriptor spells out its phases in super_flags: here a second command, an address, a
   wait for ready and data in. The AUTO and status types below leave super_flags at 0, and the
   helpers that change those flags first test for the SUPER type. */
const hal_nand_cmd_desc_t command_super_read = {
    .command_1 = HAL_NAND_CMD_READ0,
    .command_2 = HAL_NAND_CMD_READSTART,
    .type_cs = HAL_NAND_DESC_TYPE_SUPER | HAL_NAND_DESC_CS0,
    .super_flags = HAL_NAND_SUPER_CMD2 | HAL_NAND_SUPER_ADDR | HAL_NAND_SUPER_WAIT | HAL_NAND_SUPER_DATA_IN,
    .interrupt_mask = HAL_NAND_WAKE_FLAG,
    .desc_control =
        HAL_NAND_TEMPLATE_CONTROL | HAL_NAND_DESC_REDUNT | HAL_NAND_DESC_NOT_ALL_FF | HAL_NAND_DESC_CYCLES(5),
};
const hal_nand_cmd_desc_t command_super_reset = {
    .command_1 = HAL_NAND_CMD_RESET,
    .type_cs = HAL_NAND_DESC_TYPE_SUPER | HAL_NAND_DESC_CS0,
    .super_flags = HAL_NAND_SUPER_WAIT,
    .interrupt_mask = HAL_NAND_WAKE_FLAG,
    .desc_control = HAL_NAND_TEMPLATE_CONTROL,
};
/* The super_flags byte of this type has another use: once the command has run, the controller has
   written the chip's status byte there, and hal_nand_base_read_status picks it up. */
const hal_nand_cmd_desc_t command_read_status = {
    .command_1 = HAL_NAND_CMD_STATUS,
    .type_cs = HAL_NAND_DESC_TYPE_READ_STATUS | HAL_NAND_DESC_CS0,
    .interrupt_mask = HAL_NAND_WAKE_FLAG,
    .desc_control = HAL_NAND_TEMPLATE_CONTROL | HAL_NAND_DESC_CYCLES(5),
};
const hal_nand_cmd_desc_t command_auto_erase = {
    .command_1 = HAL_NAND_CMD_ERASE1,
    .command_2 = HAL_NAND_CMD_ERASE2,
    .type_cs = HAL_NAND_DESC_TYPE_AUTO_ERASE | HAL_NAND_DESC_CS0,
    .interrupt_mask = HAL_NAND_WAKE_FLAG,
    .desc_control = HAL_NAND_TEMPLATE_CONTROL | HAL_NAND_DESC_CYCLES(4),
};
const hal_nand_cmd_desc_t command_auto_read = {
    .command_1 = HAL_NAND_CMD_READ0,
    .command_2 = HAL_NAND_CMD_READSTART,
    .type_cs = HAL_NAND_DESC_TYPE_AUTO_READ | HAL_NAND_DESC_CS0,
    .interrupt_mask = HAL_NAND_WAKE_FLAG,
    .desc_control =
        HAL_NAND_TEMPLATE_CONTROL | HAL_NAND_DESC_REDUNT | HAL_NAND_DESC_NOT_ALL_FF | HAL_NAND_DESC_CYCLES(5),
};
/* Differs from command_auto_program in the second command alone, which lets the chip take the next
   page's data while it programs this one. */
const hal_nand_cmd_desc_t command_auto_cache_program = {
    .command_1 = HAL_NAND_CMD_SEQIN,
    .command_2 = HAL_NAND_CMD_CACHEDPROG,
    .type_cs = HAL_NAND_DESC_TYPE_AUTO_PROGRAM | HAL_NAND_DESC_CS0,
    .interrupt_mask = HAL_NAND_WAKE_FLAG,
    .desc_control = HAL_NAND_TEMPLATE_CONTROL | HAL_NAND_DESC_REDUNT | HAL_NAND_DESC_CYCLES(5),
};
const hal_nand_cmd_desc_t command_auto_program = {
    .command_1 = HAL_NAND_CMD_SEQIN,
    .command_2 = HAL_NAND_CMD_PAGEPROG,
    .type_cs = HAL_NAND_DESC_TYPE_AUTO_PROGRAM | HAL_NAND_DESC_CS0,
    .interrupt_mask = HAL_NAND_WAKE_FLAG,
    .desc_control = HAL_NAND_TEMPLATE_CONTROL | HAL_NAND_DESC_REDUNT | HAL_NAND_DESC_CYCLES(5),
};
const hal_nand_cmd_desc_t command_super_read_parameter = {
    .command_1 = HAL_NAND_CMD_PARAM,
    .type_cs = HAL_NAND_DESC_TYPE_SUPER | HAL_NAND_DESC_CS0,
    .super_flags = HAL_NAND_SUPER_ADDR | HAL_NAND_SUPER_WAIT | HAL_NAND_SUPER_DATA_IN,
    .payload_length = HAL_NAND_PARAMETER_PAGE_BYTES - 1,
    .interrupt_mask = HAL_NAND_WAKE_FLAG,
    .desc_control = HAL_NAND_TEMPLATE_CONTROL,
};
/* The feature number sits in address_1_4[2] because that is where hal_nand_desc_set_addr puts the
   first byte of an address of three cycles or fewer. */
const hal_nand_cmd_desc_t command_super_get_timing_mode = {
    .command_1 = HAL_NAND_CMD_GET_FEATURES,
    .type_cs = HAL_NAND_DESC_TYPE_SUPER | HAL_NAND_DESC_CS0,
    .super_flags = HAL_NAND_SUPER_ADDR | HAL_NAND_SUPER_WAIT | HAL_NAND_SUPER_DATA_IN,
    .payload_length = HAL_NAND_FEATURE_PARAM_BYTES - 1,
    .interrupt_mask = HAL_NAND_WAKE_FLAG,
    .desc_control = HAL_NAND_TEMPLATE_CONTROL,
    .address_1_4 = {[2] = HAL_NAND_FEATURE_TIMING_MODE},
};
const hal_nand_cmd_desc_t command_super_set_timing_mode = {
    .command_1 = HAL_NAND_CMD_SET_FEATURES,
    .type_cs = HAL_NAND_DESC_TYPE_SUPER | HAL_NAND_DESC_CS0,
    .super_flags = HAL_NAND_SUPER_ADDR | HAL_NAND_SUPER_WAIT | HAL_NAND_SUPER_DATA_OUT,
    .payload_length = HAL_NAND_FEATURE_PARAM_BYTES - 1,
    .interrupt_mask = HAL_NAND_WAKE_FLAG,
    .desc_control = HAL_NAND_TEMPLATE_CONTROL,
    .address_1_4 = {[2] = HAL_NAND_FEATURE_TIMING_MODE},
};
const hal_nand_cmd_desc_t command_super_read_id = {
    .command_1 = HAL_NAND_CMD_READID,
    .type_cs = HAL_NAND_DESC_TYPE_SUPER | HAL_NAND_DESC_CS0,
    .super_flags = HAL_NAND_SUPER_ADDR | HAL_NAND_SUPER_DATA_IN,
    .payload_length = HAL_NAND_ID_READ_LENGTH - 1,
    .interrupt_mask = HAL_NAND_WAKE_FLAG,
    .desc_control = HAL_NAND_TEMPLATE_CONTROL | HAL_NAND_DESC_CYCLES(5),
};

/* ------------------------------------------------------------ interrupt records */

hal_nand_isr_proc_data_t hal_nand_isr_proc_data = {
    HAL_NAND_IRQ, 0, NULL, hal_nand_default_complete_proc, 0, 0};
hal_nand_isr_entry_t hal_nand_basis_isr_data = {HAL_NAND_IRQ, hal_nand_interrupt_isr,
                                                &hal_nand_isr_proc_data};
/* Constant starting table. hal_nand_init_intr copies it into hal_nand_root_isr_data, the writable
   copy the kernel is given, before it asks for the interrupt. */
const hal_nand_root_isr_data_t hal_nand_basis_root_isr_data = {
    1, {&hal_nand_basis_isr_data, NULL, NULL, NULL, NULL}};
/* Its address is the cookie for both request_irq and free_irq, and the two must match for the
   handler to be removed. */
hal_nand_root_isr_data_t hal_nand_root_isr_data;

/* The interrupt status the handler gathers (nStatus) and the completion status
 * it hands to the waiter are cleared by the start path and ORed into by the
 * handler, which may run on another processor: both sides take this lock,
 * with interrupts off on their own processor. Readers take single loads. */
static DEFINE_SPINLOCK(hal_nand_isr_lock);

/* ------------------------------------------------------------ descriptors */

hal_nand_chip_profile_t* hal_nand_native_profile(u32 cs) {
    /* A chip select above 3 falls back to entry 3, so the index stays within the four profiles.
       hal_nand_cs_mask and hal_nand_chain_build use the same fallback, which keeps the geometry
       and the selected chip in step. */
    return &p_hal_nand_control_data->native.profile[cs > 3 ? 3 : cs];
}

static int hal_nand_desc_is_super(const hal_nand_cmd_desc_t* desc) {
    return (desc->type_cs & HAL_NAND_DESC_TYPE_MASK) == HAL_NAND_DESC_TYPE_SUPER;
}

/* One bit per chip select, as the low nibble of type_cs wants it: 0 gives 0x1, 1 gives 0x2, 2
   gives 0x4, and 3 or more gives 0x8. */
u32 hal_nand_cs_mask(u32 cs) {
    return cs >= 3 ? 0x8u : 1u << cs;
}

/* Gives the processor's address of a descriptor. The index must be below HAL_NAND_DESC_MAX;
   hal_nand_chain_build tests its range before it writes through this pointer. */
hal_nand_cmd_desc_t* hal_nand_desc_at(u32 index) {
    return (hal_nand_cmd_desc_t*)p_hal_nand_control_data->desc_buf.vir_addr + index;
}

hal_nand_cmd_desc_t* hal_nand_desc_from_template(u32 index, const hal_nand_cmd_desc_t* template_desc,
                                                 u32 cs) {
    hal_nand_cmd_desc_t* desc = hal_nand_desc_at(index);

    /* The copy covers the whole descriptor, so no flag, address or length of the previous command
       is left in this slot. The chip select nibble is filled in afterwards, since the template
       names chip select 0. */
    memcpy(desc, template_desc, sizeof *desc);
    desc->type_cs = (u8)((desc->type_cs & HAL_NAND_DESC_TYPE_MASK) | hal_nand_cs_mask(cs));
    return desc;
}

/* First row of a block. Rows are spaced by page_per_block_with_gap, which may exceed the pages a
   block really has. On a chip with several dies the die number goes above the block bits: with
   1000 blocks per die, block shift 10, page shift 7 and 128 rows per block, block 1005 is block 5
   of die 1, so its row is 5 x 128 + (1 << 17) = 131712. */
static u32 hal_nand_block_row(const hal_nand_chip_profile_t* p, u32 block) {
    u32 die, shift;

    /* Blocks of the first die need no die bits and take the plain product below. The test for a
       nonzero die_block_number also keeps the division and remainder from dividing by 0. */
    if (p->internal_die_number >= 2 && p->die_extended_flag && p->die_block_number &&
        block >= p->die_block_number) {
        die = block / p->die_block_number;
        block %= p->die_block_number;
        shift = p->die_block_shift + p->page_shift;
        /* Shifting a 32-bit value by 32 or more is undefined in C, so such a shift adds nothing
           instead. */
        return block * p->page_per_block_with_gap + (shift < 32 ? die << shift : 0);
    }
    return block * p->page_per_block_with_gap;
}

/* Turns a linear page number into the row address the chip expects, closing over the gap between
   blocks. With 192 pages per block at a spacing of 256 rows, page 400 is page 16 of block 2, so
   the row is 16 + 2 x 256 = 528. */
u32 hal_nand_page_to_row(u32 cs, u32 page) {
    const hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);

    if (p->page_per_block == 0) return page; /* no profile yet: rows are pages */
    return page % p->page_per_block + hal_nand_block_row(p, page / p->page_per_block);
}

/* Row of the block's first page, which is what an erase sends. It takes a block number, where
   hal_nand_page_to_row takes a page number. */
u32 hal_nand_block_to_row(u32 cs, u32 block) {
    return hal_nand_block_row(hal_nand_native_profile(cs), block);
}

/* Sets the number of address cycles and lays out the address bytes, low byte first. With 0 cycles
   a SUPER descriptor loses its address phase, although the bytes are still written. Addresses of
   three cycles or fewer start at byte a[2], longer ones at a[0], so the cycle count decides the
   place as well as the length. */
void hal_nand_desc_set_addr(hal_nand_cmd_desc_t* desc, u32 row, u32 column, u32 cycles, u32 mode) {
    u8* a = desc->address_1_4; /* bytes 16 to 19 */
    u32 value;

    /* Replaces just the cycle field; the owner, end and spare bits that the template or an earlier
       call put in the same byte must survive. */
    desc->desc_control = (u8)((desc->desc_control & ~HAL_NAND_DESC_CYCLES_MASK) |
                              (cycles ? HAL_NAND_DESC_CYCLES(cycles) & HAL_NAND_DESC_CYCLES_MASK : 0));
    if (hal_nand_desc_is_super(desc))
        desc->super_flags =
            (u8)(cycles ? desc->super_flags | HAL_NAND_SUPER_ADDR : desc->super_flags & ~HAL_NAND_SUPER_ADDR);
    switch (mode) {
        case HAL_NAND_ADDR_COLUMN:
        case HAL_NAND_ADDR_ROW:
            value = mode == HAL_NAND_ADDR_COLUMN ? column : row;
            /* Row 0x012345 in 3 cycles becomes a[2] = 0x45, a[3] = 0x23, address_5 = 0x01. In 4 or
               more cycles the same row fills a[0] to a[3] as 0x45, 0x23, 0x01, 0x00. */
            if (cycles > 3) {
                a[0] = (u8)value, a[1] = (u8)(value >> 8), a[2] = (u8)(value >> 16), a[3] = (u8)(value >> 24);
            } else {
                a[2] = (u8)value, a[3] = (u8)(value >> 8), desc->address_5 = (u8)(value >> 16);
            }
            break;
        case HAL_NAND_ADDR_COL_ROW:
            /* Two column bytes, then up to four row bytes. Column 0x0840 with row 0x012345 gives
               0x40, 0x08, 0x45, 0x23, 0x01, 0x00. The row starts at a[2], the same place the row
               placement gives a short address, so a row sent alone in three cycles fits this
               layout too. */
            a[0] = (u8)column, a[1] = (u8)(column >> 8);
            a[2] = (u8)row, a[3] = (u8)(row >> 8), desc->address_5 = (u8)(row >> 16),
            desc->address_6 = (u8)(row >> 24);
            break;
        case HAL_NAND_ADDR_ONE_COL_BYTE:
            /* Chips with 512-byte pages take a single column byte, so the row moves up by one.
               Column 5 with row 0x1234 in 4 cycles gives 0x05, 0x34, 0x12, 0x00. */
            if (cycles > 3) {
                a[0] = (u8)column, a[1] = (u8)row, a[2] = (u8)(row >> 8), a[3] = (u8)(row >> 16);
                desc->address_5 = (u8)(row >> 24);
            } else {
                a[2] = (u8)column, a[3] = (u8)row, desc->address_5 = (u8)(row >> 8);
            }
            break;
        default:
            break;
    }
}

/* Both codes are stored whatever the count is. On a SUPER descriptor the CMD2 flag decides whether
   the second one is sent, and a count other than 2 clears it. */
void hal_nand_desc_set_command(hal_nand_cmd_desc_t* desc, u32 count, u8 command_1, u8 command_2) {
    desc->command_1 = command_1;
    desc->command_2 = command_2;
    if (hal_nand_desc_is_super(desc))
        desc->super_flags = (u8)(count == 2 ? desc->super_flags | HAL_NAND_SUPER_CMD2
                                            : desc->super_flags & ~HAL_NAND_SUPER_CMD2);
}

/* Lengths are stored minus 1 in 16 bits: a longer transfer cannot be described. */
#define HAL_NAND_DESC_MAX_LENGTH 0x10000u

/* Stores the length minus 1: 2048 becomes 2047, and the largest length, 65536, becomes 0xFFFF. A
   length of 0 is stored as 0 and so looks like a length of 1; a SUPER command without data is
   expressed by clearing its data flags, as hal_nand_step_data does. A length that is too long
   leaves the descriptor unchanged. */
int hal_nand_desc_set_payload(hal_nand_cmd_desc_t* desc, u32 length, u32 bus_addr) {
    if (length > HAL_NAND_DESC_MAX_LENGTH) {
        HAL_NAND_CRIT("%s:payload length[%d] too long\n", __func__, length);
        return HAL_NAND_ERR_FAIL;
    }
    desc->payload_addr = bus_addr;
    desc->payload_length = (u16)(length ? length - 1 : 0);
    return 0;
}

/* The length is that of one chunk's spare bytes, and the stride is the distance between the starts
   of two chunks' spare bytes in memory. A length of 0 clears the REDUNT flag, which takes the
   spare transfer out of the command. */
int hal_nand_desc_set_redunt(hal_nand_cmd_desc_t* desc, u32 length, u32 bus_addr, u16 stride) {
    if (length > HAL_NAND_DESC_MAX_LENGTH) {
        HAL_NAND_CRIT("%s:redunt length[%d] too long\n", __func__, length);
        return HAL_NAND_ERR_FAIL;
    }
    desc->redunt_addr = bus_addr;
    desc->redunt_stride = stride;
    desc->desc_control =
        (u8)(length ? desc->desc_control | HAL_NAND_DESC_REDUNT : desc->desc_control & ~HAL_NAND_DESC_REDUNT);
    desc->redunt_length = (u16)(length ? length - 1 : 0);
    return 0;
}

/* Checks the length against the buffer before its bus address goes into the descriptor, because
   the controller transfers by that address without knowing where the buffer ends. */
int hal_nand_desc_set_payload_buf(hal_nand_cmd_desc_t* desc, const hal_nand_work_buf_t* buf, u32 length) {
    if (length > buf->size) {
        HAL_NAND_CRIT("%s:payload length[%d] over buffer size[%d]\n", __func__, length, buf->size);
        return HAL_NAND_ERR_FAIL;
    }
    return hal_nand_desc_set_payload(desc, length, buf->bus_addr);
}

int hal_nand_desc_set_redunt_buf(hal_nand_cmd_desc_t* desc, const hal_nand_work_buf_t* buf, u32 per_chunk,
                                 u32 chunks, u16 stride) {
    /* The last chunk's spare ends (chunks - 1) strides plus its own length in. */
    u64 end = chunks && per_chunk ? (u64)(chunks - 1) * stride + per_chunk : 0;

    /* Four chunks of 16 bytes at stride 32 end at 3 x 32 + 16 = 112, so a 112-byte buffer is just
       enough. The 64-bit sum keeps a large chunk count from wrapping round to a small number that
       would pass this test. With no chunks or no bytes per chunk the end is 0. */
    if (end > buf->size) {
        HAL_NAND_CRIT("%s:spare of [%d] chunks of [%d] at stride [%d] over buffer size[%d]\n", __func__,
                      chunks, per_chunk, stride, buf->size);
        return HAL_NAND_ERR_FAIL;
    }
    return hal_nand_desc_set_redunt(desc, per_chunk, buf->bus_addr, stride);
}

/* ------------------------------------------------------------ chains */

static u8 hal_nand_step_flag(u8 value, u8 bit, u8 how) {
    /* A request that is neither set nor clear leaves the bit as the template has it. */
    if (how == HAL_NAND_STEP_SET) return (u8)(value | bit);
    if (how == HAL_NAND_STEP_CLEAR) return (u8)(value & ~bit);
    return value;
}

/* Resolves a step's address. The operand's page field is a page number, a block number or a
   ready-made value, depending on the step's address kind. A cycle count of 0 in the step means the
   chip's own count from its profile, with erase using the shorter block count. */
static void hal_nand_step_address(hal_nand_cmd_desc_t* desc, u32 cs, const hal_nand_chain_step_t* step,
                                  const hal_nand_chain_operand_t* op) {
    const hal_nand_chip_profile_t* p = hal_nand_native_profile(cs);
    u32 placement = step->placement, cycles = step->cycles, row = op->page;

    switch (step->address) {
        case HAL_NAND_STEP_ADDR_NONE:
            /* Zero cycles is what takes the address phase out of a SUPER descriptor. */
            hal_nand_desc_set_addr(desc, 0, 0, 0, HAL_NAND_ADDR_COL_ROW);
            return;
        case HAL_NAND_STEP_ADDR_PAGE:
            row = hal_nand_page_to_row(cs, op->page);
            if (!cycles) cycles = p->addr_cycle;
            break;
        case HAL_NAND_STEP_ADDR_BLOCK:
            row = hal_nand_block_to_row(cs, op->page);
            if (!cycles) cycles = p->erase_addr_cycle;
            break;
        case HAL_NAND_STEP_ADDR_VALUE:
            /* The value is sent as it stands, with no conversion to a row and no cycle count from
               the profile, so the step must name the cycles itself. */
            break;
        default:
            return; /* the template's */
    }
    /* Decided from the profile, so one step table serves chips with 512-byte pages (page_size 1)
       as well as chips with larger ones. */
    if (placement == HAL_NAND_ADDR_PAGE_OF_CHIP)
        placement = p->page_size == 1 ? HAL_NAND_ADDR_ONE_COL_BYTE : HAL_NAND_ADDR_COL_ROW;
    hal_nand_desc_set_addr(desc, row, op->column, cycles, placement);
}

/* Sets the data phase of a step. A SUPER descriptor has its direction flags replaced, so in and
   out cannot both be set. Other types have the direction in their type and get just the payload.
   An unlisted data kind returns early and keeps the template's payload and flags. */
static int hal_nand_step_data(hal_nand_cmd_desc_t* desc, const hal_nand_chain_step_t* step,
                              const hal_nand_chain_operand_t* op) {
    const u8 both = HAL_NAND_SUPER_DATA_IN | HAL_NAND_SUPER_DATA_OUT;
    u8 flag;

    switch (step->data) {
        case HAL_NAND_STEP_DATA_NONE:
            /* The read templates carry NOT_ALL_FF, which concerns the data read, so a step without
               data drops it. */
            desc->desc_control &= (u8)~HAL_NAND_DESC_NOT_ALL_FF;
            flag = 0;
            break;
        case HAL_NAND_STEP_DATA_IN:
            flag = HAL_NAND_SUPER_DATA_IN;
            break;
        case HAL_NAND_STEP_DATA_OUT:
            flag = HAL_NAND_SUPER_DATA_OUT;
            break;
        default:
            return 0;
    }
    if (hal_nand_desc_is_super(desc)) desc->super_flags = (u8)((desc->super_flags & ~both) | flag);
    return flag ? hal_nand_desc_set_payload(desc, op->length, op->bus_addr) : 0;
}

/* Descriptor `index` as the chain's last, or linked to the one after it. */
static void hal_nand_desc_link(u32 index, int last) {
    /* The link is a byte offset from the start of the buffer, not an address: descriptor 0 points
       on with 1 x the descriptor size, descriptor 1 with 2 x. The last one has END set and offset
       0, the pair that hal_nand_check_nfc_finish_last_desc expects. */
    hal_nand_cmd_desc_t* desc = hal_nand_desc_at(index);

    if (last) {
        desc->desc_control |= HAL_NAND_DESC_END;
        desc->next_desc_offset = 0;
    } else {
        desc->desc_control &= (u8)~HAL_NAND_DESC_END;
        desc->next_desc_offset = (u16)((index + 1) * sizeof *desc);
    }
}

/* Builds count descriptors from a step table, starting at index. Index 0 begins a new chain; a
   higher index appends to the descriptors before it. Steps name their addresses and buffers by
   operand number, so constant tables can be reused with new pages and buffers. Building starts
   nothing, but a step with wake set already changes the interrupt mask register. On failure the
   chain must not be triggered. */
int hal_nand_chain_build(u32 index, u32 cs, const hal_nand_chain_step_t* steps, u32 count,
                         const hal_nand_chain_operand_t* operands, u32 operand_count,
                         hal_nand_cmd_desc_t** first) {
    /* Stands in when a caller passes no operands. Being zeroed, it gives page 0, column 0 and
       length 0. */
    static const hal_nand_chain_operand_t none;
    u32 i;
    int ret;

    if (cs > 3) cs = 3;
    /* A new chain in the one descriptor buffer: a transfer left running by a
     * ping-pong run must end first, and a chip left hanging is reset first;
     * one that cannot be brought back takes no command. */
    if (index == 0) {
        /* Both calls come before the first write into the buffer, because the controller may still
           be working from the descriptors there. */
        ret = hal_nand_cache_finish_pending_transfer(0, __func__);
        if (ret == 0) ret = hal_nand_cache_bring_back(0, cs);
        if (ret) return ret;
    }
    if (count == 0 || index + count > HAL_NAND_DESC_MAX) {
        HAL_NAND_CRIT("%s:[%d] steps from [%d] do not fit the descriptor buffer\n", __func__, count, index);
        return HAL_NAND_ERR_FAIL;
    }
    for (i = 0; i < count; i++) {
        const hal_nand_chain_step_t* step = &steps[i];
        const hal_nand_chain_operand_t* op = step->operand < operand_count ? &operands[step->operand] : &none;
        hal_nand_cmd_desc_t* desc;

        /* Operand 0 is allowed even when no operands are given, since a step that needs none has 0
           there and takes the zeroed one. A higher number out of range means the table and its
           caller disagree, and the build stops. */
        if (step->operand && step->operand >= operand_count) {
            HAL_NAND_CRIT("%s:step[%d] takes operand[%d] of [%d]\n", __func__, i, step->operand,
                          operand_count);
            return HAL_NAND_ERR_FAIL;
        }
        desc = hal_nand_desc_from_template(index + i, step->template_desc, cs);
        if (step->command_count)
            hal_nand_desc_set_command(desc, step->command_count, step->command_1, step->command_2);
        hal_nand_step_address(desc, cs, step, op);
        ret = hal_nand_step_data(desc, step, op);
        if (ret) return ret;
        if (hal_nand_desc_is_super(desc)) {
            desc->super_flags = hal_nand_step_flag(desc->super_flags, HAL_NAND_SUPER_WAIT, step->wait);
            if (step->goes_on) desc->super_flags |= HAL_NAND_SUPER_NO_CMD1;
        }
        /* A wake step sets its own mask, the controller's mask and the flag the waiter compares
           with. The other steps get mask 0, so they pass without ending the wait early. */
        if (step->wake)
            hal_nand_set_wake_up_flag(desc, HAL_NAND_WAKE_FLAG);
        else
            hal_nand_desc_set_interrupt_mask(desc, 0);
        /* Runs after the address, spare and data settings so that the step has the last word on
           the control bits. The END bit is decided after this by the link. */
        desc->desc_control &= (u8)~step->clear_control;
        hal_nand_desc_link(index + i, i + 1 == count);
    }
    /* Clears the END bit of the descriptor before the new ones. It is done after the loop, so a
       step that failed above leaves the earlier chain ending where it did. */
    if (index) hal_nand_desc_link(index - 1, 0); /* appended to the chain before */
    if (first) *first = hal_nand_desc_at(index);
    return 0;
}

void hal_nand_desc_set_interrupt_mask(hal_nand_cmd_desc_t* desc, u16 mask) {
    desc->interrupt_mask = mask;
    desc->desc_status = 0;
}

/* The descriptor's mask, the controller's mask register and int_wake_up_flag must hold the same
   bits, or the event would not be raised or the waiter would not recognise it. The old register
   mask is returned for a caller that wants to put it back. */
u32 hal_nand_set_wake_up_flag(hal_nand_cmd_desc_t* desc, u32 flag) {
    u32 previous = hal_readl(reg_nand_INTRMSK);

    p_hal_nand_control_data->int_wake_up_flag = flag;
    hal_nand_desc_set_interrupt_mask(desc, (u16)flag);
    hal_writel(reg_nand_INTRMSK, flag);
    return previous;
}

/* hal_nand_desc_basic_trigger installs the default procedure again at each start, so a procedure
   set before the trigger does not last through it. */
void hal_nand_set_complete_proc(hal_nand_isr_proc_data_t* data, hal_nand_complete_proc_t proc, u32 arg) {
    data->complete_proc = proc;
    data->complete_arg = arg;
}

void hal_nand_reset_to_default_complete_proc(hal_nand_isr_proc_data_t* data) {
    hal_nand_set_complete_proc(data, hal_nand_default_complete_proc, 0);
}

/* ------------------------------------------------------------ start */

void hal_nand_clear_interrupt(u32 mask) {
    u32 writes;

    /* A loop that succeeds leaves writes at 20 or less; running out leaves it at 21, which is how
       the warning below tells the two apart. The status is read back because an event may still be
       active and set its bit again. */
    for (writes = 1; writes <= CLEAR_INTERRUPT_WRITES; writes++) {
        hal_writel(reg_nand_INTR_STS, mask);
        if (!(hal_readl(reg_nand_INTR_STS) & mask)) break;
    }
    if (writes > CLEAR_INTERRUPT_WRITES)
        HAL_NAND_DEBUG(3, "nand warning:interrupt not clear after %d time\n", CLEAR_INTERRUPT_WRITES);
    else if (writes >= 3)
        HAL_NAND_DEBUG(3, "interrupt clear after [%d] time\n", writes - 1);
}

/* The order matters: the descriptors must have reached memory before the controller is given their
   bus address, and the address must be set before the start bit makes it fetch them. */
int hal_nand_run_descriptor(hal_nand_work_buf_t* desc_buf) {
    hal_nand_sync_work_buf_for_device(desc_buf);
    hal_writel(reg_nand_DESC_ADDR, desc_buf->bus_addr);
    hal_writel(reg_nand_CSR, hal_readl(reg_nand_CSR) | HAL_NAND_CSR_START);
    return 0;
}

/* Starts the chain already built in the shared buffer. It first gets the controller idle and its
   interrupt status clear, by a reset if waiting and clearing do not help, then empties the
   software's record of the last transfer and starts. It does not wait; hal_nand_desc_wait_complete
   must follow before the buffer is used for another chain. */
int hal_nand_desc_basic_trigger(u32 context, u32 ignored) {
    hal_nand_isr_proc_data_t* proc = &hal_nand_isr_proc_data;
    u32 sts = 0, last = 0, k, round;
    unsigned long flags;

    (void)context;
    (void)ignored;
    /* A controller stuck busy would print every poll: the first and the last do. */
    for (k = 0; k < TRIGGER_BUSY_POLLS; k++) {
        sts = hal_readl(reg_nand_INTR_STS);
        if (!(sts & HAL_NAND_INTR_BUSY)) break;
        last = sts;
        if (k == 0) HAL_NAND_CRIT("nand controller is busy sts[0x%08x]k[%d]\n", sts, k);
    }
    if (k > 1) HAL_NAND_CRIT("nand controller is busy sts[0x%08x]k[%d]\n", last, k - 1);
    /* The limit is reached only when no poll found the controller idle. The reset keeps the
       settings, so the interrupt mask and timing prepared for this chain still hold when it
       starts. */
    if (k == TRIGGER_BUSY_POLLS) {
        hal_nand_controller_reset(1);
        hal_nand_dump_controller_debug_regs();
    }

    /* Status bits left from an earlier transfer would raise the interrupt as soon as the new one
       starts. Up to 21 rounds try to clear them, and the last one resets the controller if bits
       remain. */
    for (round = 1; round <= TRIGGER_CLEAR_ROUNDS; round++) {
        if (hal_readl(reg_nand_INTR_STS) == 0) break;
        hal_nand_clear_interrupt(HAL_NAND_INTR_ALL);
        sts = hal_readl(reg_nand_INTR_STS);
        if (sts) HAL_NAND_CRIT("nand controller is still busy sts[0x%08x]\n", sts);
        if (sts && round == TRIGGER_CLEAR_ROUNDS) {
            hal_nand_controller_reset(1);
            hal_nand_dump_controller_debug_regs();
        }
    }

    /* Done before the start bit is written: a completion status left from the last chain would
       satisfy the wait at once, and clearing it after the start could wipe out the new chain's own
       completion. */
    spin_lock_irqsave(&hal_nand_isr_lock, flags);
    p_hal_nand_control_data->complete_status = 0;
    proc->irq = 0;
    proc->nStatus = 0;
    proc->tasklet = NULL;
    proc->complete_arg = 0;
    proc->int_count = 0;
    proc->complete_proc = hal_nand_default_complete_proc;
    spin_unlock_irqrestore(&hal_nand_isr_lock, flags);
    return hal_nand_run_descriptor(&p_hal_nand_control_data->desc_buf);
}

/* ------------------------------------------------------------ interrupt path */

int hal_nand_default_complete_proc(u32 irq, hal_nand_isr_proc_data_t* data) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    u32 wake = READ_ONCE(c->int_wake_up_flag);
    unsigned long flags;
    int done;

    (void)irq;
    spin_lock_irqsave(&hal_nand_isr_lock, flags);
    done = (data->nStatus & wake) == wake;
    if (done) c->complete_status = data->nStatus;
    spin_unlock_irqrestore(&hal_nand_isr_lock, flags);
    if (done) wake_up(&c->wait_queue);
    return 0;
}

/* Acknowledges the interrupt, adds its bits to nStatus and passes control to the tasklet or the
   completion procedure. The bits are ORed in rather than assigned, because one chain may report
   its events in several interrupts. */
int hal_nand_interrupt_isr(u32 irq, void* data, hal_nand_isr_entry_t* entry) {
    hal_nand_isr_proc_data_t* proc = data;
    u32 sts = hal_readl(reg_nand_INTR_STS), before, last, k;
    unsigned long flags;

    (void)entry;
    /* Writing back exactly the bits that were read clears those and leaves an event that arrived
       in between to raise its own interrupt. */
    hal_writel(reg_nand_INTR_STS, sts);
    spin_lock_irqsave(&hal_nand_isr_lock, flags);
    before = proc->nStatus;
    proc->irq = irq;
    proc->nStatus |= sts;
    spin_unlock_irqrestore(&hal_nand_isr_lock, flags);
    /* Nonzero earlier bits mean that this chain has already had an interrupt; differing bits are
       printed, but they are kept and count towards the wake flag. */
    if (before && before != sts)
        printk("nand intr reentry, nStatus[%x], p_nand_isr_proc_data->nStatus[%x][%x][%x]\n", sts, before,
               hal_readl(reg_nand_INTRMSK), hal_readl(reg_nand_RDYBSY_EN));
    last = hal_readl(reg_nand_INTR_STS);
    /* The acknowledgement can take a moment to show. Reading the register again, up to 9 more
       times, gives it time to do so before the handler returns, as a bit still set would bring the
       interrupt straight back. */
    if (last & sts & HAL_NAND_INTR_ALL) {
        for (k = 1; k < 10 && (last & sts & HAL_NAND_INTR_ALL); k++) last = hal_readl(reg_nand_INTR_STS);
        printk("detect nand int polling some time to be clear. k[%d][0x%08x][0x%08x][0x%08x]\n", k, sts,
               sts & HAL_NAND_INTR_ALL, last);
    }
    /* The trigger sets the tasklet to NULL, so unless one is installed after the start, the
       completion procedure runs here in interrupt context and must not sleep. */
    if (proc->tasklet) {
        tasklet_hi_schedule(proc->tasklet);
    } else {
        proc->int_count++;
        if (proc->complete_proc) proc->complete_proc(irq, proc);
    }
    return 1;
}

/* Calls the entries registered for this interrupt number. The result starts at 1, so an interrupt
   that matches no entry is reported as handled, and with several matches the last handler's result
   counts. */
irqreturn_t hal_nand_root_isr(int irq, void* cookie) {
    hal_nand_root_isr_data_t* root = cookie;
    hal_nand_isr_entry_t* entry;
    int ret = 1;
    u32 i;

    for (i = 0; i < root->count && i < HAL_NAND_ISR_ENTRIES; i++) {
        entry = root->entry[i];
        if (entry && entry->irq == (u32)irq) ret = entry->isr((u32)irq, entry->proc_data, entry);
    }
    return ret ? IRQ_HANDLED : IRQ_NONE;
}

void hal_nand_init_wait_queue(void) {
    /* Must run before the first interrupt-driven wait and before an interrupt can complete a
       chain, since both use this queue. */
    init_waitqueue_head(&p_hal_nand_control_data->wait_queue);
}

int hal_nand_init_intr(void) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    int ret = 0;

    /* The flag makes a second call harmless: it registers nothing and returns 0. The table is
       copied before request_irq because the handler may run as soon as that call has registered
       it. */
    if (!c->intr_registered) {
        hal_nand_root_isr_data = hal_nand_basis_root_isr_data;
        /* Handlers run with interrupts off; no flag is needed for that. */
        ret = request_irq(HAL_NAND_IRQ, hal_nand_root_isr, 0, "nf0", &hal_nand_root_isr_data);
        if (ret == 0) c->intr_registered = 1;
    }
    HAL_NAND_DEBUG(3, "%s, registered[%d], ret[%d]\n", __func__, c->intr_registered, ret);
    return ret;
}

int hal_nand_uninit_intr(void) {
    /* The flag keeps free_irq from being called for an interrupt that was not obtained or has
       already been given back. */
    if (p_hal_nand_control_data->intr_registered) free_irq(HAL_NAND_IRQ, &hal_nand_root_isr_data);
    p_hal_nand_control_data->intr_registered = 0;
    return HAL_NAND_DEBUG(3, "%s registered[%d]\n", __func__, 0);
}

/* ------------------------------------------------------------ wait */

static int hal_nand_chain_done(void) {
    /* Condition of the sleeping wait. It looks at complete_status, which
       hal_nand_default_complete_proc sets once the wake bits are all there; the polling wait looks
       at nStatus directly. */
    u32 wake = p_hal_nand_control_data->int_wake_up_flag;

    return (READ_ONCE(p_hal_nand_control_data->complete_status) & wake) == wake;
}

/* Waits without sleeping and returns the ticks left, or 0 on a timeout, in the manner of
   wait_event_timeout, so the caller judges both waits alike. It watches nStatus, which the
   interrupt handler fills, so interrupts must still be delivered while it polls. With HZ at 100,
   1000 ms are 100 ticks. */
unsigned long hal_nand_polling_desc_done(u32 timeout_ms) {
    unsigned long ticks = timeout_ms * HZ / 1000;
    unsigned long deadline = jiffies + ticks;
    u32 wake = p_hal_nand_control_data->int_wake_up_flag;

    /* The signed difference keeps the comparison right when jiffies wraps round to 0. */
    while ((long)(jiffies - deadline) < 0) {
        if ((READ_ONCE(hal_nand_isr_proc_data.nStatus) & wake) == wake) {
            hal_nand_clear_interrupt(HAL_NAND_INTR_ALL);
            return deadline - jiffies;
        }
        udelay(1);
    }
    HAL_NAND_CRIT("dump_intr_sts nStatus[0x%08x]int_wake_up_flag[0x%08x]reg_nand_INTRMSK[0x%08x]\n",
                  hal_nand_isr_proc_data.nStatus, wake, hal_readl(reg_nand_INTRMSK));
    HAL_NAND_CRIT("%s, polling time out[%lu].\n", __func__, ticks);
    hal_nand_clear_interrupt(HAL_NAND_INTR_ALL);
    return 0;
}

/* Confirms that the controller gave back the chain's last descriptor. The interrupt alone does not
   prove that the write-back has reached memory, and results such as the status byte are read from
   the descriptors. Returns 0, -EINVAL when no descriptor has END set, or the busy error when the
   owner bit stays set. */
int hal_nand_check_nfc_finish_last_desc(u32 flags) {
    hal_nand_work_buf_t* buf = &p_hal_nand_control_data->desc_buf;
    hal_nand_cmd_desc_t* last = NULL;
    u32 i, rounds, max_rounds = (flags & HAL_NAND_WAIT_SHORT_OWNER) ? OWNER_ROUNDS_SHORT : OWNER_ROUNDS;
    int ret = 0;

    /* Makes the processor read what the controller wrote to memory rather than its own older copy
       in the cache. */
    hal_nand_sync_work_buf_for_cpu(buf);
    for (i = 0; i < HAL_NAND_DESC_MAX && !last; i++)
        if (hal_nand_desc_at(i)->desc_control & HAL_NAND_DESC_END) last = hal_nand_desc_at(i);
    if (!last) {
        HAL_NAND_CRIT("didn't found end_desc is 1\n");
        return -EINVAL;
    }
    /* Each round syncs the buffer again so that the owner bit is read anew. The round limit is
       1000, or 10 for a caller that asks for the short check. */
    for (rounds = 0; (last->desc_control & HAL_NAND_DESC_OWNER) && rounds < max_rounds; rounds++) {
        hal_nand_sync_work_buf_for_device(buf);
        hal_nand_sync_work_buf_for_cpu(buf);
    }
    if (last->desc_control & HAL_NAND_DESC_OWNER) {
        HAL_NAND_CRIT("end_desc is 1, but owner bit is 1.[%d]\n", rounds);
        if (!(flags & HAL_NAND_WAIT_QUIET)) hal_nand_dump_controller_debug_regs();
        ret = HAL_NAND_ERR_CONTROLLER_BUSY;
    } else if (rounds > 4) {
        HAL_NAND_CRIT("owner bit become 0 after [%d].command[%02x][%02x]\n", rounds, last->command_1,
                      last->command_2);
    }
    if (last->next_desc_offset) HAL_NAND_WARN(" end_desc is 1, but next_desc_offset != 0\n");
    return ret;
}

/* Waits for the chain to end, asleep or polling, then checks that the controller is idle and has
   released the last descriptor. A timeout, an aborted wait or a busy controller ends in a reset
   that keeps the settings, so the next chain can start. The first error found is the one returned. */
int hal_nand_desc_wait_complete(u32 context, u32 polling, u32 timeout_ms, u32 flags) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    long left;
    u32 i, sts;
    int ret, reset_ret;

    (void)context;
    if (polling)
        left = (long)hal_nand_polling_desc_done(timeout_ms);
    else
        left = wait_event_timeout(c->wait_queue, hal_nand_chain_done(), timeout_ms * HZ / 1000);

    if (left == 0) {
        HAL_NAND_CRIT("%s, wait next time out\n", __func__);
        ret = HAL_NAND_ERR_TIME_OUT;
    } else if (left < 0) {
        HAL_NAND_CRIT("%s, wait next aborted. %i\n", __func__, (int)left);
        ret = HAL_NAND_ERR_WAIT_ABORTED;
    } else {
        ret = 0;
    }
    /* The wake event can come slightly before the controller goes idle, so it gets up to 500 more
       reads. An earlier timeout is kept as the error, as it says more than busy does. */
    for (i = 0; i < WAIT_BUSY_POLLS && ((sts = hal_readl(reg_nand_INTR_STS)) & HAL_NAND_INTR_BUSY); i++) {
    }
    if ((sts & HAL_NAND_INTR_BUSY) && ret == 0) ret = HAL_NAND_ERR_CONTROLLER_BUSY;

    if (ret == 0) {
        ret = hal_nand_check_nfc_finish_last_desc(flags);
        /* The owner bit still being set means that the controller has not let go of the buffer,
           and the reset ends its claim. A missing END gives -EINVAL instead and needs no reset. */
        if (ret == HAL_NAND_ERR_CONTROLLER_BUSY) hal_nand_controller_reset(1);
        if (ret && !(flags & HAL_NAND_WAIT_QUIET)) hal_nand_dump_desc("\ndump aft desc:\n");
        return ret;
    }

    HAL_NAND_CRIT("%s, nand controller is busy or time out.ret[%i] sts[0x%08x].\n", __func__, ret, sts);
    if (!(flags & HAL_NAND_WAIT_QUIET)) {
        /* The registers are printed before the reset below, which would wipe the state that
           explains the failure. */
        zvHalPinGrpDumpAll();
        hal_nand_dump_registers();
        hal_nand_dump_controller_debug_regs();
    }
    reset_ret = hal_nand_controller_reset(1);
    printk("hal_nand_controller_reset.ret_2[%d]\n", reset_ret);
    /* Called here for the messages it prints about the last descriptor; the error already found
       stays the result. */
    hal_nand_check_nfc_finish_last_desc(flags);
    if (!(flags & HAL_NAND_WAIT_QUIET)) hal_nand_dump_desc("\ndump aft desc:\n");
    return ret;
}

/* ------------------------------------------------------------ chip commands */

/* A cache program reports done (ready, array ready, writable, no failure)
 * in one pattern; the other operations need ready and writable. */
#define HAL_NAND_SR_CACHE_DONE_MASK                                                                   \
    (HAL_NAND_SR_WRITABLE | HAL_NAND_SR_READY | HAL_NAND_SR_ARRAY_READY | HAL_NAND_SR_FAIL_PREVIOUS | \
     HAL_NAND_SR_FAIL)
#define HAL_NAND_SR_CACHE_DONE (HAL_NAND_SR_WRITABLE | HAL_NAND_SR_READY | HAL_NAND_SR_ARRAY_READY)
#define HAL_NAND_SR_DONE_MASK (HAL_NAND_SR_WRITABLE | HAL_NAND_SR_READY | HAL_NAND_SR_FAIL)
#define HAL_NAND_SR_DONE (HAL_NAND_SR_WRITABLE | HAL_NAND_SR_READY)

/* Turns the chip's status byte into 0 or an error for the kind of operation it follows. The order
   of the tests matters: the fail bits mean something only once the chip is ready, so a busy chip
   is reported before they are looked at. */
int hal_nand_explain_simple_status_byte(u32 kind, u8 status) {
    if (kind == HAL_NAND_STATUS_CACHE_PROGRAM || kind == HAL_NAND_STATUS_2P_CACHE_PROGRAM) {
        if (!(status & HAL_NAND_SR_WRITABLE)) {
            printk("HAL_NAND_ERR_WRITE_PROTECTED!status[0x%02x]\n", status);
            return HAL_NAND_ERR_WRITE_PROTECTED;
        }
        if (kind == HAL_NAND_STATUS_CACHE_PROGRAM) {
            if ((status & HAL_NAND_SR_CACHE_DONE_MASK) == HAL_NAND_SR_CACHE_DONE) return 0;
            /* Ready here means that the chip can take the next page. The array may still be
               programming the current one, so the result that can be read at this point is the
               previous page's. */
            if (!(status & HAL_NAND_SR_READY)) return HAL_NAND_ERR_NAND_BUSY;
            if (status & HAL_NAND_SR_FAIL_PREVIOUS) {
                printk("HAL_NAND_ERR_PROGRAM_FAIL:1 previous page status[0x%02x]\n", status);
                return HAL_NAND_ERR_PROGRAM_FAIL;
            }
            return 0;
        }
        /* The two-plane kind waits for the array itself, after which both the previous and the
           current page can be judged. */
        if (!(status & HAL_NAND_SR_ARRAY_READY)) return HAL_NAND_ERR_NAND_BUSY;
        if (status & HAL_NAND_SR_FAIL_PREVIOUS) {
            printk("HAL_NAND_ERR_PROGRAM_FAIL:2 previous page status[0x%02x]\n", status);
            return HAL_NAND_ERR_PROGRAM_FAIL;
        }
        if (status & HAL_NAND_SR_FAIL) {
            printk("HAL_NAND_ERR_PROGRAM_FAIL:current page status[0x%02x]\n", status);
            return HAL_NAND_ERR_PROGRAM_FAIL;
        }
        return 0;
    }
    if ((status & HAL_NAND_SR_DONE_MASK) == HAL_NAND_SR_DONE) return 0;
    if (!(status & HAL_NAND_SR_READY)) {
        printk("HAL_NAND_ERR_NAND_BUSY!\n");
        return HAL_NAND_ERR_NAND_BUSY;
    }
    if (!(status & HAL_NAND_SR_WRITABLE)) {
        printk("HAL_NAND_ERR_WRITE_PROTECTED!\n");
        return HAL_NAND_ERR_WRITE_PROTECTED;
    }
    if (!(status & HAL_NAND_SR_FAIL)) return 0;
    /* Reached with the chip ready, writable and reporting a failure. The kind decides the error,
       and for a kind not listed the fail bit does not count as one. */
    switch (kind) {
        case HAL_NAND_STATUS_PROGRAM:
            return HAL_NAND_ERR_PROGRAM_FAIL;
        case HAL_NAND_STATUS_ERASE:
            return HAL_NAND_ERR_ERASE_FAIL;
        case HAL_NAND_STATUS_READ:
            return HAL_NAND_ERR_READ_FAIL;
        default:
            return 0;
    }
}

/* A command count of 0 leaves the template's command as it is. Wake must be set here and in the
   reset step, since without it the single descriptor would end without waking the waiter. */
static const hal_nand_chain_step_t hal_nand_read_status_op[] = {
    {.template_desc = &command_read_status, .wake = 1},
};
static const hal_nand_chain_step_t hal_nand_reset_op[] = {
    {.template_desc = &command_super_reset, .wake = 1},
};

/* Reads the status byte once, under slow timing. The caller's byte is set to 0xFF first and
   replaced only when the chain succeeded, so after an error it holds no chip status; the return
   value must be tested before the byte. */
int hal_nand_base_read_status(u32 context, u32 cs, u8* status) {
    hal_nand_cmd_desc_t* desc;
    u32 saved_ac, ac;
    int ret;

    /* The low four bits being nonzero means that the controller's DMA is not idle. This is
       reported and the read goes on; the trigger and the wait have their own busy handling. */
    if (hal_readl(reg_nand_HW_DBG(1)) & 0xF) {
        printk("NAND DETECT DMA NO IDLE!!!!\n");
        hal_nand_dump_controller_debug_regs();
    }
    saved_ac = hal_nand_get_ac_timing();
    *status = 0xFF;
    ret = hal_nand_chain_build(0, cs, hal_nand_read_status_op, 1, NULL, 0, &desc);
    if (ret) return ret;
    /* Takes the slow timing and replaces bits 8 to 15 with the chip's read timing: 0x11223344 with
       0x55 gives 0x11225544. It is set after the chain is built, so a failed build has no timing
       to put back. */
    ac = (p_hal_nand_control_data->safe_ac_timing & ~0xFF00u) |
         (hal_nand_native_profile(cs)->read_dma_timing & 0xFFu) << 8;
    hal_nand_set_ac_timing(ac, 2);
    ret = hal_nand_desc_basic_trigger(context, 0);
    if (ret == 0) ret = hal_nand_desc_wait_complete(context, 1, 1000, 0);
    /* Runs whether the transfer worked or not, so later transfers do not stay on the slow timing.
       Mode 0 also restores the wait register saved by the get above. */
    hal_nand_set_ac_timing(saved_ac, 0);
    if (ret == 0) {
        *status = desc->super_flags; /* the chip's status byte, written back by the controller */
        if (*status == 0) hal_nand_dump_controller_debug_regs();
    }
    return ret;
}

/* Repeats the read while the byte is 0, up to 20 times, and stops at once on a transfer error. If
   the byte is still 0 after the last try it is passed on with return value 0, and the caller must
   judge the byte itself. */
int hal_nand_read_status(u32 context, u32 cs, u8* status) {
    int ret, reads;

    for (reads = 1;; reads++) {
        ret = hal_nand_base_read_status(context, cs, status);
        if (ret) return ret;
        if (*status) {
            if (reads > 1) printk("read status repeat time[%d].status: %02x\n", reads - 1, *status);
            return 0;
        }
        if (reads >= READ_STATUS_TRIES) return 0;
        printk("read status repeat time[%d]\n", reads - 1);
    }
}

/* The build's wake step changes the interrupt mask register, so the mask is read before it and put
   back at the end, also after a failure. The caller chooses the timeout and the wait flags, for
   example a short and quiet check. */
int hal_nand_reset_nand(u32 context, u32 cs, u32 timeout_ms, u32 wait_flags) {
    u32 previous_mask = hal_nand_get_interrupt_mask();
    int ret = hal_nand_chain_build(0, cs, hal_nand_reset_op, 1, NULL, 0, NULL);

    if (ret == 0) ret = hal_nand_desc_basic_trigger(context, 0);
    if (ret == 0) ret = hal_nand_desc_wait_complete(context, 0, timeout_ms, wait_flags);
    hal_nand_set_interrupt_mask(previous_mask);
    return ret;
}

/* Sends one or two command codes with an optional row address and no data, and waits up to 1000
   ms. The flags choose the second code, the row and the wait for ready; without the row flag the
   page is ignored. */
int hal_nand_send_one_command(u32 context, u32 cs, u32 page, u8 command_1, u8 command_2, u8 flags) {
    const hal_nand_chain_step_t step = {
        .template_desc = &command_super_one_code_with_address,
        .command_count = (flags & HAL_NAND_ONE_COMMAND_BOTH) ? 2 : 1,
        .command_1 = command_1,
        .command_2 = command_2,
        .address = (flags & HAL_NAND_ONE_COMMAND_ROW) ? HAL_NAND_STEP_ADDR_PAGE : HAL_NAND_STEP_ADDR_NONE,
        .placement = HAL_NAND_ADDR_COL_ROW,
        .data = HAL_NAND_STEP_DATA_NONE,
        .wait = (flags & HAL_NAND_ONE_COMMAND_WAIT) ? HAL_NAND_STEP_SET : HAL_NAND_STEP_KEEP,
        .wake = 1,
    };
    const hal_nand_chain_operand_t at = {.page = page};
    int ret = hal_nand_chain_build(0, cs, &step, 1, &at, 1, NULL);

    if (ret == 0) ret = hal_nand_desc_basic_trigger(context, 0);
    if (ret == 0) ret = hal_nand_desc_wait_complete(context, 0, 1000, 0);
    return ret;
}

/* ------------------------------------------------------------ controller */

/* A group of buffers is allocated whole even when one fails; the first
 * failure is the one reported. */
static void hal_nand_keep_first_failure(int* ret, int next) {
    if (*ret == 0) *ret = next;
}

/* Must succeed before the first chain is built, as hal_nand_desc_at computes its addresses from
   desc_buf. */
int hal_nand_alloc_command_work_buffer(void) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    int ret = hal_nand_alloc_work_buf(&c->desc_buf, HAL_NAND_DESC_BUF_SIZE, 1, 0);

    hal_nand_keep_first_failure(&ret,
                                hal_nand_alloc_work_buf(&c->cmd_data_buf, HAL_NAND_CMD_DATA_BUF_SIZE, 0, 0));
    return ret;
}

void hal_nand_free_command_work_buffer(void) {
    hal_nand_free_work_buf(&p_hal_nand_control_data->desc_buf);
    hal_nand_free_work_buf(&p_hal_nand_control_data->cmd_data_buf);
}

/* Bytes of one page of a chip select (the profile counts 512-byte sectors). */
static u32 hal_nand_page_bytes(u32 cs) {
    /* A page_size of 4 gives 2048 bytes. The result is 0 while no profile is loaded, and
       hal_nand_alloc_cache_program_work_buf tests for that before it divides. */
    return (u32)hal_nand_native_profile(cs)->page_size * 512u;
}

static u32 hal_nand_first_supported_cs(void) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;

    return c->native.number_of_supported_cs ? c->native.supported_cs[0] : 0;
}

/* The page buffers take their size from the first supported chip, so its profile must be loaded
   first. A failure does not undo the allocations that worked; they stay until
   hal_nand_free_read_write_work_buffer is called. */
int hal_nand_alloc_read_write_work_buffer(void) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    u32 page = hal_nand_page_bytes(hal_nand_first_supported_cs());
    int ret = hal_nand_alloc_work_buf(&c->spare_gather_buf, HAL_NAND_SPARE_GATHER_BUF_SIZE, 0, 0);
    int header_ret, i;

    for (i = 0; i < 3; i++)
        hal_nand_keep_first_failure(
            &ret, hal_nand_alloc_sram_work_buf(&c->sram_buf[i], HAL_NAND_SRAM_BUF_SIZE, 0, 0));
    for (i = 0; i < 2; i++)
        hal_nand_keep_first_failure(&ret, hal_nand_alloc_work_buf(&c->page_buf[i], page, 0, 0));
    header_ret = hal_nand_alloc_work_buf(&c->user_part_header_buf, HAL_NAND_USER_PART_HEADER_BUF_SIZE, 0, 0);
    hal_nand_keep_first_failure(&ret, header_ret);
    /* Tests the header's own result rather than ret, so the header is cleared and published when
       its buffer was obtained, even if another buffer failed. */
    if (header_ret == 0) {
        memset((void*)c->user_part_header_buf.vir_addr, 0, HAL_NAND_USER_PART_HEADER_BUF_SIZE);
        c->user_part_header = (void*)c->user_part_header_buf.vir_addr;
    }
    return ret;
}

void hal_nand_free_read_write_work_buffer(void) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    int i;

    hal_nand_free_work_buf(&c->user_part_header_buf);
    c->user_part_header = NULL;
    for (i = 1; i >= 0; i--) hal_nand_free_work_buf(&c->page_buf[i]);
    /* SRAM pieces go back last-in first-out. */
    for (i = 2; i >= 0; i--) hal_nand_free_work_buf(&c->sram_buf[i]);
    hal_nand_free_work_buf(&c->spare_gather_buf);
}

static int hal_nand_is_2p_chip(u32 cs) {
    return (hal_nand_native_profile(cs)->special_features_execute & HAL_NAND_2P_FEATURES) != 0;
}

int hal_nand_alloc_2p_read_sram_work_buf(void) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    u32 cs = hal_nand_first_supported_cs();
    int ret = 0;
    int i;

    /* A chip without two-plane features needs no buffers, which counts as success. For the others
       the flag test in the loop skips a buffer that already exists, so calling again does not
       allocate it twice. */
    if (!hal_nand_is_2p_chip(cs)) return 0;
    for (i = 0; i < 2; i++)
        if (!(c->read_2p_sram_buf[i].flags & HAL_NAND_WORK_BUF_ALLOCATED))
            hal_nand_keep_first_failure(
                &ret, hal_nand_alloc_sram_work_buf(&c->read_2p_sram_buf[i], hal_nand_page_bytes(cs), 0, 0));
    return ret;
}

int hal_nand_free_2p_read_sram_work_buf(void) {
    /* Buffer 1 goes back before buffer 0, since SRAM pieces must be returned in the reverse order
       of their allocation. */
    hal_nand_free_work_buf(&p_hal_nand_control_data->read_2p_sram_buf[1]);
    hal_nand_free_work_buf(&p_hal_nand_control_data->read_2p_sram_buf[0]);
    return 0;
}

/* Gets one chip's data buffer for cache runs and a spare buffer to match. Either both are held
   afterwards or neither is, and cache_program_owner records which, so a chip does not end up with
   data space that has no spare space. */
int hal_nand_alloc_cache_program_work_buf(u32 cs, u32 pages) {
    hal_nand_cs_data_t* d = &p_hal_nand_control_data->cs[cs];
    u32 page = hal_nand_page_bytes(cs);
    /* The page count is rounded down to an even number, with a minimum of 2: 5 becomes 4, and 1
       becomes 0 and is then raised to 2. */
    u32 wanted = pages & ~1u;
    u32 obtained = 0;
    int ret;

    if (wanted < 2) wanted = 2;
    ret = hal_nand_alloc_work_buf_flexible_size(&d->cache_program_buf, wanted * page, 0, 1, 4 * page);
    if (ret == 0) {
        /* The buffer's actual size decides how many pages it holds, since it may differ from the
           size asked for. The spare buffer follows that count at 64 bytes per 512-byte sector: 8
           pages of 4 sectors need 8 x 4 x 64 = 2048 bytes. */
        obtained = page ? d->cache_program_buf.size / page : 0;
        ret = hal_nand_alloc_work_buf(&d->cache_program_spare_buf,
                                      obtained * hal_nand_native_profile(cs)->page_size * 64u, 0, 1);
        if (ret != 0) {
            hal_nand_free_work_buf(&d->cache_program_buf);
            hal_nand_free_work_buf(&d->cache_program_spare_buf);
            obtained = 0;
        }
    }
    d->cache_program_owner = ret == 0;
    printk("hal_nand_alloc_cache_program_work_buf cs[%d]ret[%d]nr_page[%d]\n", cs, ret, obtained);
    return ret;
}

/* Cache reads count as well as cache programs, so a chip that has just one of these features still
   gets the buffer. */
static int hal_nand_wants_cache_program_buf(u32 cs) {
    return (hal_nand_native_profile(cs)->special_features_execute &
            (HAL_NAND_HAVE_CACHE_PROGRAM | HAL_NAND_HAVE_CACHE_READ | HAL_NAND_HAVE_CACHE_READ_ENHANCE)) != 0;
}

/* Gives the supported chips that have cache features their buffers. When the chips are alike, the
   first one allocates and the others receive copies of its records; otherwise each allocates its
   own. The first failure is returned after the remaining chips have been tried. */
int hal_nand_alloc_all_cache_program_work_buf(u32 pages) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    int owner = -1;
    int ret = 0;
    u32 i;

    for (i = 0; i < c->native.number_of_supported_cs && i < 4; i++) {
        u32 cs = c->native.supported_cs[i];
        u32 sectors = hal_nand_native_profile(cs)->page_size;
        u32 n = pages;

        if (cs > 3 || !hal_nand_wants_cache_program_buf(cs)) continue;
        if (c->native.same_geometry && owner >= 0) {
            /* Alike chips share the owner's pair: copies, never freed through. */
            hal_nand_free_work_buf(&c->cs[cs].cache_program_buf);
            hal_nand_free_work_buf(&c->cs[cs].cache_program_spare_buf);
            c->cs[cs].cache_program_buf = c->cs[owner].cache_program_buf;
            c->cs[cs].cache_program_spare_buf = c->cs[owner].cache_program_spare_buf;
            /* The copies point at the owner's memory. Without this flag, freeing each chip's
               record would give the same memory back more than once. */
            c->cs[cs].cache_program_buf.flags |= HAL_NAND_WORK_BUF_NOT_OWNED;
            c->cs[cs].cache_program_spare_buf.flags |= HAL_NAND_WORK_BUF_NOT_OWNED;
            c->cs[cs].cache_program_owner = 0;
            continue;
        }
        /* Keeps the memory about the same as pages grow: 16 pages asked for become 8 with 32
           sectors per page and 4 with 64, which is 128 KiB either way. A two-plane chip with
           smaller pages gets half the count. */
        if (c->native.same_geometry) {
            if (sectors >= 32)
                n = pages / (sectors / 16);
            else if (hal_nand_is_2p_chip(cs))
                n = pages / 2;
        }
        {
            int r = hal_nand_alloc_cache_program_work_buf(cs, n);

            if (ret == 0) ret = r;
        }
        if (c->native.same_geometry) owner = (int)cs;
    }
    return ret;
}

void hal_nand_free_all_cache_program_work_buf(void) {
    hal_nand_control_data_t* c = p_hal_nand_control_data;
    u32 cs;

    for (cs = 0; cs < 4; cs++) {
        hal_nand_cs_data_t* d = &c->cs[cs];

        /* A copy of the owner's pair is not owned: freeing it only forgets it. */
        hal_nand_free_work_buf(&d->cache_program_buf);
        hal_nand_free_work_buf(&d->cache_program_spare_buf);
        d->cache_program_owner = 0;
    }
}

/* Pulses the controller's reset line, up to twice, and takes the low four bits of the debug
   register being 0 as proof that it is idle. The controller's registers are not restored here;
   hal_nand_controller_reset and hal_nand_controller_init do that around it. */
int hal_nand_hw_reset(void) {
    unsigned long flags;
    u32 old_pll = 0;
    int attempt;

    for (attempt = 1; attempt <= 2; attempt++) {
        /* The clock source is switched to 0 for the pulse and then put back. With preemption and
           interrupts off, no other code on this processor can run while the source is changed. */
        preempt_disable();
        local_irq_save(flags);
        old_pll = hal_peripheral_get_pll_src_sel();
        hal_peripheral_pll_src_sel(0);
        hal_writel(reg_scua_reset, HAL_SCUA_RESET_NAND);
        udelay(1);
        hal_writel(reg_scua_reset, hal_readl(reg_scua_reset) & ~HAL_SCUA_RESET_NAND);
        hal_peripheral_pll_src_sel(old_pll);
        local_irq_restore(flags);
        preempt_enable();
        if (!(hal_readl(reg_nand_HW_DBG(1)) & 0xF)) return 0;
    }
    HAL_NAND_CRIT("%s line[%d]:nand hw reset fail. bk[%d] old_pll[%d]\n", __func__, __LINE__, 2, old_pll);
    hal_nand_dump_controller_debug_regs();
    return HAL_NAND_ERR_FAIL;
}

/* Resets the controller and, with keep_settings, puts back its mode, interrupt mask, ready lines,
   timing and randomizer selection, so an interrupted operation can go on with the next chain.
   Without it the caller has to set these registers up again. */
int hal_nand_controller_reset(u32 keep_settings) {
    u32 csr = 0, mask = 0, rdy = 0, ac = 0;
    hal_nand_randomizer_save_t randomizer = {0};
    int ret;

    if (keep_settings) {
        /* The start bit is left out, because writing it back after the reset would start the
           controller on the old descriptors. */
        csr = hal_readl(reg_nand_CSR) & ~HAL_NAND_CSR_START;
        mask = hal_readl(reg_nand_INTRMSK);
        rdy = hal_readl(reg_nand_RDYBSY_EN);
        ac = hal_nand_get_ac_timing();
        /* The transfer a timed-out wait interrupted may have selected the
         * randomizer for its own chain: the selection is a setting too. */
        hal_nand_randomizer_profile_save(0, &randomizer);
    }
    hal_nand_clear_interrupt(HAL_NAND_INTR_ALL);
    ret = hal_nand_hw_reset();
    if (keep_settings) {
        hal_writel(reg_nand_CSR, csr);
        hal_writel(reg_nand_INTRMSK, mask);
        hal_writel(reg_nand_RDYBSY_EN, rdy);
        /* Mode 0 also writes back the wait register, which hal_nand_get_ac_timing saved before the
           reset. */
        hal_nand_set_ac_timing(ac, 0);
        hal_nand_randomizer_unselect(0, &randomizer);
    }
    return ret;
}

/* Sets the timing register and the wait register that goes with it. Bits 16 to 23 of the timing
   are the wait value; mode bit 0 puts it into bits 8 to 15 of the wait register and mode bit 1
   into bits 0 to 7. Timing 0x00123456 turns a wait register of 0xAABB into 0xAA12 with mode 2 and
   0x1212 with mode 3. Mode 0 restores the saved wait register instead. */
void hal_nand_set_ac_timing(u32 ac_timing, u32 mode) {
    u32 wait = (ac_timing >> 16) & 0xFF, v;

    hal_writel(reg_nand_AC_TIMING, ac_timing);
    if (mode == 0) {
        hal_writel(reg_nand_SUCMD_WAIT_CTRL, hal_nand_save_reg_nand_SUCMD_WAIT_CTRL);
        return;
    }
    v = hal_readl(reg_nand_SUCMD_WAIT_CTRL);
    if (mode & 1) v = (v & ~0xFF00u) | wait << 8;
    if (mode & 2) v = (v & ~0xFFu) | wait;
    hal_writel(reg_nand_SUCMD_WAIT_CTRL, v);
}

/* Besides returning the timing it saves the wait register, so a later hal_nand_set_ac_timing with
   mode 0 restores both. A caller that means to change the timing for a while must call this first. */
u32 hal_nand_get_ac_timing(void) {
    hal_nand_save_reg_nand_SUCMD_WAIT_CTRL = hal_readl(reg_nand_SUCMD_WAIT_CTRL);
    return hal_readl(reg_nand_AC_TIMING);
}

/* Pin mode -> ready/busy enable; a mode outside the table takes mode 0. */
static const u32 hal_nand_rdybsy_by_pin_mode[5] = {0x1, 0x3, 0xF, 0x3, 0x1};

/* The mode is used as an index into a table of five, so a value outside 0 to 4 must be replaced
   before it gets there. */
static u32 hal_nand_checked_pin_mode(void) {
    return hal_nand_pin_mode >= 0 && hal_nand_pin_mode <= 4 ? (u32)hal_nand_pin_mode : 0;
}

void hal_nand_pin_config(void) {
    u32 mode = hal_nand_checked_pin_mode();

    hal_pin_config_for_nand_cs0_rdy0();
    hal_pin_config_for_nand_cs1();
    hal_pin_config_for_nand_wp();
    /* The pins follow the ready/busy table: mode 2 claims four ready lines and enables 0xF, modes
       1 and 3 claim two and enable 0x3, and modes 0 and 4 stay with the first and enable 0x1. A
       line enabled without its pin being set up would give the controller a meaningless ready
       signal. */
    if (mode == 2 || mode == 3 || mode == 4) {
        hal_pin_config_for_nand_cs2();
        hal_pin_config_for_nand_cs3();
    }
    if (mode == 1 || mode == 2 || mode == 3) hal_pin_config_for_nand_rdy1();
    if (mode == 2) hal_pin_config_for_nand_rdy2_rdy3();
}

/* The clock is set before the reset, and the registers are written after it, since the reset would
   undo them. The later steps run even when the clock or the reset failed, and the failure is
   reported at the end. */
int hal_nand_controller_init(void) {
    int clock_ret, reset_ret;

    hal_nand_clear_interrupt(HAL_NAND_INTR_ALL);
    clock_ret = hal_nand_clock_init((u32)hal_nand_op_clock_rate);
    reset_ret = hal_nand_hw_reset();
    hal_nand_pin_config();
    hal_writel(reg_nand_CSR, 9);
    hal_writel(reg_nand_INTRMSK, HAL_NAND_WAKE_FLAG);
    hal_writel(reg_nand_RDYBSY_EN, hal_nand_rdybsy_by_pin_mode[hal_nand_checked_pin_mode()]);
    /* Starts on slow timing that does not depend on the chip, as none has been identified yet.
       Mode 3 sets both wait fields, so the wait register holds a known value too. */
    hal_nand_set_ac_timing(hal_nand_convert_ac_timing_to_register_value(HAL_NAND_SAFE_AC_TIMING), 3);
    hal_nand_clear_interrupt(HAL_NAND_INTR_ALL);
    /* The randomizer starts switched off, so the first reads return the bytes as the chip holds
       them. */
    hal_writel(reg_nand_RANDOM_EN, hal_readl(reg_nand_RANDOM_EN) & ~1u);
    hal_writel(reg_nand_SeedGen_Ctrl, hal_readl(reg_nand_SeedGen_Ctrl) & ~3u);
    hal_nand_randomizer_get_all_pre_num(hal_nand_randomizer_base_pre_num);
    printk("reg_nand_RDYBSY_DLY_INT[0x%08x]\n", hal_readl(reg_nand_RDYBSY_DLY_INT));
    /* The first failure is the one reported. */
    return clock_ret ? clock_ret : reset_ret;
}

void hal_nand_controller_uninit(void) {
    hal_nand_clear_interrupt(HAL_NAND_INTR_ALL);
    hal_writel(reg_nand_CSR, hal_readl(reg_nand_CSR) & ~HAL_NAND_CSR_ENABLE);
}

/* ------------------------------------------------------------ small operations */

void hal_nand_set_interrupt_mask(u32 mask) {
    hal_writel(reg_nand_INTRMSK, mask);
}
u32 hal_nand_get_interrupt_mask(void) {
    return hal_readl(reg_nand_INTRMSK);
}
void hal_nand_controller_set_op_mode(u32 mode) {
    hal_writel(reg_nand_CSR, mode);
}
u32 hal_nand_controller_get_op_mode(void) {
    return hal_readl(reg_nand_CSR);
}
void hal_nand_set_rdy_pin_enable(u32 enable) {
    hal_writel(reg_nand_RDYBSY_EN, enable);
}
u32 hal_nand_get_rdy_pin_enable(void) {
    return hal_readl(reg_nand_RDYBSY_EN);
}
hal_nand_control_data_t* hal_nand_get_control_data_ptr(void) {
    return p_hal_nand_control_data;
}

/* Rounds the base 2 logarithm down: 2048 gives 11, 3000 also gives 11, and both 0 and 1 give 0.
   The shift equals a division just for powers of two. */
u32 hal_nand_get_shift_bits(u32 x) {
    u32 n = 0;

    for (; x > 1; x >>= 1) n++;
    return n;
}

/* Like the two setters below, it returns 1 and keeps the old value when the argument is out of
   range, and returns 0 once the value is stored. */
int hal_nand_cfg_run_mode(int mode) {
    if (mode < 0 || mode > 1) return 1;
    hal_nand_run_mode = mode;
    return 0;
}

int hal_nand_cfg_pin_mode(int mode) {
    if (mode < 0 || mode > 4) return 1;
    hal_nand_pin_mode = mode;
    return 0;
}

/* The range starts at 1, unlike the modes above, which may be 0. */
int hal_nand_cfg_pieces(int pieces) {
    if (pieces < 1 || pieces > 4) return 1;
    hal_nand_pieces = pieces;
    return 0;
}

/* ------------------------------------------------------------ diagnostics */

void hal_nand_dump_registers(void) {
    printk("reg_scua_spll0_control[0x%08x]\n", hal_readl(reg_scua_spll0_control));
    printk("reg_scua_spll1_control[0x%08x]\n", hal_readl(reg_scua_spll1_control));
    printk("reg_scua_cpu_freq_divider[0x%08x]\n", hal_readl(reg_scua_cpu_freq_divider));
    printk("reg_scua_spll2_control[%08x]\n", hal_readl(reg_scua_spll2_control));
    printk("reg_scua_spll2_freq_divider[0x%08x]\n", hal_readl(reg_scua_spll2_freq_divider));
    printk("reg_scua_clk_src_mux_selection[0x%08x]\n", hal_readl(reg_scua_clk_src_mux_selection));
    printk("reg_scua_GID_20[%08x]\n", hal_readl(reg_scua_GID_20));
    printk("reg_scua_GID_30[%08x]\n", hal_readl(reg_scua_GID_30));
    printk("reg_scua_GID_60[%08x]\n", hal_readl(reg_scua_GID_60));
    printk("reg_nand_CSR[0x%08x]\n", hal_readl(reg_nand_CSR));
    printk("reg_nand_INTRMSK[0x%08x]\n", hal_readl(reg_nand_INTRMSK));
    printk("reg_nand_AC_TIMING[0x%08x]\n", hal_readl(reg_nand_AC_TIMING));
    printk("reg_nand_RDYBSY_EN[0x%08x]\n", hal_readl(reg_nand_RDYBSY_EN));
    printk("reg_nand_INTR_STS[0x%08x]\n", hal_readl(reg_nand_INTR_STS));
    printk("reg_bch_interrupt_status[0x%08x]\n", hal_readl(HAL_NAND_BCH_INTR_STS));
    printk("reg_nand_RDYBSY_DLY_INT[0x%08x]\n", hal_readl(reg_nand_RDYBSY_DLY_INT));
}

void hal_nand_dump_controller_debug_regs(void) {
    int n;

    printk("\nreg_nand_HW_DBG1[0x%08x]\n", hal_readl(reg_nand_HW_DBG(1)));
    for (n = 2; n <= 15; n++) printk("reg_nand_HW_DBG%d[0x%08x]\n", n, hal_readl(reg_nand_HW_DBG(n)));
}

/* Prints descriptors up to the first one with END set and gives up at the end of the buffer if
   there is none. It shows the processor's view of the memory; in the wait path
   hal_nand_check_nfc_finish_last_desc has synced the buffer beforehand, so the controller's
   changes are visible. */
void hal_nand_dump_desc(const char* title) {
    hal_nand_cmd_desc_t* desc;
    u32 i;

    printk("%s", title);
    for (i = 0; i < HAL_NAND_DESC_MAX; i++) {
        desc = hal_nand_desc_at(i);
        dump_buffer(desc, sizeof *desc);
        if (desc->desc_control & HAL_NAND_DESC_END) {
            if (desc->next_desc_offset) HAL_NAND_WARN("end_desc is 1, but next_desc_offset != 0\n");
            printk("\n");
            return;
        }
    }
    HAL_NAND_CRIT("didn't found end_desc is 1\n");
    printk("\n");
}

void hal_nand_dump_wp_reg(const char* title) {
    (void)title;
    printk("gpioEnable2[%08x]\n", hal_readl(HAL_NAND_GPIO_ENABLE2));
    printk("gpioDirection2[%08x]\n", hal_readl(HAL_NAND_GPIO_DIRECTION2));
    printk("gpioOutData2[%08x]\n", hal_readl(HAL_NAND_GPIO_OUT_DATA2));
    zvHalPinGrpDumpAll();
}
