// A whole download driven through the tool core only, as the operator UI
// drives it: the core made on a program folder, its ports enabled, the
// devices enumerated, the operator's start after the script check, the USB
// device library's arrival and removal notices passed on (enumerate, add
// the device's port, start with flag 0), the operator's stop, and the core's
// release. Used by the end-to-end tests, the benchmark and `make run`.
#pragma once

#include <core/tool_core_interface.h>
#include <device/message_box.h>
#include <stepcontract/step_record.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace download {

namespace fs = std::filesystem;

// The tool settings: the script in conf/Script, the ready count and the
// enabled ports of hub 1.
std::string ToolSettingsText(const std::string& scriptName, int readyCount, int ports);
// A chip-information file of the type naming these step plug-ins (stored
// paths below the program folder, without extension).
std::string ChipInfoText(const std::string& type, const std::vector<std::string>& plugIns);
// Writes the script (CPU type and steps) to the path; false when it was not written.
bool WriteScriptFile(const fs::path& path, const std::string& cpuType,
                     const std::vector<S_USBSTEPCONTAIN>& steps);

// A step of the test steps (engine/tests_e2e/plugin).
S_USBSTEPCONTAIN TestStep(const char* action, const char* codeFile = "", std::uint32_t length = 0);
// The script of a device that reboots into in-system programming halfway:
// the first pass writes the image, has the device restart (after the phases
// of `rebootCommand`) and waits; the new thread of the device that came back
// skips to the read-back of the image into out/<name> with the hub and port
// behind, the step that ends the device's in-system programming.
std::vector<S_USBSTEPCONTAIN> RebootScript(const char* image, std::uint32_t imageSize,
                                           std::uint32_t rebootCommand);

struct CoreDeviceResult {
    std::string name;
    std::uint16_t hub = 0;
    std::uint16_t port = 0;
    int status = -1;         // the status of its port, as the operator sees it (-1: no such port)
    bool listed = false;     // the core still has it in its tool device list
    std::string statusText;  // the last text its row showed
    std::string track;       // its track text
};

// How long the loop waits for what a test awaits: a bound that only keeps a
// broken run from hanging, never a timing.
inline constexpr std::chrono::seconds kRunBound{240};

class CoreDownload final : public I_ZVUSBDeviceListProgressCallBack, public I_MessageBoxService {
public:
    // Makes the folder the program folder, creates the core there and
    // brings it up as the main window does: tool version, default status,
    // script path, the enabled ports, an enumeration, the progress callback.
    CoreDownload(const fs::path& programFolder, std::uint32_t toolVersion);
    // Releases the core (which stops and awaits a running download).
    ~CoreDownload();
    CoreDownload(const CoreDownload&) = delete;
    CoreDownload& operator=(const CoreDownload&) = delete;

    I_ZVUSBToolCore& Core() { return *m_core; }
    // The operator's start: every step checked (warnings pass), then the
    // core's start. False, with the texts, when a check fails.
    bool Start(std::vector<std::string>* checkErrors = nullptr,
               std::vector<std::string>* checkWarnings = nullptr);
    // The window's message loop: device notices until `done` holds. Throws,
    // naming `what` was awaited and for how long, once `bound` has passed.
    void RunUntil(const std::string& what, const std::function<bool()>& done,
                  std::chrono::seconds bound = kRunBound);
    // The same loop while devices reboot: the virtual clock lets the devices
    // that left come back, in steps of half the reboot delay, and only while
    // every device off the bus is waited for on its port and no longer
    // listed (one back before it was dropped would be taken for the one that
    // left). A device that leaves during a step cannot come back within it:
    // the next step waits until it is dropped. With `refresh`, an
    // enumeration drops the devices waited for that are still listed.
    void RunThroughReboots(const std::string& what, const std::function<bool()>& done,
                           std::uint32_t rebootDelayMs, bool refresh = false);
    // The period of the window's 2-second timer, which runs the arrival
    // path while a device's driver is not ready; tests shorten it. Each of
    // its ticks lets the program's 2 seconds pass on the virtual clock.
    void SetDriverTimerMs(int ms) { m_driverTimer = std::chrono::milliseconds(ms); }
    // Every device found so far has its final status (Finish or Fail) on its port.
    bool AllSettled();
    // The operator's stop; notices are handled until the run has ended.
    void Stop();
    // Until no device notice waits.
    void HandlePendingNotices();
    // Releases the core now (the destructor does it otherwise).
    void Release();

    // Every device found so far, in the order first found; without their
    // tracks unless asked.
    std::vector<CoreDeviceResult> Results(bool tracks = true);
    int PortStatus(std::uint16_t hub, std::uint16_t port);
    // A command for the simulated devices ("advance MS", "plug NAME", ...).
    bool Control(const std::string& command);
    int Removals(const std::string& name);
    int Arrivals(const std::string& name);
    // When the device's last arrival notice came.
    std::optional<std::chrono::steady_clock::time_point> ArrivalTime(const std::string& name);
    // Called with every text a device's row is shown, on the step threads.
    void SetTextObserver(std::function<void(const std::string& device, const std::string& text)> observer);
    std::vector<std::string> Boxes();

    // ---- the window's side that the engine calls
    int UpdateDeviceProgress(const char* deviceName, const S_DeviceProgressInfo* progress, const char* text,
                             int result) override;
    int UpdatePortProgress(eDeviceStatus status, std::uint16_t hub, std::uint16_t port,
                           const S_DeviceProgressInfo* progress, const char* text, int result) override;
    void Show(const char* text, const char* caption, MessageBoxIcon icon) override;
    void Post(const char* text, const char* caption, MessageBoxIcon icon) override;

private:
    struct Notice {
        bool arrived;
        std::string name;
    };
    static void OnNotice(void* context, int arrived, const char* name, std::uint16_t hub, std::uint16_t port);
    void HandleNotice(const Notice& notice);
    // The window's timer: the arrival path while a driver is not ready.
    void DriverTimerTick();
    // EnumerateDevices, then the devices found are remembered.
    void Enumerate();
    void EnablePortsOfTheList();
    void AutoAddList();

    fs::path m_previousFolder;
    I_MessageBoxService* m_previousBoxes = nullptr;
    I_ZVUSBToolCore* m_core = nullptr;
    bool m_downloading = false;
    std::set<std::pair<std::uint16_t, std::uint16_t>> m_checkedPorts;
    std::vector<CoreDeviceResult> m_found;          // name, hub and port of every device found
    std::chrono::milliseconds m_driverTimer{2000};  // real time between ticks
    std::chrono::steady_clock::time_point m_lastTick = std::chrono::steady_clock::now();

    std::mutex m_mutex;  // guards the members below
    std::condition_variable m_noticed;
    std::deque<Notice> m_notices;
    std::map<std::string, int> m_removals;
    std::map<std::string, int> m_arrivals;
    std::set<std::string> m_away;  // devices off the bus
    std::map<std::string, std::chrono::steady_clock::time_point> m_arrivalTimes;
    std::function<void(const std::string&, const std::string&)> m_textObserver;
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::string> m_portTexts;
    std::map<std::string, std::string> m_deviceTexts;
    std::vector<std::string> m_boxes;
};

}  // namespace download
