/* Read-retry, the controller's data randomizer and enhanced SLC programming:
 * the per-chip data and the operations the page reads and the profile code
 * call. */
#ifndef HAL_NAND_RETRY_H
#define HAL_NAND_RETRY_H

#include "hal_nand.h"
#include "hal_os.h"

/* ------------------------------------------------------------ randomizer */

#define HAL_NAND_RANDOM_EN_BIT 0x1u
#define HAL_NAND_SEED_GEN_MASK 0x3u
#define HAL_NAND_SEED_GEN_BOOT 0u /* boot partitions */
#define HAL_NAND_SEED_GEN_USER 3u /* user partitions */
#define HAL_NAND_PRBS_COE_MASK 0x3FFFu
#define HAL_NAND_PRE_NUM_COUNT 8

/* The randomizer state an operation changes and puts back. */
typedef struct hal_nand_randomizer_save_s {
    u8 enable;
    u8 seed_gen_ctrl;
} hal_nand_randomizer_save_t;

u32 hal_nand_randomizer_get_enable(void);
u32 hal_nand_randomizer_enable(u32 enable); /* -> the previous bit */
u32 hal_nand_randomizer_get_seed_gen_ctrl(void);
u32 hal_nand_randomizer_set_seed_gen_ctrl(u32 ctrl); /* -> the previous bits */
u32 hal_nand_randomizer_get_prbs_coe(void);
u32 hal_nand_randomizer_set_prbs_coe(u32 coe); /* -> the previous coefficient */
/* Indexes 0 to 7; any other gives 0 and changes nothing. */
u32 hal_nand_randomizer_get_pre_num(u32 index);
u32 hal_nand_randomizer_set_pre_num(u32 index, u32 value); /* -> the previous seed */
void hal_nand_randomizer_get_all_pre_num(u16 seeds[HAL_NAND_PRE_NUM_COUNT]);
void hal_nand_randomizer_set_all_pre_num(const u16 seeds[HAL_NAND_PRE_NUM_COUNT]);

/* With only_if_needed set these do nothing unless the boot chip select
 * executes the randomizer feature; select and profile_save then leave the
 * save record unfilled, and unselect restores nothing. */
int hal_nand_randomizer_select(u32 enable, u32 user_partition, u32 only_if_needed,
                               hal_nand_randomizer_save_t* save);
int hal_nand_randomizer_unselect(u32 only_if_needed, const hal_nand_randomizer_save_t* save);
int hal_nand_randomizer_profile_save(u32 only_if_needed, hal_nand_randomizer_save_t* save);
void hal_nand_randomizer_off(void);
/* Randomizer on with the boot partitions' or the user partitions' seeds;
 * both return the previous seed generation register. */
u32 hal_nand_randomizer_set_for_boot_partition(void);
u32 hal_nand_randomizer_set_for_user_partition(void);

/* The seeds as the controller had them at bring-up: the base every page's
 * seeds derive from. */
extern u16 hal_nand_randomizer_base_pre_num[HAL_NAND_PRE_NUM_COUNT];
/* The seed generation bits a read run started with. */
extern u8 last_seed_gen_ctrl;
/* Load the seeds of `page` (derived from the base seeds by the generation
 * bits of `last_seed_gen_ctrl`) into the seed registers. */
void hal_nand_randomizer_fill_seeds_by_add_shif_page_addr(u32 page);
/* A cache read hands over a page the controller did not address: with the
 * randomizer on, load that page's seeds and stop the controller deriving
 * its own. */
void hal_nand_randomizer_work_around_for_cache_read(u32 page);
void hal_nand_randomizer_reg_print(void);

/* ------------------------------------------------------------ read-retry */

/* Call the chip select's slot when it has one, else 0. */
int hal_nand_init_read_retry(u32 context, u32 cs, u32 read_defaults);
int hal_nand_execute_read_retry(u32 context, u32 cs, u32 level);
int hal_nand_undo_read_retry(u32 context, u32 cs);

/* The corrected-bit count from which a read moves to the next retry level,
 * by the profile's ECC requirement code. */
u32 hal_nand_get_read_retry_threshold(u32 ecc_requirement);
/* Reads made of the current page so far. */
u32 hal_nand_ecc_page_get_retry_count(void);
/* 1 when `extra` more reads would use up the levels of the running read. */
int hal_nand_ecc_page_is_last_retry(u32 extra);

/* The values written per level: a fixed entry as it stands, any other
 * added to its register's power-on value (8 bits, wrapping). */
void hal_nand_read_retry_make_level_table(hal_nand_read_retry_t* rr);
/* Take the power-on values and the retry table from the first good copy of
 * an OTP image of `length` bytes: 0, or -12001 (counts out of range, no good
 * copy) with the profile's block left as it was. */
int hal_nand_read_retry_parse_otp_image(hal_nand_read_retry_t* rr, const u8* image, u32 length);

/* ------------------------------------------------------------ enhanced SLC */

/* The values the program mode writes: a fixed entry as it stands, any other
 * added to its register's power-on value. */
void hal_nand_enhance_slc_make_values(hal_nand_enhance_slc_t* slc);

int hal_nand_init_enhance_slc_program(u32 context, u32 cs, u32 read_defaults);
/* The program mode that boot partitions are written in, and back. */
int hal_nand_execute_enhance_slc_program(u32 context, u32 cs);
int hal_nand_undo_enhance_slc_program(u32 context, u32 cs);

/* ------------------------------------------------------------ vendor tables */

/* The Hynix chips whose read-retry and enhanced-SLC registers are known. */
enum hal_nand_hynix_chip {
    HAL_NAND_HYNIX_H27UBG8T2BTR,
    HAL_NAND_HYNIX_H27UCG8T2M,
    HAL_NAND_HYNIX_H27UBG8T2CTR,
    HAL_NAND_HYNIX_H27UCG8T2BTR,
    HAL_NAND_HYNIX_H27UCG8T2ATR,
    HAL_NAND_HYNIX_H27UBG8T2ATR,
    HAL_NAND_HYNIX_OTHER
};

/* Fill the profile's read-retry block (count, registers, table, bit map) or
 * enhanced-SLC block from the chip's table; nothing for a chip without one. */
void hal_nand_hynix_load_read_retry_table(hal_nand_chip_profile_t* p, enum hal_nand_hynix_chip chip);
void hal_nand_hynix_load_enhance_slc_table(hal_nand_chip_profile_t* p, enum hal_nand_hynix_chip chip);

#endif
