// Per-device progress: what one device's step thread, its steps and the
// waiting thread report goes to the operator UI's row of the device, to the
// device's log file "log/Hub%d_Port%d.log" and to its track text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "cl/cl_string.h"
#include "stepcontract/step_progress.h"

// Handed to the UI by pointer with every report.
struct S_DeviceProgressInfo {
    std::uint32_t StepCount;
    std::uint32_t StepIndex;  // 0-based
    std::uint32_t Range;      // the running step's total work units
    std::uint32_t Position;   // the units done
};
static_assert(sizeof(S_DeviceProgressInfo) == 16);

// The UI's side, lent to the engine; called on step threads.
class I_ZVUSBDeviceListProgressCallBack {
public:
    virtual int UpdateDeviceProgress(const char* deviceName, const S_DeviceProgressInfo* progress,
                                     const char* text, int result) = 0;
    virtual int UpdatePortProgress(eDeviceStatus status, std::uint16_t hub, std::uint16_t port,
                                   const S_DeviceProgressInfo* progress, const char* text, int result) = 0;

protected:
    ~I_ZVUSBDeviceListProgressCallBack() = default;
};

class C_ZVUSBThreadDeviceProgress final : public I_ZVUSBUSBStepProgress {
public:
    // The track text keeps at most about this many bytes, its newest lines,
    // so that a long production run cannot grow it without end.
    static constexpr std::size_t kTrackTextLimit = 1 << 20;

    explicit C_ZVUSBThreadDeviceProgress(std::size_t trackTextLimit = kTrackTextLimit);
    ~C_ZVUSBThreadDeviceProgress();
    C_ZVUSBThreadDeviceProgress(const C_ZVUSBThreadDeviceProgress&) = delete;
    C_ZVUSBThreadDeviceProgress& operator=(const C_ZVUSBThreadDeviceProgress&) = delete;

    int UpdateProgress(std::uint32_t range, std::uint32_t position, const char* text, int result) override;
    int ShowDeviceStatus(eDeviceStatus status, std::uint16_t hub, std::uint16_t port, int stepCount,
                         int stepIndex, const char* text, int result) override;
    int ShowMessage(const char* text, int level, int sinks) override;

    // Keeps both and writes the run's first log line.
    void AttachDevice(I_ZVUSBDeviceListProgressCallBack* callback, const char* deviceName);
    // Opens "./log/<fileName>" for appending; 1, or 0 when it cannot be opened.
    int OpenDeviceLog(const char* fileName);
    // Closes the log file of a run that has ended; a later line opens it
    // again for that one line, appending.
    void CloseDeviceLog();
    int SetCurrentStepName(const char* name);
    int ShowStepText(int stepCount, int stepIndex, const char* text, int result);
    // One time-stamped line to the debugger output, the log file and the
    // track text; 0 when the track text could not take it.
    int WriteDeviceLog(const char* text);

    // The track text so far is the run's own record: trimming takes the
    // lines written after it first.
    void KeepTrackText();

    // Copies, safe to take while other threads report.
    C_CLString GetTrackText() const;
    C_CLString GetDeviceName() const;
    S_DeviceProgressInfo GetProgress() const;
    C_CLString GetLastStatusText() const;

private:
    // What a UI call needs, copied under the state lock so that the call
    // itself runs with no lock held.
    struct Report {
        I_ZVUSBDeviceListProgressCallBack* callback;
        C_CLString deviceName;
        S_DeviceProgressInfo progress;
    };
    Report TakeReport() const;  // m_stateMutex held
    // Stores the step numbers and takes the report; false without a UI.
    bool TakeStepReport(int stepCount, int stepIndex, Report& report);
    // Makes the text the last status text and logs it.
    void KeepStatusText(const char* text);
    void TrimTrackText();  // the progress lock held

    const std::size_t m_trackTextLimit;

    mutable std::mutex m_stateMutex;  // guards the members up to m_callback
    S_DeviceProgressInfo m_progress{};
    C_CLString m_deviceName;
    C_CLString m_lastStatusText;
    C_CLString m_currentStepName;
    I_ZVUSBDeviceListProgressCallBack* m_callback = nullptr;  // not owned

    // Under C_FabThreadDevProgThreadLock, shared by every device's log.
    C_CLString m_trackText;
    std::size_t m_trackKept = 0;  // the head of m_trackText that KeepTrackText marked
    std::FILE* m_logFile = nullptr;
    std::string m_logPath;  // for the lines after CloseDeviceLog
};
