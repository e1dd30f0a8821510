/* The display test. Nothing stops at a failure: each step is still tried, a
 * failed one is reported and the result is 1. Pixels go only into a block
 * that was had, could be mapped and holds the whole layer. */
#include "osdcheck.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

#include "board_io/board_io.h"
#include "osdcheck_records.h"

/* Puts a primary layer and two coloured rectangles on the display, then takes everything down
   again. The panel size read first fixes the size of the three memory blocks, whose addresses go
   into the layer set-ups; the rectangles are painted through mappings of their blocks. A single
   struct carries the descriptors, blocks and failure flag through the helpers, which record a
   failure and let the run go on. */
enum { OSD_BLOCKS = 3 };

/* What differs between the two OSD layers, request codes included, so that set_up_osd can serve
   both. */
struct osd_layer {
    unsigned long setup_req, enable_req, rect_req, blend_req;
    uint16_t width, height;
    uint16_t x, y;
    uint16_t level;
    uint16_t color;
};

/* Entry 0 is shown from block 1 and entry 1 from block 2, as block 0 belongs to the primary layer.
   In RGB565 the colours are full red (0xF800) and full green (0x07E0). */
static const struct osd_layer osd_layers[2] = {
    {.setup_req = DISP_REQ_OSD0_SETUP,
     .enable_req = DISP_REQ_OSD0_ENABLE,
     .rect_req = DISP_REQ_OSD0_RECT,
     .blend_req = DISP_REQ_OSD0_BLEND,
     .width = 200,
     .height = 100,
     .x = 10,
     .y = 10,
     .level = 50,
     .color = 0xF800},
    {.setup_req = DISP_REQ_OSD1_SETUP,
     .enable_req = DISP_REQ_OSD1_ENABLE,
     .rect_req = DISP_REQ_OSD1_RECT,
     .blend_req = DISP_REQ_OSD1_BLEND,
     .width = 100,
     .height = 50,
     .x = 50,
     .y = 80,
     .level = 80,
     .color = 0x07E0},
};

static const char* const block_names[OSD_BLOCKS] = {"priMem", "osd0", "osd1"};

/* Once set, failed is not cleared and becomes the return value. have_block marks the blocks that
   may be painted and must be freed. */
struct osdcheck {
    FILE* out;
    FILE* err;
    int disp;
    int mem;
    int failed;
    struct disp_panel_size panel;
    struct chunkmem_block blocks[OSD_BLOCKS];
    int have_block[OSD_BLOCKS];
};

/* Takes the error number as an argument, since not every failure comes from errno: take_blocks
   passes EOVERFLOW itself. */
static void fail(struct osdcheck* t, const char* what, int error) {
    fprintf(t->err, "osdcheck: %s: %s\n", what, strerror(error));
    t->failed = 1;
}

/* A device that did not open was reported once: its requests fail quietly. */
static int request(struct osdcheck* t, int fd, unsigned long req, void* arg) {
    if (fd < 0) return -1;
    if (board_io_ioctl(fd, req, arg) < 0) {
        char what[40];
        snprintf(what, sizeof what, "request 0x%lx", req);
        fail(t, what, errno);
        return -1;
    }
    return 0;
}

/* A request whose argument is the number itself. */
static int request_number(struct osdcheck* t, int fd, unsigned long req, uintptr_t number) {
    return request(t, fd, req, (void*)number);
}

static int open_device(struct osdcheck* t, const char* path) {
    int fd = board_io_open(path, O_RDWR);
    if (fd < 0) fail(t, path, errno);
    return fd;
}

static void take_blocks(struct osdcheck* t) {
    /* Each block is sized for a full panel at three bytes a pixel: 1024 by 600 gives 1,843,200
       bytes. The sum is done in 64 bits so that the test against the 32-bit size field sees the
       true value. */
    uint64_t size = (uint64_t)t->panel.width * t->panel.height * 3;
    for (int i = 0; i < OSD_BLOCKS; ++i) {
        if (size > UINT32_MAX) {
            fail(t, "block size", EOVERFLOW);
        } else {
            t->blocks[i].size = (uint32_t)size;
            t->have_block[i] = request(t, t->mem, CHUNKMEM_REQ_ALLOC, &t->blocks[i]) == 0;
        }
        fprintf(t->out, "%s.addr=0x%x\n", block_names[i], t->blocks[i].addr);
    }
}

/* The record's line length has 16 bits: a panel wider than 21,845 pixels
 * of three bytes has lines it cannot hold, and a cut length would lay the
 * frame out wrongly. Such a set-up is not sent, and the layer it was for
 * stays off. */
static void set_up_primary(struct osdcheck* t) {
    uint32_t line_length = (uint32_t)t->panel.width * 3;
    struct disp_layer_setup setup = {
        .width = t->panel.width,
        .height = t->panel.height,
        .line_length = (uint16_t)line_length,
        .format = DISP_FORMAT_RGB888,
        .addr = t->blocks[0].addr,
    };
    /* At 21,846 pixels the length is 65,538, which 16 bits would cut to 2. */
    if (line_length > UINT16_MAX) {
        fprintf(t->err, "osdcheck: a line of %u bytes does not fit the layer set-up: not sent\n",
                line_length);
        t->failed = 1;
        return;
    }
    request(t, t->disp, DISP_REQ_PRI_SETUP, &setup);
    request_number(t, t->disp, DISP_REQ_PRI_ENABLE, 1);
}

/* Fills the layer's pixels through a mapping of its block. */
static void paint(struct osdcheck* t, int block, const struct osd_layer* layer) {
    size_t pixels = (size_t)layer->width * layer->height;
    size_t bytes = pixels * 2;
    /* Blocks are sized from the panel, not from the layer, so a small panel can give too little:
       the first layer needs 200 * 100 * 2 = 40,000 bytes. */
    if (!t->have_block[block] || t->blocks[block].size < bytes) {
        fprintf(t->err, "osdcheck: no block of %zu bytes for %s: nothing painted\n", bytes,
                block_names[block]);
        t->failed = 1;
        return;
    }
    /* The block's address serves as the offset into the memory device. */
    void* map = board_io_mmap(bytes, PROT_READ | PROT_WRITE, MAP_SHARED, t->mem, t->blocks[block].addr);
    if (map == MAP_FAILED) {
        fail(t, "mapping a block", errno);
        return;
    }
    uint8_t* p = map;
    for (size_t i = 0; i < pixels; ++i) {
        /* Low byte first, whatever the processor's own byte order: 0xF800 is stored as 0x00, 0xF8. */
        p[2 * i] = (uint8_t)(layer->color & 0xFF);
        p[2 * i + 1] = (uint8_t)(layer->color >> 8);
    }
    if (board_io_munmap(map, bytes) != 0) fail(t, "unmapping a block", errno);
}

/* Sends the layer's four requests and then paints its block. None depends on the success of
   another, so one run reports as many failures as it can. */
static void set_up_osd(struct osdcheck* t, int block, const struct osd_layer* layer) {
    struct disp_layer_setup setup = {
        .width = layer->width,
        .height = layer->height,
        .line_length = (uint16_t)(layer->width * 2),
        .format = DISP_FORMAT_RGB565,
        .addr = t->blocks[block].addr,
    };
    struct disp_rect rect = {.x = layer->x, .y = layer->y, .width = layer->width, .height = layer->height};
    struct disp_blend blend = {.enable = 1, .level = layer->level};
    request(t, t->disp, layer->setup_req, &setup);
    request_number(t, t->disp, layer->enable_req, 1);
    request(t, t->disp, layer->rect_req, &rect);
    request(t, t->disp, layer->blend_req, &blend);
    paint(t, block, layer);
}

/* A descriptor below zero was never opened and its failure is already reported, so there is
   nothing to close. */
static void close_device(struct osdcheck* t, int fd, const char* path) {
    if (fd >= 0 && board_io_close(fd) != 0) fail(t, path, errno);
}

int osdcheck_main(FILE* out, FILE* err) {
    struct osdcheck t = {.out = out, .err = err};

    t.disp = open_device(&t, DISP_PATH);
    fprintf(out, "dispDev = %d\n", t.disp);
    request_number(&t, t.disp, DISP_REQ_START, 0);
    request(&t, t.disp, DISP_REQ_PANEL_SIZE, &t.panel);

    t.mem = open_device(&t, CHUNKMEM_PATH);
    /* Has to follow the panel size request, because the blocks are sized from its answer. */
    take_blocks(&t);
    board_io_sleep(1);

    set_up_primary(&t);
    set_up_osd(&t, 1, &osd_layers[0]);
    set_up_osd(&t, 2, &osd_layers[1]);

    /* The parameter follows the panel's width: 1024 pixels give 128. */
    struct disp_color_key key = {.mode = 7, .param = t.panel.width / 8u, .color = 0xFF0000};
    request(&t, t.disp, DISP_REQ_COLOR_KEY, &key);
    request_number(&t, t.disp, DISP_REQ_COLOR_KEY_ON, 1);

    request_number(&t, t.disp, DISP_REQ_UPDATE, 0);
    board_io_sleep(5);
    request_number(&t, t.disp, DISP_REQ_FINISH, 0);
    board_io_sleep(3);

    /* The display is closed before the blocks it was showing are freed, and the memory device is
       closed last because the free requests go through it. */
    close_device(&t, t.disp, DISP_PATH);
    for (int i = 0; i < OSD_BLOCKS; ++i)
        if (t.have_block[i]) request(&t, t.mem, CHUNKMEM_REQ_FREE, &t.blocks[i]);
    close_device(&t, t.mem, CHUNKMEM_PATH);
    fflush(out);
    return t.failed;
}
