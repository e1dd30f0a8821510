// The read step: reads a range of the device into a file with read blocks.
// Scripts use it directly; the write steps load it to read back what they
// wrote.
#pragma once

#include <stepbase/command_block.h>
#include <stepbase/step_base.h>

#include <cstdint>

class C_ZVUSBLectrin final : public C_ZVUSBStepBase {
public:
    C_ZVUSBLectrin();

    int ExecuteStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                    I_ZVUSBUSBStepProgress* progress) override;
    int GetStepErrorCode() override { return 1; }
    int GetActionNames(I_CLStringArray* names) override;
    int CheckStep(S_USBSTEPCONTAIN* step, I_CLString* message) override;
    int SetStepOption(const std::uint8_t* tag, int size) override;
    int GetStepState(std::int32_t* state) override { return 1; }

    // The "Read" row's handler.
    int Read(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel, I_ZVUSBUSBStepProgress* progress);

private:
    ~C_ZVUSBLectrin() override = default;

    S_ZVUSBReadCommand m_readCommand;
};
