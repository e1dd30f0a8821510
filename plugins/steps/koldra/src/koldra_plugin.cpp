/*
 * Exports the factory through which a command step object is obtained.
 */
#include <new>

#include "koldra/koldra_step.h"

FABRINO_PLUGIN_EXPORT int CreateStepInterFace(I_ZVUSBStep** step) {
    *step = new (std::nothrow) C_ZVUSBStepType;
    return 1;
}
