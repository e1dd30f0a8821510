/*
 * Presents the simulated bus through the back end interface. Devices are known inside by their
 * index in the bus topology and outside by a name made from serial and port path; FindDevice leads
 * from the name back to the index. The topology also lists unplugged devices, so a name still
 * resolves while its device is away, and callers that need it present ask the bus. Open wraps bus
 * and index in a link that passes commands straight on, and Control turns text commands into bus
 * actions and faults.
 */
#include "sim_backend.h"

#include <charconv>
#include <sstream>
#include <unordered_map>

#include "device_name.h"
#include "settings.h"

namespace usblib {
namespace {

// Holds a share of the bus, so the bus outlives the back end as long as a link is open. The index
// is fixed at opening.
class SimLink final : public DeviceLink {
public:
    SimLink(std::shared_ptr<usbdev::SimBus> bus, std::size_t device)
        : bus_(std::move(bus)), device_(device) {}
    SendResult Send(const std::uint8_t block[16], bool dataOut, void* data, std::uint32_t length,
                    std::uint32_t timeoutSeconds) override {
        const usbdev::SimSendResult result =
            bus_->Send(device_, block, dataOut, data, length, timeoutSeconds);
        return {result.code, result.sense};
    }

private:
    std::shared_ptr<usbdev::SimBus> bus_;
    std::size_t device_;
};

}  // namespace

std::string SimBackend::DeviceName(std::size_t device) const {
    return MakeDeviceName(bus_->Topology().devices.at(device).serial, bus_->DevicePortPath(device));
}

// The device count stands for "not found", so callers must compare before using the index. If two
// names were equal, the first would win.
std::size_t SimBackend::FindDevice(const std::string& name) const {
    const std::size_t count = bus_->Topology().devices.size();
    for (std::size_t i = 0; i < count; ++i)
        if (DeviceName(i) == name) return i;
    return count;
}

// The list is emptied first, so an error leaves no stale entries. A device that is not ready is
// still listed, and the result then says so: with three devices present and one restarting, the
// caller gets three entries and kZVUsbDriverNotReady.
int SimBackend::Enumerate(const EnumFilter& filter, std::vector<DeviceEntry>& devices) {
    devices.clear();
    // Simulated devices cannot be harmed, so without ids every device is listed.
    const auto ids = FilterIds(filter);
    // The caller asked for ids but the filter yields none; listing everything instead would widen
    // the request.
    if (filter.hasVidPid && !ids) return kZVUsbErrNoFilter;
    int result = kZVUsbOk;
    for (const usbdev::SimDeviceView& view : bus_->PresentDevices()) {
        const usbdev::SimDeviceSpec& spec = *view.spec;
        if (ids && (spec.vendorId != ids->vendorId || spec.productId != ids->productId)) continue;
        devices.push_back({MakeDeviceName(spec.serial, view.portPath), spec.serial, view.portPath, spec.hub,
                           spec.port, spec.vendorId, spec.productId, view.ready});
        if (!view.ready) result = kZVUsbDriverNotReady;
    }
    return result;
}

// Presence is asked of the bus at this moment, while readiness is what the caller's entry recorded
// when it was listed.
int SimBackend::Open(const DeviceEntry& device, std::unique_ptr<DeviceLink>& link) {
    const std::size_t index = FindDevice(device.name);
    if (index == bus_->Topology().devices.size() || !bus_->IsPresent(index)) return kZVUsbErrNoDevice;
    if (!device.ready) return kZVUsbErrNotReady;
    link = std::make_unique<SimLink>(bus_, index);
    return kZVUsbOk;
}

// Works in three passes: all hubs with empty ports, then hubs plugged into hubs, then present
// devices. A child hub may be listed before its parent, so the ports must exist before any is
// filled.
int SimBackend::Topology(TopologySnapshot& snapshot) {
    const usbdev::SimTopology& topology = bus_->Topology();
    snapshot.hubs.clear();
    for (const usbdev::SimHubSpec& spec : topology.hubs) {
        TopologyHub hub;
        hub.name = spec.name;
        hub.description = spec.description;
        hub.number = spec.number;
        hub.vendorId = spec.vendorId;
        hub.productId = spec.productId;
        // Parent number 0 marks a root hub, which sits on no port and is skipped in the second
        // pass.
        hub.root = spec.parentHub == 0;
        hub.ports.resize(spec.portCount);
        snapshot.hubs.push_back(std::move(hub));
    }
    std::unordered_map<std::uint16_t, std::size_t> indexes;  // hub number -> index
    indexes.reserve(topology.hubs.size());
    // Snapshot hubs keep the order of the topology, so an index from here is valid in both lists.
    for (std::size_t i = 0; i < topology.hubs.size(); ++i) indexes.emplace(topology.hubs[i].number, i);
    auto hubIndex = [&](std::uint16_t number) { return indexes.at(number); };
    for (std::size_t i = 0; i < topology.hubs.size(); ++i) {
        const usbdev::SimHubSpec& spec = topology.hubs[i];
        if (spec.parentHub == 0) continue;
        // Port numbers start at 1 and the vector at 0: port 3 of the parent is ports[2].
        TopologyPort& port = snapshot.hubs[hubIndex(spec.parentHub)].ports[spec.parentPort - 1];
        port = {true, true, {}, spec.vendorId, spec.productId, int(i)};
    }
    for (const usbdev::SimDeviceView& view : bus_->PresentDevices()) {
        const usbdev::SimDeviceSpec& spec = *view.spec;
        // The -1 says that no hub hangs on this port; for a hub the field holds its index.
        snapshot.hubs[hubIndex(spec.hub)].ports[spec.port - 1] = {
            false, true, MakeDeviceName(spec.serial, view.portPath), spec.vendorId, spec.productId, -1};
    }
    return kZVUsbOk;
}

int SimBackend::SetNotify(ZVUsbDeviceNotifyFn callback, void* context) {
    if (!callback) {
        bus_->SetEventCallback(nullptr);
        return kZVUsbOk;
    }
    // Names are built up front for every device of the topology, so event.device indexes them
    // directly and an event needs no further lookup on the bus.
    std::vector<std::string> names;
    for (std::size_t i = 0; i < bus_->Topology().devices.size(); ++i) names.push_back(DeviceName(i));
    const usbdev::SimTopology* topology = &bus_->Topology();
    bus_->SetEventCallback([callback, context, names, topology](const usbdev::SimDeviceEvent& event) {
        const usbdev::SimDeviceSpec& spec = topology->devices[event.device];
        // The name belongs to this handler, so a receiver that wants to keep it has to copy it.
        callback(context, event.arrived ? 1 : 0, names[event.device].c_str(), spec.hub, spec.port);
    });
    return kZVUsbOk;
}

// The first word is the verb, and all but "advance" take a device name next. The reply is written
// only on failure. A malformed command gives kZVUsbErrInvalidArgument, while a valid one the bus
// turns down gives kZVUsbErrFailed.
int SimBackend::Control(const std::string& command, std::string& reply) {
    std::istringstream words(command);
    std::string verb, name;
    words >> verb;
    if (verb == "advance") {
        std::uint64_t ms = 0;
        if (!(words >> ms) || !bus_->Clock().IsVirtual()) {
            reply = "advance needs a number of milliseconds and the virtual clock";
            return kZVUsbErrInvalidArgument;
        }
        bus_->AdvanceMs(ms);
        return kZVUsbOk;
    }
    if (verb != "unplug" && verb != "plug" && verb != "reboot" && verb != "fault") {
        reply = "unknown command '" + verb + "'";
        return kZVUsbErrInvalidArgument;
    }
    words >> name;
    const std::size_t device = FindDevice(name);
    if (device == bus_->Topology().devices.size()) {
        reply = "no simulated device named '" + name + "'";
        return kZVUsbErrInvalidArgument;
    }
    bool done = false;
    if (verb == "unplug")
        done = bus_->Unplug(device);
    else if (verb == "plug")
        done = bus_->Plug(device);
    else if (verb == "reboot") {
        std::uint32_t delayMs = 0;
        // With a number after the name, that is the delay; otherwise the bus picks its own.
        done = (words >> delayMs) ? bus_->Reboot(device, delayMs) : bus_->Reboot(device);
    } else if (verb == "fault") {
        std::string kindWord;
        usbdev::FaultKind kind{};
        // This sense is used when the command gives none, the same preset as in the settings file.
        std::uint32_t at = 0, sense = usbdev::kSenseInvalidField;
        if (!(words >> kindWord >> at) || !ParseFaultKind(kindWord, kind) || at == 0) {
            reply = "fault needs a kind (sense, echo, short, timeout, unplug) and a command count from 1";
            return kZVUsbErrInvalidArgument;
        }
        std::string senseText;
        if ((words >> senseText) && !ParseSenseCode(senseText, sense)) {
            reply = "bad sense code '" + senseText + "'";
            return kZVUsbErrInvalidArgument;
        }
        bus_->Device(device).ArmFault(kind, at, sense);
        done = true;
    }
    if (!done) reply = verb + " does not apply to '" + name + "' now";
    return done ? kZVUsbOk : kZVUsbErrFailed;
}

}  // namespace usblib
