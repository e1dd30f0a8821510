/* The BCH codec beside the NAND controller: encode before a page program,
 * decode and correct after a page read, erased-sector rescue, mode tables. */
#ifndef HAL_BCH_H
#define HAL_BCH_H

#include "hal_nand_basic.h"
#include "hal_os.h"
#include "nand_platform.h"

#define HAL_BCH_ERR_FAIL (-13001) /* configuration, reset or reference count */
#define HAL_BCH_ERR_DECODE_FAIL (-13002)

/* Lies outside the mode range, so functions that check against HAL_BCH_MODE_COUNT treat it as no
   mode. */
#define ECC_SEL_OFF 255
#define HAL_BCH_MODE_COUNT 6
#define HAL_BCH_MAX_SECTORS 32 /* one bit per sector in the codec's reports */

/* Codec registers, beside the NAND controller's. */
#define HAL_BCH_REG_BASE (HAL_NAND_REG_BASE + 0x2000u)
#define reg_bch_configuration (HAL_BCH_REG_BASE + 0x00)
#define reg_bch_data_pointer (HAL_BCH_REG_BASE + 0x04)
#define reg_bch_parity_pointer (HAL_BCH_REG_BASE + 0x08)
#define reg_bch_interrupt_status (HAL_BCH_REG_BASE + 0x0C)
#define reg_bch_software_clear_flag (HAL_BCH_REG_BASE + 0x10)
#define reg_bch_interrupt_mask (HAL_BCH_REG_BASE + 0x14)
#define reg_bch_report_status (HAL_BCH_REG_BASE + 0x18)
#define reg_bch_sector_error_report (HAL_BCH_REG_BASE + 0x1C)
#define reg_bch_sector_fail_report (HAL_BCH_REG_BASE + 0x20)

/* reg_bch_configuration */
#define HAL_BCH_CFG_START (1u << 0)
/* The same bit that hal_bch_configure sets by shifting codec, 1 for decode, left by 4. */
#define HAL_BCH_CFG_DECODE (1u << 4)
/* reg_bch_interrupt_status */
#define HAL_BCH_STS_DONE (1u << 0)
#define HAL_BCH_STS_BUSY (1u << 4)
/* reg_bch_report_status and report_status */
#define HAL_BCH_REPORT_FINISHED (1u << 0)
#define HAL_BCH_REPORT_FAILED (1u << 4)
#define HAL_BCH_REPORT_ERR_CNT_SHIFT 8
/* Ten bits, applied after the shift: a report of 0x500 holds 5 errors. */
#define HAL_BCH_REPORT_ERR_CNT_MASK 0x3FFu
#define HAL_BCH_REPORT_ALL_FF (1u << 24)
#define HAL_BCH_REPORT_ALL_00 (1u << 28)

/* One row per mode. A sector covers sector_unit x 512 data bytes and owns one slot of
   parity_area_size bytes in the spare buffer. */
typedef struct hal_bch_mode_param_s {
    u8 parity_byte_number;
    u8 parity_area_size; /* slot size */
    /* Rounded up to the next count in the mode's selector row, whose index goes to the codec; no
       match makes the configuration fail. */
    u8 max_software_byte_number;
    u8 sector_unit; /* x 512 bytes */
} hal_bch_mode_param_t;

/* Page formats change a row's max_software_byte_number for one call. */
extern hal_bch_mode_param_t hal_bch_apply_mode_param[HAL_BCH_MODE_COUNT];
extern const hal_bch_mode_param_t hal_bch_aligned_32_mode_param[HAL_BCH_MODE_COUNT];
extern const hal_bch_mode_param_t hal_bch_aligned_16_mode_param[HAL_BCH_MODE_COUNT];
extern const u8 hal_bch_software_byte_index[HAL_BCH_MODE_COUNT][7];

/* One spare slot of an erased sector per mode, made by the codec at the first open. */
extern u8 all_ff_parity_of_bch_60[256];
/* Filled by the first decode that uses the mode's default software byte count, and zero before
   that. Decoding itself reads a separate per-selector copy. */
extern u8 all_ff_parity_of_bch_40[96];
extern u8 all_ff_parity_of_bch_24[64];
extern u8 all_ff_parity_of_bch_16[64];
extern u8 all_ff_parity_of_bch_8[32];
extern u8 all_ff_parity_of_bch_4[32];

/* State of the one operation in progress, with counters that outlast it. The order of the fields
   matters: hal_bch_configure clears the bytes between mode_param and parity_save in one go, so a
   field added there loses its value at every operation. */
typedef struct hal_bch_control_data_s {
    s32 ref_count;
    /* Status bits that hal_bch_polling_done waits for, set by hal_bch_trigger. */
    u32 pending;
    u32 run_count;
    u32 isr_count;
    u32 req_count;
    /* cleared at every configuration: from here ... */
    const hal_bch_mode_param_t* mode_param;
    /* Erased-sector slot for the current layout, or NULL, in which case a failed sector is not run
       a second time. */
    const u8* all_ff_parity;
    u16 all_ff_parity_size;
    u32 page_addr;
    u16 software_byte_sel;
    u16 data_mode;
    u16 codec; /* 0 encode, 1 decode */
    u16 ecc_mode;
    u8 sect_count_to_do;
    /* Also the bit number of the sector in the three status maps below, and its index into both
       buffers. */
    u8 sect_curr;
    u8 sect_index_of_max_err_cnt;
    /* Set while the current sector's slot in the spare buffer is the replacement and parity_save
       holds the original. */
    u8 parity_replaced;
    /* Highest count in a single sector, whereas total_err_cnt sums the page. It is forced to 0 for
       an erased or all-zero page. */
    u16 max_err_cnt;
    u16 total_err_cnt;
    u32 report_status;
    u32 sts_of_correct;
    u32 decode_fail;
    /* Sectors accepted only after their slot was replaced. In the per-sector pass, a sector that
       the codec itself reports as all FF does not set its bit. */
    u32 sts_of_become_all_ff;
    /* Register value read back after configuring, without START; every run of the operation starts
       from it. */
    u32 config;
    hal_nand_work_buf_t* data_buf;
    hal_nand_work_buf_t* spare_buf;
    /* ... to here */
    u8* parity_save;
    /* Must hold the largest slot, 128 bytes in mode 0. */
    u8 parity_save_area[128];
    u8 data_in_sram;
    u8 spare_in_sram;
    u8 supress_message_level;
} hal_bch_control_data_t;

extern hal_bch_control_data_t* p_hal_bch_control_data;

int hal_bch_init(void);
int hal_bch_uninit(void);
int hal_bch_controller_init(void);
int hal_bch_controller_uninit(void);
/* Returns 0 once the parity is in the spare buffer. nr_512_sectors counts 512-byte units, not
   codec sectors. */
int hal_bch_encode(u32 ecc_mode, hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare, u32 nr_512_sectors,
                   u32 page_addr);
int hal_bch_decode(u32 ecc_mode, hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare, u32 nr_512_sectors,
                   u32 page_addr, u16* max_err_cnt, u8* is_all_ff_or_zero);
int hal_bch_test_decode(u32 ecc_mode, hal_nand_work_buf_t* data, hal_nand_work_buf_t* spare,
                        u32 nr_512_sectors, u32 page_addr, u16* max_err_cnt, u8* is_all_ff_or_zero);
int hal_bch_get_ecc_mode_param(u32 ecc_mode, hal_bch_mode_param_t** param);
u16 hal_bch_get_ecc_threshold(u32 ecc_mode, u16* correct_bits);
u8 hal_bch_suggest_ecc_quality(u32 spare_bytes, u32 nr_512_sectors);
u8 hal_bch_get_sofatware_byte_index(u32 ecc_mode, u32 wanted, u8* chosen);
int hal_bch_sw_reset(void);
int hal_bch_hw_reset(void);
/* A non-zero argument preserves the mask and configuration registers across the reset. */
int hal_bch_controller_reset(u32 keep_configuration);
int hal_bch_wait_complete(void);
/* Returns at least 1 on success, even right at the deadline, and 0 on a timeout. */
long hal_bch_polling_done(u32 ms);
void hal_bch_trigger(void);
void hal_bch_set_supress_message_level(u8 level);
u8 hal_bch_get_supress_message_level(void);
void hal_bch_print_all_regs(void);
void hal_bch_print_config(void);
void hal_bch_print_decode_result(int result);

void* hal_nand_get_sram_work_buf(void);
u32 hal_nand_get_sram_work_buf_phy_addr(void);
u32 hal_nand_get_sram_work_buf_size(void);

#endif
