// The simulated USB side: hubs (nested), ports and devices, their arrival and
// removal, reboots, the driver-not-ready window after an arrival, a model of
// USB 2.0 high-speed bandwidth, and a log of every block sent.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "usbdev/sim_clock.h"
#include "usbdev/sim_device.h"

namespace usbdev {

struct SimHubSpec {
    std::uint16_t number = 1;
    std::uint16_t parentHub = 0;  // 0: a root hub
    std::uint8_t parentPort = 0;
    std::uint8_t portCount = 4;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string name;
    std::string description;
};

struct SimDeviceSpec {
    std::uint16_t hub = 1;
    std::uint8_t port = 1;
    std::string serial;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    SimDeviceTimings timings;
    std::uint16_t rebootAfterCommand = 0;  // phase 3 of this command restarts the device
};

struct SimTopology {
    std::vector<SimHubSpec> hubs;  // a parent before its children
    std::vector<SimDeviceSpec> devices;
};

struct SimBusModel {
    bool enabled = false;
    double deviceBytesPerSecond = 40e6;     // one device's bulk rate
    double hubBytesPerSecond = 53.248e6;    // one high-speed link: 13 x 512 bytes per 125 us
    std::uint32_t commandOverheadUs = 250;  // command and status stages of each block

    // The shortest time this model allows for `devices` devices that each move
    // `bytesPerDevice` in blocks of `blockBytes`: each at most at one device's
    // rate with its command overhead, all through one hub link.
    double LimitSeconds(int devices, double bytesPerDevice, double blockBytes) const {
        const double blocks = bytesPerDevice / blockBytes;
        const double deviceSeconds =
            blocks * commandOverheadUs * 1e-6 + bytesPerDevice / deviceBytesPerSecond;
        const double hubSeconds = devices * bytesPerDevice / hubBytesPerSecond;
        return deviceSeconds > hubSeconds ? deviceSeconds : hubSeconds;
    }
};

struct SimOptions {
    SimBusModel bus;
    std::uint32_t notReadyMs = 1000;     // after an arrival the driver is not ready this long
    std::uint32_t rebootDelayMs = 3000;  // a restarting device is away this long
    std::size_t logCapacity = 4096;      // newest blocks kept in the log
};

struct SimBlockLogEntry {
    std::uint64_t timeUs;
    std::string portPath;
    std::uint8_t block[16];
    bool dataOut;
    std::uint32_t length;
    int result;
};

struct SimDeviceEvent {
    bool arrived;
    std::size_t device;  // index into the topology's devices
};

struct SimDeviceView {
    std::size_t index;
    const SimDeviceSpec* spec;
    std::string portPath;
    bool ready;
};

struct SimSendResult {
    int code;  // a library result code
    std::uint32_t sense;
};

class SimBus {
public:
    // Empty when the topology is sound, else why not.
    static std::string Validate(const SimTopology& topology);

    // The topology must pass Validate. Every device is present and ready.
    SimBus(SimTopology topology, SimOptions options, std::shared_ptr<SimClock> clock);
    ~SimBus();
    SimBus(const SimBus&) = delete;
    SimBus& operator=(const SimBus&) = delete;

    const SimTopology& Topology() const { return topology_; }
    SimClock& Clock() { return *clock_; }
    std::string HubPortPath(std::size_t hubIndex) const;
    std::string DevicePortPath(std::size_t device) const;

    // Devices present now, in topology order.
    std::vector<SimDeviceView> PresentDevices();
    bool IsPresent(std::size_t device);

    SimSendResult Send(std::size_t device, const std::uint8_t block[16], bool dataOut, void* data,
                       std::uint32_t length, std::uint32_t timeoutSeconds);

    bool Unplug(std::size_t device);
    bool Plug(std::size_t device);
    bool Reboot(std::size_t device, std::uint32_t delayMs);
    bool Reboot(std::size_t device) { return Reboot(device, options_.rebootDelayMs); }
    // Virtual clock only: lets time pass and delivers what falls due.
    void AdvanceMs(std::uint64_t ms);
    // Delivers arrivals whose time has come.
    void Pump();

    SimDevice& Device(std::size_t device) { return *slots_.at(device).device; }
    void SetBusModel(const SimBusModel& model);
    void SetEventCallback(std::function<void(const SimDeviceEvent&)> callback);
    std::vector<SimBlockLogEntry> Log() const;

private:
    struct Slot {
        std::shared_ptr<SimDevice> device;
        std::string portPath;
        std::vector<std::size_t> upstreamHubs;  // hub indexes from the device's hub to the root
        bool present = true;
        std::uint64_t readyAtUs = 0;
        std::uint64_t returnAtUs = 0;  // nonzero: away for a reboot until then
        std::uint64_t generation = 0;  // counts removals, so a send notices one
    };
    struct Link {
        double bytesPerUs;
        double freeAtUs = 0;
    };

    void RemoveLocked(std::size_t device, std::vector<SimDeviceEvent>& events);
    void ArriveLocked(std::size_t device, std::vector<SimDeviceEvent>& events);
    void PumpLocked(std::vector<SimDeviceEvent>& events);
    void Deliver(const std::vector<SimDeviceEvent>& events);
    std::uint64_t ReserveBandwidth(std::size_t device, std::uint32_t length);
    void AppendLog(std::size_t device, const std::uint8_t* block, bool dataOut, std::uint32_t length,
                   int result);
    void StartTicker();

    const SimTopology topology_;
    std::vector<std::size_t> hubParents_;  // index of each hub's parent; the hub count for a root hub
    std::shared_ptr<SimClock> clock_;

    mutable std::mutex mutex_;  // guards everything below; never held across a device command
    SimOptions options_;
    std::vector<Slot> slots_;
    std::vector<Link> hubLinks_;
    std::vector<Link> deviceLinks_;
    std::function<void(const SimDeviceEvent&)> callback_;

    mutable std::mutex logMutex_;
    std::deque<SimBlockLogEntry> log_;

    std::mutex tickerMutex_;
    std::condition_variable tickerWake_;
    bool tickerStop_ = false;
    std::thread ticker_;
};

}  // namespace usbdev
