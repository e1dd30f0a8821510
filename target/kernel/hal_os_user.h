/* Host build: the kernel stand-in serves every facility. */
#ifndef HAL_OS_USER_H
#define HAL_OS_USER_H

#include "kshim/kshim.h"

#define hal_os_readl(addr) kshim_readl(addr)
#define hal_os_writel(addr, value) kshim_writel((addr), (value))
#define hal_os_dcache_clean_range(start, end) kshim_dcache_clean_range((start), (end))
#define hal_os_dcache_inv_range(start, end) kshim_dcache_inv_range((start), (end))

#endif
