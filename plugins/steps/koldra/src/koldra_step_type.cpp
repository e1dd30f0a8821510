/*
 * Implements the command steps as a table that maps an action name to a handler and a command
 * code. The code is kept in m_code, and the later calls of a run use it to tell boot rows from
 * area rows, so it has to be set before a handler starts. A boot row loads the write step twice
 * and runs it before and after the phase sequence, each time on a changed copy of the record. An
 * area row goes straight to the sequence.
 */
#include <stepbase/step_table.h>
#include <stepcontract/step_codes.h>
#include <stepcontract/step_data.h>
#include <stepcontract/step_option.h>
#include <stepcontract/step_ui.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "code_image.h"
#include "koldra/koldra_step.h"

namespace {

// Names match without regard to case, but the spelling counts: "App Area Initial" finds no row.
// GetActionNames lists them in this order.
const S_CodedStepRow<C_ZVUSBStepType> kStepTable[] = {
    {"BootHeader Write", &C_ZVUSBStepType::BootWrite, 0xF811},
    {"BootLoader Write", &C_ZVUSBStepType::BootWrite, 0xF813},
    {"App Area Format", &C_ZVUSBStepType::AreaCommand, 0xF814},
    {"App Area Inital", &C_ZVUSBStepType::AreaCommand, 0xF815},
    {"Data Area Format", &C_ZVUSBStepType::AreaCommand, 0xF816},
    {"Data Area Inital", &C_ZVUSBStepType::AreaCommand, 0xF817},
};

// What a boot row hands its two write steps.
struct BootRow {
    // The key, compared with m_code; a code without an entry in kBootRows is not a boot row.
    std::uint16_t code;
    std::uint32_t preStepTag;   // write with the row's staging word
    std::uint32_t postStepTag;  // verify only
    std::uint32_t postStepMemoryType;
};

// For the boot header the code file is written with command word 0xF810, committed by the phases
// of 0xF811 and then verified in memory type 13.
constexpr BootRow kBootRows[] = {
    {.code = 0xF811,
     .preStepTag = kOptionBootHeaderWrite,
     .postStepTag = kOptionBootHeaderVerify,
     .postStepMemoryType = 13},
    {.code = 0xF813,
     .preStepTag = kOptionBootLoaderWrite,
     .postStepTag = kOptionBootLoaderVerify,
     .postStepMemoryType = 14},
};

constexpr const char* kWriteStepLibrary = "Scrivo.dll";
// At 512 bytes a unit this allows 33,553,920 bytes; one byte more would need 65,536 units.
constexpr std::uint32_t kMaxAnnouncedUnits = 0xFFFF;  // phase 1 carries the unit count in 16 bits

const BootRow* FindBootRow(std::uint16_t code) {
    for (const BootRow& row : kBootRows)
        if (row.code == code) return &row;
    return nullptr;
}

// The record the write step runs with: a copy under the write row's name.
std::unique_ptr<S_USBSTEPCONTAIN> WriteRecord(const S_USBSTEPCONTAIN& step, std::uint32_t memoryType) {
    auto copy = std::make_unique<S_USBSTEPCONTAIN>();
    // CopyStepParam leaves the data bytes beyond DataLength as they are, so the copy has to start
    // out as zeros.
    std::memset(copy.get(), 0, sizeof *copy);
    CopyStepParam(copy.get(), &step);
    std::snprintf(copy->ActionName, sizeof copy->ActionName, "%s", "Write");
    copy->ChipType = memoryType;
    return copy;
}

void SetOption(I_ZVUSBStep* step, std::uint32_t tag) {
    const StepOptionTag bytes = MakeStepOptionTag(tag);
    step->SetStepOption(bytes.bytes, kStepOptionSize);
}

}  // namespace

C_ZVUSBStepType::C_ZVUSBStepType() {
    LoadStepUIProvider(kStepUICommand);
}

bool C_ZVUSBStepType::SelectRow(const char* actionName) {
    const S_CodedStepRow<C_ZVUSBStepType>* row = FindStepRow(kStepTable, actionName);
    if (row == nullptr) return false;
    m_code = row->code;
    return true;
}

int C_ZVUSBStepType::CreateNewStepUI(std::uint32_t cpuTypeCode, const char* actionName, QWidget** window) {
    SelectRow(actionName);
    if (m_stepUI == nullptr) return 0;
    // The provider has to know this before the base class call, which opens the window.
    m_stepUI->SetBootStep(FindBootRow(m_code) != nullptr ? 1 : 0);
    return C_ZVUSBKoldraBase::CreateNewStepUI(cpuTypeCode, actionName, window);
}

int C_ZVUSBStepType::CreateStepUI(S_USBSTEPCONTAIN* step, QWidget** window) {
    if (step != nullptr) SelectRow(step->ActionName);
    if (m_stepUI == nullptr) return 0;
    m_stepUI->SetBootStep(FindBootRow(m_code) != nullptr ? 1 : 0);
    return C_ZVUSBKoldraBase::CreateStepUI(step, window);
}

int C_ZVUSBStepType::ExecuteStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                                 I_ZVUSBUSBStepProgress* progress) {
    const S_CodedStepRow<C_ZVUSBStepType>* row = FindStepRow(kStepTable, step->ActionName);
    if (row == nullptr) return 0;
    // BootWrite, GetCommandParameter, RunPostStep and the phase blocks all depend on this code, so
    // it is set before the handler runs.
    m_code = row->code;
    return (this->*row->handler)(step, channel, progress);
}

int C_ZVUSBStepType::GetActionNames(I_CLStringArray* names) {
    return AddStepRowNames(kStepTable, names);
}

int C_ZVUSBStepType::CheckStep(S_USBSTEPCONTAIN* step, I_CLString* message) {
    // The check concerns the code file, which the area rows do not use, so they pass even when the
    // record names a missing one.
    if (!SelectRow(step->ActionName) || FindBootRow(m_code) == nullptr) return kCheckPassed;
    if (!LoadPrePostStep(kWriteStepLibrary, 1)) return kCheckPreStepNotLoaded;
    // The write step checks an HDB file against the program's tool.
    m_preStep->SetToolInfo(m_toolVersion, m_toolId);
    const int result = m_preStep->CheckStep(step, message);
    ReleasePreStepObject();
    return result;
}

int C_ZVUSBStepType::BootWrite(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                               I_ZVUSBUSBStepProgress* progress) {
    // Two objects are needed because each holds its own option, one to write and one to verify.
    // Both are loaded up front, so a library that cannot be loaded fails the step before the
    // device gets a block.
    if (!LoadPrePostStep(kWriteStepLibrary, 1) || !LoadPrePostStep(kWriteStepLibrary, 0))
        return kStepCommandFailed;
    SetOption(m_preStep, FindBootRow(m_code)->preStepTag);
    return RunCommandSequence(step, channel, progress);
}

int C_ZVUSBStepType::AreaCommand(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                                 I_ZVUSBUSBStepProgress* progress) {
    return RunCommandSequence(step, channel, progress);
}

int C_ZVUSBStepType::RunPreStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                                I_ZVUSBUSBStepProgress* progress) {
    // The code file goes to StartAddress with the row's staging word, unverified.
    auto write = WriteRecord(*step, 0);
    // Until the phases have run the data is only staged, so reading it back now would be too
    // early. Only the copy is changed; RunPostStep still finds the flags in the caller's record.
    write->ReadBackVerify = 0;
    write->CheckSumVerify = 0;
    return C_ZVUSBKoldraBase::RunPreStep(write.get(), channel, progress);
}

int C_ZVUSBStepType::RunPostStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                                 I_ZVUSBUSBStepProgress* progress) {
    // Either flag is enough to run the verification; the write step gets both in its copy and sees
    // which one was asked for.
    if (!step->ReadBackVerify && !step->CheckSumVerify) return kStepSuccess;
    const BootRow* row = FindBootRow(m_code);
    SetOption(m_postStep, row->postStepTag);
    auto verify = WriteRecord(*step, row->postStepMemoryType);
    return C_ZVUSBKoldraBase::RunPostStep(verify.get(), channel, progress);
}

int C_ZVUSBStepType::GetCommandParameter(S_USBSTEPCONTAIN* step, std::uint16_t* parameter) {
    *parameter = 0;
    // Area rows announce 0, and their code file is never opened.
    if (FindBootRow(m_code) == nullptr) return 1;
    std::uint64_t byteCount = 0;
    if (!CodeImageSize(step->CodeFile, &byteCount)) return 0;
    // Starting one above the limit lets a size that does not fit in 32 bits skip ComputeBlocks and
    // still end in the refusal below. Otherwise the count is rounded up, so 1,000 bytes make 2
    // units.
    std::uint32_t units = kMaxAnnouncedUnits + 1, unitsPerBlock = 0, addressStep = 0;
    if (byteCount <= 0xFFFFFFFF)
        ComputeBlocks(static_cast<std::uint32_t>(byteCount), step->ChipType,
                      GetStepDataWord(*step, kStepDataUnitsPerTransfer), &units, &unitsPerBlock,
                      &addressStep);
    if (units > kMaxAnnouncedUnits) {
        C_CLString text;
        text.FormatText("The image of '%s' is larger than %u units of 512 bytes and cannot be announced!",
                        step->CodeFile, kMaxAnnouncedUnits);
        if (m_command.m_progress != nullptr)
            m_command.m_progress->ShowMessage(text.c_str(), kMessageError, kSinkAll);
        // A negative result tells RunCommandSequence that the message has been shown, so it does
        // not add the one about opening the file.
        return kCommandParameterTooLarge;
    }
    *parameter = static_cast<std::uint16_t>(units);
    return 1;
}
