/*
 * Turns the settings into one back end: SG_IO on real nodes, or a simulated bus with its clock and
 * faults already wired in.
 */
#include "make_backend.h"

#include "linux_backend.h"
#include "sim_backend.h"

namespace usblib {

std::shared_ptr<Backend> MakeBackend(const LibrarySettings& settings) {
    if (settings.backend == "linux")
        return std::make_shared<LinuxBackend>(settings.linuxSettings, std::make_shared<SgIoTransport>());
    std::shared_ptr<usbdev::SimClock> clock;
    if (settings.virtualClock)
        clock = std::make_shared<usbdev::VirtualClock>();
    else
        clock = std::make_shared<usbdev::RealClock>();
    auto bus = std::make_shared<usbdev::SimBus>(settings.topology, settings.simOptions, std::move(clock));
    // Armed before the back end is handed out, so atCommand counts from the device's first
    // command.
    for (const DeviceFaultSetting& fault : settings.deviceFaults)
        bus->Device(fault.device).ArmFault(fault.kind, fault.atCommand, fault.sense);
    return std::make_shared<SimBackend>(std::move(bus));
}

}  // namespace usblib
