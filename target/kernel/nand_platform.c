/*
 * Gives the NAND layer its platform services: register access, SRAM pieces, DMA work buffers, SDMA
 * copies, cache maintenance, write protect and a millisecond clock. nand_platform_init_device must
 * succeed first, because register access looks up the windows it maps and DMA calls use the device
 * it registers. The SRAM zone is mapped on first use and its piece table is changed under one
 * spinlock. Work buffers wrap kmalloc memory, SRAM pieces or a caller's memory, and their flags
 * decide what unmapping and freeing do. SDMA copies translate SRAM ends to physical addresses and
 * fall back to the processor when the engine fails.
 */
#include "nand_platform.h"

#include "hal_bch.h"
#include "hal_nand.h"
#include "hal_nand_basic.h"
#include "hal_nand_diag.h"
#include "hal_nand_result.h"
#include "hal_scua.h"

/* The piece table and used change only under nand_platform_sram_lock. The contents outlive an
   unmapping, so zone_vir_addr means something only while nand_platform_sram_zone_inited is set. */
struct nand_platform_sram_zone_s nand_platform_sram_zone;
u8 nand_platform_sram_zone_inited;
/* Board records, filled by DrvNand_WP_Initial; only entry 0 drives the write-protect line here. */
void* nand_func[4];
/* 1 means protected. Its address is also handed to the board's set_wp function. */
u32 hal_nand_wp_enable = 1;

/* The zone allocator is exported, so other modules may call it while the
 * layer does. */
static DEFINE_SPINLOCK(nand_platform_sram_lock);

/* ------------------------------------------------------------ device and registers */

/* DMA mappings and cache maintenance are made for the layer's own device. */
static struct platform_device* nand_platform_device;

/* base stays NULL until the window is mapped, and both lookup and teardown test it. */
struct nand_platform_window_s {
    u32 phy_addr;
    u32 size;
    void __iomem* base;
};
static struct nand_platform_window_s nand_platform_windows[] = {
    {.phy_addr = HAL_NAND_REG_BASE, .size = 0x100},  /* NAND controller */
    {.phy_addr = HAL_BCH_REG_BASE, .size = 0x100},   /* BCH codec */
    {.phy_addr = reg_pzone_interconnect, .size = 4}, /* interconnect word */
    {.phy_addr = HAL_SCUA_BASE, .size = 0x1000},     /* system controller */
    {.phy_addr = HAL_NAND_GPIO_BASE, .size = 0x100}, /* GPIO of the write-protect pin */
};
#define NAND_PLATFORM_WINDOWS (sizeof nand_platform_windows / sizeof nand_platform_windows[0])

/* Returns 0 or a negative errno. Any failure after the registration undoes the windows mapped so
   far and the device itself. */
int nand_platform_init_device(void) {
    struct platform_device* pdev;
    u32 i;
    int ret;

    pdev = platform_device_register_simple("vellard", PLATFORM_DEVID_NONE, NULL, 0);
    if (IS_ERR(pdev)) return (int)PTR_ERR(pdev);
    /* Descriptors and the codec carry 32-bit bus addresses. */
    ret = dma_coerce_mask_and_coherent(&pdev->dev, DMA_BIT_MASK(32));
    /* Testing ret in the condition stops at the first window that fails, and skips the mapping
       altogether when the DMA mask was refused. */
    for (i = 0; i < NAND_PLATFORM_WINDOWS && ret == 0; i++) {
        struct nand_platform_window_s* w = &nand_platform_windows[i];

        w->base = ioremap(w->phy_addr, w->size);
        if (!w->base) ret = -ENOMEM;
    }
    /* Must be set before the error path, since nand_platform_uninit_device unregisters whatever
       this pointer holds. */
    nand_platform_device = pdev;
    if (ret) nand_platform_uninit_device();
    return ret;
}

/* Copes with a partial bring-up and with repeated calls, because every base and the device pointer
   are tested before use and cleared after it. */
void nand_platform_uninit_device(void) {
    u32 i;

    for (i = 0; i < NAND_PLATFORM_WINDOWS; i++) {
        if (nand_platform_windows[i].base) iounmap(nand_platform_windows[i].base);
        nand_platform_windows[i].base = NULL;
    }
    if (nand_platform_device) platform_device_unregister(nand_platform_device);
    nand_platform_device = NULL;
}

/* NULL before bring-up and after teardown. */
struct device* nand_platform_get_device(void) {
    return nand_platform_device ? &nand_platform_device->dev : NULL;
}

static void __iomem* nand_platform_reg(u32 addr) {
    u32 i;

    for (i = 0; i < NAND_PLATFORM_WINDOWS; i++) {
        const struct nand_platform_window_s* w = &nand_platform_windows[i];

        /* The unsigned difference does both range checks: an address below the window wraps to a
           huge offset and fails the size test. 0xFC005444 in the system controller's window gives
           offset 0x444, below 0x1000. */
        if (addr - w->phy_addr < w->size && w->base) return (u8 __iomem*)w->base + (addr - w->phy_addr);
    }
    printk(KERN_ERR "nand: register[0x%08x] is not mapped\n", addr);
    return NULL;
}

u32 hal_readl(u32 addr) {
    void __iomem* reg = nand_platform_reg(addr);

    /* An unmapped address reads as 0, so a 0 alone does not prove that the register was reached. */
    return reg ? readl(reg) : 0;
}

void hal_writel(u32 addr, u32 value) {
    void __iomem* reg = nand_platform_reg(addr);

    /* A write to an unmapped address is dropped after the lookup has logged it. */
    if (reg) writel(value, reg);
}

/* ------------------------------------------------------------ SRAM zone */

void* nand_platform_init_sram_zone(void) {
    struct nand_platform_sram_zone_s* zone = &nand_platform_sram_zone;
    unsigned long flags;
    void* mapped;

    /* Shortcut without the lock for the usual case; the test is repeated under the lock before
       anything is installed. */
    if (nand_platform_sram_zone_inited) return zone->zone_vir_addr;
    /* Pieces are plain memory to the processor (any alignment), so the zone
     * is mapped write-combining rather than as device registers. ioremap may
     * sleep: map first, then install under the lock. */
    mapped = (void __force*)ioremap_wc(NAND_SRAM_ZONE_PHY, NAND_SRAM_ZONE_SIZE);
    /* The zone stays uninitialised, so a later call tries the mapping again. */
    if (!mapped) return 0;
    spin_lock_irqsave(&nand_platform_sram_lock, flags);
    /* Another caller may have installed the zone while this one was mapping. Its table may already
       hold pieces, so the second mapping is discarded instead of replacing it. */
    if (nand_platform_sram_zone_inited) {
        spin_unlock_irqrestore(&nand_platform_sram_lock, flags);
        iounmap((void __iomem __force*)mapped);
        return zone->zone_vir_addr;
    }
    memset(zone, 0, sizeof *zone);
    zone->zone_vir_addr = mapped;
    zone->zone_phy_addr = NAND_SRAM_ZONE_PHY;
    zone->zone_size = NAND_SRAM_ZONE_SIZE;
    zone->max_pieces = NAND_SRAM_ZONE_MAX_PIECES;
    /* Set last, so that a caller taking the shortcut is meant to find the fields already filled
       in. */
    nand_platform_sram_zone_inited = 1;
    spin_unlock_irqrestore(&nand_platform_sram_lock, flags);
    return mapped;
}

/* Pieces still handed out lose their mapping, so their users must be finished. The next
   kmalloc_sram maps the zone afresh with an empty table. */
void nand_platform_uninit_sram_zone(void) {
    void* mapped = 0;
    unsigned long flags;

    spin_lock_irqsave(&nand_platform_sram_lock, flags);
    if (nand_platform_sram_zone_inited) {
        mapped = nand_platform_sram_zone.zone_vir_addr;
        nand_platform_sram_zone_inited = 0;
    }
    spin_unlock_irqrestore(&nand_platform_sram_lock, flags);
    /* Unmapping may sleep, so it waits until the spinlock is released. */
    if (mapped) iounmap((void __iomem __force*)mapped);
}

/* Hands out the space right after the highest live piece and never searches for holes. In an empty
   zone, requests of 0x100 and 0x200 bytes land at offsets 0 and 0x100 and leave used at 0x300. No
   padding is added, so a piece of 10 bytes puts the next one at offset 10. The first call may map
   the zone and therefore sleep. Returns NULL on failure. */
void* kmalloc_sram(u32 size, u32 flags_ignored) {
    struct nand_platform_sram_zone_s* zone = &nand_platform_sram_zone;
    struct nand_platform_sram_piece_s* piece;
    unsigned long flags;
    u64 need;
    int k;

    (void)flags_ignored;
    if (!nand_platform_init_sram_zone()) return 0;
    /* A piece of 0 bytes would share its address with the next piece. */
    if (size == 0) {
        printk("request sram fail, over sram size[%d]\n", zone->zone_size);
        return 0;
    }
    spin_lock_irqsave(&nand_platform_sram_lock, flags);
    /* The table can run out of entries while bytes are still free, so the count is limited
       separately from the size. */
    if (zone->pieces >= zone->max_pieces) {
        spin_unlock_irqrestore(&nand_platform_sram_lock, flags);
        printk("request sram fail, over piece count[%d]\n", zone->max_pieces);
        return 0;
    }
    /* Wide sum: a huge size must not wrap around into a fit. */
    need = (u64)zone->used + size;
    if (need > NAND_SRAM_ZONE_SIZE)
        printk("nand warning:request sram over sram permit zone size[%d], [%d]\n", NAND_SRAM_ZONE_SIZE,
               (int)need);
    /* Filling the zone exactly is allowed; one byte more is refused. */
    if (need > zone->zone_size) {
        spin_unlock_irqrestore(&nand_platform_sram_lock, flags);
        printk("request sram fail, over sram size[%d]\n", zone->zone_size);
        return 0;
    }
    /* Entries freed earlier are reused, so the table order says nothing about the order of the
       pieces in memory. */
    for (k = 0; k < zone->max_pieces; k++)
        if (!zone->piece[k].vir_addr) break;
    if (k == zone->max_pieces) {
        spin_unlock_irqrestore(&nand_platform_sram_lock, flags);
        printk("request sram fail, no free buf[%d]\n", zone->max_pieces);
        return 0;
    }
    piece = &zone->piece[k];
    piece->vir_addr = (u8*)zone->zone_vir_addr + zone->used;
    piece->phy_addr = zone->zone_phy_addr + zone->used;
    piece->size = size;
    /* used is an end offset and not a sum of live sizes: holes below the highest piece count as
       used. */
    zone->used += size;
    zone->pieces++;
    spin_unlock_irqrestore(&nand_platform_sram_lock, flags);
    printk("alloc sram size[%d]acc[%d]count[%d]vir[%x]phy[%x]k[%d]\n", size, zone->used, zone->pieces,
           (u32)(uintptr_t)piece->vir_addr, piece->phy_addr, k);
    return piece->vir_addr;
}
EXPORT_SYMBOL(kmalloc_sram);

/* Space comes back only from the top. With pieces at 0 to 0x100 and 0x100 to 0x300, freeing the
   lower one leaves used at 0x300; freeing the upper one as well brings it to 0. The address must
   be the one kmalloc_sram returned: NULL or a pointer inside a piece is logged and ignored. */
void kfree_sram(void* address) {
    struct nand_platform_sram_zone_s* zone = &nand_platform_sram_zone;
    struct nand_platform_sram_piece_s freed;
    unsigned long flags;
    u32 end;
    int k, i;

    spin_lock_irqsave(&nand_platform_sram_lock, flags);
    if (!nand_platform_sram_zone_inited) {
        spin_unlock_irqrestore(&nand_platform_sram_lock, flags);
        printk("kfree_sram fail, sram not inited\n");
        return;
    }
    for (k = 0; k < zone->max_pieces; k++)
        if (address && zone->piece[k].vir_addr == address) break;
    if (k == zone->max_pieces) {
        spin_unlock_irqrestore(&nand_platform_sram_lock, flags);
        printk("kfree_sram fail, buf not found[%x]\n", (u32)(uintptr_t)address);
        return;
    }
    /* Copied because the entry is wiped before the message at the end prints its values. */
    freed = zone->piece[k];
    memset(&zone->piece[k], 0, sizeof zone->piece[k]);
    zone->pieces--;
    /* The next piece starts after the highest live one, never over it. */
    zone->used = 0;
    /* All entries are scanned, since the highest piece can sit in any slot. */
    for (i = 0; i < zone->max_pieces; i++) {
        if (!zone->piece[i].vir_addr) continue;
        end = zone->piece[i].phy_addr + zone->piece[i].size - zone->zone_phy_addr;
        if (end > zone->used) zone->used = end;
    }
    spin_unlock_irqrestore(&nand_platform_sram_lock, flags);
    printk("free sram size[%d]acc[%d]count[%d]vir[%x]phy[%x]k[%d]\n", freed.size, zone->used, zone->pieces,
           (u32)(uintptr_t)freed.vir_addr, freed.phy_addr, k);
}
EXPORT_SYMBOL(kfree_sram);

/* Tests against the whole zone, whether or not the address belongs to a live piece. */
int nand_platform_is_sram_addr(const void* address) {
    const u8 *p = address, *base = nand_platform_sram_zone.zone_vir_addr;

    /* The old base address remains after the zone is unmapped, so the flag must decide first. */
    if (!nand_platform_sram_zone_inited) {
        printk("is_sram_addr fail, sram not inited\n");
        return 0;
    }
    return p >= base && p < base + nand_platform_sram_zone.zone_size;
}

/* Returns 0 for anything outside the zone. Callers use that as the test for an address that is not
   in SRAM, and unlike nand_platform_is_sram_addr it logs nothing. */
u32 nand_platform_get_sram_phy_addr(const void* address) {
    const u8 *p = address, *base = nand_platform_sram_zone.zone_vir_addr;

    if (!nand_platform_sram_zone_inited || p < base || p >= base + nand_platform_sram_zone.zone_size)
        return 0;
    return nand_platform_sram_zone.zone_phy_addr + (u32)(p - base);
}

/* ------------------------------------------------------------ work buffers */

int hal_nand_map_work_buf(hal_nand_work_buf_t* buf) {
    dma_addr_t bus;

    /* SRAM already has its bus address, and a second mapping would lose track of the first, so
       both cases succeed without doing anything. */
    if (buf->in_sram || (buf->flags & HAL_NAND_WORK_BUF_MAPPED)) return 0;
    /* The kernel numbers the usable directions 0 to 2; DMA_NONE is 3 and is refused here. */
    if (buf->dma_dir > DMA_FROM_DEVICE) {
        HAL_NAND_CRIT("map fail. vir[0x%08x]\n", (u32)(uintptr_t)buf->vir_addr);
        return HAL_NAND_ERR_FAIL;
    }
    bus = dma_map_single(nand_platform_get_device(), buf->vir_addr, buf->size,
                         (enum dma_data_direction)buf->dma_dir);
    /* Bus address 0 is refused too, since bus_addr uses 0 for having no address. */
    if (dma_mapping_error(nand_platform_get_device(), bus) || bus == 0) {
        HAL_NAND_CRIT("map fail. vir[0x%08x]\n", (u32)(uintptr_t)buf->vir_addr);
        return HAL_NAND_ERR_FAIL;
    }
    /* The narrowing fits because the device's DMA mask is 32 bits. */
    buf->bus_addr = (u32)bus;
    buf->flags |= HAL_NAND_WORK_BUF_MAPPED;
    return 0;
}

/* size and dma_dir must still be what they were at mapping time, because the DMA API requires
   matching values. bus_addr keeps its old number; the flag alone tells whether it is live. */
int hal_nand_unmap_work_buf(hal_nand_work_buf_t* buf) {
    if (buf->in_sram || !(buf->flags & HAL_NAND_WORK_BUF_MAPPED)) return 0;
    dma_unmap_single(nand_platform_get_device(), buf->bus_addr, buf->size,
                     (enum dma_data_direction)buf->dma_dir);
    buf->flags &= ~HAL_NAND_WORK_BUF_MAPPED;
    return 0;
}

/* Call after the processor has written and before the device reads. A mapped buffer is synced
   through its mapping, an unmapped one through a short-lived mapping. SRAM is mapped uncached and
   needs neither. */
int hal_nand_sync_work_buf_for_device(hal_nand_work_buf_t* buf) {
    if (buf->in_sram) return 0;
    if (buf->flags & HAL_NAND_WORK_BUF_MAPPED)
        dma_sync_single_for_device(nand_platform_get_device(), buf->bus_addr, buf->size,
                                   (enum dma_data_direction)buf->dma_dir);
    else
        nand_platform_clean_dcache_range(buf->vir_addr, buf->size);
    return 0;
}

/* Call after the device has written and before the processor reads, or stale cache lines could
   hide the new data. */
int hal_nand_sync_work_buf_for_cpu(hal_nand_work_buf_t* buf) {
    if (buf->in_sram) return 0;
    if (buf->flags & HAL_NAND_WORK_BUF_MAPPED)
        dma_sync_single_for_cpu(nand_platform_get_device(), buf->bus_addr, buf->size,
                                (enum dma_data_direction)buf->dma_dir);
    else
        nand_platform_invalidate_dcache_range(buf->vir_addr, buf->size);
    return 0;
}

/* Releases what buf held before, so buf must be zeroed or hold a valid earlier state; random flags
   would free a random pointer. When only the mapping fails, the memory stays attached to buf and
   the caller still has to free it. */
int hal_nand_alloc_work_buf(hal_nand_work_buf_t* buf, u32 size, u32 map_now, u8 dir) {
    hal_nand_free_work_buf(buf);
    memset(buf, 0, sizeof *buf);
    /* kmalloc(0) answers with a pointer no transfer may use. */
    if (size == 0) return HAL_NAND_ERR_FAIL;
    /* GFP_DMA alone carries no reclaim flags, so this does not sleep, but it gives up sooner than
       a GFP_KERNEL request would. */
    buf->vir_addr = kmalloc(size, GFP_DMA);
    if (!buf->vir_addr) return -ENOMEM;
    buf->size = size;
    buf->dma_dir = dir;
    buf->flags = HAL_NAND_WORK_BUF_ALLOCATED;
    /* Only bit 0 of map_now counts. */
    return (map_now & 1) ? hal_nand_map_work_buf(buf) : 0;
}

int hal_nand_alloc_work_buf_flexible_size(hal_nand_work_buf_t* buf, u32 size, u32 map_now, u8 dir, u32 step) {
    u32 try_size;

    /* A step of 0 would never reach the end of the list. */
    if (step == 0 || size < step) return HAL_NAND_ERR_FAIL;
    /* Size 0x5000 with step 0x2000 tries 0x5000, then 0x3000, and stops because 0x1000 is below
       the step. The size obtained is left in buf->size. As try_size is at least step whenever step
       is subtracted, it cannot wrap. */
    for (try_size = size; try_size >= step; try_size -= step) {
        if (hal_nand_alloc_work_buf(buf, try_size, map_now, dir) == 0) return 0;
        /* An attempt can fail in the mapping with its memory already allocated, so that memory is
           released before a smaller size is tried. */
        hal_nand_free_work_buf(buf);
    }
    return HAL_NAND_ERR_FAIL;
}

/* The physical address is known at once, so there is no mapping step. As with the DRAM variant,
   buf must be zeroed or valid on entry. */
int hal_nand_alloc_sram_work_buf(hal_nand_work_buf_t* buf, u32 size, u32 ignored, u8 dir) {
    (void)ignored;
    hal_nand_free_work_buf(buf);
    memset(buf, 0, sizeof *buf);
    if (size == 0) return HAL_NAND_ERR_FAIL;
    buf->dma_dir = dir;
    buf->in_sram = 1;
    buf->vir_addr = kmalloc_sram(size, 0);
    if (!buf->vir_addr) return -ENOMEM;
    buf->size = size;
    /* Set only once the piece exists, so freeing after a failed request touches nothing. */
    buf->flags = HAL_NAND_WORK_BUF_ALLOCATED;
    buf->bus_addr = nand_platform_get_sram_phy_addr(buf->vir_addr);
    return buf->bus_addr ? 0 : HAL_NAND_ERR_FAIL;
}

/* A buffer not marked allocated returns 0 untouched, which makes a second free harmless. size and
   dma_dir keep their old values. */
int hal_nand_free_work_buf(hal_nand_work_buf_t* buf) {
    if (!buf) return HAL_NAND_ERR_FAIL;
    if (!(buf->flags & HAL_NAND_WORK_BUF_ALLOCATED)) return 0;
    /* The mapping has to end before the memory goes back to its allocator and can be reused. */
    hal_nand_unmap_work_buf(buf);
    /* Memory wrapped by hal_nand_convert_to_work_addr belongs to the caller and is only detached. */
    if (!(buf->flags & HAL_NAND_WORK_BUF_NOT_OWNED)) {
        if (buf->in_sram)
            kfree_sram(buf->vir_addr);
        else
            kfree(buf->vir_addr);
    }
    buf->flags &= ~(HAL_NAND_WORK_BUF_ALLOCATED | HAL_NAND_WORK_BUF_NOT_OWNED);
    buf->vir_addr = NULL;
    buf->bus_addr = 0;
    return 0;
}

/* Overwrites buf without freeing it, so anything it held must be released first. For DRAM,
   bus_addr stays 0 until hal_nand_map_work_buf runs; the caller's memory must outlive the buffer. */
int hal_nand_convert_to_work_addr(hal_nand_work_buf_t* buf, void* address, u32 size, u32 to_device) {
    memset(buf, 0, sizeof *buf);
    buf->size = size;
    buf->dma_dir = to_device ? DMA_TO_DEVICE : DMA_BIDIRECTIONAL;
    buf->vir_addr = address;
    buf->flags = HAL_NAND_WORK_BUF_ALLOCATED | HAL_NAND_WORK_BUF_NOT_OWNED;
    if (nand_platform_is_sram_addr(address)) {
        buf->in_sram = 1;
        buf->bus_addr = nand_platform_get_sram_phy_addr(address);
    }
    return 0;
}

/* ------------------------------------------------------------ SDMA copies */

/* Physical address of an SRAM end of a copy: a zone piece or the BCH codec's window. */
static u32 nand_platform_sram_end_phy(const void* address) {
    const u8 *p = address, *window = hal_nand_get_sram_work_buf();

    /* The codec may have no window, so NULL is tested before the range. */
    if (window && p >= window && p < window + hal_nand_get_sram_work_buf_size())
        return hal_nand_get_sram_work_buf_phy_addr() + (u32)(p - window);
    return nand_platform_get_sram_phy_addr(address);
}

/* Always returns dst, even after an engine error, because the processor then makes the copy
   itself. A NULL engine means that the two addresses choose it. */
static void* nand_platform_sdma_copy(int (*engine)(struct nand_sdma_req_s*), void* dst, const void* src,
                                     u32 bytes, u8 flag) {
    struct nand_sdma_req_s req;
    int ret;

    memset(&req, 0, sizeof req);
    req.src = (uintptr_t)src;
    req.dst = (uintptr_t)dst;
    req.count = bytes;
    req.flag = flag;
    /* A nonzero result marks this end as SRAM and replaces the virtual address with the physical
       one; a DRAM end stays virtual. */
    if (nand_platform_sram_end_phy(src)) {
        req.src = nand_platform_sram_end_phy(src);
        req.src_in_sram = 1;
    }
    if (nand_platform_sram_end_phy(dst)) {
        req.dst = nand_platform_sram_end_phy(dst);
        req.dst_in_sram = 1;
    }
    if (!engine)
        engine = (req.src_in_sram || req.dst_in_sram) ? zv_sdma_memcpy_kmal_sram : zv_sdma_memcpy_kmalloc;
    /* An SRAM copy whose SRAM end lies outside the zone has no physical address to give. */
    if (engine == zv_sdma_memcpy_kmal_sram && !req.src_in_sram && !req.dst_in_sram)
        ret = -EFAULT;
    else
        ret = engine(&req);
    if (ret < 0) {
        printk("nand_platform_sdma_memcpy err. ret[%d]\n", ret);
        /* A failed copy must not leave stale data behind a success. */
        memcpy(dst, src, bytes);
    }
    return dst;
}

/* The direction comes from the addresses and not from this name: each end is looked up separately,
   so the opposite wrapper makes the same request. */
void* nand_platform_sdma_memcpy_dram_to_sram(void* dst, const void* src, u32 bytes) {
    return nand_platform_sdma_copy(zv_sdma_memcpy_kmal_sram, dst, src, bytes, 0);
}

void* nand_platform_sdma_memcpy_sram_to_dram(void* dst, const void* src, u32 bytes) {
    return nand_platform_sdma_copy(zv_sdma_memcpy_kmal_sram, dst, src, bytes, 0);
}

void* nand_platform_sdma_memcpy_dram_to_dram(void* dst, const void* src, u32 bytes) {
    /* Passing no engine lets a copy with an end in SRAM still go to the SRAM engine, despite the
       name. */
    return nand_platform_sdma_copy(0, dst, src, bytes, 1);
}
EXPORT_SYMBOL(nand_platform_sdma_memcpy_dram_to_dram);

/* ------------------------------------------------------------ cache */

/* The cache steps of a streaming mapping without keeping it: mapping for the
 * device cleans the range, mapping and unmapping for the processor
 * invalidates it. Memory the device cannot reach needs neither. */
static void nand_platform_cache_pass(const void* address, u32 bytes, enum dma_data_direction dir) {
    struct device* dev = nand_platform_get_device();
    dma_addr_t bus = dma_map_single(dev, (void*)address, bytes, dir);

    /* A failed mapping is skipped without a report, as these helpers return nothing. */
    if (!dma_mapping_error(dev, bus)) dma_unmap_single(dev, bus, bytes, dir);
}

void nand_platform_clean_dcache_range(const void* address, u32 bytes) {
    nand_platform_cache_pass(address, bytes, DMA_TO_DEVICE);
}

/* Processor writes still waiting in the cache for this range may be lost, so it must not share
   cache lines with data in use. */
void nand_platform_invalidate_dcache_range(const void* address, u32 bytes) {
    nand_platform_cache_pass(address, bytes, DMA_FROM_DEVICE);
}

/* ------------------------------------------------------------ write protect */

void DrvNand_WP_Initial(void) {
    static const char* const names[4] = {"nand", "nand1", "nand2", "nand3"};
    int i;

    /* A size of 8 matches the two pointers of a board record on a 32-bit build. */
    for (i = 0; i < 4; i++) nand_func[i] = __zv_board_get_config(names[i], 8, 0);
}
EXPORT_SYMBOL(DrvNand_WP_Initial);

static void nand_platform_drive_wp(u32 level, u32 second) {
    struct hal_os_board_record* record = nand_func[0];

    /* Until DrvNand_WP_Initial has found a record with a set_wp function, enabling and disabling
       change only the software state. */
    if (record && record->set_wp) record->set_wp(level, second, record, &hal_nand_wp_enable);
}

void DrvNand_WP_Enable(void) {
    /* Stored before the call, so the board function finds the new state behind the pointer it is
       given. */
    hal_nand_wp_enable = 1;
    /* Level 0 protects and level 1 permits writing. */
    nand_platform_drive_wp(0, 1);
}
EXPORT_SYMBOL(DrvNand_WP_Enable);

void DrvNand_WP_Disable(void) {
    hal_nand_wp_enable = 0;
    nand_platform_drive_wp(1, 0);
}
EXPORT_SYMBOL(DrvNand_WP_Disable);

u32 DrvNand_WP_Get(void) {
    /* Reports the stored state; the pin is not read. */
    return hal_nand_wp_enable;
}
EXPORT_SYMBOL(DrvNand_WP_Get);

/* ------------------------------------------------------------ clock */

u32 nand_platform_ms_get(void) {
    /* ticks x 1000 / HZ without the product overflowing a 32-bit long */
    return (u32)(jiffies * (1000 / HZ));
}
/* The result wraps at 32 bits, so elapsed time should be taken as a u32 difference of two
   readings. With HZ at 100 it advances in steps of 10 ms. */
EXPORT_SYMBOL(nand_platform_ms_get);
