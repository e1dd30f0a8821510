/*
 * Allocates a step object and returns 1, or 0 on failure.
 */
#include <new>

#include "ulmvar/ulmvar_step.h"

FABRINO_PLUGIN_EXPORT int CreateStepInterFace(I_ZVUSBStep** step) {
    if (step == nullptr) return 0;
    *step = new (std::nothrow) C_Ulmvar;
    return *step != nullptr ? 1 : 0;
}
