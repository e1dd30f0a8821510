/*
 * Checks a topology, then runs block transfers to its devices while they come and go. Public calls
 * that change or list presence work on the slots under mutex_, collect arrival and removal events
 * in a local list, and pass them to Deliver after unlocking, so that the callback can call back
 * into the bus. A reboot is a removal with a return time; the pump turns it into an arrival once
 * the clock reaches it. Send holds the lock before and after the device command but not during it,
 * and uses the slot's generation to notice a removal in between.
 */
#include "usbdev/sim_bus.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "usblib/zv_usb_lib.h"

namespace usbdev {
namespace {

// USB allows seven tiers: the root hub, at most five hubs below it, and a
// device at the end. A hub in the seventh tier could serve nothing.
constexpr std::size_t kMaxHubTiers = 6;

// Hub number -> index into the topology's hubs; the first hub of a number wins.
std::unordered_map<std::uint16_t, std::size_t> HubIndexes(const SimTopology& topology) {
    std::unordered_map<std::uint16_t, std::size_t> indexes;
    indexes.reserve(topology.hubs.size());
    for (std::size_t i = 0; i < topology.hubs.size(); ++i) indexes.emplace(topology.hubs[i].number, i);
    return indexes;
}

std::size_t Lookup(const std::unordered_map<std::uint16_t, std::size_t>& indexes, std::uint16_t number,
                   std::size_t none) {
    const auto found = indexes.find(number);
    return found == indexes.end() ? none : found->second;
}

// A port of a hub, as one key.
std::uint32_t PortKey(std::uint16_t hub, std::uint8_t port) {
    // The port fills the low 8 bits and the hub number the bits above, so keys cannot collide: hub
    // 2 port 3 gives 0x203.
    return std::uint32_t{hub} << 8 | port;
}

}  // namespace

std::string SimBus::Validate(const SimTopology& topology) {
    const auto indexes = HubIndexes(topology);
    // The hub count stands for "not found", being one past the last index.
    const std::size_t none = topology.hubs.size();
    // Shared by child hubs and devices, so the two cannot occupy the same port either.
    std::unordered_set<std::uint32_t> taken;
    std::vector<std::size_t> tiers(topology.hubs.size(), 1);
    for (std::size_t i = 0; i < topology.hubs.size(); ++i) {
        const SimHubSpec& hub = topology.hubs[i];
        const std::string which = "hub " + std::to_string(hub.number);
        if (hub.number == 0) return "hub number 0 is not allowed";
        // The lookup gives the first hub of a number, so a second one finds an index other than
        // its own.
        if (Lookup(indexes, hub.number, none) != i) return which + " is defined twice";
        if (hub.portCount == 0) return which + " has no ports";
        if (hub.parentHub == 0) continue;
        const std::size_t parent = Lookup(indexes, hub.parentHub, none);
        // One test covers a missing parent (the hub count), a later one and the hub itself. It
        // also rules out cycles and means tiers[parent] is already final.
        if (parent >= i)
            return which + ": parent hub " + std::to_string(hub.parentHub) + " must be defined before it";
        if (hub.parentPort == 0 || hub.parentPort > topology.hubs[parent].portCount)
            return which + ": parent port " + std::to_string(hub.parentPort) + " does not exist";
        if (!taken.insert(PortKey(hub.parentHub, hub.parentPort)).second)
            return which + ": parent port " + std::to_string(hub.parentPort) + " is taken";
        // A root hub is tier 1, so a fifth hub below it reaches tier 6 and passes; a sixth is
        // refused.
        tiers[i] = tiers[parent] + 1;
        if (tiers[i] > kMaxHubTiers) return which + ": hubs nested deeper than USB allows (7 tiers)";
    }
    for (const SimDeviceSpec& device : topology.devices) {
        const std::string which =
            "device on hub " + std::to_string(device.hub) + " port " + std::to_string(device.port);
        const std::size_t hub = Lookup(indexes, device.hub, none);
        if (hub == none) return which + ": no such hub";
        if (device.port == 0 || device.port > topology.hubs[hub].portCount) return which + ": no such port";
        if (!taken.insert(PortKey(device.hub, device.port)).second) return which + ": port is taken";
    }
    return {};
}

// The order matters: hubParents_ must be complete before the slots are built, since both the
// upstream walk and HubPortPath follow it.
SimBus::SimBus(SimTopology topology, SimOptions options, std::shared_ptr<SimClock> clock)
    : topology_(std::move(topology)), clock_(std::move(clock)), options_(options) {
    SetBusModel(options.bus);
    const auto indexes = HubIndexes(topology_);
    const std::size_t none = topology_.hubs.size();
    for (const SimHubSpec& hub : topology_.hubs)
        hubParents_.push_back(hub.parentHub == 0 ? none : Lookup(indexes, hub.parentHub, none));
    for (const SimDeviceSpec& spec : topology_.devices) {
        Slot slot;
        slot.device = std::make_shared<SimDevice>(spec.timings, spec.rebootAfterCommand, spec.serial);
        const std::size_t hub = Lookup(indexes, spec.hub, none);
        // Starts at the device's own hub and ends after the root, whose parent is the hub count.
        for (std::size_t up = hub; up < none; up = hubParents_[up]) slot.upstreamHubs.push_back(up);
        // The first separator in a path is a dash, later ones are dots: port 3 of root hub 1 is
        // "1-3", port 2 of the hub at "1-4" is "1-4.2".
        slot.portPath = HubPortPath(hub) + (hubParents_[hub] == none ? "-" : ".") + std::to_string(spec.port);
        slots_.push_back(std::move(slot));
    }
}

SimBus::~SimBus() {
    {
        // Setting the flag under the mutex keeps the ticker from missing it between its check and
        // its wait. The join must finish before the members the thread uses are destroyed.
        std::lock_guard lock(tickerMutex_);
        tickerStop_ = true;
    }
    tickerWake_.notify_all();
    if (ticker_.joinable()) ticker_.join();
}

// Rates become bytes per microsecond, 40e6 per second giving 40. Fresh links also drop all earlier
// reservations.
void SimBus::SetBusModel(const SimBusModel& model) {
    std::lock_guard lock(mutex_);
    options_.bus = model;
    hubLinks_.assign(topology_.hubs.size(), Link{model.hubBytesPerSecond / 1e6});
    deviceLinks_.assign(topology_.devices.size(), Link{model.deviceBytesPerSecond / 1e6});
}

std::string SimBus::HubPortPath(std::size_t hubIndex) const {
    // The ports from the hub up to the root hub, then written root first:
    // "1" for a root hub, "1-4" below it, "1-4.2" below that.
    const std::size_t none = topology_.hubs.size();
    std::vector<std::uint8_t> ports;
    std::size_t hub = hubIndex;
    for (; hubParents_.at(hub) != none; hub = hubParents_[hub])
        ports.push_back(topology_.hubs[hub].parentPort);
    std::string path = std::to_string(topology_.hubs[hub].number);
    // Appended piece by piece: g++ 12 sees a false overlap in a "-" + string.
    for (auto port = ports.rbegin(); port != ports.rend(); ++port) {
        path += port == ports.rbegin() ? '-' : '.';
        path += std::to_string(*port);
    }
    return path;
}

std::string SimBus::DevicePortPath(std::size_t device) const {
    // Read without the lock: slots_ is not resized, nor a path changed, after construction.
    return slots_.at(device).portPath;
}

std::vector<SimDeviceView> SimBus::PresentDevices() {
    std::vector<SimDeviceEvent> events;
    std::vector<SimDeviceView> views;
    {
        std::lock_guard lock(mutex_);
        // Due arrivals are applied first, so the list agrees with the clock.
        PumpLocked(events);
        const std::uint64_t now = clock_->NowUs();
        for (std::size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].present)
                views.push_back({i, &topology_.devices[i], DevicePortPath(i), now >= slots_[i].readyAtUs});
    }
    Deliver(events);
    return views;
}

bool SimBus::IsPresent(std::size_t device) {
    // Must precede the lock, since Pump takes the same non-recursive mutex.
    Pump();
    std::lock_guard lock(mutex_);
    return slots_.at(device).present;
}

SimSendResult SimBus::Send(std::size_t device, const std::uint8_t block[16], bool dataOut, void* data,
                           std::uint32_t length, std::uint32_t timeoutSeconds) {
    std::vector<SimDeviceEvent> events;
    std::shared_ptr<SimDevice> target;
    std::uint64_t generation = 0;
    std::uint64_t finishAtUs = 0;
    int code = kZVUsbOk;
    {
        std::lock_guard lock(mutex_);
        PumpLocked(events);
        const Slot& slot = slots_.at(device);
        if (!slot.present)
            code = kZVUsbErrNoDevice;
        else if (clock_->NowUs() < slot.readyAtUs)
            code = kZVUsbErrNotReady;
        else {
            target = slot.device;
            generation = slot.generation;
            // Reserved under the lock, so parallel sends queue up one behind the other on a shared
            // link. Zero means that no bus time is modelled.
            if (options_.bus.enabled) finishAtUs = ReserveBandwidth(device, length);
        }
    }
    Deliver(events);
    // Delivered once: the removal this send may cause is told on its own.
    events.clear();
    // A refused block is still logged, but reaches no device and takes no bus time.
    if (!target) {
        AppendLog(device, block, dataOut, length, code);
        return {code, 0};
    }
    // The transfer runs with no bus lock held: devices work in parallel. The
    // device does its work while the modelled transfer is under way, so that
    // the time it takes is not added to the bus time.
    const SimAnswer answer = target->Execute(block, dataOut, data, length, timeoutSeconds, *clock_);
    if (finishAtUs) clock_->SleepUntilUs(finishAtUs);

    std::uint32_t sense = 0;
    {
        std::lock_guard lock(mutex_);
        Slot& slot = slots_[device];
        // Presence alone is not enough: a device unplugged and plugged in again during the
        // transfer is present, but its generation has moved on. Its answer is then dropped.
        if (!slot.present || slot.generation != generation) {
            code = kZVUsbErrNoDevice;  // unplugged while the block was under way
        } else {
            switch (answer.status) {
                case SimStatus::Ok:
                    code = kZVUsbOk;
                    break;
                case SimStatus::CheckCondition:
                    code = kZVUsbErrCheckCondition;
                    sense = answer.sense;
                    break;
                case SimStatus::Timeout:
                    code = kZVUsbErrTimeout;
                    break;
                case SimStatus::ShortTransfer:
                    code = kZVUsbErrShortTransfer;
                    break;
                case SimStatus::Unplugged:
                    code = kZVUsbErrNoDevice;
                    // No return time is set, so the device stays away until Plug.
                    RemoveLocked(device, events);
                    break;
            }
            if (code == kZVUsbOk && answer.rebootAfter) {
                RemoveLocked(device, events);
                // Set after RemoveLocked, which clears it. At least 1 us is added because zero
                // would mean that no return is due.
                slot.returnAtUs =
                    clock_->NowUs() + std::max<std::uint64_t>(1, options_.rebootDelayMs * 1000ull);
            }
        }
    }
    Deliver(events);
    AppendLog(device, block, dataOut, length, code);
    return {code, sense};
}

bool SimBus::Unplug(std::size_t device) {
    std::vector<SimDeviceEvent> events;
    {
        std::lock_guard lock(mutex_);
        Slot& slot = slots_.at(device);
        if (!slot.present) {
            // Cancelling a pending return counts as success but sends no event, as the removal was
            // already told.
            const bool wasAway = slot.returnAtUs != 0;
            slot.returnAtUs = 0;  // a rebooting device that is unplugged stays away
            return wasAway;
        }
        RemoveLocked(device, events);
    }
    Deliver(events);
    return true;
}

bool SimBus::Plug(std::size_t device) {
    std::vector<SimDeviceEvent> events;
    {
        std::lock_guard lock(mutex_);
        Slot& slot = slots_.at(device);
        if (slot.present) return false;
        // ArriveLocked counts the not-ready window from this value. Plugging in also cuts a
        // pending reboot short.
        slot.returnAtUs = clock_->NowUs();
        ArriveLocked(device, events);
    }
    Deliver(events);
    return true;
}

bool SimBus::Reboot(std::size_t device, std::uint32_t delayMs) {
    std::vector<SimDeviceEvent> events;
    {
        std::lock_guard lock(mutex_);
        Slot& slot = slots_.at(device);
        if (!slot.present) return false;
        RemoveLocked(device, events);
        slot.returnAtUs = clock_->NowUs() + std::max<std::uint64_t>(1, delayMs * 1000ull);
    }
    Deliver(events);
    return true;
}

void SimBus::AdvanceMs(std::uint64_t ms) {
    // With the wall clock the time is ignored and only the pump runs.
    if (auto* virtualClock = dynamic_cast<VirtualClock*>(clock_.get())) virtualClock->AdvanceUs(ms * 1000);
    Pump();
}

void SimBus::Pump() {
    std::vector<SimDeviceEvent> events;
    {
        std::lock_guard lock(mutex_);
        PumpLocked(events);
    }
    Deliver(events);
}

// The caller holds mutex_ and delivers the events after releasing it. Arrivals due together come
// in device order, not by return time.
void SimBus::PumpLocked(std::vector<SimDeviceEvent>& events) {
    const std::uint64_t now = clock_->NowUs();
    for (std::size_t i = 0; i < slots_.size(); ++i)
        if (!slots_[i].present && slots_[i].returnAtUs != 0 && now >= slots_[i].returnAtUs)
            ArriveLocked(i, events);
}

void SimBus::RemoveLocked(std::size_t device, std::vector<SimDeviceEvent>& events) {
    Slot& slot = slots_[device];
    slot.present = false;
    slot.returnAtUs = 0;
    ++slot.generation;
    events.push_back({false, device});
}

void SimBus::ArriveLocked(std::size_t device, std::vector<SimDeviceEvent>& events) {
    Slot& slot = slots_[device];
    slot.present = true;
    // Counted from the due time, not from the pump: a return due at 3000 ms but pumped at 3500 ms
    // is ready at 4000 ms with a 1000 ms window.
    slot.readyAtUs = slot.returnAtUs + options_.notReadyMs * 1000ull;
    slot.returnAtUs = 0;
    events.push_back({true, device});
}

void SimBus::SetEventCallback(std::function<void(const SimDeviceEvent&)> callback) {
    // On a virtual clock no thread is started; arrivals come from calls that pump.
    const bool start = static_cast<bool>(callback) && !clock_->IsVirtual();
    {
        std::lock_guard lock(mutex_);
        callback_ = std::move(callback);
    }
    if (start) StartTicker();
}

void SimBus::Deliver(const std::vector<SimDeviceEvent>& events) {
    if (events.empty()) return;
    std::function<void(const SimDeviceEvent&)> callback;
    {
        std::lock_guard lock(mutex_);
        // Copied so that it can run without the lock, on the calling thread or the ticker's.
        callback = callback_;
    }
    if (!callback) return;
    for (const SimDeviceEvent& event : events) callback(event);
}

void SimBus::StartTicker() {
    std::lock_guard lock(tickerMutex_);
    // One thread serves all later callbacks; it runs until the destructor.
    if (ticker_.joinable()) return;
    // With the wall clock nobody else may call in while a device reboots, so
    // returns are delivered from here.
    ticker_ = std::thread([this] {
        std::unique_lock lock(tickerMutex_);
        while (!tickerStop_) {
            tickerWake_.wait_for(lock, std::chrono::milliseconds(20));
            if (tickerStop_) break;
            // Released while pumping, so that the callback does not run under it and the
            // destructor can set the stop flag meanwhile.
            lock.unlock();
            Pump();
            lock.lock();
        }
    });
}

// The caller holds mutex_. With the default model at time 0, 65536 bytes take 250 + 1638.4 us on
// the device link and 1230.8 us on the hub link, so the send ends at 1889. A second device sending
// at once finds the hub busy until 1230.8 and ends at 2462.
std::uint64_t SimBus::ReserveBandwidth(std::size_t device, std::uint32_t length) {
    const double now = double(clock_->NowUs());
    Link& own = deviceLinks_[device];
    own.freeAtUs = std::max(own.freeAtUs, now) + options_.bus.commandOverheadUs + length / own.bytesPerUs;
    double finish = own.freeAtUs;
    for (const std::size_t hub : slots_[device].upstreamHubs) {
        Link& link = hubLinks_[hub];
        // Each hub up to the root is charged for the data alone; the command overhead counts only
        // against the device.
        link.freeAtUs = std::max(link.freeAtUs, now) + length / link.bytesPerUs;
        finish = std::max(finish, link.freeAtUs);
    }
    return std::uint64_t(std::ceil(finish));
}

void SimBus::AppendLog(std::size_t device, const std::uint8_t* block, bool dataOut, std::uint32_t length,
                       int result) {
    // A capacity of 0 turns the log off.
    if (options_.logCapacity == 0) return;
    SimBlockLogEntry entry{clock_->NowUs(), DevicePortPath(device), {}, dataOut, length, result};
    std::memcpy(entry.block, block, 16);
    std::lock_guard lock(logMutex_);
    log_.push_back(std::move(entry));
    while (log_.size() > options_.logCapacity) log_.pop_front();
}

std::vector<SimBlockLogEntry> SimBus::Log() const {
    std::lock_guard lock(logMutex_);
    return {log_.begin(), log_.end()};
}

}  // namespace usbdev
