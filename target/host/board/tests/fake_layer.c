/* A stand-in for the NAND layer's driver-facing entries: it brings nothing
 * up and answers every request by copying its record in and back, as the
 * layer's handlers do, so that the node's routing, caller addresses and
 * locking, and processes on a simulated board, can be checked without the
 * layer. Request 4 also reads the four driver headers its record points to. */
#include "hal_nand_ioctl_records.h"
#include "kshim/kshim.h"

static int fake_init_result;
module_param(fake_init_result, int, 0444);
/* The ret every request gets; 1 (the default) means 100 times its code. */
static int fake_ret = 1;
module_param(fake_ret, int, 0444);

int fake_ref_count;
int fake_init_calls;
int fake_uninit_calls;
int fake_requests;
int fake_overlaps; /* calls that found another call still inside */
u32 fake_last_code;
char fake_last_entry; /* 'i' in-system programming, 'd' debug */
static volatile int fake_inside;

int hal_nand_init(void) {
    ++fake_init_calls;
    ++fake_ref_count;
    return fake_init_result;
}

int hal_nand_uninit(void) {
    ++fake_uninit_calls;
    return --fake_ref_count < 0 ? -12001 : 0;
}

/* How long a request stays inside; 0 for measuring the node's own cost. */
static int fake_busy_loops = 20000;
module_param(fake_busy_loops, int, 0444);

/* Stays inside long enough that an unlocked second caller would meet it. */
static void busy(void) {
    for (volatile int i = 0; i < fake_busy_loops; ++i) {
    }
}

/* Sums the bytes of the four driver headers request 4 points to. */
static int sum_headers(u32 p_headers, s32* sum) {
    u32 headers[4];
    static u8 header[HAL_NAND_DRIVER_HEADER_SIZE];
    *sum = 0;
    if (copy_from_user(headers, (const void __user*)(uintptr_t)p_headers, sizeof headers)) return -14;
    for (int i = 0; i < 4; ++i) {
        if (copy_from_user(header, (const void __user*)(uintptr_t)headers[i], sizeof header)) return -14;
        for (unsigned b = 0; b < sizeof header; ++b) *sum += header[b];
    }
    return 0;
}

static int answer(char entry, u32 code, u32 arg) {
    u8 record[128];
    u32 size = hal_nand_ioctl_record_size(code);
    if (fake_inside) ++fake_overlaps;
    fake_inside = 1;
    ++fake_requests;
    fake_last_code = code;
    fake_last_entry = entry;
    busy();
    int result = 0;
    if (copy_from_user(record, (const void __user*)(uintptr_t)arg, size)) {
        printk("fake request %u copy_from_user fail\n", code);
        result = -14;
    } else {
        s32 ret = fake_ret == 1 ? (s32)code * 100 : fake_ret;
        if (code == NAND_IOCTL_ISP_WRITE_HEADER) {
            hal_nand_isp_write_header_t* r = (hal_nand_isp_write_header_t*)record;
            if (sum_headers(r->p_headers, &ret)) result = -14;
        }
        u32 at = hal_nand_ioctl_ret_offset(code);
        if (result == 0) {
            memcpy(record + at, &ret, sizeof ret);
            if (copy_to_user((void __user*)(uintptr_t)arg, record, size)) result = -14;
        }
    }
    fake_inside = 0;
    return result;
}

int hal_nand_ioctl_isp(u32 unused, u32 code, u32 arg) {
    if (code < NAND_IOCTL_ISP_FIRST || code > NAND_IOCTL_ISP_LAST) return -25;
    return answer('i', code, arg);
}

int hal_nand_ioctl_debug(u32 unused, u32 code, u32 arg) {
    if (code != NAND_IOCTL_HAL_NAND_DEBUG_OPEN && code != NAND_IOCTL_HAL_NAND_DEBUG_CLOSE &&
        code != NAND_IOCTL_HAL_NAND_DEBUG_COMMAND)
        return -25;
    return answer('d', code, arg);
}

/* The page API's binding and the self-test entries: each call is counted
 * and its arguments kept; the self-tests answer fake_selftest_ret. */
int fake_link_calls;
int fake_selftest_calls;
char fake_selftest_entry[32];
int64_t fake_selftest_args[2];
static int fake_selftest_ret = 7;
module_param(fake_selftest_ret, int, 0444);

void Nand_init_hal_link(void) {
    ++fake_link_calls;
}

static int selftest(const char* entry, int64_t a, int64_t b) {
    ++fake_selftest_calls;
    strncpy(fake_selftest_entry, entry, sizeof fake_selftest_entry - 1);
    fake_selftest_args[0] = a;
    fake_selftest_args[1] = b;
    return fake_selftest_ret;
}

int hal_nand_test(u32 test, int option) {
    return selftest(__func__, test, option);
}

int hal_nand_test_block(int block, u32 count) {
    return selftest(__func__, block, count);
}

int hal_nand_test_link(int test, u32 option) {
    return selftest(__func__, test, option);
}

int hal_nand_test_erase_all(u32 ignored, u32 first_block) {
    return selftest(__func__, ignored, first_block);
}

static int __init fake_layer_init(void) {
    return 0;
}
static void __exit fake_layer_exit(void) {}
module_init(fake_layer_init);
module_exit(fake_layer_exit);
