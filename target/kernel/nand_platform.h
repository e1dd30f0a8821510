/* Platform glue of the NAND layer: DMA work buffers, the on-chip SRAM zone,
 * SDMA copies, cache maintenance, the write-protect line and the clock. */
#ifndef NAND_PLATFORM_H
#define NAND_PLATFORM_H

#include "hal_os.h"

/* On-chip SRAM, physical addresses. */
#define NAND_SRAM_BCH_WINDOW_PHY 0xA0000000u
#define NAND_SRAM_BCH_WINDOW_SIZE 1152u
#define NAND_SRAM_ZONE_PHY 0xA0000500u
#define NAND_SRAM_ZONE_SIZE 19456u
#define NAND_SRAM_ZONE_MAX_PIECES 5
#define NAND_SRAM_BOOT_HEADER_PHY 0xA0007BE0u
#define NAND_SRAM_BOOT_HEADER_SIZE 1024u
#define NAND_SRAM_BOOT_STATE_PHY 0xA0007FE0u
#define NAND_SRAM_BOOT_STATE_SIZE 32u

/* Work buffer record: the one buffer type of every transfer. A record starts
 * zeroed; allocating into it again first frees what it held. Memory the layer
 * did not allocate for the record (a caller's buffer, another record's) is
 * marked not owned and is never freed through it. */
#define HAL_NAND_WORK_BUF_ALLOCATED 0x01u
#define HAL_NAND_WORK_BUF_MAPPED 0x02u
#define HAL_NAND_WORK_BUF_NOT_OWNED 0x04u

typedef struct hal_nand_work_buf_s {
    void* vir_addr;
    u32 bus_addr; /* what descriptors and the codec get; 0 until mapped */
    u32 size;
    u8 dma_dir; /* 0 both ways, 1 to the device, 2 from the device */
    u8 in_sram;
    u8 flags;
} hal_nand_work_buf_t;
#if __SIZEOF_POINTER__ == 4
HAL_OS_STATIC_ASSERT(sizeof(hal_nand_work_buf_t) == 16, "work buffer record is 16 bytes");
#endif

struct nand_platform_sram_piece_s {
    void* vir_addr; /* 0 when the slot is free */
    u32 phy_addr;
    u32 size;
};

struct nand_platform_sram_zone_s {
    void* zone_vir_addr;
    u32 zone_phy_addr;
    u32 zone_size;
    u32 used;
    u8 max_pieces;
    u8 pieces;
    struct nand_platform_sram_piece_s piece[NAND_SRAM_ZONE_MAX_PIECES];
};

/* The layer's device and the windows of the SoC's register blocks, set up at
 * load; DMA mappings are made for the device. */
int nand_platform_init_device(void);
void nand_platform_uninit_device(void);
struct device* nand_platform_get_device(void);

extern struct nand_platform_sram_zone_s nand_platform_sram_zone;
extern u8 nand_platform_sram_zone_inited;
extern void* nand_func[4];
extern u32 hal_nand_wp_enable;

int hal_nand_alloc_work_buf(hal_nand_work_buf_t* buf, u32 size, u32 map_now, u8 dir);
int hal_nand_alloc_work_buf_flexible_size(hal_nand_work_buf_t* buf, u32 size, u32 map_now, u8 dir, u32 step);
int hal_nand_alloc_sram_work_buf(hal_nand_work_buf_t* buf, u32 size, u32 ignored, u8 dir);
int hal_nand_map_work_buf(hal_nand_work_buf_t* buf);
int hal_nand_unmap_work_buf(hal_nand_work_buf_t* buf);
int hal_nand_sync_work_buf_for_device(hal_nand_work_buf_t* buf);
int hal_nand_sync_work_buf_for_cpu(hal_nand_work_buf_t* buf);
int hal_nand_free_work_buf(hal_nand_work_buf_t* buf);
int hal_nand_convert_to_work_addr(hal_nand_work_buf_t* buf, void* address, u32 size, u32 to_device);

void* nand_platform_init_sram_zone(void);
void nand_platform_uninit_sram_zone(void);
void* kmalloc_sram(u32 size, u32 flags);
void kfree_sram(void* address);
int nand_platform_is_sram_addr(const void* address);
u32 nand_platform_get_sram_phy_addr(const void* address);

void* nand_platform_sdma_memcpy_dram_to_sram(void* dst, const void* src, u32 bytes);
void* nand_platform_sdma_memcpy_sram_to_dram(void* dst, const void* src, u32 bytes);
void* nand_platform_sdma_memcpy_dram_to_dram(void* dst, const void* src, u32 bytes);

void nand_platform_clean_dcache_range(const void* address, u32 bytes);
void nand_platform_invalidate_dcache_range(const void* address, u32 bytes);

void DrvNand_WP_Initial(void);
void DrvNand_WP_Enable(void);
void DrvNand_WP_Disable(void);
u32 DrvNand_WP_Get(void);

u32 nand_platform_ms_get(void);

#endif
