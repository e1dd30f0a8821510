// The command steps: device-side operations that one command code starts and
// the device carries out on its own (writing the boot header and the boot
// loader, formatting and initialising the application and data areas), each a
// sequence of phase blocks. The boot rows write their code file before the
// sequence and verify it after, through two objects of the write step.
#pragma once

#include <stepbase/step_base.h>

#include <cstdint>

// The command object: the channel and progress sink of the current run.
class C_ZVUSBKoldra {
public:
    virtual ~C_ZVUSBKoldra() = default;

    I_ZVUSBCommandInterface* m_channel = nullptr;
    I_ZVUSBUSBStepProgress* m_progress = nullptr;
};

// GetCommandParameter's result when the image is too long for the parameter
// (the reason already shown).
constexpr int kCommandParameterTooLarge = -1;

class C_ZVUSBKoldraBase : public C_ZVUSBStepBase {
public:
    // The parameter, the pre-step, phases 1 to 3, the post-step.
    virtual int RunCommandSequence(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                                   I_ZVUSBUSBStepProgress* progress);
    virtual int RunPreStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                           I_ZVUSBUSBStepProgress* progress);
    virtual int RunPostStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                            I_ZVUSBUSBStepProgress* progress);
    // Phase 1's parameter: 1 with it, 0 when the code file cannot be opened,
    // kCommandParameterTooLarge when it cannot be announced.
    virtual int GetCommandParameter(S_USBSTEPCONTAIN* step, std::uint16_t* parameter);
    // Loads a sibling plug-in as the pre-step (pre 1) or the post-step (pre 0).
    virtual int LoadPrePostStep(const char* fileName, int pre);

protected:
    ~C_ZVUSBKoldraBase() override;

    // Releases the pre-step object; its library stays loaded until the next
    // load into the same place or the end of this object.
    void ReleasePreStepObject();

    std::uint16_t m_code = 0;
    C_ZVUSBKoldra m_command;
    I_ZVUSBStep* m_preStep = nullptr;
    I_ZVUSBStep* m_postStep = nullptr;
    os::Library* m_preModule = nullptr;
    os::Library* m_postModule = nullptr;
};

class C_ZVUSBStepType : public C_ZVUSBKoldraBase {
public:
    C_ZVUSBStepType();

    int CreateNewStepUI(std::uint32_t cpuTypeCode, const char* actionName, QWidget** window) override;
    int CreateStepUI(S_USBSTEPCONTAIN* step, QWidget** window) override;
    int ExecuteStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                    I_ZVUSBUSBStepProgress* progress) override;
    int GetActionNames(I_CLStringArray* names) override;
    int CheckStep(S_USBSTEPCONTAIN* step, I_CLString* message) override;

    int RunPreStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                   I_ZVUSBUSBStepProgress* progress) override;
    int RunPostStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                    I_ZVUSBUSBStepProgress* progress) override;
    int GetCommandParameter(S_USBSTEPCONTAIN* step, std::uint16_t* parameter) override;

    // The handlers of the step table.
    int BootWrite(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel, I_ZVUSBUSBStepProgress* progress);
    int AreaCommand(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                    I_ZVUSBUSBStepProgress* progress);

protected:
    ~C_ZVUSBStepType() override = default;

private:
    // Looks the action up and keeps its row's code; false when no row holds it.
    bool SelectRow(const char* actionName);
};
