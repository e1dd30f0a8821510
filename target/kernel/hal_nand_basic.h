/* The NAND controller core: registers, command descriptors and templates,
 * starting a chain and waiting for it, the chip's status byte, resets and the
 * controller's initialisation. One controller, one descriptor buffer: every
 * operation builds its chain there, starts it and waits before the next. */
#ifndef HAL_NAND_BASIC_H
#define HAL_NAND_BASIC_H

#include "hal_nand_chain.h"
#include "hal_nand_cmd.h"
#include "hal_nand_state.h"
#include "hal_os.h"
#include "nand_platform.h"

/* Controller registers */
#define HAL_NAND_REG_BASE 0xFD0A0000u
#define reg_nand_CSR (HAL_NAND_REG_BASE + 0x00)
#define reg_nand_DESC_ADDR (HAL_NAND_REG_BASE + 0x04)
#define reg_nand_AC_TIMING (HAL_NAND_REG_BASE + 0x08)
#define reg_nand_RDYBSY_EN (HAL_NAND_REG_BASE + 0x0C)
#define reg_nand_INTRMSK (HAL_NAND_REG_BASE + 0x40)
#define reg_nand_INTR_STS (HAL_NAND_REG_BASE + 0x44)
#define reg_nand_RDYBSY_DLY_INT (HAL_NAND_REG_BASE + 0x48)
#define reg_nand_RANDOM_EN (HAL_NAND_REG_BASE + 0x50)
#define reg_nand_PRBS_COE (HAL_NAND_REG_BASE + 0x54)
#define reg_nand_SeedGen_Ctrl (HAL_NAND_REG_BASE + 0x58)
#define reg_nand_PRE_NUM(n) (HAL_NAND_REG_BASE + 0x5C + 4 * (n))
#define reg_nand_SUCMD_WAIT_CTRL (HAL_NAND_REG_BASE + 0x84)
#define reg_nand_HW_DBG(n) (HAL_NAND_REG_BASE + 0x90 + 4 * ((n)-1)) /* 1 to 15 */

/* GPIO words of the write-protect pin, printed only */
#define HAL_NAND_GPIO_BASE 0xFC00A000u
#define HAL_NAND_GPIO_ENABLE2 (HAL_NAND_GPIO_BASE + 0x08)
#define HAL_NAND_GPIO_OUT_DATA2 (HAL_NAND_GPIO_BASE + 0x28)
#define HAL_NAND_GPIO_DIRECTION2 (HAL_NAND_GPIO_BASE + 0x48)

#define HAL_NAND_CSR_ENABLE 0x1u
#define HAL_NAND_CSR_START 0x10u
#define HAL_NAND_INTR_BUSY 0x80u
#define HAL_NAND_INTR_ALL 0xFFFFu
#define HAL_NAND_WAKE_FLAG 2u
#define HAL_NAND_IRQ 47

/* Command descriptor, as the controller fetches it. */
typedef struct hal_nand_cmd_desc_s {
    u8 command_2;
    u8 command_1;
    u8 super_flags;
    u8 type_cs;
    u16 redunt_length;
    u16 payload_length;
    u16 desc_status;
    u16 interrupt_mask;
    u8 address_5;
    u8 address_6;
    u8 sector_count;
    u8 desc_control;
    u8 address_1_4[4];
    u32 payload_addr;
    u32 redunt_addr;
    u16 next_desc_offset;
    u16 redunt_stride;
} hal_nand_cmd_desc_t;
HAL_OS_STATIC_ASSERT(sizeof(hal_nand_cmd_desc_t) == 32, "a descriptor is 32 bytes");
HAL_OS_STATIC_ASSERT(__builtin_offsetof(hal_nand_cmd_desc_t, address_1_4) == 16, "address bytes 1-4 at 16");
HAL_OS_STATIC_ASSERT(__builtin_offsetof(hal_nand_cmd_desc_t, next_desc_offset) == 28, "next offset at 28");

#define HAL_NAND_DESC_BUF_SIZE 640u
#define HAL_NAND_DESC_MAX (HAL_NAND_DESC_BUF_SIZE / sizeof(hal_nand_cmd_desc_t))
#define HAL_NAND_CMD_DATA_BUF_SIZE 512u

/* super_flags */
#define HAL_NAND_SUPER_CMD2 0x01u
#define HAL_NAND_SUPER_ADDR 0x02u
#define HAL_NAND_SUPER_WAIT 0x04u
#define HAL_NAND_SUPER_DATA_IN 0x08u
#define HAL_NAND_SUPER_DATA_OUT 0x10u
/* No first command: the address and data go on the sequence the descriptor
 * before began (a maker's register file: one command, then address and
 * data pairs). Whether the real controller honours this bit is still to be
 * confirmed: a descriptor that sets it keeps the sequence's own command as
 * its first, which a controller ignoring the bit sends again. */
#define HAL_NAND_SUPER_NO_CMD1 0x20u
/* desc_control */
#define HAL_NAND_DESC_NOT_ALL_FF 0x08u
#define HAL_NAND_DESC_REDUNT 0x10u
#define HAL_NAND_DESC_BIT5 0x20u
#define HAL_NAND_DESC_END 0x40u
#define HAL_NAND_DESC_OWNER 0x80u
/* type_cs: the descriptor type in the high nibble, the chip select mask in the low */
#define HAL_NAND_DESC_TYPE_MASK 0xF0u
#define HAL_NAND_DESC_TYPE_AUTO_READ 0x10u
#define HAL_NAND_DESC_TYPE_AUTO_PROGRAM 0x20u
#define HAL_NAND_DESC_TYPE_AUTO_ERASE 0x30u
#define HAL_NAND_DESC_TYPE_READ_STATUS 0x40u
#define HAL_NAND_DESC_TYPE_SUPER 0xD0u /* step by step, as super_flags say */
#define HAL_NAND_DESC_CS0 0x01u
/* desc_control's address cycles field, for 1 to 8 cycles */
#define HAL_NAND_DESC_CYCLES(n) ((n)-1u)
#define HAL_NAND_DESC_CYCLES_MASK 0x07u

/* Address placement modes of hal_nand_desc_set_addr */
#define HAL_NAND_ADDR_COL_ROW 0
#define HAL_NAND_ADDR_ONE_COL_BYTE 1
#define HAL_NAND_ADDR_COLUMN 4
#define HAL_NAND_ADDR_ROW 8

/* Wait flags */
#define HAL_NAND_WAIT_QUIET 0x1u
#define HAL_NAND_WAIT_SHORT_OWNER 0x2u

/* Status byte interpretation kinds */
#define HAL_NAND_STATUS_PROGRAM 1
#define HAL_NAND_STATUS_ERASE 2
#define HAL_NAND_STATUS_READ 3
#define HAL_NAND_STATUS_CACHE_PROGRAM 4
#define HAL_NAND_STATUS_2P_CACHE_PROGRAM 5

extern const hal_nand_cmd_desc_t command_super_one_code_with_address;
extern const hal_nand_cmd_desc_t command_super_read;
extern const hal_nand_cmd_desc_t command_super_reset;
extern const hal_nand_cmd_desc_t command_read_status;
extern const hal_nand_cmd_desc_t command_auto_erase;
extern const hal_nand_cmd_desc_t command_auto_read;
extern const hal_nand_cmd_desc_t command_auto_cache_program;
extern const hal_nand_cmd_desc_t command_auto_program;
extern const hal_nand_cmd_desc_t command_super_read_parameter;
extern const hal_nand_cmd_desc_t command_super_get_timing_mode;
extern const hal_nand_cmd_desc_t command_super_set_timing_mode;
extern const hal_nand_cmd_desc_t command_super_read_id;

/* Interrupt path records */
struct hal_nand_isr_proc_data_s;
typedef int (*hal_nand_complete_proc_t)(u32 irq, struct hal_nand_isr_proc_data_s* data);

typedef struct hal_nand_isr_proc_data_s {
    u32 irq;
    u32 nStatus; /* interrupt bits gathered since the chain started */
    struct tasklet_struct* tasklet;
    hal_nand_complete_proc_t complete_proc;
    u32 complete_arg;
    u32 int_count;
} hal_nand_isr_proc_data_t;

struct hal_nand_isr_entry_s;
typedef int (*hal_nand_isr_t)(u32 irq, void* data, struct hal_nand_isr_entry_s* entry);

typedef struct hal_nand_isr_entry_s {
    u32 irq;
    hal_nand_isr_t isr;
    hal_nand_isr_proc_data_t* proc_data;
} hal_nand_isr_entry_t;

#define HAL_NAND_ISR_ENTRIES 5
typedef struct hal_nand_root_isr_data_s {
    u32 count;
    hal_nand_isr_entry_t* entry[HAL_NAND_ISR_ENTRIES];
} hal_nand_root_isr_data_t;

extern const hal_nand_root_isr_data_t hal_nand_basis_root_isr_data;
extern hal_nand_root_isr_data_t hal_nand_root_isr_data;
extern hal_nand_isr_entry_t hal_nand_basis_isr_data;
extern hal_nand_isr_proc_data_t hal_nand_isr_proc_data;

/* Descriptors */
hal_nand_cmd_desc_t* hal_nand_desc_at(u32 index);
hal_nand_cmd_desc_t* hal_nand_desc_from_template(u32 index, const hal_nand_cmd_desc_t* template_desc, u32 cs);
u32 hal_nand_cs_mask(u32 cs);
u32 hal_nand_page_to_row(u32 cs, u32 page);
u32 hal_nand_block_to_row(u32 cs, u32 block);
void hal_nand_desc_set_addr(hal_nand_cmd_desc_t* desc, u32 row, u32 column, u32 cycles, u32 mode);
void hal_nand_desc_set_command(hal_nand_cmd_desc_t* desc, u32 count, u8 command_1, u8 command_2);
int hal_nand_desc_set_payload(hal_nand_cmd_desc_t* desc, u32 length, u32 bus_addr);
int hal_nand_desc_set_redunt(hal_nand_cmd_desc_t* desc, u32 length, u32 bus_addr, u16 stride);
/* The same for a work buffer: a transfer that does not fit the buffer is
 * refused with -12001 and the descriptor left alone. */
int hal_nand_desc_set_payload_buf(hal_nand_cmd_desc_t* desc, const hal_nand_work_buf_t* buf, u32 length);
int hal_nand_desc_set_redunt_buf(hal_nand_cmd_desc_t* desc, const hal_nand_work_buf_t* buf, u32 per_chunk,
                                 u32 chunks, u16 stride);
void hal_nand_desc_set_interrupt_mask(hal_nand_cmd_desc_t* desc, u16 mask);
u32 hal_nand_set_wake_up_flag(hal_nand_cmd_desc_t* desc, u32 flag);
void hal_nand_set_complete_proc(hal_nand_isr_proc_data_t* data, hal_nand_complete_proc_t proc, u32 arg);
void hal_nand_reset_to_default_complete_proc(hal_nand_isr_proc_data_t* data);

/* Running and waiting */
int hal_nand_desc_basic_trigger(u32 context, u32 ignored);
int hal_nand_run_descriptor(hal_nand_work_buf_t* desc_buf);
int hal_nand_desc_wait_complete(u32 context, u32 polling, u32 timeout_ms, u32 flags);
unsigned long hal_nand_polling_desc_done(u32 timeout_ms);
int hal_nand_check_nfc_finish_last_desc(u32 flags);
void hal_nand_clear_interrupt(u32 mask);

/* Interrupt path */
irqreturn_t hal_nand_root_isr(int irq, void* root);
int hal_nand_interrupt_isr(u32 irq, void* data, hal_nand_isr_entry_t* entry);
int hal_nand_default_complete_proc(u32 irq, hal_nand_isr_proc_data_t* data);
int hal_nand_init_intr(void);
int hal_nand_uninit_intr(void);

/* Chip commands */
int hal_nand_explain_simple_status_byte(u32 kind, u8 status);
int hal_nand_base_read_status(u32 context, u32 cs, u8* status);
int hal_nand_read_status(u32 context, u32 cs, u8* status);
int hal_nand_reset_nand(u32 context, u32 cs, u32 timeout_ms, u32 wait_flags);
/* flags of hal_nand_send_one_command */
#define HAL_NAND_ONE_COMMAND_BOTH 0x1u /* command_2 too */
#define HAL_NAND_ONE_COMMAND_WAIT 0x2u /* wait for the chip's ready */
#define HAL_NAND_ONE_COMMAND_ROW 0x4u  /* the page's row address */
int hal_nand_send_one_command(u32 context, u32 cs, u32 page, u8 command_1, u8 command_2, u8 flags);

/* Controller */
int hal_nand_alloc_command_work_buffer(void);
int hal_nand_alloc_read_write_work_buffer(void);
void hal_nand_free_read_write_work_buffer(void);
int hal_nand_alloc_2p_read_sram_work_buf(void);
int hal_nand_free_2p_read_sram_work_buf(void);
int hal_nand_alloc_cache_program_work_buf(u32 cs, u32 pages);
int hal_nand_alloc_all_cache_program_work_buf(u32 pages);
void hal_nand_free_all_cache_program_work_buf(void);
void hal_nand_free_command_work_buffer(void);
int hal_nand_hw_reset(void);
int hal_nand_controller_reset(u32 keep_settings);
int hal_nand_controller_init(void);
void hal_nand_controller_uninit(void);
void hal_nand_set_ac_timing(u32 ac_timing, u32 mode);
u32 hal_nand_get_ac_timing(void);
void hal_nand_pin_config(void);

void hal_nand_set_interrupt_mask(u32 mask);
u32 hal_nand_get_interrupt_mask(void);
void hal_nand_controller_set_op_mode(u32 mode);
u32 hal_nand_controller_get_op_mode(void);
void hal_nand_set_rdy_pin_enable(u32 enable);
u32 hal_nand_get_rdy_pin_enable(void);
hal_nand_control_data_t* hal_nand_get_control_data_ptr(void);
hal_nand_chip_profile_t* hal_nand_native_profile(u32 cs); /* above 3: chip select 3 */
u32 hal_nand_get_shift_bits(u32 x);
int hal_nand_cfg_run_mode(int mode);
int hal_nand_cfg_pin_mode(int mode);
int hal_nand_cfg_pieces(int pieces);

/* Bring-up and power states, called by the driver that owns /dev/hal_nand:
 * one hal_nand_uninit for every hal_nand_init, whatever its result. */
int hal_nand_init(void);
int hal_nand_uninit(void);
int hal_nand_suspend(void);
int hal_nand_resume(void);
/* Whether the layer is up: brought up without failure and open. */
int hal_nand_layer_is_up(void);
void hal_nand_basic_init(void);
void hal_nand_init_ecc_rw_callback_suite(void);

/* Diagnostics */
void hal_nand_dump_registers(void);
void hal_nand_dump_controller_debug_regs(void);
void hal_nand_dump_desc(const char* title);
void hal_nand_dump_wp_reg(const char* title);

#endif
