// The step UI provider: the library that supplies the settings windows of the
// write, read, command and host steps and the memory-type code byte of their
// command blocks. Steps load it from the step folder by this name.
#pragma once

#include <cstdint>

#include "step_record.h"

class QWidget;

constexpr const char* kStepUIProviderLibrary = "StepDll\\ZADaziRIVuruduru.dll";
constexpr const char* kStepUIFactoryExport = "CreateStepUIInterFace";

// UI kinds, one per kind of step window.
constexpr int kStepUIWrite = 1;
constexpr int kStepUIRead = 2;
constexpr int kStepUICommand = 3;
constexpr int kStepUIHost = 11;
constexpr int kStepUIQuellanWrite = 14;

// Slot order is part of the contract (positions 0 to 7).
class I_ZVStepUI {
public:
    virtual int Release() = 0;
    // Creates the settings window; called on the UI thread only.
    virtual int CreateUI(QWidget** window) = 0;
    // Writes the window's values (or the kept values without a window).
    virtual int GetSettings(S_USBSTEPCONTAIN* step) = 0;
    // An existing step: called before CreateUI.
    virtual int SetSettings(const S_USBSTEPCONTAIN* step) = 0;
    // A new step: after SetStepAction, before CreateUI.
    virtual int SetDefaults() = 0;
    // A new step: the first call.
    virtual int SetStepAction(std::uint32_t cpuTypeCode, const char* actionName) = 0;
    // Byte 6 of write and read command blocks for a memory type (ChipType).
    virtual int GetMemoryTypeCode(std::uint32_t memoryType) = 0;
    // Command steps only, before either window call: 1 for the boot rows.
    virtual int SetBootStep(int bootStep) = 0;

protected:
    ~I_ZVStepUI() = default;
};

// Success is a nonzero result and a non-null object.
using CreateStepUIInterFaceFunction = int (*)(int uiKind, I_ZVStepUI** ui);
