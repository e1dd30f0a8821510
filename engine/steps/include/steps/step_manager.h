// The step manager: the engine's only door to the step plug-ins. It loads the
// plug-in libraries, knows which plug-in offers which action, and drives step
// objects for checks, settings windows and runs.
#pragma once

#include <stepcontract/step_interface.h>
#include <stepcontract/step_thread.h>

#include <cstdint>

class I_CLString;
class I_CLStringArray;
class QWidget;

class I_ZVUSBStepManager {
public:
    virtual int Release() = 0;
    // Replaces every loaded plug-in: the listed ones (paths below the
    // program folder, without extension), or with an empty list every
    // plug-in of the step folder. 1.
    virtual int LoadStepLibraries(I_CLStringArray* paths) = 0;
    // Appends every plug-in's action names in load order; 1.
    virtual int GetActionList(I_CLStringArray* names) = 0;
    // Runs the step on a fresh plug-in object: its result, or 4096 or 4097.
    virtual int ExecuteStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                            I_ZVUSBUSBStepProgress* progress, S_USBSTEPSTATUS* status) = 0;
    // The settings operations: 1 when a plug-in offers the action, else 0.
    virtual int CreateNewStepUI(std::uint32_t cpuTypeCode, const char* actionName, QWidget** window) = 0;
    virtual int CreateStepUI(S_USBSTEPCONTAIN* step, QWidget** window) = 0;
    virtual int GetStepSetting(const char* actionName, S_USBSTEPCONTAIN* step) = 0;
    virtual int SetToolInfo(std::uint32_t toolVersion, std::uint16_t toolId) = 0;
    // The plug-in's check code, or 4354 with "Action '%s' not found!".
    virtual int CheckStep(S_USBSTEPCONTAIN* step, I_CLString* message) = 0;

protected:
    virtual ~I_ZVUSBStepManager() = default;
};

// Writes a new manager (null when memory is exhausted) and returns 1.
int CreateUSBStepManager(I_ZVUSBStepManager** manager);
