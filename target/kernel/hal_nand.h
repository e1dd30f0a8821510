/* The NAND layer's front: the chip profile records and interface timing,
 * for the layer's own files and the drivers above it, and the page and block
 * API a flash translation layer calls. The page API numbers pages and blocks
 * across the supported chip selects in list order. */
#ifndef HAL_NAND_H
#define HAL_NAND_H

#include "hal_nand_bad_block.h" /* the block status tags */
#include "hal_nand_timing.h"
#include "hal_nand_types.h"
#include "hal_os.h"

/* write_status values */
#define NAND_WRITE_STATUS_OK 0x80u
#define NAND_WRITE_STATUS_FAIL 0x81u
#define NAND_WRITE_STATUS_OTHER 0x83u
#define NAND_WRITE_STATUS_TIME_OUT 0xFFu
#define NAND_WRITE_STATUS_PROTECTED 0x00u

/* GetCArea / PutCArea field indexes */
#define NAND_C_AREA_BAD_FLG_OFS_1 0
#define NAND_C_AREA_COUNT_OFS 1
#define NAND_C_AREA_LOGIC_BLK_NUM_OFS 2
#define NAND_C_AREA_EXCHANGE_BLK_TYPE_OFS 4
#define NAND_C_AREA_BAD_FLG_OFS_6 5
#define NAND_C_AREA_PAGE_TO_PAGE_OFS 6

/* Read control word (asynchronous and cache reads) */
#define NAND_READ_CTRL_PING_PONG 0x80u
#define NAND_READ_CTRL_RESET_CS 0x40u
#define NAND_READ_CTRL_LAST 0x04u
#define NAND_READ_CTRL_SECOND_BUF 0x01u
/* Write control word (cache programs) */
#define NAND_WRITE_CTRL_CACHE 0x80u
#define NAND_WRITE_CTRL_LAST 0x04u
#define NAND_WRITE_CTRL_SECOND_BUF 0x01u

/* The spare buffers hold 1,024 bytes. */
#define NAND_SPARE_BUF_SIZE 1024u

/* Load parameters of the module. */
extern int hal_nand_test_count, hal_nand_test_page_addr, hal_nand_test_blk, hal_nand_base_timing,
    hal_nand_write_dma_timing, hal_nand_read_dma_timing, hal_nand_cs_sel;

/* Page API state: one instance, callers issue one operation at a time. */
extern u32 Nand_Select;
extern hal_nand_feature_t* p_operation_nand_feature;
extern hal_nand_chip_profile_t* p_operation_nand_cs_feature;
extern hal_nand_ecc_rw_callback_suite_t* p_operation_nand_ecc_suite;
extern hal_nand_work_buf_t* nand_spare_buf;
extern hal_nand_work_buf_t* nand_spare1_buf;
extern hal_nand_work_buf_t* nand_spare2_buf;
extern u32 SpareFlagL, SpareFlagH;
extern u8 write_status;
extern u16 max_bit_err_cnt;
extern u8 nand_page_is_all_ff_or_zero;

int Nand_Init(void);
void Nand_init_hal_link(void);
void Nand_Getinfo(u16* page_size, u16* page_per_block, u32* total_blocks);

/* Chip selection. By page: 0, or -1 (nothing selected) beyond every chip
 * select; local_page and local_block may be NULL. */
void Nand_Chip_Switch(u8 index);
int Nand_Chip_Switch_By_Page_Addr(u32 page, u32* local_page, u32* local_block);
u8 Nand_Get_Physical_Blk_Cs(u32 block);

/* Page operations: 0 success, 1 failure (detail in write_status,
 * max_bit_err_cnt, nand_page_is_all_ff_or_zero). A next or third page of
 * 0xFFFFFFFF means none. */
int Nand_ReadPhyPage(u32 page, void* buffer);
int Nand_ReadPhyPageAsync(u32 page, void* buffer, u32 control, u32 next_page, void* next_buffer);
int Nand_CacheReadPhyPage(u32 page, void* buffer, u32 control, u32 next_page, void* next_buffer, u8 mode,
                          u32 third_page);
int Nand_WritePhyPage(u32 page, void* buffer);
int Nand_WritePhyPageWithBlkSts(u32 page, void* buffer, u8 status);
int Nand_CacheWritePhyPage(u32 page, void* buffer, u32 control);
int Nand_CacheWritePhyPagePingPong(u32 page, void* buffer, u32 control);
int Nand_ErasePhyBlock(u32 block);

/* Blocks: marking (0 when any mark was written, else -1), the good block
 * table check, the status byte (0xFF good) and the tag read back. */
int Nand_sw_bad_block_set(u32 block, void* buffer, u8 tag);
int Nand_CheckIsFactoryBad(u32 block, u8* bad);
u8 good_block_check(u32 block, void* buffer);
u8 GetBadFlagFromNand(u32 block, void* buffer);

int Nand_Use_2P_Program(void);
int Nand_IsLastRetry(int extra);
int Nand_Test_ReadPhyPage(u32 page, u32 count);

/* The C-area: 8 bytes carried in every page's spare bytes. */
void spare_flag_set_L(u32 value);
void spare_flag_set_H(u32 value);
u32 spare_flag_get_L(void);
u32 spare_flag_get_H(void);
u32 GetCArea(u32 index);
void PutCArea(u32 index, u32 value);

/* The selected chip select's ECC mode and the largest corrected bit count
 * of the last page read. */
u8 get_bch_mode(void);
u8 nand_bch_get(void);
u16 nand_bch_err_bits_get(void);

u8* nand_get_spare_buf(void);
u8 nand_write_status_get(void);
u16 nand_page_size_get(void);
u16 nand_block_size_get(void);
void spare_buf_init(void);

int hal_nand_cs_sel_get(void);
void hal_nand_os_lock(void);
void hal_nand_os_unlock(void);

#endif
