// The write step of the Quellan family: the write step with the low byte of
// the record's Length in byte 13 of every write block, a flush block after
// the last one, and a shorter text for a failed block.
#pragma once

#include <scrivo/scrivo_step.h>

class C_Brevant : public C_ZVUSBScrivo {
public:
    C_Brevant();

    int ExecuteStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                    I_ZVUSBUSBStepProgress* progress) override;
    int GetActionNames(I_CLStringArray* names) override;

protected:
    ~C_Brevant() override = default;

    void BeginWrite(const S_USBSTEPCONTAIN& step) override;
    int EndWrite(std::uint8_t memoryCode) override;
    bool ReportsDetailedErrors() const override { return false; }
};
