/* In-system-programming requests of /dev/hal_nand. The driver that owns the
 * node passes requests 1 to 15 here with the caller's record address; the
 * records are those of hal_nand_ioctl_records.h, shared with the clients. */
#ifndef HAL_NAND_ISP_IOCTL_H
#define HAL_NAND_ISP_IOCTL_H

#include "../tools/hal_nand_ioctl_records.h"
#include "hal_os.h"

/* 0 when the record was copied in and back (the action's result is its ret),
 * -14 when it could not be, -25 for a code outside 1 to 15. */
int hal_nand_ioctl_isp(u32 unused, u32 code, u32 arg);

/* Frees in-system programming's buffers and closes it, whatever a client left open
 * (the layer's last user went away). */
void hal_nand_isp_release(void);

#endif
