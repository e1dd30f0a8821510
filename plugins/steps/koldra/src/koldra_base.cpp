/*
 * Runs one device command as a fixed chain: parameter, optional pre-step, phase sequence, optional
 * post-step, where the first part to fail ends the run. The pre-step and post-step are objects
 * from other step plug-ins, put in place by LoadPrePostStep, and a null pointer skips that part.
 * Derived classes override the single parts and have to set m_code before the chain starts.
 */
#include <os/dynamic_library.h>
#include <stepbase/phase_sequence.h>
#include <stepcontract/step_codes.h>

#include "koldra/koldra_step.h"

C_ZVUSBKoldraBase::~C_ZVUSBKoldraBase() {
    // Each object is released before its library is freed, because the code of its Release lives
    // in that library.
    ReleasePreStepObject();
    if (m_preModule != nullptr) os::FreeLibrary(m_preModule);
    if (m_postStep != nullptr) m_postStep->Release();
    if (m_postModule != nullptr) os::FreeLibrary(m_postModule);
}

void C_ZVUSBKoldraBase::ReleasePreStepObject() {
    if (m_preStep != nullptr) m_preStep->Release();
    m_preStep = nullptr;
}

int C_ZVUSBKoldraBase::LoadPrePostStep(const char* fileName, int pre) {
    I_ZVUSBStep*& step = pre ? m_preStep : m_postStep;
    os::Library*& module = pre ? m_preModule : m_postModule;
    // A second load into the same place replaces the first one.
    if (step != nullptr) step->Release();
    // Without this a failed load could leave the old pointer behind, and the destructor would
    // release it a second time.
    step = nullptr;
    if (module != nullptr) os::FreeLibrary(module);
    module = nullptr;
    return LoadStep(fileName, &step, &module);
}

int C_ZVUSBKoldraBase::RunPreStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                                  I_ZVUSBUSBStepProgress* progress) {
    return m_preStep->ExecuteStep(step, channel, progress);
}

int C_ZVUSBKoldraBase::RunPostStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                                   I_ZVUSBUSBStepProgress* progress) {
    return m_postStep->ExecuteStep(step, channel, progress);
}

int C_ZVUSBKoldraBase::GetCommandParameter(S_USBSTEPCONTAIN*, std::uint16_t* parameter) {
    *parameter = 0;
    return 1;
}

int C_ZVUSBKoldraBase::RunCommandSequence(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                                          I_ZVUSBUSBStepProgress* progress) {
    m_command.m_channel = channel;
    m_command.m_progress = progress;
    std::uint16_t parameter = 0;
    // This comes before the pre-step so that a missing or oversized code file ends the run with
    // nothing sent to the device.
    const int got = GetCommandParameter(step, &parameter);
    if (got == 0) {
        C_CLString text;
        text.FormatText("An error occurred during open file '%s'!", step->CodeFile);
        progress->ShowMessage(text.c_str(), kMessageError, kSinkAll);
    }
    if (got <= 0) return kStepFileOpenFailed;
    if (m_preStep != nullptr) {
        if (const int result = RunPreStep(step, channel, progress); result != 0) return result;
    }
    const S_ZVPhaseSequence sequence{m_code, parameter, kMessageError, true};
    if (const int result = RunPhaseSequence(channel, progress, sequence); result != 0) return result;
    return m_postStep != nullptr ? RunPostStep(step, channel, progress) : kStepSuccess;
}
