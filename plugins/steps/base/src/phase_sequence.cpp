/*
 * Runs a device command as three phases: phase 1 starts it, phase 2 polls it and phase 3 ends it.
 * The answer to phase 1 sets how many polls may follow and the timeout of each. Every answer must
 * echo its phase number; a failed send or a wrong echo shows a message and ends the sequence with
 * a nonzero result.
 */
#include "stepbase/phase_sequence.h"

#include <cl/cl_string.h>

namespace {

// Sends the block into a cleared answer; 0 or the channel's code (text shown).
int SendPhaseBlock(I_ZVUSBCommandInterface* channel, I_ZVUSBUSBStepProgress* progress,
                   const S_ZVPhaseSequence& sequence, std::uint8_t phase, std::uint16_t parameter,
                   int timeoutSeconds, S_ZVPhaseAnswer* answer) {
    const S_ZVCOMMANDBLOCK block = MakePhaseBlock(sequence.code, phase, parameter);
    // Zeroed because the answer is parsed even after a failed send. Untouched bytes then echo 0,
    // which matches none of the phases 1 to 3.
    std::uint8_t bytes[kPhaseAnswerSize] = {};
    const int sent = SendCommandBlock(channel, block, kDirectionIn, bytes, kPhaseAnswerSize, timeoutSeconds);
    if (sent != 0) progress->ShowMessage(PhaseSendFailedText(block).c_str(), sequence.textLevel, kSinkAll);
    *answer = ParsePhaseAnswer(bytes);
    return sent;
}

int CheckEcho(I_ZVUSBUSBStepProgress* progress, const S_ZVPhaseSequence& sequence,
              const S_ZVPhaseAnswer& answer, std::uint8_t phase) {
    const std::string wrong = CheckPhaseEcho(answer, sequence.code, phase);
    if (wrong.empty()) return 0;
    progress->ShowMessage(wrong.c_str(), sequence.textLevel, kSinkAll);
    return 1;
}

// Phase 2: at most the poll count, each with the answer's time per poll;
// ends early when the device reports that it has finished.
int PollUntilDone(I_ZVUSBCommandInterface* channel, I_ZVUSBUSBStepProgress* progress,
                  const S_ZVPhaseSequence& sequence, const S_ZVPhaseAnswer& started) {
    // Whole seconds, rounded up: 1500 ms per poll gives a timeout of 2. The loop itself does not
    // pause between polls.
    const int timeout = PollTimeoutSeconds(started.msPerPoll);
    for (std::uint32_t poll = 0; poll < started.pollCount; ++poll) {
        S_ZVPhaseAnswer answer;
        if (const int result = SendPhase(channel, progress, sequence, 2, 0, timeout, &answer); result != 0)
            return result;
        if (answer.finished) return 0;
    }
    // With a poll count of 0 nothing was polled, so there is no missing completion to note.
    if (started.pollCount == 0) return 0;
    C_CLString note;
    note.FormatText("Command 0x%04X: no completion after %u polls, going on with phase 3\r\n", sequence.code,
                    unsigned{started.pollCount});
    progress->ShowMessage(note.c_str(), kMessageNormal, kSinkLog);
    // Running out of polls is not a failure: it is only logged, and phase 3 still follows.
    return 0;
}

}  // namespace

int SendPhase(I_ZVUSBCommandInterface* channel, I_ZVUSBUSBStepProgress* progress,
              const S_ZVPhaseSequence& sequence, std::uint8_t phase, std::uint16_t parameter,
              int timeoutSeconds, S_ZVPhaseAnswer* answer) {
    const int sent = SendPhaseBlock(channel, progress, sequence, phase, parameter, timeoutSeconds, answer);
    // The echo is checked only after a successful send, so a failed one shows a single message and
    // keeps the channel's code.
    return sent != 0 ? sent : CheckEcho(progress, sequence, *answer, phase);
}

int RunPhaseSequence(I_ZVUSBCommandInterface* channel, I_ZVUSBUSBStepProgress* progress,
                     const S_ZVPhaseSequence& sequence) {
    S_ZVPhaseAnswer started;
    if (const int result =
            SendPhase(channel, progress, sequence, 1, sequence.parameter, kCommandTimeoutSeconds, &started);
        result != 0)
        return result;
    if (const int result = PollUntilDone(channel, progress, sequence, started); result != 0) return result;

    S_ZVPhaseAnswer finished;
    const int sent = SendPhaseBlock(channel, progress, sequence, 3, 0, kCommandTimeoutSeconds, &finished);
    // Without the flag a failed send returns the channel's code at once. With it the echo is
    // checked too, which can show a second message, and the result is 1: a code of 5 gives 5
    // without the flag and 1 with it.
    if (sent != 0 && !sequence.phase3SendFailsEcho) return sent;
    const int wrongEcho = CheckEcho(progress, sequence, finished, 3);
    // A failed send never passes, whatever a short answer left in the buffer.
    return sent != 0 ? 1 : wrongEcho;
}
