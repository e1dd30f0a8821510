/*
 * Gives a test its own simulated USB library by copying the library file into a fresh temporary
 * folder, writing a configuration beside it that lists the hubs and devices, and pointing the
 * engine's loader at the copy. Control commands then go through whatever library the loader has at
 * that moment. The destructor resets the loader's path in its body, before the folder member
 * deletes the files. The loader is one shared instance, so the path set last counts for the whole
 * process.
 */
#include "sim_library.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "device/usb_library_loader.h"
#include "usblib/zv_usb_lib.h"

namespace devicetest {
namespace {

// Built by appending: g++ 12 warns wrongly (-Wrestrict) on "D" + std::string at -O2.
std::string Serial(int number) {
    std::string serial = "D";
    serial += std::to_string(number);
    return serial;
}

}  // namespace

std::vector<SimDevice> DevicesOnOneHub(int count) {
    std::vector<SimDevice> devices;
    for (int i = 1; i <= count; ++i) devices.push_back({1, i, Serial(i)});
    return devices;
}

std::string DeviceName(int number) {
    return Serial(number) + "_1-" + std::to_string(number);
}

TempFolder::TempFolder() {
    // mkdtemp overwrites the six X's in this buffer, so it names the real folder only after the
    // call.
    std::string pattern = (std::filesystem::temp_directory_path() / "fabrino-device-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // With an error code remove_all reports failure instead of throwing, which in a destructor
    // would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

namespace {

// Ports 2 and 7 give 7; an empty list gives 4.
int PortsFor(const std::vector<SimDevice>& devices) {
    int ports = 4;
    for (const SimDevice& device : devices) ports = std::max(ports, device.port);
    return ports;
}

std::string Hex(std::uint16_t value) {
    char text[8];
    // Pads to four digits, so 0x0C01 becomes "0C01"; a 16-bit value never needs more.
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

}  // namespace

SimLibrary::SimLibrary(const std::vector<SimDevice>& devices)
    : SimLibrary({SimHub{.number = 1, .ports = PortsFor(devices)}}, devices) {}

SimLibrary::SimLibrary(const std::vector<SimHub>& hubs, const std::vector<SimDevice>& devices,
                       const std::string& simSettings) {
    std::filesystem::copy_file(FABRINO_USBLIB_FILE, Folder() / "ZelvoUSBLibEx.so");
    std::filesystem::create_directory(Folder() / "conf");

    std::ofstream conf(Folder() / "conf" / "ZelvoUSBLibEx.conf");
    // The caller's settings must follow the defaults they override and come before the first
    // [hub], while the [sim] section is still open.
    conf << "[library]\nbackend = sim\n"
            "[sim]\nclock = virtual\nbus_model = on\nnot_ready_ms = 1000\nreboot_delay_ms = 2000\n"
         << simSettings << "\n";
    for (const SimHub& hub : hubs) {
        conf << "[hub]\nnumber = " << hub.number << "\nports = " << hub.ports
             << "\nvendor_id = 7A01\nproduct_id = 0004\nname = ";
        if (hub.name.empty())
            conf << "Hub_" << hub.number;
        else
            conf << hub.name;
        conf << "\ndescription = " << hub.description << "\n";
        if (hub.parentHub != 0)
            conf << "parent_hub = " << hub.parentHub << "\nparent_port = " << hub.parentPort << "\n";
    }
    for (const SimDevice& device : devices)
        conf << "[device]\nhub = " << device.hub << "\nport = " << device.port
             << "\nserial = " << device.serial << "\nvendor_id = " << Hex(device.vendorId)
             << "\nproduct_id = " << Hex(device.productId) << "\n";
    // Flushes the text to disk before the loader learns the path; otherwise it could stay buffered
    // until the constructor ends.
    conf.close();
    C_USBLibraryLoader::Instance().SetUSBLibraryPath((Folder() / "ZelvoUSBLibEx.so").c_str());
}

SimLibrary::~SimLibrary() {
    C_USBLibraryLoader::Instance().SetUSBLibraryPath(nullptr);  // unloads this copy
}

void SimLibrary::Control(const std::string& command) {
    const auto control = GetUSBLibraryFunction<ZVSIM_Control_t>("ZVSIM_Control");
    // A failed assertion returns from this function only; the calling test carries on.
    ASSERT_NE(control, nullptr);
    char reply[256] = {};
    EXPECT_EQ(control(command.c_str(), reply, sizeof reply), kZVUsbOk) << command << ": " << reply;
}

}  // namespace devicetest
