/* Linked into every module image: hands the loader the module's parameter and
 * export tables, which the linker gathers into their own sections. */
#include "kshim/kshim.h"

extern const struct kshim_param __start_kshim_params[] __attribute__((weak, visibility("hidden")));
extern const struct kshim_param __stop_kshim_params[] __attribute__((weak, visibility("hidden")));
extern const struct kshim_symbol __start_kshim_exports[] __attribute__((weak, visibility("hidden")));
extern const struct kshim_symbol __stop_kshim_exports[] __attribute__((weak, visibility("hidden")));

const struct kshim_module_tables* kshim_module_tables(void);

const struct kshim_module_tables* kshim_module_tables(void) {
    static struct kshim_module_tables tables;
    tables.params_begin = __start_kshim_params;
    tables.params_end = __stop_kshim_params;
    tables.exports_begin = __start_kshim_exports;
    tables.exports_end = __stop_kshim_exports;
    return &tables;
}
