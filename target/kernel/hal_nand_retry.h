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

/* The layer executes the feature (HAL_NAND_HAVE_*) on the chip: the chip
 * has it, the layer may use it, and its power-on values could be read (a
 * chip whose values cannot be read loses it for good: its registers would
 * otherwise be set to values never computed and never read). */
int hal_nand_feature_executed(const hal_nand_chip_profile_t* p, u32 feature);
/* Reads a page may take: the chip's own reference and each retry level, or
 * the one read when read-retry is not executed on the chip. */
u32 hal_nand_read_retry_attempt_count(const hal_nand_chip_profile_t* p);

/* Call the chip select's slot when it has one, else 0. */
int hal_nand_init_read_retry(u32 context, u32 cs, u32 read_defaults);
int hal_nand_execute_read_retry(u32 context, u32 cs, u32 level);
int hal_nand_undo_read_retry(u32 context, u32 cs);
/* The chip select's reads start again at the chip's power-on level: a chip
 * that a read left at a retry level is put back (undo) -> the undo's result. */
int hal_nand_read_retry_to_power_on(u32 context, u32 cs);
/* Every listed chip select whose power-on values are read from its registers
 * (not from its OTP) and that a read left at a retry level is put back while
 * its profile still knows its own values: before the profiles are filled
 * again, and when the layer lets its chips go. */
void hal_nand_read_retry_put_back_levels(const hal_nand_feature_t* native);

/* The corrected-bit count from which a read moves to the next retry level,
 * by the profile's ECC requirement code. */
u32 hal_nand_get_read_retry_threshold(u32 ecc_requirement);
/* Reads made of the current page so far. */
u32 hal_nand_ecc_page_get_retry_count(void);
/* 1 when `extra` more reads would use up the levels of the running read. */
int hal_nand_ecc_page_is_last_retry(u32 extra);

/* A maker's register sequence (and a feature command) runs at the safe
 * interface timing, one that writes registers with write protection lifted;
 * begin saves what it changes and end puts it back. */
typedef struct hal_nand_register_sequence_s {
    u32 ac_timing;
    u32 wait_ctrl;
    u32 write_protect;
} hal_nand_register_sequence_t;
#define HAL_NAND_REGISTER_TIMEOUT_MS 1000u
#define HAL_NAND_CHIP_RESET_TIMEOUT_MS 100u
void hal_nand_register_sequence_begin(hal_nand_register_sequence_t* save, int writes);
void hal_nand_register_sequence_end(const hal_nand_register_sequence_t* save);
/* Start the chain built and wait for it. */
int hal_nand_register_sequence_run(u32 context);

/* Maker register sequences (Hynix style: 36h address value ... 16h to set,
 * 37h address value-in ... to get), at the safe interface timing with write
 * protection lifted. 0, -22 for no registers or more than 8, -75 when the
 * command buffers cannot hold them, else the wait's result. The _base forms
 * leave the randomizer as it is; the others turn it off around the sequence
 * when the chip uses it. */
int hal_nand_manual_set_all_read_retry_value_base(u32 context, u32 cs, u32 count, const u8* reg_addr,
                                                  const u8* values);
int hal_nand_manual_get_all_read_retry_value_base(u32 context, u32 cs, u32 count, const u8* reg_addr,
                                                  u8* values);
int hal_nand_manual_set_all_read_retry_value(u32 context, u32 cs, u32 count, const u8* reg_addr,
                                             const u8* values);
int hal_nand_manual_get_all_read_retry_value(u32 context, u32 cs, u32 count, const u8* reg_addr, u8* values);
int hal_nand_manual_set_single_read_retry_value(u32 context, u32 cs, u8 reg_addr, u8 value);
int hal_nand_manual_get_single_read_retry_value(u32 context, u32 cs, u8 reg_addr, u8* value);

/* Hynix: power-on values (the chip's registers, or its OTP area for kind 1),
 * the level table, and the levels written and undone. */
int hal_nand_init_read_retry_HYNIX(u32 context, u32 cs, u32 read_defaults);
/* Row `level` of the level table; a row past the retry count gives -22 and
 * writes nothing. */
int hal_nand_execute_read_retry_HYNIX(u32 context, u32 cs, u32 level);
int hal_nand_undo_read_retry_HYNIX(u32 context, u32 cs);
int hal_nand_read_read_retry_default_level(u32 context, u32 cs);
/* The OTP area's image of `bytes` bytes (page `page` in OTP mode) into
 * `buffer`, read without ECC through the second page work buffer. The two
 * registers written to enter the mode get back their values from before,
 * whether the read succeeds or fails. */
int hal_nand_read_OTP_HYNIX(u32 context, u32 cs, u32 page, u8* buffer, u32 bytes);
/* Power-on values and retry table from the OTP area: 0 or -12001. */
int hal_nand_read_retry_values_from_OTP_HYNIX(u32 context, u32 cs);

/* Toshiba: level 0 is a chip reset, levels 1 to 6 one register sequence;
 * a level above 6 gives 22 and sends nothing. */
#define HAL_NAND_TOSHIBA_RETRY_LEVELS 7u
int hal_nand_init_read_retry_TOSHIBA(u32 context, u32 cs, u32 read_defaults);
int hal_nand_execute_read_retry_TOSHIBA(u32 context, u32 cs, u32 level);
int hal_nand_undo_read_retry_TOSHIBA(u32 context, u32 cs);
int hal_nand_manual_set_read_retry_TOSHIBA(u32 context, u32 cs, u32 level);
int hal_nand_manual_set_read_retry_base_TOSHIBA(u32 context, u32 cs, u32 level);

extern const hal_nand_read_retry_ops_t hal_nand_read_retry_ops_HYNIX;
extern const hal_nand_read_retry_ops_t hal_nand_read_retry_ops_TOSHIBA;

/* 1 when the auxiliary header of `cs` and the boot ROM's header copy say
 * the power-on values stored in the header are the ones to use. */
int hal_nand_header_power_on_value_valid(u32 cs);
/* The boot ROM's mark in its header copy (0xA5: the header's values hold). */
u8 hal_nand_boot_rom_power_on_mark(void);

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
int hal_nand_read_enhance_slc_program_default_level(u32 context, u32 cs);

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
