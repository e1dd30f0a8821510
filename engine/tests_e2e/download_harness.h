// A whole download on the simulated devices, without the operator UI: a
// program folder assembled from the built one, the USB device library with
// its device agent and one command channel per device, the step manager with
// the shipped step plug-ins, and one thread per device that runs the script.
// Used by the end-to-end tests and by `make run`.
#pragma once

#include <device/command_channel.h>
#include <device/tool_device_agent.h>
#include <stepcontract/step_record.h>
#include <steps/device_progress.h>
#include <steps/step_manager.h>
#include <steps/step_thread.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace download {

namespace fs = std::filesystem;

// The memory types (a step record's ChipType) the end-to-end scripts write
// and read: NAND, the app area and the boot header count their addresses in
// 512-byte units, the boot loader in bytes.
inline constexpr std::uint32_t kNand = 0;
inline constexpr std::uint32_t kAppArea = 7;
inline constexpr std::uint32_t kBootHeader = 13;
inline constexpr std::uint32_t kBootLoader = 14;
// Where the scripts put the boot loader.
inline constexpr std::uint32_t kLoaderAddress = 0x800;
// A simulated device's restart time after a reboot command, long enough that
// only an explicit virtual-clock advance ends it.
inline constexpr std::uint32_t kRebootDelayMs = 600000;

// A fresh temporary folder, removed at the end unless kept.
class RunFolder {
public:
    // A program folder of its own, with what a download needs from a built
    // one: the USB device library, the step plug-ins and conf/.
    // usbLibrarySettings: the text of conf/ZelvoUSBLibEx.conf, or empty to
    // keep the built folder's. A plug-in whose program folder is the test
    // program's loads the libraries beside it only from a folder made below
    // that one (parent).
    RunFolder(const fs::path& builtFolder, const std::string& usbLibrarySettings,
              const fs::path& parent = fs::temp_directory_path());
    // An empty folder for the files of one run beside a program folder.
    RunFolder();
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    const fs::path& Root() const { return root_; }
    fs::path Write(const std::string& relative, const std::vector<std::uint8_t>& bytes) const;
    // Left in place at the end, for someone to look into.
    void Keep() { keep_ = true; }

private:
    fs::path root_;
    bool keep_ = false;
};

// Settings of the USB device library for `count` simulated devices on hub 1,
// ports 1.., with serials ZV0001..; tests take the virtual clock, benchmarks
// the real one.
std::string SimulatedDevices(int count, bool busModel, bool virtualClock = true);

S_USBSTEPCONTAIN WriteStep(const std::string& codeFile, std::uint32_t memoryType, std::uint32_t startAddress,
                           std::uint32_t unitsPerTransfer, bool readBackVerify, bool checkSumVerify);
S_USBSTEPCONTAIN ReadStep(const std::string& codeFile, std::uint32_t length, std::uint32_t memoryType,
                          std::uint32_t startAddress, std::uint32_t unitsPerTransfer, bool appendHubPort);
// The same step under another action name (the command and Quellan write
// steps take the write step's fields).
S_USBSTEPCONTAIN Renamed(S_USBSTEPCONTAIN step, const char* action);
// A host step that waits seconds and milliseconds.
S_USBSTEPCONTAIN HostStep(const char* action, std::uint32_t seconds, std::uint32_t milliseconds);

struct DeviceResult {
    std::string name;
    std::uint16_t hub = 0;
    std::uint16_t port = 0;
    std::uint32_t exitCode = 0;  // the step thread's: 0, or the result of the step that ended the run
    int lastStep = -1;           // 0-based index of the step the device reported last
    std::string statusText;      // the last text its row showed
    std::string reason;          // the first failure text its row showed: why it failed
    std::string track;           // everything it showed, one line each
};

// Every step checked as the operator's start checks them, before any device
// is touched: one line per step that gives an error or a warning. Only errors
// stop a run.
struct ScriptCheck {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

class Download {
public:
    // Makes `programFolder` the program folder (its USB device library, step
    // plug-ins and conf/ are the ones used) and `workFolder` the current
    // folder (relative step files, device logs and read-back files are
    // there; by default the program folder), loads the step plug-ins, and
    // with `openDevices` opens every device.
    explicit Download(const fs::path& programFolder, const fs::path& workFolder = {},
                      bool openDevices = true);
    ~Download();
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    // The tool the HDB files are checked against.
    void SetToolInfo(std::uint32_t toolVersion, std::uint16_t toolId) {
        m_manager->SetToolInfo(toolVersion, toolId);
    }
    ScriptCheck Check(const std::vector<S_USBSTEPCONTAIN>& script);
    // Enumerates and opens every device, when the constructor did not.
    void OpenDevices();

    int DeviceCount() const { return static_cast<int>(m_devices.size()); }
    // Enumerates again (devices that came back): the agent's result.
    int Enumerate();
    // A command for the simulated devices ("fault NAME ...", "unplug NAME").
    bool Control(const std::string& command, std::string* reply = nullptr);
    std::string DeviceName(int index) const { return m_devices.at(index).name; }
    I_ZVUSBCommandInterface* Channel(int index) const { return m_devices.at(index).channel; }

    // Runs the script on every device at once, one step thread each; the
    // results in device order.
    std::vector<DeviceResult> Run(const std::vector<S_USBSTEPCONTAIN>& script);
    // How many devices reported the end of in-system programming in the last run.
    int IspFinishReports() const { return m_ispFinishReports; }

private:
    struct Device {
        std::string name;
        std::uint16_t hub = 0;
        std::uint16_t port = 0;
        C_ZVUSBCommandInterFace* channel = nullptr;
    };

    fs::path m_previousFolder;
    std::unique_ptr<C_ZVUSBToolDeviceAgent> m_agent;  // ends before its library is unloaded
    std::vector<Device> m_devices;
    I_ZVUSBStepManager* m_manager = nullptr;
    int m_ispFinishReports = 0;
};

// A device's result in one line, as `make run` shows it: the last text it
// showed when it finished, the reason when it failed.
std::string ResultLine(const DeviceResult& device);

// The whole file; empty when it cannot be read.
std::vector<std::uint8_t> ReadFileBytes(const fs::path& path);

// Reads `length` bytes of a device area through its channel, with read
// blocks of the program's own making (not the read step's).
std::vector<std::uint8_t> ReadDeviceArea(I_ZVUSBCommandInterface* channel, std::uint32_t memoryType,
                                         std::uint32_t startAddress, std::uint32_t length);

}  // namespace download
