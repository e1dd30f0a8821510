// The base of every step class: the common operations of I_ZVUSBStep, the
// settings providers (the step UI provider or a settings-page library), the
// tool information and location the engine hands in, and the loading of
// sibling plug-ins. Libraries are loaded only from inside the program folder.
#pragma once

#include <cl/cl_string.h>
#include <os/dynamic_library.h>
#include <stepcontract/page_interface.h>
#include <stepcontract/step_interface.h>
#include <stepcontract/step_ui.h>

#include <cstdint>

constexpr std::uint32_t kStepSectorSize = 512;
constexpr std::size_t kProviderTextSize = 256;

class C_ZVUSBStepBase : public I_ZVUSBStep {
public:
    C_ZVUSBStepBase();
    C_ZVUSBStepBase(const C_ZVUSBStepBase&) = delete;
    C_ZVUSBStepBase& operator=(const C_ZVUSBStepBase&) = delete;

    int Release() override;
    int SetToolInfo(std::uint32_t toolVersion, std::uint16_t toolId) override;
    int CreateNewStepUI(std::uint32_t cpuTypeCode, const char* actionName, QWidget** window) override;
    int CreateStepUI(S_USBSTEPCONTAIN* step, QWidget** window) override;
    int GetStepSetting(S_USBSTEPCONTAIN* step) override;
    int ExecuteStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                    I_ZVUSBUSBStepProgress* progress) override;
    int GetStepErrorCode() override;
    int GetActionNames(I_CLStringArray* names) override;
    int CheckStep(S_USBSTEPCONTAIN* step, I_CLString* message) override;
    int SetStepOption(const std::uint8_t* tag, int size) override;
    int SetStepName(const char* name) override;
    int GetStepState(std::int32_t* state) override;
    int SetStepLocation(std::uint16_t hub, std::uint16_t port, int stepCount, int stepIndex) override;
    int SetCurrentThreadStatus(I_ZVUSBStepThread* thread) override;

    int LoadStepUIProvider(int uiKind) override;
    int ComputeBlocks(std::uint32_t byteCount, std::uint32_t memoryType, std::uint32_t unitsPerTransfer,
                      std::uint32_t* unitCount, std::uint32_t* unitsPerBlock,
                      std::uint32_t* addressStep) override;
    int GetMemoryTypeCode(std::uint32_t memoryType) override;
    int LoadStep(const char* fileName, I_ZVUSBStep** step, os::Library** module) override;
    int GetSectorSize() override;
    int SetUIProvider(const char* path, const char* exportName) override;
    int LoadUIProvider() override;

    const char* PageLibraryPath() const { return m_pageLibraryPath; }
    const char* PageExportName() const { return m_pageExportName; }

protected:
    ~C_ZVUSBStepBase() override;

    os::LibraryHandle m_providerModule = nullptr;
    I_ZVStepUI* m_stepUI = nullptr;
    I_ZVUSBFabToolPlugInUI* m_page = nullptr;
    char m_pageLibraryPath[kProviderTextSize];
    char m_pageExportName[kProviderTextSize];
    std::uint32_t m_toolVersion = 0;
    std::uint16_t m_toolId = 0;
    C_CLString m_stepName;
    std::uint16_t m_hub = 0;
    std::uint16_t m_port = 0;
    int m_stepCount = 0;
    int m_stepIndex = 0;
    I_ZVUSBStepThread* m_thread = nullptr;
};

// The absolute path of a library named by a stored path: a relative one is
// taken below the program folder, an absolute one must lie inside it. False
// for anything that would leave the program folder.
bool ProgramLibraryPath(const char* stored, std::string* path);
