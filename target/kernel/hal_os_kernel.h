/* Kernel build: the real kernel and the board support package. */
#ifndef HAL_OS_KERNEL_H
#define HAL_OS_KERNEL_H

#include <asm/cacheflush.h>
#include <asm/io.h>
#include <linux/delay.h>
#include <linux/dma-mapping.h>
#include <linux/errno.h>
#include <linux/interrupt.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/types.h>
#include <linux/wait.h>

/* The controller and system controller sit at fixed kernel virtual addresses
 * of the platform's static I/O mapping. */
#define hal_os_readl(addr) __raw_readl((void __iomem*)(uintptr_t)(addr))
#define hal_os_writel(addr, value) __raw_writel((value), (void __iomem*)(uintptr_t)(addr))
#define hal_os_dcache_clean_range(start, end) \
    dmac_map_area((start), (char*)(end) - (char*)(start), DMA_TO_DEVICE)
#define hal_os_dcache_inv_range(start, end) \
    dmac_unmap_area((start), (char*)(end) - (char*)(start), DMA_FROM_DEVICE)

/* Board support and the SDMA module, outside this module. */
void* __zv_board_get_config(const char* name, int size, int index);
int zvHalPinGrpSwitch(int group, int function);
void zvHalPinGrpDumpAll(void);

struct nand_sdma_req_s {
    uintptr_t src;
    u8 src_in_sram;
    uintptr_t dst;
    u8 dst_in_sram;
    u32 count;
    u8 flag;
};
int zv_sdma_memcpy_kmal_sram(struct nand_sdma_req_s* req);
int zv_sdma_memcpy_kmalloc(struct nand_sdma_req_s* req);

#endif
