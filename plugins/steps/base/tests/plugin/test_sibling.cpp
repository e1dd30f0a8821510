// A sibling step plug-in built on the step base; with SIBLING_FAILS its
// factory refuses.
#include <stepbase/step_base.h>
#include <stepcontract/export.h>

#include <new>

namespace {

class SiblingStep final : public C_ZVUSBStepBase {
public:
    int ExecuteStep(S_USBSTEPCONTAIN*, I_ZVUSBCommandInterface*, I_ZVUSBUSBStepProgress*) override {
        return 7;
    }
};

}  // namespace

FABRINO_PLUGIN_EXPORT int CreateStepInterFace(I_ZVUSBStep** step) {
#ifdef SIBLING_FAILS
    *step = nullptr;
    return 0;
#else
    *step = new (std::nothrow) SiblingStep;
    return *step != nullptr;
#endif
}
