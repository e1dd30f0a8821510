/*
 * Creates the plug-in's write step; *step is null if its allocation fails.
 */
#include <new>

#include "scrivo/scrivo_step.h"

FABRINO_PLUGIN_EXPORT int CreateStepInterFace(I_ZVUSBStep** step) {
    *step = new (std::nothrow) C_ZVUSBScrivo;
    return 1;
}
