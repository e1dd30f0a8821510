/*
 * Watches udev for SCSI generic nodes that come and go and reports each as the USB device it lies
 * below. Start builds the monitor and a stop pipe and hands the monitor to a thread, which owns it
 * from then on and releases it when Run ends. Stop writes one byte to the pipe, joins the thread
 * and only then closes the pipe. The handler runs on that thread, so it must not call Stop: a
 * thread cannot join itself.
 */
#include "udev_monitor.h"

#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <vector>

namespace usblib {

std::optional<std::string> UsbDeviceOfDevpath(const std::string& devpath) {
    // The component before the first interface ("1-1.2:1.0") names the device.
    std::istringstream parts(devpath);
    std::string part, previous;
    while (std::getline(parts, part, '/')) {
        const auto colon = part.find(':');
        // A PCI address such as "0000:00:14.0" has colons too but no dash; an interface has its
        // dash before the colon.
        if (colon != std::string::npos && part.find('-') != std::string::npos && part.find('-') < colon) {
            const std::string device = part.substr(0, colon);
            // The directory right above must bear the device's name: "1-1.2:1.0" counts only below
            // "1-1.2".
            return device == previous ? std::optional<std::string>(device) : std::nullopt;
        }
        previous = part;
    }
    return std::nullopt;
}

bool UdevMonitor::Start(Handler handler) {
    Stop();
    udev* context = udev_new();
    if (!context) return false;
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    udev_unref(context);  // the monitor keeps its own reference
    if (!monitor) return false;
    // The filter goes in before receiving starts. The pipe comes last, so a failure in this chain
    // leaves only the monitor to release.
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor, "scsi_generic", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0 || ::pipe(stopPipe_) != 0) {
        udev_monitor_unref(monitor);
        return false;
    }
    // Set before the thread starts, so the thread can read it without a lock.
    handler_ = std::move(handler);
    thread_ = std::thread([this, monitor] { Run(monitor, stopPipe_[0]); });
    return true;
}

void UdevMonitor::Stop() {
    if (!thread_.joinable()) return;
    const char stop = 1;
    [[maybe_unused]] const auto written = ::write(stopPipe_[1], &stop, 1);
    thread_.join();
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
    stopPipe_[0] = stopPipe_[1] = -1;
}

void UdevMonitor::Run(void* opaque, int stopFd) {
    auto* monitor = static_cast<udev_monitor*>(opaque);
    pollfd fds[2] = {{udev_monitor_get_fd(monitor), POLLIN, 0}, {stopFd, POLLIN, 0}};
    // No time-out: the thread sleeps until an event or the stop byte, and the stop byte wins when
    // both are there.
    while (::poll(fds, 2, -1) >= 0 && !(fds[1].revents & POLLIN)) {
        if (!(fds[0].revents & POLLIN)) continue;
        udev_device* device = udev_monitor_receive_device(monitor);
        if (!device) continue;
        const char* action = udev_device_get_action(device);
        const char* devpath = udev_device_get_devpath(device);
        const bool arrived = action && std::strcmp(action, "add") == 0;
        const bool removed = action && std::strcmp(action, "remove") == 0;
        if ((arrived || removed) && devpath)
            if (const auto usbDevice = UsbDeviceOfDevpath(devpath)) handler_(arrived, *usbDevice);
        udev_device_unref(device);
    }
    udev_monitor_unref(monitor);
}

}  // namespace usblib
