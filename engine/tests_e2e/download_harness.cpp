/*
 * Prepares a program folder, builds step records and runs a script of them on every opened device
 * in parallel. RunFolder supplies the files; Download then points the process at them, loads the
 * plug-ins and opens one command channel per device. Run binds each channel to its own step
 * thread, with one shared script and a separate row that collects what the device reports, and
 * turns each row into a DeviceResult after the join. The current folder, program path and USB
 * library path belong to the whole process, so two Download objects alive together would overwrite
 * each other's. ReadDeviceArea checks device contents through the same channels.
 */
#include "download_harness.h"

#include <cl/cl_string.h>
#include <cl/cl_string_array.h>
#include <device/usb_library_loader.h>
#include <dlfcn.h>
#include <os/program_folder.h>
#include <stdlib.h>
#include <stepbase/command_block.h>
#include <stepcontract/step_codes.h>
#include <stepcontract/step_data.h>
#include <stepui/memory_type_codes.h>
#include <usblib/zv_usb_lib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace download {

namespace {

// This pair goes both into the simulated devices' settings and into the agent's enumeration IDs in
// OpenDevices, so the two uses have to stay equal.
constexpr const char* kVendorId = "3F2A";
constexpr const char* kProductId = "0C01";

// Pass the whole array size: at most size - 1 characters are copied and the terminator is always
// written, so longer text is cut silently.
void CopyText(char* out, std::size_t size, const std::string& text) {
    std::snprintf(out, size, "%s", text.c_str());
}

// Zeroing the whole record gives the fields a builder does not set a known value: the step is
// enabled, and its empty alias makes Check show the action name instead.
S_USBSTEPCONTAIN EmptyStep(const char* action) {
    S_USBSTEPCONTAIN step;
    std::memset(&step, 0, sizeof step);
    CopyText(step.ActionName, sizeof step.ActionName, action);
    step.DataLength = kStepDataUsedLength;
    return step;
}

// A device's row in the list: the last text and step it showed.
class RowCallback final : public I_ZVUSBDeviceListProgressCallBack {
public:
    // A null text or progress leaves the earlier value alone, so the row keeps the latest of each
    // that was really given.
    int UpdateDeviceProgress(const char*, const S_DeviceProgressInfo* progress, const char* text,
                             int result) override {
        std::lock_guard lock(m_mutex);
        if (text != nullptr) m_text = text;
        // Error messages and failed step texts both come with 1; the first
        // one says why, what follows (the unlock line) only that it did.
        if (text != nullptr && result == kReportFailed && m_reason.empty()) m_reason = text;
        if (progress != nullptr) m_lastStep = static_cast<int>(progress->StepIndex);
        return 1;
    }
    // Port reports land in the same fields as device reports; the row ignores the name, so null
    // will do.
    int UpdatePortProgress(eDeviceStatus, std::uint16_t, std::uint16_t, const S_DeviceProgressInfo* progress,
                           const char* text, int result) override {
        return UpdateDeviceProgress(nullptr, progress, text, result);
    }
    std::string Text() {
        std::lock_guard lock(m_mutex);
        return m_text;
    }
    int LastStep() {
        std::lock_guard lock(m_mutex);
        return m_lastStep;
    }
    std::string Reason() {
        std::lock_guard lock(m_mutex);
        return m_reason;
    }

private:
    std::mutex m_mutex;
    std::string m_text;
    std::string m_reason;
    int m_lastStep = -1;
};

// The tool core's part that the step threads ask: the script and the end of
// in-system programming.
class ScriptSteps final : public I_ZVUSBStepContainCallBack {
public:
    // Keeps a reference, not a copy: the script must outlive this object and stay unchanged while
    // step threads read it without a lock.
    explicit ScriptSteps(const std::vector<S_USBSTEPCONTAIN>& steps) : m_steps(steps) {}
    int GetStepCount() override { return static_cast<int>(m_steps.size()); }
    // Hands out a copy of the record. An index below 0 or equal to the step count returns 0 and
    // leaves *step untouched.
    int GetStep(int index, S_USBSTEPCONTAIN* step) override {
        if (index < 0 || index >= GetStepCount()) return 0;
        *step = m_steps[static_cast<std::size_t>(index)];
        return 1;
    }
    int NotifyThreadInWaitingConnect(std::uint16_t, std::uint16_t, eDeviceStatus) override { return 1; }
    // All step threads of a run share this object and may report at the same moment, hence the
    // atomic counter.
    int SetISPModeFinish() override {
        ++m_ispFinishReports;
        return 1;
    }
    int IspFinishReports() const { return m_ispFinishReports.load(); }

private:
    const std::vector<S_USBSTEPCONTAIN>& m_steps;
    std::atomic<int> m_ispFinishReports{0};
};

}  // namespace

RunFolder::RunFolder(const fs::path& builtFolder, const std::string& usbLibrarySettings,
                     const fs::path& parent) {
    // mkdtemp replaces the X characters in place, so it needs a writable string, and the same
    // string then holds the real folder name.
    std::string pattern = (parent / "fabrino-download-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    root_ = pattern;
    fs::copy_file(builtFolder / "ZelvoUSBLibEx.so", root_ / "ZelvoUSBLibEx.so");
    fs::copy(builtFolder / "conf", root_ / "conf", fs::copy_options::recursive);
    // The plug-ins themselves are shared: they load their siblings from the
    // running program's folder, which must give the same files.
    fs::create_directory_symlink(fs::absolute(builtFolder) / "StepDll", root_ / "StepDll");
    // This replaces the settings in the copied conf folder, so the built folder keeps its own.
    if (!usbLibrarySettings.empty())
        std::ofstream(root_ / "conf" / "ZelvoUSBLibEx.conf") << usbLibrarySettings;
}

RunFolder::RunFolder() {
    std::string pattern = (fs::temp_directory_path() / "fabrino-run-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    root_ = pattern;
}

// StepDll is a symbolic link in a program folder, and remove_all deletes the link without
// following it, so the shared plug-ins survive. The error code overload keeps the destructor from
// throwing.
RunFolder::~RunFolder() {
    if (keep_) return;
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

// Missing parent folders are made and an existing file is replaced, which lets a test swap in a
// corrupt image. The temporary stream closes at the end of its statement, before the path is
// returned.
fs::path RunFolder::Write(const std::string& relative, const std::vector<std::uint8_t>& bytes) const {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The hub gets at least four ports even for fewer devices: a count of 2 gives "ports = 4" with
// devices on ports 1 and 2 only.
std::string SimulatedDevices(int count, bool busModel, bool virtualClock) {
    std::ostringstream conf;
    conf << "[library]\nbackend = sim\n[sim]\nclock = " << (virtualClock ? "virtual" : "real")
         << "\nbus_model = " << (busModel ? "on" : "off")
         << "\nnot_ready_ms = 0\n"
            "[hub]\nnumber = 1\nports = "
         << std::max(count, 4)
         << "\nvendor_id = 7A01\nproduct_id = 0004\nname = Hub_1\ndescription = test hub\n";
    for (int i = 1; i <= count; ++i) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "ZV%04d", i);
        conf << "[device]\nhub = 1\nport = " << i << "\nserial = " << serial << "\nvendor_id = " << kVendorId
             << "\nproduct_id = " << kProductId << "\n";
    }
    return conf.str();
}

// Values are stored without a range check; Check reports bad ones, for example 0 units per
// transfer.
S_USBSTEPCONTAIN WriteStep(const std::string& codeFile, std::uint32_t memoryType, std::uint32_t startAddress,
                           std::uint32_t unitsPerTransfer, bool readBackVerify, bool checkSumVerify) {
    S_USBSTEPCONTAIN step = EmptyStep("Write");
    CopyText(step.CodeFile, sizeof step.CodeFile, codeFile);
    step.ChipType = memoryType;
    step.ReadBackVerify = readBackVerify;
    step.CheckSumVerify = checkSumVerify;
    SetStepDataWord(step, kStepDataStartAddress, startAddress);
    SetStepDataWord(step, kStepDataUnitsPerTransfer, unitsPerTransfer);
    return step;
}

// The length is in bytes, while the start address counts in the memory type's own unit. With
// appendHubPort the file name gains a suffix, such as area.binH1P2, so devices running the same
// script at once do not write to one file.
S_USBSTEPCONTAIN ReadStep(const std::string& codeFile, std::uint32_t length, std::uint32_t memoryType,
                          std::uint32_t startAddress, std::uint32_t unitsPerTransfer, bool appendHubPort) {
    S_USBSTEPCONTAIN step = EmptyStep("Read");
    CopyText(step.CodeFile, sizeof step.CodeFile, codeFile);
    step.Length = length;
    step.ChipType = memoryType;
    SetStepDataWord(step, kStepDataStartAddress, startAddress);
    SetStepDataWord(step, kStepDataUnitsPerTransfer, unitsPerTransfer);
    SetStepDataWord(step, kStepDataAppendHubPort, appendHubPort ? 1 : 0);
    return step;
}

// The record is taken by value, so the caller's step keeps its action name.
S_USBSTEPCONTAIN Renamed(S_USBSTEPCONTAIN step, const char* action) {
    CopyText(step.ActionName, sizeof step.ActionName, action);
    return step;
}

// The wait is split over two unrelated fields: 2 s and 500 ms put 2 in the start address word and
// 500 in Length.
S_USBSTEPCONTAIN HostStep(const char* action, std::uint32_t seconds, std::uint32_t milliseconds) {
    S_USBSTEPCONTAIN step = EmptyStep(action);
    step.Length = milliseconds;
    SetStepDataWord(step, kStepDataStartAddress, seconds);
    return step;
}

Download::Download(const fs::path& programFolder, const fs::path& workFolder, bool openDevices) {
    const fs::path work = workFolder.empty() ? programFolder : workFolder;
    // Saved before the folder changes, so that the destructor can go back to it.
    m_previousFolder = fs::current_path();
    fs::current_path(work);
    fs::create_directories(work / "log");
    // Has to come before the os::ProgramFolder() call below, which builds the plug-in path from
    // it. Only the folder part matters there; RunFolder makes no file with this name.
    os::SetProgramPathOverride((fs::absolute(programFolder) / "Fabrino").string());
    C_USBLibraryLoader::Instance().SetUSBLibraryPath(
        (fs::absolute(programFolder) / "ZelvoUSBLibEx.so").c_str());

    // The step UI provider loses a few bytes of its own each time it is
    // unloaded; kept loaded, the sanitizer still sees every other leak.
    dlopen((os::ProgramFolder() + "StepDll/ZADaziRIVuruduru.so").c_str(), RTLD_NOW | RTLD_NODELETE);
    CreateUSBStepManager(&m_manager);
    C_CLStringArray everyPlugin;
    m_manager->LoadStepLibraries(&everyPlugin);
    if (openDevices) OpenDevices();
}

// Call this at most once per object: a second call would destroy the agent that the existing
// channels are bound to.
void Download::OpenDevices() {
    m_agent = std::make_unique<C_ZVUSBToolDeviceAgent>();
    m_agent->SetEnumVidPid(kVendorId, kProductId);
    const int enumerated = m_agent->RefreshDevices(0, 0, 0);
    if (enumerated != kAgentOk && enumerated != kAgentDriverNotReady)
        throw std::runtime_error("enumeration failed: " + std::to_string(enumerated));
    for (int i = 0; i < m_agent->GetDeviceCount(); ++i) {
        // A device that does not open is left out, so DeviceCount can be lower than the agent's
        // count and an index into m_devices need not match the agent's index.
        if (m_agent->OpenDevice(i) != 1) continue;
        I_ZVUsbDeviceInfo* info = m_agent->GetDeviceInfo(i);
        Device device;
        device.name = m_agent->GetDeviceName(i);
        device.hub = info->GetHubNumber();
        device.port = info->GetPortNumber();
        // Device holds a plain pointer and is copied into the vector; the channel is released
        // once, in the destructor.
        device.channel = new C_ZVUSBCommandInterFace;
        device.channel->BindDevice(device.name.c_str(), device.hub, device.port, m_agent.get());
        m_devices.push_back(device);
    }
}

// The order matters: channels are bound to the agent, so they go before it, and the agent is reset
// by hand because as a member it would otherwise outlive the clearing of the library path below.
Download::~Download() {
    if (m_manager != nullptr) m_manager->Release();
    for (Device& device : m_devices) device.channel->Release();
    if (m_agent != nullptr)
        for (int i = 0; i < m_agent->GetDeviceCount(); ++i) m_agent->CloseDevice(i);
    m_agent.reset();
    C_USBLibraryLoader::Instance().SetUSBLibraryPath(nullptr);
    os::SetProgramPathOverride("");
    std::error_code ignored;
    fs::current_path(m_previousFolder, ignored);
}

// Needs only the step manager, so it works with no device opened. Step numbers in the lines count
// from 1 over the whole script, disabled steps included: index 1 with code 0x3000 gives "Step 2
// [Write]: ... (0x3000)".
ScriptCheck Download::Check(const std::vector<S_USBSTEPCONTAIN>& script) {
    ScriptCheck check;
    for (std::size_t i = 0; i < script.size(); ++i) {
        // CheckStep takes a pointer it could write through, so it gets a copy and the caller's
        // script stays as it was.
        S_USBSTEPCONTAIN step = script[i];
        if (step.Disabled != 0) continue;
        C_CLString message;
        const int code = m_manager->CheckStep(&step, &message);
        if (code == kCheckPassed) continue;
        const char* shown = step.AliasName[0] != '\0' ? step.AliasName : step.ActionName;
        C_CLString line;
        line.FormatText("Step %zu [%s]: %s (0x%x)", i + 1, shown, message.c_str(), unsigned(code));
        (IsCheckWarning(code) ? check.warnings : check.errors).push_back(line.c_str());
    }
    return check;
}

// Refreshes only the agent's list; m_devices and its channels stay as they are. The agent must
// exist, so OpenDevices has to have run first.
int Download::Enumerate() {
    return m_agent->RefreshDevices(0, 0, 0);
}

// Looks the control function up by name in the USB library and returns false when it is not there.
// The reply is set in either case, and is empty when nothing was written to the zeroed buffer.
bool Download::Control(const std::string& command, std::string* reply) {
    const auto control = GetUSBLibraryFunction<ZVSIM_Control_t>("ZVSIM_Control");
    char text[256] = {};
    const bool done = control != nullptr && control(command.c_str(), text, sizeof text) == kZVUsbOk;
    if (reply != nullptr) *reply = text;
    return done;
}

std::vector<DeviceResult> Download::Run(const std::vector<S_USBSTEPCONTAIN>& script) {
    // Declared before the rows and threads so that it is destroyed after them: the threads hold
    // pointers to both.
    ScriptSteps steps(script);
    std::vector<std::unique_ptr<RowCallback>> rows;
    std::vector<std::unique_ptr<C_ZVUSBStepThread>> threads;
    for (const Device& device : m_devices) {
        // Each row is allocated on its own, so its address stays valid for the thread when the
        // vector grows.
        rows.push_back(std::make_unique<RowCallback>());
        auto thread = std::make_unique<C_ZVUSBStepThread>();
        thread->SetDevice(static_cast<std::int16_t>(device.hub), static_cast<std::int16_t>(device.port),
                          device.name.c_str());
        thread->SetThreadNumber(C_ZVUSBStepThread::NextThreadNumber());
        C_CLString logName;
        // Hub and port keep the logs apart, for example Hub1_Port2.log.
        logName.FormatText("Hub%d_Port%d.log", device.hub, device.port);
        thread->Progress().OpenDeviceLog(logName.c_str());
        thread->Progress().AttachDevice(rows.back().get(), device.name.c_str());
        thread->Bind(device.channel, &steps, m_manager);
        threads.push_back(std::move(thread));
    }
    // Starting waits until every thread is bound, so the devices run side by side and a setup
    // failure comes before any step runs.
    for (auto& thread : threads)
        if (!thread->Start()) throw std::runtime_error("cannot start a step thread");

    std::vector<DeviceResult> results;
    for (std::size_t i = 0; i < threads.size(); ++i) {
        // A bound that only keeps a broken run from hanging, never a timing.
        constexpr std::uint32_t kJoinBoundMs = 240000;
        // The bound applies to each join separately. Joining in device order does not slow the
        // other threads, and the row is read only after its thread has ended, so its values are
        // final.
        if (!threads[i]->GetThreadHandle()->Join(kJoinBoundMs))
            throw std::runtime_error("waited " + std::to_string(kJoinBoundMs / 1000) +
                                     " s for the step thread of " + m_devices[i].name + " to end");
        DeviceResult result;
        result.name = m_devices[i].name;
        result.hub = m_devices[i].hub;
        result.port = m_devices[i].port;
        // A thread without an exit code gets a nonzero value, so it counts as failed.
        result.exitCode = threads[i]->GetThreadHandle()->ExitCode().value_or(0xFFFFFFFF);
        result.lastStep = rows[i]->LastStep();
        result.statusText = rows[i]->Text();
        result.reason = rows[i]->Reason();
        result.track = threads[i]->Progress().GetTrackText();
        results.push_back(result);
    }
    m_ispFinishReports = steps.IspFinishReports();
    return results;
}

// A failed device with no recorded reason shows its last text instead. The state is padded to six
// characters, so "Fail" and "Finish" keep the exit codes aligned.
std::string ResultLine(const DeviceResult& device) {
    const bool failed = device.exitCode != 0;
    C_CLString line;
    line.FormatText("%-16s hub %u port %u: %-6s exit code 0x%x, %s: %s", device.name.c_str(),
                    unsigned(device.hub), unsigned(device.port), failed ? "Fail" : "Finish",
                    unsigned(device.exitCode), failed ? "reason" : "last text",
                    (failed && !device.reason.empty() ? device.reason : device.statusText).c_str());
    return line.c_str();
}

std::vector<std::uint8_t> ReadFileBytes(const fs::path& path) {
    // A stream that did not open gives an iterator already at the end, so an unreadable file looks
    // the same as an empty one.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whole 512-byte units are read and the surplus is cut at the end. For 307323 bytes the buffer is
// 307712 bytes, or 601 units: nine blocks of 64 and a last one of 25. The memory type must be one
// that FindMemoryType knows. A failed block gives an empty result rather than a partial one; a
// length of 0 sends no command.
std::vector<std::uint8_t> ReadDeviceArea(I_ZVUSBCommandInterface* channel, std::uint32_t memoryType,
                                         std::uint32_t startAddress, std::uint32_t length) {
    const stepui::MemoryTypeCode* type = stepui::FindMemoryType(memoryType);
    std::vector<std::uint8_t> bytes((length + 511) / 512 * 512);
    constexpr std::uint32_t kUnitsPerBlock = 64;
    std::uint32_t address = startAddress;
    for (std::size_t done = 0; done < bytes.size();) {
        const auto units =
            static_cast<std::uint16_t>(std::min<std::size_t>(kUnitsPerBlock, (bytes.size() - done) / 512));
        const S_ZVCOMMANDBLOCK block = MakeReadBlock(kReadCommandWord, address, type->code, units);
        if (channel->SendCommand(block.bytes, kDirectionIn, bytes.data() + done, units * 512u, 10, 1) != 0)
            return {};
        done += units * 512u;
        // The step follows the area's addressing: after a full block a unit address goes from
        // 0x100 to 0x140, a byte address from 0x800 to 0x8800.
        address += type->byteAddressed ? units * 512u : units;
    }
    bytes.resize(length);
    return bytes;
}

}  // namespace download
