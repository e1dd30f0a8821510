/*
 * Adds to the inherited write what this step does differently: a one-row action table behind both
 * dispatch and the listed names, a byte placed in the write command before the transfer, and a
 * flush block after it.
 */
#include "brevant/brevant_step.h"

#include <stepbase/command_block.h>
#include <stepbase/step_table.h>
#include <stepcontract/step_ui.h>

#include <memory>

namespace {

const S_PlainStepRow<C_Brevant> kStepTable[] = {
    {"QuellanWrite", &C_Brevant::Write},
};

}  // namespace

C_Brevant::C_Brevant() : C_ZVUSBScrivo(kStepUIQuellanWrite, std::make_unique<C_ZVUSBQuellanWriteCommand>()) {}

int C_Brevant::ExecuteStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                           I_ZVUSBUSBStepProgress* progress) {
    return RunStepRow(this, kStepTable, step, channel, progress);
}

int C_Brevant::GetActionNames(I_CLStringArray* names) {
    return AddStepRowNames(kStepTable, names);
}

void C_Brevant::BeginWrite(const S_USBSTEPCONTAIN& step) {
    // The cast relies on the command type the constructor passed to the base. A Length of 0x1234
    // leaves 0x34.
    static_cast<C_ZVUSBQuellanWriteCommand&>(WriteCommand()).m_byte13 =
        static_cast<std::uint8_t>(step.Length);
}

int C_Brevant::EndWrite(std::uint8_t memoryCode) {
    const int sent = SendCommandBlock(Channel(), MakeFlushBlock(memoryCode), kDirectionOut, nullptr, 0);
    if (sent != 0) Progress()->ShowMessage(kFlushFailedText, kMessageNormal, kSinkAll);
    return sent;
}
