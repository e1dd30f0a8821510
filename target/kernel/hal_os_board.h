/* What the layer uses of the modules beside it on the board: the board support
 * package's configuration records and pin groups, and the SDMA module's copy
 * requests. One declaration for the kernel build and the host stand-in, which
 * serves these entry points there. Needs the kernel types (hal_os.h). */
#ifndef HAL_OS_BOARD_H
#define HAL_OS_BOARD_H

#ifdef __cplusplus
extern "C" {
#endif

/* The board's "nand" configuration record: its second word drives the
 * write-protect line. */
typedef int (*hal_os_board_wp_fn)(u32 level, u32 unused, void* record, u32* state);
struct hal_os_board_record {
    void* word0;
    hal_os_board_wp_fn set_wp;
};
void* __zv_board_get_config(const char* name, int size, int index);
int zvHalPinGrpSwitch(int group, int function);
void zvHalPinGrpDumpAll(void);

/* A copy request of the SDMA module. Addresses marked in SRAM are physical;
 * the others are kernel virtual addresses of DMA-able memory. */
struct nand_sdma_req_s {
    uintptr_t src;
    u8 src_in_sram;
    uintptr_t dst;
    u8 dst_in_sram;
    u32 count;
    u8 flag;
};
#if __SIZEOF_POINTER__ == 4
HAL_OS_STATIC_ASSERT(sizeof(struct nand_sdma_req_s) == 24, "the SDMA request is 24 bytes");
#endif
int zv_sdma_memcpy_kmal_sram(struct nand_sdma_req_s* req);
int zv_sdma_memcpy_kmalloc(struct nand_sdma_req_s* req);

#ifdef __cplusplus
}
#endif

#endif
