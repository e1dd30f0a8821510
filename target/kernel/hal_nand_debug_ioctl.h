/* Debug requests of /dev/hal_nand (70, 71, 78): the driver that owns the node
 * passes them here with the caller's record address. */
#ifndef HAL_NAND_DEBUG_IOCTL_H
#define HAL_NAND_DEBUG_IOCTL_H

#include "../tools/hal_nand_ioctl_records.h"
#include "hal_os.h"

/* 0 when the record was copied in and back, -14 when it could not be, -25
 * for another code. */
int hal_nand_ioctl_debug(u32 unused, u32 code, u32 arg);

/* Frees the debug buffer and closes it, whatever a client left open
 * (the layer's last user went away). */
void hal_nand_debug_release(void);

#endif
