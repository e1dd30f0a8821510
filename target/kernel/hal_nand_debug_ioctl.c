/* Debug requests of /dev/hal_nand: open (70) allocates the debug buffer and
 * lifts write protection, close (71) protects and frees it, and a command
 * (78) runs one action on a chip select while the buffer exists. */
#include "hal_nand_debug_ioctl.h"

#include "hal_nand_basic.h"
#include "hal_nand_diag.h"
#include "hal_nand_profile.h"
#include "hal_nand_result.h"
#include "hal_scua.h"

#define HAL_NAND_DEBUG_DATA_SIZE 65536u
#define HAL_NAND_DEBUG_SPARE_SIZE 1024u

#define HAL_NAND_DEBUG_ACTION_POWER_OFF 30

typedef struct hal_nand_debug_control_data_s {
    u32 debug_sig;
    hal_nand_work_buf_t buf; /* data area, then the spare area */
} hal_nand_debug_control_data_t;

static hal_nand_debug_control_data_t hal_nand_debug_control_data;

static void __user* hal_nand_debug_user(u32 addr) {
    return (void __user*)(uintptr_t)addr;
}

void hal_nand_debug_release(void) {
    hal_nand_free_work_buf(&hal_nand_debug_control_data.buf);
    hal_nand_debug_control_data.debug_sig = 0;
}

static void hal_nand_debug_open(hal_nand_debug_open_t* r) {
    hal_nand_debug_control_data_t* d = &hal_nand_debug_control_data;

    if (r->debug_sig != HAL_NAND_DEBUG_OPEN_SIGNATURE) {
        HAL_NAND_DEBUG(3, "NAND_IOCTL_HAL_NAND_DEBUG_OPEN debug_sig not match[%x]\n", r->debug_sig);
        r->ret = -1;
        return;
    }
    hal_nand_debug_release(); /* a second open renews the buffer */
    if (hal_nand_alloc_work_buf(&d->buf, HAL_NAND_DEBUG_DATA_SIZE + HAL_NAND_DEBUG_SPARE_SIZE, 1, 0)) {
        HAL_NAND_DEBUG(3, "NAND_IOCTL_HAL_NAND_DEBUG_OPEN fail to allocate chunk mem[%x]\n",
                       HAL_NAND_DEBUG_DATA_SIZE);
        r->ret = -ENOMEM;
        return;
    }
    d->debug_sig = r->debug_sig;
    DrvNand_WP_Initial();
    DrvNand_WP_Disable();
    r->ret = 0;
}

static int hal_nand_debug_action(hal_nand_debug_command_t* r) {
    switch (r->action) {
        case HAL_NAND_DEBUG_ACTION_NUM_OF_CS:
            r->num_of_cs = (u8)hal_nand_cs_number_count();
            return 0;
        case HAL_NAND_DEBUG_ACTION_POWER_OFF:
            hal_power_off_system();
            return 0;
        case 3:
        case 5:
        case 6:
        case 7:
        case 8:
        case 20:
        case 21:
        case 22:
        case 23:
            return -ENOSYS; /* page, erase, codec and timing actions are not served here yet */
        default:
            return 0;
    }
}

int hal_nand_ioctl_debug(u32 unused, u32 code, u32 arg) {
    union {
        hal_nand_debug_open_t open;
        hal_nand_debug_close_t close;
        hal_nand_debug_command_t command;
    } r;
    unsigned long left;
    u32 size;

    (void)unused;
    if (code != NAND_IOCTL_HAL_NAND_DEBUG_OPEN && code != NAND_IOCTL_HAL_NAND_DEBUG_CLOSE &&
        code != NAND_IOCTL_HAL_NAND_DEBUG_COMMAND)
        return -ENOTTY;
    if (code == NAND_IOCTL_HAL_NAND_DEBUG_CLOSE) DrvNand_WP_Enable();
    size = hal_nand_ioctl_record_size(code);
    left = copy_from_user(&r, hal_nand_debug_user(arg), size);
    if (left) {
        if (code == NAND_IOCTL_HAL_NAND_DEBUG_OPEN)
            HAL_NAND_DEBUG(3, "NAND_IOCTL_HAL_NAND_DEBUG_OPEN copy_from_user fail[%ld]\n", (long)left);
        else if (code == NAND_IOCTL_HAL_NAND_DEBUG_COMMAND)
            HAL_NAND_DEBUG(3, "NAND_IOCTL_HAL_NAND_DEBUG_COMMAND copy_from_user fail[%ld]\n", (long)left);
        return -EFAULT;
    }
    if (!hal_nand_layer_is_up()) {
        *(s32*)((u8*)&r + hal_nand_ioctl_ret_offset(code)) = HAL_NAND_ERR_FAIL;
    } else if (code == NAND_IOCTL_HAL_NAND_DEBUG_OPEN) {
        hal_nand_debug_open(&r.open);
    } else if (code == NAND_IOCTL_HAL_NAND_DEBUG_CLOSE) {
        r.close.ret = 0;
        hal_nand_debug_release();
    } else {
        r.command.ret = hal_nand_debug_control_data.debug_sig ? hal_nand_debug_action(&r.command) : -ENOMEM;
    }
    return copy_to_user(hal_nand_debug_user(arg), &r, size) ? -EFAULT : 0;
}
EXPORT_SYMBOL(hal_nand_ioctl_debug);
