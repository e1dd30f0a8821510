/* The records and requests the display test sends to the display driver
 * (/dev/disp0) and the contiguous-memory driver (/dev/chunkmem). Shared by
 * the tool and the host's stand-ins of both drivers. Little endian; bytes the
 * tool does not set are 0. */
#ifndef OSDCHECK_RECORDS_H
#define OSDCHECK_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define OSDCHECK_ASSERT static_assert
extern "C" {
#else
#define OSDCHECK_ASSERT _Static_assert
#endif

#define DISP_PATH "/dev/disp0"
#define CHUNKMEM_PATH "/dev/chunkmem"

/* Display requests (group 'd'). Those the tool sends with a number pass it
 * as the argument itself; the others pass a record. */
#define DISP_REQ_START 0x40046401u        /* number */
#define DISP_REQ_UPDATE 0x00006402u       /* number */
#define DISP_REQ_PANEL_SIZE 0x80046403u   /* struct disp_panel_size, read */
#define DISP_REQ_FINISH 0x00006409u       /* number */
#define DISP_REQ_PRI_ENABLE 0x40046410u   /* number */
#define DISP_REQ_PRI_SETUP 0x402C6411u    /* struct disp_layer_setup */
#define DISP_REQ_COLOR_KEY_ON 0x40046450u /* number */
#define DISP_REQ_COLOR_KEY 0x40046451u    /* struct disp_color_key */
#define DISP_REQ_OSD0_ENABLE 0x40046480u  /* number */
#define DISP_REQ_OSD0_SETUP 0x402C6481u   /* struct disp_layer_setup */
#define DISP_REQ_OSD0_RECT 0x400C6482u    /* struct disp_rect */
#define DISP_REQ_OSD0_BLEND 0x40046485u   /* struct disp_blend */
#define DISP_REQ_OSD1_ENABLE 0x40046490u  /* number */
#define DISP_REQ_OSD1_SETUP 0x402C6491u   /* struct disp_layer_setup */
#define DISP_REQ_OSD1_RECT 0x400C6492u    /* struct disp_rect */
#define DISP_REQ_OSD1_BLEND 0x40046495u   /* struct disp_blend */

/* Contiguous-memory requests (group 'C'), each with a struct chunkmem_block. */
#define CHUNKMEM_REQ_ALLOC 0xC0044301u
#define CHUNKMEM_REQ_FREE 0x40044303u

/* Layer pixel formats. */
#define DISP_FORMAT_RGB565 0u
#define DISP_FORMAT_RGB888 4u

struct disp_panel_size {
    uint16_t width;
    uint16_t height;
};

struct chunkmem_block {
    uint32_t reserved;
    uint32_t addr; /* the driver's address of the block */
    uint32_t size; /* bytes */
};

struct disp_layer_setup {
    uint16_t width;
    uint16_t height;
    uint16_t line_length; /* bytes */
    uint8_t format;
    uint8_t reserved0;
    uint32_t addr; /* a chunkmem block's address */
    uint8_t reserved[32];
};

struct disp_rect {
    uint16_t x;
    uint16_t y;
    uint16_t width;
    uint16_t height;
    uint8_t reserved[4];
};

struct disp_blend {
    uint32_t enable; /* 1 */
    uint32_t reserved0;
    uint16_t level;
    uint8_t reserved[2];
};

struct disp_color_key {
    uint32_t mode;  /* 7 */
    uint32_t param; /* panel width / 8 */
    uint32_t color;
};

OSDCHECK_ASSERT(sizeof(struct disp_panel_size) == 4, "disp_panel_size size");
OSDCHECK_ASSERT(offsetof(struct disp_panel_size, height) == 2, "disp_panel_size.height moved");
OSDCHECK_ASSERT(sizeof(struct chunkmem_block) == 12, "chunkmem_block size");
OSDCHECK_ASSERT(offsetof(struct chunkmem_block, addr) == 4, "chunkmem_block.addr moved");
OSDCHECK_ASSERT(offsetof(struct chunkmem_block, size) == 8, "chunkmem_block.size moved");
OSDCHECK_ASSERT(sizeof(struct disp_layer_setup) == 44, "disp_layer_setup size");
OSDCHECK_ASSERT(offsetof(struct disp_layer_setup, line_length) == 4, "disp_layer_setup.line_length moved");
OSDCHECK_ASSERT(offsetof(struct disp_layer_setup, format) == 6, "disp_layer_setup.format moved");
OSDCHECK_ASSERT(offsetof(struct disp_layer_setup, addr) == 8, "disp_layer_setup.addr moved");
OSDCHECK_ASSERT(sizeof(struct disp_rect) == 12, "disp_rect size");
OSDCHECK_ASSERT(offsetof(struct disp_rect, height) == 6, "disp_rect.height moved");
OSDCHECK_ASSERT(sizeof(struct disp_blend) == 12, "disp_blend size");
OSDCHECK_ASSERT(offsetof(struct disp_blend, level) == 8, "disp_blend.level moved");
OSDCHECK_ASSERT(sizeof(struct disp_color_key) == 12, "disp_color_key size");
OSDCHECK_ASSERT(offsetof(struct disp_color_key, color) == 8, "disp_color_key.color moved");

#ifdef __cplusplus
}
#endif

#endif
