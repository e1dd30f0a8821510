// The step plug-in interface: every step plug-in exports one factory that
// makes objects implementing I_ZVUSBStep. The slot order is fixed: the engine
// and other plug-ins call these operations across library boundaries.
#pragma once

#include <cstdint>

#include "command_channel.h"
#include "export.h"
#include "step_progress.h"
#include "step_record.h"
#include "step_thread.h"

class I_CLString;
class I_CLStringArray;
class QWidget;

namespace os {
struct Library;
}

class I_ZVUSBStep {
public:
    virtual int Release() = 0;
    virtual int SetToolInfo(std::uint32_t toolVersion, std::uint16_t toolId) = 0;
    virtual int CreateNewStepUI(std::uint32_t cpuTypeCode, const char* actionName, QWidget** window) = 0;
    virtual int CreateStepUI(S_USBSTEPCONTAIN* step, QWidget** window) = 0;
    virtual int GetStepSetting(S_USBSTEPCONTAIN* step) = 0;
    virtual int ExecuteStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                            I_ZVUSBUSBStepProgress* progress) = 0;
    virtual int GetStepErrorCode() = 0;
    virtual int GetActionNames(I_CLStringArray* names) = 0;
    virtual int CheckStep(S_USBSTEPCONTAIN* step, I_CLString* message) = 0;
    virtual int SetStepOption(const std::uint8_t* tag, int size) = 0;
    virtual int SetStepName(const char* name) = 0;
    virtual int GetStepState(std::int32_t* state) = 0;
    virtual int SetStepLocation(std::uint16_t hub, std::uint16_t port, int stepCount, int stepIndex) = 0;
    virtual int SetCurrentThreadStatus(I_ZVUSBStepThread* thread) = 0;

protected:
    // Objects end through Release only.
    virtual ~I_ZVUSBStep() = default;

public:
    virtual int LoadStepUIProvider(int uiKind) = 0;
    virtual int ComputeBlocks(std::uint32_t byteCount, std::uint32_t memoryType,
                              std::uint32_t unitsPerTransfer, std::uint32_t* unitCount,
                              std::uint32_t* unitsPerBlock, std::uint32_t* addressStep) = 0;
    virtual int GetMemoryTypeCode(std::uint32_t memoryType) = 0;
    virtual int LoadStep(const char* fileName, I_ZVUSBStep** step, os::Library** module) = 0;
    virtual int GetSectorSize() = 0;
    virtual int SetUIProvider(const char* path, const char* exportName) = 0;
    virtual int LoadUIProvider() = 0;
};

// The factory every step plug-in exports under this plain name. It makes one
// object with new (std::nothrow) and lets no exception out. Callers take the
// object only when the result is nonzero and the pointer is not null.
constexpr const char* kStepFactoryExport = "CreateStepInterFace";
using CreateStepInterFaceFunction = int (*)(I_ZVUSBStep** step);
