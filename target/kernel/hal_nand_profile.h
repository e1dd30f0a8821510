/* Chip profiles: which chip selects answer, their IDs and ONFI parameter
 * pages, the vendor decoders that turn an ID into a profile, the profiles
 * stored in the chips' own boot headers, and the operation profiles the page
 * API works with. */
#ifndef HAL_NAND_PROFILE_H
#define HAL_NAND_PROFILE_H

#include "hal_nand.h"
#include "hal_nand_bthdr.h"
#include "hal_os.h"

#define HAL_NAND_ONFI_PAGE_SIZE 256

/* ------------------------------------------------------------ detection */

/* Reads a chip select's ID into buf (at most buf_len bytes) -> ID length,
 * 0 for no chip or a failed command. */
int hal_nand_read_id(u32 context, u32 cs, u8* buf, u32 buf_len);
/* Resets and reads every chip select -> how many answered; fills the
 * detected list and each native profile's id and id_len. */
int hal_nand_cs_number_locate(void);
int hal_nand_cs_number_count(void);

/* ------------------------------------------------------------ decoding */

u8 hal_nand_get_vendor_number(u8 maker);             /* the code, or 0: not supported */
u32 hal_nand_get_big_blk_capacity(u8 device_code);   /* MiB, or 0 */
u32 hal_nand_get_small_blk_capacity(u8 device_code); /* MiB, or 0 */
u32 hal_nand_get_id_type(const hal_nand_chip_profile_t* p);
int hal_nand_is_Samsung_K9LCG08U0A(const hal_nand_chip_profile_t* p);

/* Builders: the profile's id, id_len, vendor_id, nand_id, capacity,
 * addr_cycle and erase_addr_cycle are set. */
void hal_nand_set_small_blk_profile(hal_nand_chip_profile_t* p);
void hal_nand_set_big_blk_profile(hal_nand_chip_profile_t* p);
void hal_nand_CLASSIC_profile(hal_nand_chip_profile_t* p);
void hal_nand_SAMSUNG_NEW_profile(hal_nand_chip_profile_t* p);
void hal_nand_MICRON_profile(hal_nand_chip_profile_t* p);
void hal_nand_HYNIX_NEW_profile(hal_nand_chip_profile_t* p);
void hal_nand_TOSHIBA_NEW_profile(hal_nand_chip_profile_t* p);
void hal_nand_set_ecc_quality(hal_nand_chip_profile_t* p);

/* Steps the builders and the ONFI and header loaders share. */
void hal_nand_set_strong_page_list(hal_nand_chip_profile_t* p, const u8* source, u32 source_len, u32 wanted);
void hal_nand_set_default_strong_pages(hal_nand_chip_profile_t* p);
/* Strong pages the list holds (never past its entries), and the pages per
 * block that boot runs use: the strong pages in strong-page mode. */
u32 hal_nand_strong_page_count(const hal_nand_chip_profile_t* p);
u32 hal_nand_boot_pages_per_block(const hal_nand_chip_profile_t* p);
void hal_nand_set_die_number(hal_nand_chip_profile_t* p, u32 dies);
void hal_nand_set_die_addressing(hal_nand_chip_profile_t* p);
void hal_nand_extend_dies(hal_nand_chip_profile_t* p);

/* ------------------------------------------------------------ ONFI */

int hal_nand_read_parameter_page(u32 context, u32 cs, u8 page[HAL_NAND_ONFI_PAGE_SIZE]);
/* Reads the first listed chip select's parameter page when its maker speaks
 * ONFI -> 0 or the read's error; sets the ONFI-valid flag and version. */
int hal_nand_get_ofni_feature(void);
void hal_nand_fill_profile_by_ofni(hal_nand_chip_profile_t* p);

/* ------------------------------------------------------------ loading */

/* Rebuilds the native set from the chips' IDs -> supported chip selects. */
int hal_nand_fill_profile_by_id_info(void);
/* One chip select's profile from its driver header -> 0, or -12001 for a
 * header whose values are out of range (the profile is then untouched). */
int hal_nand_fill_profile_by_header(u32 cs, const NandProfileHeader_st* boot, const aux_header_t* aux);
/* 0 when a boot header and auxiliary header can describe a chip, else
 * -12001 with a line naming the first value out of range. */
int hal_nand_check_profile_header(u32 cs, const NandProfileHeader_st* boot, const aux_header_t* aux);
/* The summary lines of a chip select's profile and the driver header made
 * from it or read for it. */
void hal_nand_print_profile_summary(u32 cs, const hal_nand_feature_t* native,
                                    const hal_nand_chip_profile_t* p, const NandProfileHeader_st* h,
                                    const aux_header_t* a);
/* From the headers on flash, else from the IDs -> 0 or an error; chip
 * selects of another geometry are refused before any chip register is set. */
int hal_nand_smart_load_profile(void);
/* 0 when every supported chip select of the set has the first one's page
 * size, pages per block and block count, else -12001 with a line naming
 * the first that differs. */
int hal_nand_check_alike_chip_selects(const hal_nand_feature_t* set);
/* Operation set = native set, two-plane chips as one plane of double pages. */
void hal_nand_assign_operation_feature(void);
/* The one-plane or two-plane suite into the chip select's native profile. */
void hal_nand_assign_ecc_rw_callback_suite(u32 cs);

hal_nand_feature_t* hal_nand_get_native_feature_struc(void);
void hal_nand_print_native_feature(void);

extern const hal_nand_ecc_rw_callback_suite_t hal_nand_one_plane_suite;
extern const hal_nand_ecc_rw_callback_suite_t hal_nand_two_plane_suite;

#endif
