/* The one header through which the NAND layer reaches the kernel and the SoC.
 * The kernel build maps it onto <linux/...>; the host build onto the kernel
 * stand-in, where the SoC is simulated. Both offer the Linux 6.1 interfaces
 * the layer is written against. Nothing else of the platform is included by
 * the layer's sources. */
#ifndef HAL_OS_H
#define HAL_OS_H

#ifdef __KERNEL__
#include "hal_os_kernel.h"
#else
#include "hal_os_user.h"
#endif

/* Record layouts are checked in C and in the C++ tests that include them. */
#ifdef __cplusplus
#define HAL_OS_STATIC_ASSERT static_assert
#else
#define HAL_OS_STATIC_ASSERT _Static_assert
#endif

#include "hal_os_board.h"

/* Device registers are named by their addresses in the SoC's map; the windows
 * that reach them are mapped at load (nand_platform.c). */
u32 hal_readl(u32 addr);
void hal_writel(u32 addr, u32 value);

#endif
