/* Debug requests of /dev/hal_nand (70, 71, 78): the driver that owns the node
 * passes them here with the caller's record address. */
#ifndef HAL_NAND_DEBUG_IOCTL_H
#define HAL_NAND_DEBUG_IOCTL_H

#include "../tools/hal_nand_ioctl_records.h"
#include "hal_os.h"

/* Actions of request 78 besides counting the chip selects. */
#define HAL_NAND_DEBUG_ACTION_READ_PAGE 3
#define HAL_NAND_DEBUG_ACTION_ERASE_BLK 5
#define HAL_NAND_DEBUG_ACTION_MARK_BLK_STS 6
#define HAL_NAND_DEBUG_ACTION_BCH_DECODE 7
#define HAL_NAND_DEBUG_ACTION_BCH_ENCODE 8
#define HAL_NAND_DEBUG_ACTION_GET_TIMING_MODE 20
#define HAL_NAND_DEBUG_ACTION_SET_TIMING_MODE 21
#define HAL_NAND_DEBUG_ACTION_GET_READ_RETRY_REG 22
#define HAL_NAND_DEBUG_ACTION_SET_READ_RETRY_REG 23
#define HAL_NAND_DEBUG_ACTION_POWER_OFF 30

/* debug_option of the page read: ECC, any other value raw. */
#define HAL_NAND_DEBUG_READ_ECC 1
/* debug_option of the erase; any value not named erases with the
 * factory-bad check. */
#define HAL_NAND_DEBUG_ERASE_SMART 0
#define HAL_NAND_DEBUG_ERASE_PLAIN 1
#define HAL_NAND_DEBUG_ERASE_NK_PER_PAGE_TEST 10

/* Spare bytes handed out per page by the page read. */
#define HAL_NAND_DEBUG_SPARE_PER_PAGE 128u

/* 0 when the record was copied in and back, -14 when it could not be, -25
 * for another code. */
int hal_nand_ioctl_debug(u32 unused, u32 code, u32 arg);

/* Frees the debug buffer and closes it, whatever a client left open
 * (the layer's last user went away). */
void hal_nand_debug_release(void);

#endif
