// The tool core's side that the step threads call: the script's steps and
// the device events they report. Called on step threads, concurrently.
#pragma once

#include <stepcontract/step_record.h>
#include <stepcontract/step_thread.h>

#include <cstdint>

class I_ZVUSBStepContainCallBack {
public:
    virtual int GetStepCount() = 0;
    // A copy of step index; nonzero when there is such a step.
    virtual int GetStep(int index, S_USBSTEPCONTAIN* step) = 0;
    virtual int NotifyThreadInWaitingConnect(std::uint16_t hub, std::uint16_t port, eDeviceStatus status) = 0;
    // The device's in-system-programming phase is over.
    virtual int SetISPModeFinish() = 0;

protected:
    ~I_ZVUSBStepContainCallBack() = default;
};
