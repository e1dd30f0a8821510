// The host steps: nothing goes to the device. "DelayStep" pauses the device's
// run; "WaitConnection" follows the device through a reboot into its
// in-system-programming mode until a new step thread takes it over (or the
// wait runs out); "SetDevicePlugLock" only traces.
#pragma once

#include <stepbase/step_base.h>

#include <cstdint>
#include <functional>

class C_Ulmvar : public C_ZVUSBStepBase {
public:
    C_Ulmvar();

    int ExecuteStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                    I_ZVUSBUSBStepProgress* progress) override;
    int GetActionNames(I_CLStringArray* names) override;

    // The handlers of the step table.
    int DelayStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel, I_ZVUSBUSBStepProgress* progress);
    int WaitConnection(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                       I_ZVUSBUSBStepProgress* progress);
    int SetDevicePlugLock(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                          I_ZVUSBUSBStepProgress* progress);

    // How the step lets time pass (tests let it pass without waiting).
    using SleepFunction = std::function<void(std::uint32_t ms)>;
    void SetSleepFunction(SleepFunction sleep) { m_sleep = std::move(sleep); }

protected:
    ~C_Ulmvar() override = default;

private:
    // Sleeps ms in short slices; false as soon as the engine ends the thread.
    bool Pause(std::uint64_t ms);
    bool TerminateRequested() const;
    // "(c%x,%x)": the calling thread and the step thread.
    std::uint32_t StepThreadId() const;
    int WaitForRebootNotice(I_ZVUSBUSBStepProgress* progress, std::uint64_t pollCount, std::uint64_t* polls);
    int TimedOut(I_ZVUSBUSBStepProgress* progress);

    SleepFunction m_sleep;
};

// Milliseconds a host step sleeps at a time: the poll interval of
// "WaitConnection", and the slice in which "DelayStep" looks for the end of
// its thread.
constexpr std::uint32_t kHostStepSliceMs = 20;
