// The per-device progress sink that a step reports to while it runs.
#pragma once

#include <cstdint>

#include "step_thread.h"

// Message levels and sinks of ShowMessage.
constexpr int kMessageNormal = 0;
constexpr int kMessageError = 1;
constexpr int kSinkUi = 0;
constexpr int kSinkLog = 1;
constexpr int kSinkAll = 255;

// Report result codes: how the UI colours a status text.
constexpr int kReportNormal = 0;
constexpr int kReportFailed = 1;
constexpr int kReportCompleted = 2;

// Lent to a step for one run; no release.
class I_ZVUSBUSBStepProgress {
public:
    // Plug-ins pass (range, position, nullptr, 0).
    virtual int UpdateProgress(std::uint32_t range, std::uint32_t position, const char* text, int result) = 0;
    virtual int ShowDeviceStatus(eDeviceStatus status, std::uint16_t hub, std::uint16_t port, int stepCount,
                                 int stepIndex, const char* text, int result) = 0;
    virtual int ShowMessage(const char* text, int level, int sinks) = 0;

protected:
    ~I_ZVUSBUSBStepProgress() = default;
};
