/*
 * Writes the settings, chip information and script files of a program folder, then runs a tool
 * core on that folder from one driving thread. Device notices reach it through a callback that
 * queues them under m_mutex, and the RunUntil loop takes them out one at a time and makes the core
 * calls they need. Progress texts and message boxes are recorded under the same mutex. After
 * construction the order is Start, RunUntil, Stop, while Release ends the use of the core. Results
 * joins the devices remembered in m_found with the core's current port status and the recorded
 * texts.
 */
#include "core_harness.h"

#include <cl/cl_string.h>
#include <config/script_file_parser.h>
#include <device/usb_library_loader.h>
#include <dlfcn.h>
#include <os/program_folder.h>
#include <stepcontract/step_codes.h>
#include <stepcontract/step_data.h>
#include <usblib/zv_usb_lib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "download_harness.h"

namespace download {

namespace {

// The last line ends in CR LF too, so {"a", "b"} gives "a\r\nb\r\n"; an empty list gives an empty
// text.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// Gives -1 both when the list has no such port and when its entry cannot be read.
int PortStatusIn(I_ZVUSBToolPortStatusList& ports, std::uint16_t hub, std::uint16_t port) {
    eDeviceStatus status = eDeviceStatus_None;
    const int entry = ports.FindPort(std::int16_t(hub), std::int16_t(port));
    return entry >= 0 && ports.GetStatusAt(entry, &status) != 0 ? int(status) : -1;
}

// The window's timer that runs the arrival path while a driver is not ready.
constexpr int kDriverTimerPeriodMs = 2000;

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>";

// The current folder for a scope.
class InFolder {
public:
    // The initializer reads the old folder before the body changes it. A folder that cannot be
    // entered throws here, with the current folder unchanged.
    explicit InFolder(const fs::path& folder) : m_previous(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() {
        // The overload with an error code does not throw, which matters in a destructor that may
        // run while another exception unwinds.
        std::error_code ignored;
        fs::current_path(m_previous, ignored);
    }
    // A copy would put the folder back a second time, at the end of its own scope.
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    fs::path m_previous;
};

}  // namespace

// Backslashes are stored doubled: for "sample.conf" the file reads ScriptFile=".\\sample.conf"
// with two backslashes. Ports run from 1 to `ports`; with 0 the EnablePorts element stays empty.
std::string ToolSettingsText(const std::string& scriptName, int readyCount, int ports) {
    std::vector<std::string> lines = {kDeclaration,
                                      "<USBTool>",
                                      "\t<ToolSetting>",
                                      "\t\tScriptFile=\".\\\\" + scriptName + "\"",
                                      "\t\tPromptForAddDevToList=\"0\"",
                                      "\t\tReadyDeviceCount=\"" + std::to_string(readyCount) + "\"",
                                      "\t\t<EnablePorts>"};
    for (int port = 1; port <= ports; ++port)
        for (const std::string& line :
             {std::string("\t\t\t<Port>"), std::string("\t\t\t\tHub=\"1\""),
              "\t\t\t\tPort=\"" + std::to_string(port) + "\"", std::string("\t\t\t</Port>")})
            lines.push_back(line);
    for (const char* line : {"\t\t</EnablePorts>", "\t</ToolSetting>", "\t<LogTimeSetting>",
                             "\t\tEnableAllStepTimeStamp=\"0\"", "\t\tEnableEachStepTimeStamp=\"0\"",
                             "\t\tEnableStartDownloadTimeStamp=\"0\"", "\t</LogTimeSetting>", "</USBTool>"})
        lines.push_back(line);
    return Lines(lines);
}

std::string ChipInfoText(const std::string& type, const std::vector<std::string>& plugIns) {
    std::vector<std::string> lines = {kDeclaration,  "<" + type + "_ChipInfo>",
                                      "\t<ToolID>",  "\t\tToolID=\"0x0A51\"",
                                      "\t</ToolID>", "\t<SupportStep>"};
    for (const std::string& plugIn : plugIns) {
        std::string stored = plugIn;
        // The search resumes behind the pair just written, otherwise it would find its own second
        // backslash and never end. In StepDll\Foo the backslash at 7 becomes two, and the search
        // goes on at 9.
        for (std::size_t at = stored.find('\\'); at != std::string::npos; at = stored.find('\\', at + 2))
            stored.replace(at, 1, "\\\\");
        lines.push_back("\t\t<LIB>");
        // The name is what follows the last backslash. Without one, rfind gives npos, npos + 1
        // wraps to 0 and the whole text is the name.
        lines.push_back("\t\t\tName=\"" + plugIn.substr(plugIn.rfind('\\') + 1) + "\"");
        lines.push_back("\t\t\tPath=\"" + stored + "\"");
        lines.push_back("\t\t</LIB>");
    }
    for (const char* line :
         {"\t</SupportStep>", "\t<EmunuateParam>", "\t\tVID=\"3F2A\"", "\t\tPID=\"0C01\"",
          "\t\tAuthorizeType=\"0\"", "\t\tTableType=\"0\"", "\t\tDiskType=\"0\"", "\t</EmunuateParam>"})
        lines.push_back(line);
    lines.push_back("</" + type + "_ChipInfo>");
    return Lines(lines);
}

bool WriteScriptFile(const fs::path& path, const std::string& cpuType,
                     const std::vector<S_USBSTEPCONTAIN>& steps) {
    // The CPU type is taken once its chip information is read, from the
    // program folder the script lies in (conf/Script below it).
    InFolder programFolder(path.parent_path().parent_path().parent_path());
    I_ZVUSBScriptFileParser* parser = nullptr;
    CreateUSBScriptFileParser(&parser);
    if (parser == nullptr) return false;
    parser->SetCPUType(cpuType.c_str());
    // Taken by value, so that filling in LengthText leaves the caller's steps as they were.
    for (S_USBSTEPCONTAIN step : steps) {
        // A script keeps Length as its text.
        if (step.LengthText[0] == '\0' && step.Length != 0)
            std::snprintf(step.LengthText, sizeof step.LengthText, "%u", step.Length);
        parser->AddStep(&step);
    }
    std::string stored = fs::absolute(path).string();
    for (char& c : stored)
        if (c == '/') c = '\\';
    // The outcome is kept in a local because the parser must not be used after its Release.
    const bool written = parser->SaveScriptFile(stored.c_str()) == kConfigOk;
    parser->Release();
    return written;
}

// Zeroing the record first leaves each field not set here at 0 or an empty text. Names too long
// for their arrays are cut by snprintf and stay terminated.
S_USBSTEPCONTAIN TestStep(const char* action, const char* codeFile, std::uint32_t length) {
    S_USBSTEPCONTAIN step;
    std::memset(&step, 0, sizeof step);
    std::snprintf(step.ActionName, sizeof step.ActionName, "%s", action);
    std::snprintf(step.CodeFile, sizeof step.CodeFile, "%s", codeFile);
    step.Length = length;
    step.DataLength = kStepDataUsedLength;
    return step;
}

// The chip type and start address are the same in the skip, write and read steps, so all three
// speak of the same place. The order matters: the skip comes before the write, so that the second
// pass can go past both the write and the reboot.
std::vector<S_USBSTEPCONTAIN> RebootScript(const char* image, std::uint32_t imageSize,
                                           std::uint32_t rebootCommand) {
    constexpr std::uint32_t kNand = 0;
    constexpr std::uint32_t kAddress = 0x100;
    S_USBSTEPCONTAIN skip = TestStep("SkipWhenWritten", image, 4);
    skip.ChipType = kNand;
    SetStepDataWord(skip, kStepDataStartAddress, kAddress);
    S_USBSTEPCONTAIN reboot = TestStep("IspReboot");
    // The test step takes its reboot command in the ChipType field.
    reboot.ChipType = rebootCommand;
    // Keeps the file name alone: images\system.bin becomes out\system.bin, and a name without a
    // backslash is used whole.
    const std::string output =
        std::string("out\\") + std::string(image).substr(std::string(image).rfind('\\') + 1);
    S_USBSTEPCONTAIN read = ReadStep(output, imageSize, kNand, kAddress, 64, true);
    std::snprintf(read.AliasName, sizeof read.AliasName, "%s", "SetDevIspModFinish");
    return {skip, WriteStep(image, kNand, kAddress, 64, true, false), reboot, read};
}

// ---- bringing the core up and down ------------------------------------------------

CoreDownload::CoreDownload(const fs::path& programFolder, std::uint32_t toolVersion)
    : m_previousFolder(fs::current_path()) {
    // Installed before the core exists, so that boxes shown during its creation already land in
    // m_boxes; the former service is kept for the destructor.
    m_previousBoxes = SetMessageBoxService(this);
    // The override names a program file inside the folder, not the folder itself.
    os::SetProgramPathOverride((programFolder / "Fabrino").string());
    C_USBLibraryLoader::Instance().SetUSBLibraryPath((programFolder / "ZelvoUSBLibEx.so").c_str());
    // The step UI provider loses a few bytes of its own each time it is
    // unloaded; kept loaded, the sanitizer still sees every other leak.
    dlopen((programFolder / "StepDll/ZADaziRIVuruduru.so").c_str(), RTLD_NOW | RTLD_NODELETE);

    CreateUSBToolCore(&m_core);
    if (m_core == nullptr) throw std::runtime_error("no tool core");
    m_core->SetToolVersion(toolVersion);
    m_core->SetDefaultDeviceStatus(0);
    C_CLString scriptPath;
    m_core->GetScriptFilePath(&scriptPath);
    // Registered before the first enumeration: a device that arrives while it runs is queued and
    // handled later by the loop.
    const auto notify = GetUSBLibraryFunction<ZVAPI_SetZVUsbDeviceNotify_t>("ZVAPI_SetZVUsbDeviceNotify");
    if (notify == nullptr || notify(&CoreDownload::OnNotice, this) != kZVUsbOk)
        throw std::runtime_error("no device notices from the USB device library");
    // The listed ports come first, as they fill m_checkedPorts; AutoAddList then enables just the
    // ports of found devices that are not in that set.
    EnablePortsOfTheList();
    Enumerate();
    AutoAddList();
    m_core->SetDeviceListProgressCallBack(this);
}

CoreDownload::~CoreDownload() {
    // The core goes first. Release still looks up a function in the device library, so the library
    // path must hold until then, and boxes shown during the release still reach this object.
    Release();
    C_USBLibraryLoader::Instance().SetUSBLibraryPath(nullptr);
    os::SetProgramPathOverride("");
    SetMessageBoxService(m_previousBoxes);
    std::error_code ignored;
    fs::current_path(m_previousFolder, ignored);
}

void CoreDownload::Release() {
    // Makes a second call harmless, such as the destructor's after an explicit Release.
    if (m_core == nullptr) return;
    // The notice callback is removed before the core is released, because its context is this
    // object.
    if (const auto notify = GetUSBLibraryFunction<ZVAPI_SetZVUsbDeviceNotify_t>("ZVAPI_SetZVUsbDeviceNotify"))
        notify(nullptr, nullptr);
    m_core->Release();
    m_core = nullptr;
}

// ---- what the window does ---------------------------------------------------

void CoreDownload::Enumerate() {
    m_core->EnumerateDevices();
    I_ZVUSBDeviceList* devices = nullptr;
    m_core->GetAvailableDeviceList(&devices);
    for (int i = 0; devices != nullptr && i < devices->GetCount(); ++i) {
        S_ZVUSBDeviceInfo info;
        if (devices->GetDeviceInfo(i, &info) == 0) continue;
        // A device is known by name, hub and port together. One that returns to its port adds no
        // entry, while one moved from port 1 to port 2 gets a second. Entries are not removed, so
        // a device that left still appears in Results.
        const bool known = std::any_of(m_found.begin(), m_found.end(), [&](const CoreDeviceResult& found) {
            return found.name == info.DeviceName && found.hub == info.HubNumber &&
                   found.port == info.PortNumber;
        });
        if (known) continue;
        CoreDeviceResult found;
        found.name = info.DeviceName;
        found.hub = info.HubNumber;
        found.port = info.PortNumber;
        m_found.push_back(found);
    }
}

void CoreDownload::EnablePortsOfTheList() {
    I_ZVUSBToolPortStatusList* ports = nullptr;
    m_core->GetPortStatusList(&ports);
    for (int i = 0; i < ports->GetCount(); ++i) {
        std::int16_t hub = 0, port = 0;
        eDeviceStatus status = eDeviceStatus_None;
        // Ports with status None are passed over: they are neither enabled nor recorded, so
        // AutoAddList may still enable them once a device is found there.
        if (ports->GetPortStatus(i, &hub, &port, &status) == 0 || status == eDeviceStatus_None) continue;
        m_checkedPorts.insert({std::uint16_t(hub), std::uint16_t(port)});
        m_core->EnablePort(std::uint16_t(hub), std::uint16_t(port), 1);
    }
}

void CoreDownload::AutoAddList() {
    I_ZVUSBDeviceList* devices = nullptr;
    m_core->GetAvailableDeviceList(&devices);
    for (int i = 0; devices != nullptr && i < devices->GetCount(); ++i) {
        S_ZVUSBDeviceInfo info;
        if (devices->GetDeviceInfo(i, &info) == 0 || info.HubNumber == 0xFFFF || info.PortNumber == 0xFFFF)
            continue;
        // insert reports false for a port already in the set, so a port is enabled here at most
        // once in the life of this object, however often its device returns.
        if (!m_checkedPorts.insert({info.HubNumber, info.PortNumber}).second) continue;
        m_core->EnablePort(info.HubNumber, info.PortNumber, 1);
    }
}

bool CoreDownload::Start(std::vector<std::string>* checkErrors, std::vector<std::string>* checkWarnings) {
    const int count = m_core->GetStepCount();
    bool failed = false;
    // The loop goes on after a failed check, so the caller gets the texts of all failing steps at
    // once. Indexes start at 0 and the texts at 1: index 0 reads "step 1: ...".
    for (int i = 0; i < count; ++i) {
        C_CLString message;
        const int code = m_core->CheckStep(i, &message);
        if (code == kCheckPassed) continue;
        const std::string text = "step " + std::to_string(i + 1) + ": " + message;
        if (IsCheckWarning(code)) {
            if (checkWarnings != nullptr) checkWarnings->push_back(text);
            continue;
        }
        if (checkErrors != nullptr) checkErrors->push_back(text);
        failed = true;
    }
    if (failed) return false;
    m_core->StartDownload(1);  // the window does not look at its result
    // From here HandleNotice takes its running branch, which also starts the download of devices
    // that arrive.
    m_downloading = true;
    return true;
}

void CoreDownload::OnNotice(void* context, int arrived, const char* name, std::uint16_t, std::uint16_t) {
    auto* self = static_cast<CoreDownload*>(context);
    const std::string device = name != nullptr ? name : "";
    // The callback just records and wakes the loop. The core calls follow in HandleNotice, outside
    // this callback and without the lock.
    std::lock_guard lock(self->m_mutex);
    self->m_notices.push_back({arrived != 0, device});
    if (arrived != 0) {
        ++self->m_arrivals[device];
        self->m_arrivalTimes[device] = std::chrono::steady_clock::now();
        self->m_away.erase(device);
    } else {
        ++self->m_removals[device];
        self->m_away.insert(device);
    }
    self->m_noticed.notify_all();
}

void CoreDownload::HandleNotice(const Notice& notice) {
    if (!m_downloading) {
        // The port checks again, then the devices.
        EnablePortsOfTheList();
        Enumerate();
        AutoAddList();
        return;
    }
    Enumerate();
    // A removal enumerates as well but enables no port; the same holds for an arrival when the
    // settings ask the operator first.
    if (notice.arrived && m_core->IsPromptForAddDevToList() == 0) AutoAddList();
    // A device that came back or a newly enabled port joins the run.
    m_core->StartDownload(0);
}

void CoreDownload::HandlePendingNotices() {
    for (;;) {
        Notice notice;
        {
            // The lock covers the queue alone. HandleNotice calls the core, whose progress
            // callbacks take the same non-recursive mutex, so holding it there could deadlock.
            std::lock_guard lock(m_mutex);
            if (m_notices.empty()) return;
            notice = m_notices.front();
            m_notices.pop_front();
        }
        HandleNotice(notice);
    }
}

void CoreDownload::DriverTimerTick() {
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastTick < m_driverTimer) return;
    // Set even when no driver is waiting, so the core is asked once per period rather than on each
    // idle pass of the loop.
    m_lastTick = now;
    if (m_core->IsAnyDevDriverNotReady() == 0) return;
    // The program's period passes between two ticks. On the virtual clock
    // nothing else need move it: a device in its not-ready window while no
    // other device works would never open. (The real clock refuses this and
    // moves by itself.)
    Control("advance " + std::to_string(kDriverTimerPeriodMs));
    // Handled directly, without the queue, so it does not count in m_arrivals or touch m_away.
    HandleNotice({true, ""});
}

void CoreDownload::RunUntil(const std::string& what, const std::function<bool()>& done,
                            std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The condition is tested before the deadline, so one that already holds returns even with a
    // bound of zero. It runs without the mutex and may therefore call Results or Boxes.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("waited " + std::to_string(bound.count()) + " s for " + what);
        Notice notice;
        bool noticed = false;
        {
            std::unique_lock lock(m_mutex);
            // The wait is short because `done` can become true without a notice, for instance
            // through a port status. The predicate catches notices queued before the wait began.
            noticed =
                m_noticed.wait_for(lock, std::chrono::milliseconds(2), [&] { return !m_notices.empty(); });
            if (noticed) {
                notice = m_notices.front();
                m_notices.pop_front();
            }
        }
        // The timer gets its turn just when the queue is empty; waiting notices go first.
        if (!noticed) {
            DriverTimerTick();
            continue;
        }
        HandleNotice(notice);
    }
}

void CoreDownload::RunThroughReboots(const std::string& what, const std::function<bool()>& done,
                                     std::uint32_t rebootDelayMs, bool refresh) {
    // A delay of 500 gives steps of 250. Delays of 0 and 1 would give 0, so the step is raised to
    // 1 to keep the clock moving.
    const std::uint32_t step = std::max<std::uint32_t>(1, rebootDelayMs / 2);
    RunUntil(what, [&] {
        const std::vector<CoreDeviceResult> devices = Results(false);
        std::set<std::string> away;
        {
            std::lock_guard lock(m_mutex);
            away = m_away;
        }
        const auto awaited = [](const CoreDeviceResult& d) { return d.status == eDeviceStatus_ISPBoot; };
        // The list was read before this enumeration, so a device it drops counts as unlisted on
        // the next pass, not on this one.
        if (refresh && std::any_of(devices.begin(), devices.end(),
                                   [&](const CoreDeviceResult& d) { return awaited(d) && d.listed; }))
            m_core->EnumerateDevices();
        // A device that leaves after these reads comes back a whole reboot
        // delay later, not within this step: the next one waits for it.
        const bool ready = !away.empty() && std::all_of(devices.begin(), devices.end(), [&](const auto& d) {
            return away.count(d.name) == 0 || (awaited(d) && !d.listed);
        });
        // Throwing at once names the cause; otherwise the loop would run until its bound and
        // report a mere timeout.
        if (ready && !Control("advance " + std::to_string(step)))
            throw std::runtime_error("the simulated devices refused to advance their clock");
        return done();
    });
}

bool CoreDownload::AllSettled() {
    I_ZVUSBToolPortStatusList* ports = nullptr;
    m_core->GetPortStatusList(&ports);
    // With no device found yet this is true at once, so a caller that expects devices has to check
    // their number itself.
    return std::all_of(m_found.begin(), m_found.end(), [&](const CoreDeviceResult& device) {
        const int status = PortStatusIn(*ports, device.hub, device.port);
        return status == eDeviceStatus_Finish || status == eDeviceStatus_Fail;
    });
}

int CoreDownload::PortStatus(std::uint16_t hub, std::uint16_t port) {
    I_ZVUSBToolPortStatusList* ports = nullptr;
    m_core->GetPortStatusList(&ports);
    return PortStatusIn(*ports, hub, port);
}

void CoreDownload::Stop() {
    m_core->StopDownload();
    // m_downloading stays true until the core reports the end, so notices in between are still
    // handled as those of a running download.
    RunUntil("the download to end after the operator's stop", [&] { return m_core->IsDownloading() == 0; });
    m_downloading = false;
}

std::vector<CoreDeviceResult> CoreDownload::Results(bool tracks) {
    // Works on a copy; status, texts and listing are filled in there, and m_found keeps just the
    // identities.
    std::vector<CoreDeviceResult> results = m_found;
    I_ZVUSBToolPortStatusList* ports = nullptr;
    m_core->GetPortStatusList(&ports);
    for (CoreDeviceResult& result : results) {
        result.status = PortStatusIn(*ports, result.hub, result.port);
        int listed = 0;
        result.listed = m_core->FindToolDevice(result.name.c_str(), result.hub, result.port, &listed) != 0;
        C_CLString track;
        if (tracks && m_core->GetTrackInfo(result.name.c_str(), &track) != 0) result.track = track;
        // Taken after the core calls for this device, so that the mutex is not held across them. A
        // device without a text yet gets an empty one.
        std::lock_guard lock(m_mutex);
        result.statusText = m_deviceTexts[result.name];
    }
    return results;
}

bool CoreDownload::Control(const std::string& command) {
    // A device library without this function gives false, as does a refused command; the reply
    // text is dropped.
    const auto control = GetUSBLibraryFunction<ZVSIM_Control_t>("ZVSIM_Control");
    char reply[256] = {};
    return control != nullptr && control(command.c_str(), reply, sizeof reply) == kZVUsbOk;
}

int CoreDownload::Removals(const std::string& name) {
    std::lock_guard lock(m_mutex);
    // An unknown name counts as 0.
    return m_removals[name];
}

int CoreDownload::Arrivals(const std::string& name) {
    std::lock_guard lock(m_mutex);
    return m_arrivals[name];
}

std::optional<std::chrono::steady_clock::time_point> CoreDownload::ArrivalTime(const std::string& name) {
    std::lock_guard lock(m_mutex);
    const auto found = m_arrivalTimes.find(name);
    // Unlike the counters, an unknown name has no neutral value here, so the result is empty.
    if (found == m_arrivalTimes.end()) return std::nullopt;
    return found->second;
}

void CoreDownload::SetTextObserver(std::function<void(const std::string&, const std::string&)> observer) {
    // A step thread may already have copied the former observer, so that one can still be called
    // once after this returns. What it captures must live that long.
    std::lock_guard lock(m_mutex);
    m_textObserver = std::move(observer);
}

std::vector<std::string> CoreDownload::Boxes() {
    std::lock_guard lock(m_mutex);
    return m_boxes;
}

int CoreDownload::UpdateDeviceProgress(const char* deviceName, const S_DeviceProgressInfo*, const char* text,
                                       int) {
    const std::string device = deviceName != nullptr ? deviceName : "";
    const std::string shown = text != nullptr ? text : "";
    std::function<void(const std::string&, const std::string&)> observer;
    {
        std::lock_guard lock(m_mutex);
        m_deviceTexts[device] = shown;
        // The observer is copied under the lock and called after it is freed, so it may use
        // methods that lock m_mutex. The text is stored first, so Results called from the observer
        // already shows it.
        observer = m_textObserver;
    }
    if (observer) observer(device, shown);
    return 1;
}

int CoreDownload::UpdatePortProgress(eDeviceStatus, std::uint16_t hub, std::uint16_t port,
                                     const S_DeviceProgressInfo*, const char* text, int) {
    std::lock_guard lock(m_mutex);
    m_portTexts[{hub, port}] = text != nullptr ? text : "";
    return 1;
}

void CoreDownload::Show(const char* text, const char* caption, MessageBoxIcon) {
    // Nobody is asked and nothing blocks: caption "Error" with text "No device" is recorded as
    // "Error: No device". Post can share this for the same reason.
    std::lock_guard lock(m_mutex);
    m_boxes.push_back(std::string(caption) + ": " + text);
}

void CoreDownload::Post(const char* text, const char* caption, MessageBoxIcon icon) {
    Show(text, caption, icon);
}

}  // namespace download
