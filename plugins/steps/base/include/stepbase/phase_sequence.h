// The command sequence that the command steps and the DRAM calibration step
// run with phase blocks: phase 1 starts the device's work and answers how
// often and how long to poll, phase 2 polls until the device reports that it
// has finished, phase 3 ends the work.
#pragma once

#include <stepcontract/command_channel.h>
#include <stepcontract/step_progress.h>

#include <cstdint>

#include "stepbase/command_block.h"

struct S_ZVPhaseSequence {
    std::uint16_t code;       // the step row's command code
    std::uint16_t parameter;  // phase 1's parameter
    int textLevel;            // level of the failure texts
    // A failed phase-3 send: true shows its text and then fails the echo
    // check (result 1), false ends with the send's code.
    bool phase3SendFailsEcho;
};

// 0 when the device finished phase 3; the channel's code of a failed send, or
// 1 for an answer that does not echo its phase. Failures are shown on both
// sinks; a phase 2 that runs out of polls is noted in the device's log.
int RunPhaseSequence(I_ZVUSBCommandInterface* channel, I_ZVUSBUSBStepProgress* progress,
                     const S_ZVPhaseSequence& sequence);

// One phase block with its 8-byte answer: 0, the send's code (its text
// shown), or 1 for a wrong echo (its text shown).
int SendPhase(I_ZVUSBCommandInterface* channel, I_ZVUSBUSBStepProgress* progress,
              const S_ZVPhaseSequence& sequence, std::uint8_t phase, std::uint16_t parameter,
              int timeoutSeconds, S_ZVPhaseAnswer* answer);
