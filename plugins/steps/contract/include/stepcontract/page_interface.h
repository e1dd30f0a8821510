// A settings page: one window that edits one kind of step and exchanges it
// with a step record. Made by a page library's one export.
#pragma once

#include <cstring>

#include "step_record.h"

class QWidget;

class I_ZVUSBFabToolPlugInUI {
public:
    virtual int Release() = 0;
    // A modeless window without a parent, filled from the record or defaults.
    virtual int CreateUI(QWidget** window) = 0;
    // dataLength: in/out, the page's own data length on the way out.
    virtual int GetSettings(S_USBSTEPCONTAIN* step, int* dataLength) = 0;
    virtual int SetSettings(const S_USBSTEPCONTAIN* step, int size) = 0;
    // Becomes the record's ActionName and the window caption.
    virtual int SetTitle(const char* title) = 0;

protected:
    ~I_ZVUSBFabToolPlugInUI() = default;
};

// The default page library, used when a step names none of its own.
constexpr const char* kDefaultPageLibrary = "StepDll\\Pagewell.dll";
constexpr const char* kDefaultPageExport = "CreateStepUIInterFace";

// The result is 1 whether or not an object was made; callers test the pointer.
using CreatePageInterFaceFunction = int (*)(I_ZVUSBFabToolPlugInUI** page);

// The record every page starts from.
inline void SetPageRecordDefaults(S_USBSTEPCONTAIN* step) {
    std::memset(step, 0, sizeof *step);
    step->ActionType = 1;
    step->ChipType = 3;
    step->CPUTypeCode = kCPUTypeCodeOther;
    step->ReadBackShowOption = 1;
    step->CheckSumShowOption = 1;
}
