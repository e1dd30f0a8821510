// Arrival and removal of SCSI generic nodes, from the udev monitor, reported
// as the USB device each belongs to.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace usblib {

// The USB device a sysfs device path lies below: ".../usb1/1-1/1-1.2/1-1.2:1.0/host6/..." gives "1-1.2".
std::optional<std::string> UsbDeviceOfDevpath(const std::string& devpath);

class UdevMonitor {
public:
    // arrived, USB device name ("1-1.2"); called on the monitor's thread.
    using Handler = std::function<void(bool arrived, const std::string& usbDevice)>;

    ~UdevMonitor() { Stop(); }
    // False when udev cannot be watched here (no netlink, no udev).
    bool Start(Handler handler);
    void Stop();

private:
    void Run(void* monitor, int stopFd);

    std::thread thread_;
    int stopPipe_[2] = {-1, -1};
    Handler handler_;
};

}  // namespace usblib
