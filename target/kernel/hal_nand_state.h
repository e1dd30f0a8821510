/* The layer's one state record, reached through p_hal_nand_control_data: the
 * controller's buffers and completion state, the chip profiles, the driver
 * headers, the good-block tables and the boot partitions' places. */
#ifndef HAL_NAND_STATE_H
#define HAL_NAND_STATE_H

#include "hal_nand_bthdr.h"
#include "hal_nand_gbt.h"
#include "hal_nand_types.h"
#include "hal_os.h"
#include "nand_platform.h"

/* Per chip select data beside its profiles */
typedef struct hal_nand_cs_data_s {
    hal_nand_work_buf_t cache_program_buf;
    hal_nand_work_buf_t cache_program_spare_buf;
    u8 cache_program_owner; /* frees the pair; others hold copies */
} hal_nand_cs_data_t;

#define HAL_NAND_SPARE_GATHER_BUF_SIZE 1024u
#define HAL_NAND_SRAM_BUF_SIZE 1024u
#define HAL_NAND_USER_PART_HEADER_BUF_SIZE 4112u
#define HAL_NAND_BOOT_PARTITIONS 20

/* The layer's one state record (the controller's part). */
typedef struct hal_nand_control_data_s {
    hal_nand_work_buf_t desc_buf;
    hal_nand_work_buf_t cmd_data_buf;
    wait_queue_head_t wait_queue;
    u32 complete_status;
    u8 intr_registered;
    u32 int_wake_up_flag;
    hal_nand_work_buf_t spare_gather_buf;
    hal_nand_work_buf_t sram_buf[3];
    hal_nand_work_buf_t page_buf[2];
    hal_nand_work_buf_t user_part_header_buf;
    hal_nand_work_buf_t read_2p_sram_buf[2];
    void* user_part_header; /* the header buffer, kept for the user partitions */
    hal_nand_cs_data_t cs[4];
    hal_nand_feature_t native;    /* as the chips or their headers say */
    hal_nand_feature_t operation; /* what the page API works with */
    u8 onfi_page[256];            /* the first listed chip select's parameter page */
    u8 onfi_valid;
    u8 onfi_version;
    u8 header_loaded; /* the native profiles came from the driver headers */
    u32 safe_ac_timing;
    /* Bring-up: open users, the failure of a bring-up still counted (the
     * layer is down while it is nonzero or nobody has it open), and the
     * boot ROM's windows in SRAM. */
    s32 ref_count;
    int init_failure;
    u8* boot_rom_header;
    u8* boot_rom_state;
    hal_nand_driver_header_slot_t driver_header[4];
    u8 read_retry_levels;   /* of the running ECC read: the chip's retry count + 1 */
    u8 read_retry_attempts; /* reads made of its page so far */
    hal_nand_gbt_t gbt[4];  /* good-block tables, by chip select */
    /* Where each boot partition copy lies on the boot chip select. */
    hal_nand_good_block_addr_t bl_partition_addr[HAL_NAND_BOOT_PARTITIONS];
} hal_nand_control_data_t;

extern hal_nand_control_data_t* p_hal_nand_control_data;
extern u32 hal_nand_save_reg_nand_SUCMD_WAIT_CTRL;
extern int hal_nand_run_mode, hal_nand_pin_mode, hal_nand_pieces, hal_nand_op_clock_rate,
    hal_nand_disable_read_header;

/* At load, before any interrupt can come. */
void hal_nand_init_wait_queue(void);

#endif
