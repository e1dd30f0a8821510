/*
 * Exports the factory that builds the calibration step with the page path beside this library; a
 * throwing or failed construction answers 0 with a null step.
 */
#include <os/program_folder.h>

#include <new>

#include "tessivo/tessivo_step.h"

FABRINO_PLUGIN_EXPORT int CreateStepInterFace(I_ZVUSBStep** step) {
    if (step == nullptr) return 0;
    try {
        const std::string own = os::ModulePath(reinterpret_cast<const void*>(&CreateStepInterFace));
        *step = new (std::nothrow) C_Tessivo(DramPageLibraryPath(own).c_str());
    } catch (...) {
        *step = nullptr;
    }
    return *step != nullptr ? 1 : 0;
}
