/*
 * Sends in-system-programming requests to the NAND driver node and combines them into header,
 * partition, erase and query operations. The request functions fill a record, pass it through
 * request and copy out results where there are any; the operations call them in the order a job
 * needs, and several report each step to an optional callback. hal_nand_isp_connect must succeed
 * before operations on the ISP descriptor, since it also fills p_headers. The four header buffers
 * are shared scratch space, so one header operation overwrites what an earlier one left.
 * Chip-select counting opens its own descriptor, and the boot configuration comes from physical
 * memory without the driver.
 */
#include "hal_nand_isp_api.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include "board_io/board_io.h"

/* The process's connection: the ISP descriptor and its flag, the debug
 * descriptor of a chip-select count, the four driver header buffers with the
 * caller addresses of each (p_headers), and the two user-partition lists. */
static int fd_hal_nand = -1;
static int fd_hal_debug_nand = -1;
/* Set once the device is open, request 1 was accepted and the header buffers are mapped, so
   nonzero means all three hold. */
static int zv_nand_init;
static uint8_t header_buf[HAL_NAND_CHIP_SELECTS][HAL_NAND_DRIVER_HEADER_SLOT];
static uint32_t p_headers[HAL_NAND_CHIP_SELECTS];
static uint32_t p_headers_addr; /* the address of p_headers itself, while connected */
/* Both lists outlive a disconnect: entries keep their values until hal_nand_isp_set_user_partition
   replaces them. */
static nand_user_partition_t app_partition_size_list[HAL_NAND_ISP_LIST_ENTRIES];
static nand_user_partition_t data_partition_size_list[HAL_NAND_ISP_LIST_ENTRIES];

#define SECTOR 512u

/* ------------------------------------------------------------ request functions */

/* One request: the system call's result when it failed, else the record's. */
static int request(int fd, unsigned long code, void* record, const int32_t* ret) {
    /* A failed call may leave ret untouched, so the call's own value wins: -1 gives -1 whatever
       ret holds, while 0 with a ret of -75 gives -75. ret has to point into the same record,
       because it is read after the call has filled it. */
    int sys = board_io_ioctl(fd, code, record);
    return sys != 0 ? sys : *ret;
}

int nand_isp_open(uint32_t isp_sig) {
    hal_nand_isp_open_t r = {.isp_sig = isp_sig};
    return request(fd_hal_nand, NAND_IOCTL_ISP_OPEN, &r, &r.ret);
}

int nand_isp_close(void) {
    hal_nand_isp_close_t r = {0};
    return request(fd_hal_nand, NAND_IOCTL_ISP_CLOSE, &r, &r.ret);
}

/* The caller address is held just for the duration of the request. buf must have room for
   header_buf_size bytes, and the request's result is saved before the address is released. */
int nand_isp_ecc_read_header(uint8_t which_cs, uint32_t read_which, void* buf, uint32_t header_buf_size) {
    hal_nand_isp_read_header_t r = {.which_cs = which_cs,
                                    .read_which = read_which,
                                    .header_buf = board_io_user_addr(buf, header_buf_size),
                                    .header_buf_size = header_buf_size};
    int ret = request(fd_hal_nand, NAND_IOCTL_ISP_READ_HEADER, &r, &r.ret);
    board_io_user_release(r.header_buf);
    return ret;
}

/* Requests 4, 5 and 12 name the four header addresses by the address of their array. */
static int headers_request(unsigned long code, uint8_t action, const uint32_t* headers) {
    /* Takes the address of the array, not of the headers. The entries must already be caller
       addresses that stay mapped during the request, as map_headers arranges for p_headers. */
    uint32_t addr = board_io_user_addr(headers, HAL_NAND_CHIP_SELECTS * sizeof *headers);
    int ret;
    /* Request 12 needs a record with an action; requests 4 and 5 share the write-header record,
       which is given none, so their callers pass 0 and it is ignored. */
    if (code == NAND_IOCTL_ISP_HANDLE_DRIVER_HEADER) {
        hal_nand_isp_handle_driver_header_t r = {.action = action, .p_headers = addr};
        ret = request(fd_hal_nand, code, &r, &r.ret);
    } else {
        hal_nand_isp_write_header_t r = {.p_headers = addr};
        ret = request(fd_hal_nand, code, &r, &r.ret);
    }
    board_io_user_release(addr);
    return ret;
}

int nand_isp_ecc_write_header(const uint32_t* headers) {
    return headers_request(NAND_IOCTL_ISP_WRITE_HEADER, 0, headers);
}

int nand_isp_nand_profile_to_header(const uint32_t* headers) {
    return headers_request(NAND_IOCTL_ISP_NAND_PROFILE_TO_HEADER, 0, headers);
}

/* Sends the whole image in a single request. Both small partitions use the scanram record, and the
   request code alone tells them apart. */
static int write_small_partition(unsigned long code, const void* data, uint32_t size) {
    hal_nand_isp_write_scanram_t r = {.data = board_io_user_addr(data, size), .size_in_byte = size};
    int ret = request(fd_hal_nand, code, &r, &r.ret);
    board_io_user_release(r.data);
    return ret;
}

int nand_isp_ecc_write_scanram(const void* data, uint32_t size_in_byte) {
    return write_small_partition(NAND_IOCTL_ISP_WRITE_SCANRAM, data, size_in_byte);
}

int nand_isp_ecc_write_smallbl(const void* data, uint32_t size_in_byte) {
    return write_small_partition(NAND_IOCTL_ISP_WRITE_SMALLBL, data, size_in_byte);
}

/* Start, continue and end share one record for both streamed partitions. Start and end pass NULL,
   which forces the size to 0, so a size is never sent without data behind it. */
static int stream_request(unsigned long code, uint8_t action, const void* data, uint32_t size) {
    hal_nand_isp_write_hwpreinit_t r = {
        .action = action, .data = board_io_user_addr(data, size), .bulk_size_in_byte = data ? size : 0};
    int ret = request(fd_hal_nand, code, &r, &r.ret);
    board_io_user_release(r.data);
    return ret;
}

int nand_isp_ecc_start_write_hwpreinit(void) {
    return stream_request(NAND_IOCTL_ISP_WRITE_HWPREINIT, HAL_NAND_ISP_ACTION_START, NULL, 0);
}

int nand_isp_ecc_continue_write_hwpreinit(const void* data, uint32_t size_in_byte) {
    return stream_request(NAND_IOCTL_ISP_WRITE_HWPREINIT, HAL_NAND_ISP_ACTION_CONTINUE, data, size_in_byte);
}

int nand_isp_ecc_end_write_hwpreinit(void) {
    return stream_request(NAND_IOCTL_ISP_WRITE_HWPREINIT, HAL_NAND_ISP_ACTION_END, NULL, 0);
}

int nand_isp_ecc_start_write_bl(void) {
    return stream_request(NAND_IOCTL_ISP_WRITE_BL, HAL_NAND_ISP_ACTION_START, NULL, 0);
}

int nand_isp_ecc_continue_write_bl(const void* data, uint32_t size_in_byte) {
    return stream_request(NAND_IOCTL_ISP_WRITE_BL, HAL_NAND_ISP_ACTION_CONTINUE, data, size_in_byte);
}

int nand_isp_ecc_end_write_bl(void) {
    return stream_request(NAND_IOCTL_ISP_WRITE_BL, HAL_NAND_ISP_ACTION_END, NULL, 0);
}

int nand_isp_config_boot_partition_size(const hal_nand_boot_partition_size_t* sizes) {
    hal_nand_isp_boot_partition_t r = {.action = HAL_NAND_ISP_BOOT_PARTITION_CONFIG,
                                       .size_partition = *sizes};
    return request(fd_hal_nand, NAND_IOCTL_ISP_BOOT_PARTITION, &r, &r.ret);
}

/* The caller's *info is copied into the record first and copied back whatever the result, so it
   must be initialised before the call. which_partition overrides the field of that name in *info. */
int nand_isp_get_each_boot_partition_info(uint8_t which_partition,
                                          hal_nand_boot_each_partition_info_t* info) {
    hal_nand_isp_boot_partition_t r = {.action = HAL_NAND_ISP_BOOT_PARTITION_EACH_INFO,
                                       .each_partition = *info};
    r.each_partition.which_partition = which_partition;
    int ret = request(fd_hal_nand, NAND_IOCTL_ISP_BOOT_PARTITION, &r, &r.ret);
    *info = r.each_partition;
    return ret;
}

/* *totals travels both ways, like the info of a single partition: its contents go out with the
   request, and the record's contents replace them even when the request fails. */
int nand_isp_get_total_boot_partition_info(hal_nand_boot_total_partition_info_t* totals) {
    hal_nand_isp_boot_partition_t r = {.action = HAL_NAND_ISP_BOOT_PARTITION_TOTAL_INFO,
                                       .total_partition = *totals};
    int ret = request(fd_hal_nand, NAND_IOCTL_ISP_BOOT_PARTITION, &r, &r.ret);
    *totals = r.total_partition;
    return ret;
}

/* Opens the erase sequence. *total_blk is written even on failure, and is then 0 unless the layer
   filled it in. */
int nand_isp_start_erase_all(uint32_t erase_option, uint32_t nr_per_continue, uint32_t* total_blk) {
    hal_nand_isp_erase_all_t r = {.action = HAL_NAND_ISP_ACTION_START,
                                  .erase_option = erase_option,
                                  .nr_per_continue = nr_per_continue};
    int ret = request(fd_hal_nand, NAND_IOCTL_ISP_ERASE_ALL, &r, &r.ret);
    *total_blk = r.total_blk;
    return ret;
}

/* The running bad-block counts are sent in and come back updated, so the caller must start both at
   0 and hand the same two variables to each continue. */
int nand_isp_continue_erase_all(uint32_t* acc_bad_blk, uint32_t* acc_later_bad_blk) {
    hal_nand_isp_erase_all_t r = {.action = HAL_NAND_ISP_ACTION_CONTINUE,
                                  .acc_bad_blk = *acc_bad_blk,
                                  .acc_later_bad_blk = *acc_later_bad_blk};
    int ret = request(fd_hal_nand, NAND_IOCTL_ISP_ERASE_ALL, &r, &r.ret);
    *acc_bad_blk = r.acc_bad_blk;
    *acc_later_bad_blk = r.acc_later_bad_blk;
    return ret;
}

int nand_isp_end_erase_all(uint32_t* total_bad_blk, uint32_t* total_later_bad_blk) {
    hal_nand_isp_erase_all_t r = {.action = HAL_NAND_ISP_ACTION_END};
    int ret = request(fd_hal_nand, NAND_IOCTL_ISP_ERASE_ALL, &r, &r.ret);
    *total_bad_blk = r.total_bad_blk;
    *total_later_bad_blk = r.total_later_bad_blk;
    return ret;
}

int nand_isp_put_driver_header(const uint32_t* headers) {
    return headers_request(NAND_IOCTL_ISP_HANDLE_DRIVER_HEADER, HAL_NAND_ISP_HEADER_PUT, headers);
}

int nand_isp_get_driver_header(const uint32_t* headers) {
    return headers_request(NAND_IOCTL_ISP_HANDLE_DRIVER_HEADER, HAL_NAND_ISP_HEADER_GET, headers);
}

int nand_isp_load_driver_header(void) {
    hal_nand_isp_handle_driver_header_t r = {.action = HAL_NAND_ISP_HEADER_LOAD};
    return request(fd_hal_nand, NAND_IOCTL_ISP_HANDLE_DRIVER_HEADER, &r, &r.ret);
}

int nand_isp_store_driver_header(void) {
    hal_nand_isp_handle_driver_header_t r = {.action = HAL_NAND_ISP_HEADER_STORE};
    return request(fd_hal_nand, NAND_IOCTL_ISP_HANDLE_DRIVER_HEADER, &r, &r.ret);
}

/* The good-block table request reuses the driver header's store action value. */
int nand_isp_store_gbt(void) {
    hal_nand_isp_handle_gbt_t r = {.action = HAL_NAND_ISP_HEADER_STORE, .reserved = 0};
    return request(fd_hal_nand, NAND_IOCTL_ISP_HANDLE_GBT, &r, &r.ret);
}

/* data must hold *sectors times 512 bytes, so 8 sectors need 4,096. *sectors is overwritten on
   failure too, so a caller that retries must set it again. */
int nand_isp_read_boot_partition(uint16_t which_partition, uint8_t which_block_copy, uint16_t which_data_copy,
                                 uint32_t start_sector, void* data, uint32_t* sectors) {
    hal_nand_isp_read_boot_partition_t r = {.which_partition = which_partition,
                                            .which_data_copy = which_data_copy,
                                            .bulk_size_in_sector = *sectors,
                                            .which_block_copy = which_block_copy,
                                            .start_sector = start_sector,
                                            .data = board_io_user_addr(data, (size_t)*sectors * SECTOR)};
    int ret = request(fd_hal_nand, NAND_IOCTL_ISP_READ_BOOT_PARTITION, &r, &r.ret);
    board_io_user_release(r.data);
    *sectors = r.ret_size_in_sector;
    return ret;
}

/* The number field has several meanings: an entry count for config, an entry index for update and
   get, 0 for store and count. The caller owns the record so that it can read output fields
   afterwards, as the count request does. */
static int user_partition_request(uint8_t action, uint8_t kind, uint16_t number, const void* list,
                                  size_t list_size, hal_nand_isp_user_partition_t* r) {
    r->action = action;
    r->partition_kind = kind;
    r->nr_partition = number;
    r->p_user_partition_list = board_io_user_addr(list, list_size);
    int ret = request(fd_hal_nand, NAND_IOCTL_ISP_USER_PARTITION, r, &r->ret);
    board_io_user_release(r->p_user_partition_list);
    return ret;
}

/* The list's byte size is computed from count, so the list must really hold that many entries;
   nothing here checks it. */
int nand_isp_config_user_partition_size(uint8_t kind, uint16_t count, const nand_user_partition_t* list) {
    hal_nand_isp_user_partition_t r = {0};
    return user_partition_request(HAL_NAND_ISP_USER_PARTITION_CONFIG, kind, count, list, count * sizeof *list,
                                  &r);
}

int nand_isp_update_user_partition_info(uint8_t kind, uint16_t index, const nand_user_partition_t* entry) {
    hal_nand_isp_user_partition_t r = {0};
    return user_partition_request(HAL_NAND_ISP_USER_PARTITION_UPDATE, kind, index, entry, sizeof *entry, &r);
}

/* The layer's answer arrives through the address of *entry, not through the record, so nothing has
   to be copied back. */
int nand_isp_get_user_partition_info(uint8_t kind, uint16_t index, nand_user_partition_t* entry) {
    hal_nand_isp_user_partition_t r = {0};
    return user_partition_request(HAL_NAND_ISP_USER_PARTITION_GET, kind, index, entry, sizeof *entry, &r);
}

int nand_isp_store_user_partition_info(uint8_t kind) {
    hal_nand_isp_user_partition_t r = {0};
    return user_partition_request(HAL_NAND_ISP_USER_PARTITION_STORE, kind, 0, NULL, 0, &r);
}

int nand_isp_get_user_partition_total(uint8_t kind, uint16_t* total) {
    hal_nand_isp_user_partition_t r = {0};
    *total = 0;
    /* For this action nr_partition is an output: it goes out as 0 and comes back as the number of
       partitions. */
    int ret = user_partition_request(HAL_NAND_ISP_USER_PARTITION_COUNT, kind, 0, NULL, 0, &r);
    if (ret == 0) *total = r.nr_partition;
    return ret;
}

int nand_isp_debug_open(uint32_t debug_sig) {
    hal_nand_debug_open_t r = {.debug_sig = debug_sig};
    return request(fd_hal_debug_nand, NAND_IOCTL_HAL_NAND_DEBUG_OPEN, &r, &r.ret);
}

int nand_isp_debug_close(void) {
    hal_nand_debug_close_t r = {0};
    return request(fd_hal_debug_nand, NAND_IOCTL_HAL_NAND_DEBUG_CLOSE, &r, &r.ret);
}

int nand_get_num_of_cs(void) {
    hal_nand_debug_command_t r = {.action = HAL_NAND_DEBUG_ACTION_NUM_OF_CS};
    /* A count the layer did not make is no count. */
    return request(fd_hal_debug_nand, NAND_IOCTL_HAL_NAND_DEBUG_COMMAND, &r, &r.ret) == 0 ? r.num_of_cs : -1;
}

/* ------------------------------------------------------------------ operations */

static void report(hal_nand_isp_step_fn step, void* context, const char* request, int result) {
    /* Tolerates a NULL callback, so operations can report without checking for one. */
    if (step) step(context, request, result);
}

/* The header buffers' caller addresses stay valid for the whole connection,
 * since requests 4, 5 and 12 reach them through p_headers. */
static void map_headers(void) {
    for (int cs = 0; cs < HAL_NAND_CHIP_SELECTS; ++cs)
        p_headers[cs] = board_io_user_addr(header_buf[cs], sizeof header_buf[cs]);
    p_headers_addr = board_io_user_addr(p_headers, sizeof p_headers);
}

/* Releases what map_headers took, the array's address before those of the buffers it lists. The
   zeroes keep stale addresses from surviving until the next connection. */
static void unmap_headers(void) {
    board_io_user_release(p_headers_addr);
    p_headers_addr = 0;
    for (int cs = 0; cs < HAL_NAND_CHIP_SELECTS; ++cs) {
        board_io_user_release(p_headers[cs]);
        p_headers[cs] = 0;
    }
}

int hal_nand_isp_connect(int* fd) {
    /* A second connect reuses the open connection and returns its descriptor; no second open
       request is sent. There is no use count, so a single disconnect ends it for everyone. */
    if (zv_nand_init) {
        *fd = fd_hal_nand;
        return 0;
    }
    fd_hal_nand = *fd = board_io_open(HAL_NAND_ISP_DEVICE, O_RDWR);
    if (fd_hal_nand < 0) return -1;
    /* When the open request is refused, *fd still holds the number of a descriptor that is closed
       again, so callers must go by the return value before using it. */
    if (nand_isp_open(HAL_NAND_ISP_OPEN_SIGNATURE) != 0) {
        board_io_close(fd_hal_nand);
        fd_hal_nand = -1;
        return -1;
    }
    /* Done after the last step that can fail, so the error paths have no addresses to release. */
    map_headers();
    zv_nand_init = 1;
    return 0;
}

void hal_nand_isp_disconnect(void) {
    if (!zv_nand_init) return;
    /* The close request travels over the descriptor, so it has to precede closing it. Its result
       is ignored, because the connection is torn down either way. */
    nand_isp_close();
    board_io_close(fd_hal_nand);
    fd_hal_nand = -1;
    zv_nand_init = 0;
    /* The addresses are given up after the descriptor is closed, when no further request can reach
       the buffers through p_headers. */
    unmap_headers();
}

int hal_nand_isp_connected(void) {
    return zv_nand_init;
}

/* Reads chip select 0's full driver header into the shared buffer and hands out its leading boot
   header part. On failure the caller's array is left alone. */
int hal_nand_isp_read_boot_header(uint8_t header[HAL_NAND_BOOT_HEADER_SIZE]) {
    int ret = nand_isp_ecc_read_header(0, 0, header_buf[0], HAL_NAND_DRIVER_HEADER_SIZE);
    if (ret == 0) memcpy(header, header_buf[0], HAL_NAND_BOOT_HEADER_SIZE);
    return ret;
}

int hal_nand_isp_update_boot_header(int64_t offset, const void* bytes, size_t length,
                                    hal_nand_isp_step_fn step, void* context) {
    /* The offset is checked first so that the subtraction cannot go negative. Offset 1,700 with
       length 100 fails, as 92 bytes remain; offset 1,792 passes with length 0 and leads to a
       rewrite of the headers. */
    if (offset < 0 || offset > HAL_NAND_DRIVER_HEADER_SIZE ||
        length > (size_t)(HAL_NAND_DRIVER_HEADER_SIZE - offset))
        return -1;
    /* Every chip select's header must be read: a failed read would leave an
     * older header in its buffer, to be written back to flash. */
    for (int cs = 0; cs < HAL_NAND_CHIP_SELECTS; ++cs) {
        int ret = nand_isp_ecc_read_header((uint8_t)cs, 0, header_buf[cs], HAL_NAND_DRIVER_HEADER_SIZE);
        report(step, context, "nand_isp_ecc_read_header", ret);
        /* Nothing has been written at this point, so a failed read leaves flash as it was. */
        if (ret != 0) return ret;
    }
    for (int cs = 0; cs < HAL_NAND_CHIP_SELECTS; ++cs) {
        memcpy(header_buf[cs] + offset, bytes, length);
        /* The layer sums the boot header again when it writes, not the
         * auxiliary header: a patch there must bring its own sum. */
        if (offset + (int64_t)length > HAL_NAND_AUX_HEADER_OFFSET) {
            /* The sum is computed after the patch is in place and stored low byte first:
               0x11223344 becomes 44 33 22 11. Bytes the patch itself put into the sum field are
               replaced. */
            uint8_t* aux = header_buf[cs] + HAL_NAND_AUX_HEADER_OFFSET;
            uint32_t sum = hal_nand_aux_header_checksum(aux);
            for (int i = 0; i < 4; ++i)
                aux[4 * HAL_NAND_AUX_HEADER_SUM_WORDS + i] = (uint8_t)(sum >> (8 * i));
        }
    }
    /* One request writes the four headers together, through the addresses in p_headers. */
    int ret = nand_isp_ecc_write_header(p_headers);
    report(step, context, "nand_isp_ecc_write_header", ret);
    return ret;
}

/* Seeds chip select 0's buffer, lets the layer work the NAND profile into the headers, then puts
   the result. The order matters, since the put passes on what the profile request left in the
   buffers. No store request is sent here; that takes hal_nand_isp_store_boot_header or a
   successful partition write. */
int hal_nand_isp_prepare_boot_header(const void* header, hal_nand_isp_step_fn step, void* context) {
    memcpy(header_buf[0], header, HAL_NAND_BOOT_HEADER_SIZE);
    int ret = nand_isp_nand_profile_to_header(p_headers);
    report(step, context, "nand_isp_nand_profile_to_header", ret);
    if (ret != 0) return ret;
    ret = nand_isp_put_driver_header(p_headers);
    report(step, context, "nand_isp_put_driver_header", ret);
    return ret;
}

/* Goes through the shared buffer, so header and merged may be the same array. merged is filled
   even on failure, so the result must be checked before it is used. */
int hal_nand_isp_merge_profile(const void* header, uint8_t merged[HAL_NAND_BOOT_HEADER_SIZE]) {
    memcpy(header_buf[0], header, HAL_NAND_BOOT_HEADER_SIZE);
    int ret = nand_isp_nand_profile_to_header(p_headers);
    memcpy(merged, header_buf[0], HAL_NAND_BOOT_HEADER_SIZE);
    return ret;
}

int hal_nand_isp_put_header(const void* header) {
    memcpy(header_buf[0], header, HAL_NAND_BOOT_HEADER_SIZE);
    return nand_isp_put_driver_header(p_headers);
}

int hal_nand_isp_store_boot_header(void) {
    return nand_isp_store_driver_header();
}

int hal_nand_isp_config_boot_partitions(uint32_t scanram, uint32_t smallbl, uint32_t hwpreinit, uint32_t bl) {
    hal_nand_boot_partition_size_t sizes = {scanram, smallbl, hwpreinit, bl};
    return nand_isp_config_boot_partition_size(&sizes);
}

/* Start, the whole data in one continue, end; the first failure stops it. */
static int write_streamed(int (*start)(void), int (*write)(const void*, uint32_t), int (*end)(void),
                          const char* const names[3], const void* data, uint32_t size,
                          hal_nand_isp_step_fn step, void* context) {
    /* A failed start or continue returns at once, without sending the end request. */
    int ret = start();
    report(step, context, names[0], ret);
    if (ret != 0) return ret;
    ret = write(data, size);
    report(step, context, names[1], ret);
    if (ret != 0) return ret;
    ret = end();
    report(step, context, names[2], ret);
    return ret;
}

/* Types 1 and 2 go out in one request, types 3 and 4 as a start, continue and end sequence. An
   unknown type returns 0 without any request or report, so 0 alone does not prove that something
   was written. */
int hal_nand_isp_write_boot_partition(int type, const void* data, uint32_t size, hal_nand_isp_step_fn step,
                                      void* context) {
    static const char* const hwpreinit[3] = {"nand_isp_ecc_start_write_hwpreinit",
                                             "nand_isp_ecc_continue_write_hwpreinit",
                                             "nand_isp_ecc_end_write_hwpreinit"};
    static const char* const bl[3] = {"nand_isp_ecc_start_write_bl", "nand_isp_ecc_continue_write_bl",
                                      "nand_isp_ecc_end_write_bl"};
    int ret;
    switch (type) {
        case 1:
            ret = nand_isp_ecc_write_scanram(data, size);
            report(step, context, "nand_isp_ecc_write_scanram", ret);
            break;
        case 2:
            ret = nand_isp_ecc_write_smallbl(data, size);
            report(step, context, "nand_isp_ecc_write_smallbl", ret);
            break;
        case 3:
            ret = write_streamed(nand_isp_ecc_start_write_hwpreinit, nand_isp_ecc_continue_write_hwpreinit,
                                 nand_isp_ecc_end_write_hwpreinit, hwpreinit, data, size, step, context);
            break;
        case 4:
            ret = write_streamed(nand_isp_ecc_start_write_bl, nand_isp_ecc_continue_write_bl,
                                 nand_isp_ecc_end_write_bl, bl, data, size, step, context);
            break;
        default:
            return 0;
    }
    /* The driver header is stored only after the partition data went through. A failed write skips
       it, and the write's result is returned. */
    if (ret != 0) return ret;
    ret = nand_isp_store_driver_header();
    report(step, context, "nand_isp_store_driver_header", ret);
    return ret;
}

int hal_nand_isp_store_gbt(void) {
    return nand_isp_store_gbt();
}

/* Any kind other than DATA selects the APP list. */
static nand_user_partition_t* list_of(int kind) {
    return kind == HAL_NAND_USER_PARTITION_DATA ? data_partition_size_list : app_partition_size_list;
}

/* Bytes as whole 512-byte sectors; -1 when they do not fit the 32-bit field. */
static int64_t sectors_of(int64_t bytes) {
    /* Rounds up without adding 511 first, which could overflow near the top of the 64-bit range: 0
       bytes give 0, 512 give 1 and 513 give 2. The largest size that fits is 2,199,023,255,040
       bytes. */
    int64_t sectors = bytes / SECTOR + (bytes % SECTOR != 0);
    return sectors > UINT32_MAX ? -1 : sectors;
}

/* Changes just the client's list; the driver sees it once hal_nand_isp_store_user_partitions runs.
   All checks come before the first assignment, so a rejected call leaves the entry unchanged.
   user_byte keeps its low 8 bits, so 0x141 is stored as 0x41. */
int hal_nand_isp_set_user_partition(int kind, int64_t index, int64_t data_bytes, int64_t partition_bytes,
                                    int64_t user_byte) {
    if (index < 0 || index >= HAL_NAND_ISP_LIST_ENTRIES || data_bytes < 0 || partition_bytes < 0) return -1;
    int64_t data = sectors_of(data_bytes), partition = sectors_of(partition_bytes);
    if (data < 0 || partition < 0) return -1;
    nand_user_partition_t* entry = &list_of(kind)[index];
    entry->data_size = (uint32_t)data;
    entry->partition_size = (uint32_t)partition;
    entry->user_byte = (uint8_t)user_byte;
    entry->reserve = 0;
    entry->attri = 1;
    return 0;
}

int hal_nand_isp_store_user_partitions(int kind, int64_t count, hal_nand_isp_step_fn step, void* context) {
    /* More than the list holds would have the layer copy what lies behind it. */
    if (count < 0 || count > HAL_NAND_ISP_LIST_ENTRIES) return -1;
    /* The layout must be configured before it is stored; if that fails, no store request follows. */
    int ret = nand_isp_config_user_partition_size((uint8_t)kind, (uint16_t)count, list_of(kind));
    report(step, context, "nand_isp_config_user_partition_size", ret);
    if (ret != 0) return ret;
    ret = nand_isp_store_user_partition_info((uint8_t)kind);
    report(step, context, "nand_isp_store_user_partition_info", ret);
    return ret;
}

int hal_nand_isp_find_app_partition(int64_t user_byte, int* failure) {
    uint16_t total;
    *failure = nand_isp_get_user_partition_total(HAL_NAND_USER_PARTITION_APP, &total);
    if (*failure != 0) return -1;
    /* Asks for one entry at a time and stops at the first match, so the lowest index wins when
       several partitions share a user byte. The comparison uses the low 8 bits, matching how the
       byte is set. */
    for (uint16_t i = 0; i < total; ++i) {
        nand_user_partition_t entry = {0};
        *failure = nand_isp_get_user_partition_info(HAL_NAND_USER_PARTITION_APP, i, &entry);
        if (*failure != 0) return -1;
        if (entry.user_byte == (uint8_t)user_byte) return i;
    }
    return -1;
}

int hal_nand_isp_erase_all(uint32_t option, hal_nand_isp_erase_fn progress, void* context,
                           hal_nand_isp_erase_progress_t* summary) {
    hal_nand_isp_erase_progress_t p = {0};
    int start = nand_isp_start_erase_all(option, HAL_NAND_ISP_ERASE_BATCH, &p.total);
    /* A refused start skips the loop but not the end request below. */
    if (start == 0) {
        /* The layer answers -75 once every block is done. */
        do {
            /* Any nonzero result ends the loop, and progress sees it too. After three successful
               continues and then -75, erased is 96 and progress has been called four times. The
               loop's last result is not returned, so a caller who needs to tell -75 from another
               code must look at the last progress call. */
            p.ret = nand_isp_continue_erase_all(&p.bad, &p.later_bad);
            if (p.ret == 0) p.erased += HAL_NAND_ISP_ERASE_BATCH;
            if (progress) progress(context, &p);
        } while (p.ret == 0);
    }
    summary->erased = p.erased;
    summary->total = p.total;
    /* The bad-block totals come from the end request, not from the counts gathered during the
       loop. */
    summary->ret = nand_isp_end_erase_all(&summary->bad, &summary->later_bad);
    return start != 0 ? start : summary->ret;
}

/* Leaves the ISP descriptor alone, so it works whether or not a connection is open. The descriptor
   reported in *fd is already closed on return and serves as information only. */
int hal_nand_isp_count_chip_selects(int* fd) {
    fd_hal_debug_nand = *fd = board_io_open(HAL_NAND_ISP_DEVICE, O_RDWR);
    if (fd_hal_debug_nand < 0) return -1;
    int count = -1;
    /* The debug close is sent just when the debug open was accepted; the descriptor is closed in
       both cases. */
    if (nand_isp_debug_open(HAL_NAND_DEBUG_OPEN_SIGNATURE) == 0) {
        count = nand_get_num_of_cs();
        nand_isp_debug_close();
    }
    board_io_close(fd_hal_debug_nand);
    fd_hal_debug_nand = -1;
    return count;
}

/* The text buffer itself is the record and has no ret field, so only the call's result counts. A
   refused call may have left partial text, hence the cleared first byte; the last byte is forced
   to NUL in case the answer fills the buffer. It uses the ISP descriptor, so connect first. */
void hal_nand_isp_version(char text[HAL_NAND_VERSION_TEXT_SIZE]) {
    memset(text, 0, HAL_NAND_VERSION_TEXT_SIZE);
    if (board_io_ioctl(fd_hal_nand, NAND_IOCTL_HAL_NAND_VERSION, text) != 0) text[0] = '\0';
    text[HAL_NAND_VERSION_TEXT_SIZE - 1] = '\0';
}

/* Bit 7 is enable, bits 6-5 the run mode, bits 4-2 the pin mode, and bits 1-0 the number of pieces
   less one. 0xB5 gives enable 1, run mode 1, pin mode 5 and 2 pieces. */
hal_nand_boot_config_t hal_nand_boot_config_of(uint8_t config) {
    hal_nand_boot_config_t c = {.enable = config >> 7 & 1,
                                .run_mode = config >> 5 & 3,
                                .pin_mode = config >> 2 & 7,
                                .nand_pieces = (config & 3) + 1};
    return c;
}

/* The boot ROM's copy of the boot header lies in SRAM; its configuration
 * byte is the low byte of this word. */
#define BOOT_CONFIG_PHYS 0xA0000000u
/* A mapping must start on a page boundary, so the 64 KiB from the base are mapped and the word is
   reached by its offset, at physical address 0xA0007E54. */
#define BOOT_CONFIG_MAP 0x10000u
#define BOOT_CONFIG_WORD 0x7E54u

/* Needs no driver connection, but does need permission to open /dev/mem. *config is written only
   on success. */
int hal_nand_isp_boot_config(hal_nand_boot_config_t* config) {
    int fd = board_io_open("/dev/mem", O_RDONLY | O_DSYNC);
    if (fd < 0) {
        printf("Error: Can not open /dev/mem!\n");
        return -1;
    }
    void* map = board_io_mmap(BOOT_CONFIG_MAP, PROT_READ, MAP_SHARED, fd, BOOT_CONFIG_PHYS);
    if (map == MAP_FAILED) {
        printf("mmap fail!\n");
        board_io_close(fd);
        return -1;
    }
    uint32_t word;
    /* The word is copied out before the mapping goes away; the cast below then keeps its low 8
       bits. */
    memcpy(&word, (const uint8_t*)map + BOOT_CONFIG_WORD, sizeof word);
    board_io_munmap(map, BOOT_CONFIG_MAP);
    board_io_close(fd);
    *config = hal_nand_boot_config_of((uint8_t)word);
    return 0;
}
