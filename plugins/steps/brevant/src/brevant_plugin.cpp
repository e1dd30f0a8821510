/*
 * Makes one write step per call; a failed allocation leaves null.
 */
#include <new>

#include "brevant/brevant_step.h"

FABRINO_PLUGIN_EXPORT int CreateStepInterFace(I_ZVUSBStep** step) {
    *step = new (std::nothrow) C_Brevant;
    return 1;
}
