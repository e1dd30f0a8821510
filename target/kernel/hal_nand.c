#include "hal_nand.h"

#include "buddymem.h"
#include "hal_nand_diag.h"
#include "hal_nand_result.h"
#include "hal_nand_state.h"

/* Load and unload entry points. The parameters are checked here, once, so a
 * value that would index past a table (pin mode) or describe an impossible
 * board never reaches the layer: the load is refused instead. */
static int hal_nand_param_in_range(const char* name, int value, int low, int high) {
    if (value >= low && value <= high) return 1;
    HAL_NAND_CRIT("%s[%d] out of range %d..%d\n", name, value, low, high);
    return 0;
}

static int __init hal_nand_module_init(void) {
    printk("zv_Vellard vesrion (Linux):V 0.20.0\n");
    if (!hal_nand_param_in_range("hal_nand_run_mode", hal_nand_run_mode, 0, 1) ||
        !hal_nand_param_in_range("hal_nand_pin_mode", hal_nand_pin_mode, 0, 4) ||
        !hal_nand_param_in_range("hal_nand_pieces", hal_nand_pieces, 1, 4))
        return -EINVAL;
    hal_nand_init_wait_queue();
    return nand_platform_init_device();
}

static void __exit hal_nand_module_exit(void) {
    nand_platform_uninit_device();
    buddymem_release();
    printk("exit zv_Vellard vesrion (Linux):V 0.20.0\n");
}

module_init(hal_nand_module_init);
module_exit(hal_nand_module_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("NAND hardware layer");
