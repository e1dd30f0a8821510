// What a step sees of the step thread that runs it on one device: the status
// record filled before each step, and the thread's interface.
#pragma once

#include <cstddef>
#include <cstdint>

namespace os {
class Thread;
}

// The value the engine keeps for each device and each port.
enum eDeviceStatus : int {
    eDeviceStatus_None = 0,
    eDeviceStatus_Ready = 1,
    eDeviceStatus_Downloading = 2,
    eDeviceStatus_Finish = 3,
    eDeviceStatus_Fail = 4,
    eDeviceStatus_ISPBoot = 5,  // rebooting into in-system programming, awaited on its port
};

// Lent to a step by the running thread; the step keeps none of it. No
// release: it stays owned by its thread.
class I_ZVUSBStepThread {
public:
    virtual os::Thread* GetThreadHandle() = 0;
    virtual std::uint32_t GetThreadId() = 0;
    virtual int GetThreadNumber(int* number) = 0;
    // name: at least kStepThreadDeviceNameSize bytes.
    virtual int GetThreadDeviceInfo(std::uint16_t* hub, std::uint16_t* port, char* name) = 0;
    virtual int GetHubPort(std::uint16_t* hub, std::uint16_t* port) = 0;
    // 0 ends the thread's step loop right after the current step.
    virtual int SetThreadAlive(int alive) = 0;
    virtual int IsRebootNotified() = 0;
    virtual int NotifyThreadInWaitingConnect(std::uint16_t hub, std::uint16_t port, eDeviceStatus status) = 0;

protected:
    virtual ~I_ZVUSBStepThread() = default;

public:
    // Nonzero once the engine ends the thread (shut-down): a step that waits
    // stops waiting. The operator's stop is not this: it never interrupts a
    // running step.
    virtual int IsTerminateRequested() { return 0; }
};

constexpr std::size_t kStepThreadDeviceNameSize = 52;
constexpr std::size_t kStepTextSize = 260;

// Filled by the step thread before each step and handed to the step manager,
// which hands it to the step object (its first field doubles as the step name).
struct S_USBSTEPSTATUS {
    char StepText[kStepTextSize];  // "Step %d [%s] (%x)"
    std::int32_t State;            // 0 before each step; 2 asks for a jump
    I_ZVUSBStepThread* piThread;
    std::int32_t StepCount;
    std::int32_t StepIndex;  // 0-based
    std::uint16_t Hub;
    std::uint16_t Port;
};

// The State a step sets to ask the thread to jump to step number Length.
constexpr std::int32_t kStepStateJump = 2;

static_assert(offsetof(S_USBSTEPSTATUS, StepText) == 0);
static_assert(offsetof(S_USBSTEPSTATUS, State) == 260);
static_assert(offsetof(S_USBSTEPSTATUS, piThread) == 264);
static_assert(offsetof(S_USBSTEPSTATUS, StepCount) == 264 + sizeof(void*));
static_assert(offsetof(S_USBSTEPSTATUS, StepIndex) == 268 + sizeof(void*));
static_assert(offsetof(S_USBSTEPSTATUS, Hub) == 272 + sizeof(void*));
static_assert(offsetof(S_USBSTEPSTATUS, Port) == 274 + sizeof(void*));
static_assert(sizeof(S_USBSTEPSTATUS) == (sizeof(void*) == 8 ? 288 : 280));
