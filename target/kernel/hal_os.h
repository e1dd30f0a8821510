/* The one header through which the NAND layer reaches the kernel and the SoC.
 * The kernel build maps it onto <linux/...>; the host build onto the kernel
 * stand-in, where the SoC is simulated. Nothing else of the platform is
 * included by the layer's sources. */
#ifndef HAL_OS_H
#define HAL_OS_H

#ifdef __KERNEL__
#include "hal_os_kernel.h"
#else
#include "hal_os_user.h"
#endif

/* Device registers are named by their fixed addresses. */
static inline u32 hal_readl(u32 addr) {
    return hal_os_readl(addr);
}
static inline void hal_writel(u32 addr, u32 value) {
    hal_os_writel(addr, value);
}

/* The board's "nand" configuration record: its second word drives the
 * write-protect line. */
typedef int (*hal_os_board_wp_fn)(u32 level, u32 unused, void* record, u32* state);
struct hal_os_board_record {
    void* word0;
    hal_os_board_wp_fn set_wp;
};

#endif
