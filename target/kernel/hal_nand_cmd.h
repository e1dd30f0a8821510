/* What the layer says to a NAND chip: the opcodes it sends, the feature
 * addresses it reads and sets, and the bits of the chip's status byte. Every
 * command byte in a descriptor is one of these names; no code of the layer
 * writes an opcode as a bare number. */
#ifndef HAL_NAND_CMD_H
#define HAL_NAND_CMD_H

/* Page read: 00h, address, 30h; the cache reads continue with 31h or
 * 00h-address-31h and end with 3Fh; 05h-E0h moves the column of a loaded
 * page (a plane's data-out after a two-plane load). */
#define HAL_NAND_CMD_READ0 0x00u
#define HAL_NAND_CMD_RNDOUT 0x05u
#define HAL_NAND_CMD_READSTART 0x30u
#define HAL_NAND_CMD_CACHE_READ 0x31u
#define HAL_NAND_CMD_2P_READSTART_CACHE 0x33u
#define HAL_NAND_CMD_CACHE_READ_END 0x3Fu
#define HAL_NAND_CMD_RNDOUTSTART 0xE0u

/* Program: 80h, address, data, then 10h (program), 15h (cache program) or
 * 11h (first plane of a two-plane program, whose second plane starts with
 * 81h). */
#define HAL_NAND_CMD_SEQIN 0x80u
#define HAL_NAND_CMD_SEQIN_2P 0x81u
#define HAL_NAND_CMD_PAGEPROG 0x10u
#define HAL_NAND_CMD_2P_PROG 0x11u
#define HAL_NAND_CMD_CACHEDPROG 0x15u

/* Erase: 60h, row, D0h. 60h also names a plane's row in a two-plane load. */
#define HAL_NAND_CMD_ERASE1 0x60u
#define HAL_NAND_CMD_ERASE2 0xD0u

#define HAL_NAND_CMD_STATUS 0x70u
#define HAL_NAND_CMD_READID 0x90u
#define HAL_NAND_CMD_PARAM 0xECu
#define HAL_NAND_CMD_GET_FEATURES 0xEEu
#define HAL_NAND_CMD_SET_FEATURES 0xEFu
#define HAL_NAND_CMD_RESET 0xFFu

/* Hynix registers: 36h, then per register its address and a value out, then
 * 16h; 37h, then per register its address and a value in. */
#define HAL_NAND_CMD_HYNIX_SET_PARAM 0x36u
#define HAL_NAND_CMD_HYNIX_SET_PARAM_END 0x16u
#define HAL_NAND_CMD_HYNIX_GET_PARAM 0x37u
/* Hynix OTP area: two registers set, then 17h 04h 19h enter it, a read of
 * page 512 gives its image, and 38h leaves it. */
#define HAL_NAND_CMD_HYNIX_OTP_ENTER_1 0x17u
#define HAL_NAND_CMD_HYNIX_OTP_ENTER_2 0x04u
#define HAL_NAND_CMD_HYNIX_OTP_ENTER_3 0x19u
#define HAL_NAND_CMD_HYNIX_OTP_EXIT 0x38u
#define HAL_NAND_HYNIX_OTP_PAGE 512u
#define HAL_NAND_HYNIX_OTP_REG_1 0xAEu
#define HAL_NAND_HYNIX_OTP_REG_2 0xB0u
#define HAL_NAND_HYNIX_OTP_VALUE_1 0x00u
#define HAL_NAND_HYNIX_OTP_VALUE_2 0x4Du
/* The same pair on the H27UCG8T2ATR. */
#define HAL_NAND_HYNIX_ATR_OTP_REG_1 0xFFu
#define HAL_NAND_HYNIX_ATR_OTP_REG_2 0xCCu
#define HAL_NAND_HYNIX_ATR_OTP_VALUE_1 0x40u
#define HAL_NAND_HYNIX_ATR_OTP_VALUE_2 0x4Du

/* Toshiba read-retry: 5Ch C5h, then per register 55h, its address and the
 * level's value, then 26h 5Dh. */
#define HAL_NAND_CMD_TOSHIBA_RETRY_PRE_1 0x5Cu
#define HAL_NAND_CMD_TOSHIBA_RETRY_PRE_2 0xC5u
#define HAL_NAND_CMD_TOSHIBA_SET_PARAM 0x55u
#define HAL_NAND_CMD_TOSHIBA_RETRY_START_1 0x26u
#define HAL_NAND_CMD_TOSHIBA_RETRY_START_2 0x5Du
#define HAL_NAND_TOSHIBA_RETRY_REG_FIRST 0x04u /* 04h to 07h take the same value */
#define HAL_NAND_TOSHIBA_RETRY_REGS 4u

/* Feature addresses of GET and SET FEATURES; four parameter bytes follow. */
#define HAL_NAND_FEATURE_TIMING_MODE 0x01u
#define HAL_NAND_FEATURE_OUTPUT_STRENGTH 0x10u
#define HAL_NAND_FEATURE_PARAM_BYTES 4u

/* Status byte */
#define HAL_NAND_SR_FAIL 0x01u          /* the operation failed */
#define HAL_NAND_SR_FAIL_PREVIOUS 0x02u /* the previous page of a cache program failed */
#define HAL_NAND_SR_ARRAY_READY 0x20u   /* the array is idle (cache operations) */
#define HAL_NAND_SR_READY 0x40u
#define HAL_NAND_SR_WRITABLE 0x80u /* not write protected */

#endif
