// The built library, loaded the way the engine loads it, driven only
// through its exports.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "usblib/zv_usb_lib.h"

namespace {

// One simulated hub with two devices of the same ids, told apart by serial and port. The clock is
// virtual, so time passes for the simulation when a test sends "advance", and no test has to wait.
const char* const kSettings =
    "[library]\nbackend = sim\n"
    "[sim]\nclock = virtual\nnot_ready_ms = 100\nreboot_delay_ms = 200\n"
    "[hub]\nnumber = 4\nports = 2\nname = Hub_4\n"
    "[device]\nhub = 4\nport = 1\nserial = E1\nvendor_id = 3F2A\nproduct_id = 0C01\n"
    "[device]\nhub = 4\nport = 2\nserial = E2\nvendor_id = 3F2A\nproduct_id = 0C01\n";

struct Event {
    int arrived;
    std::string name;
};

// The library keeps a back end once it has made one: each test loads a copy
// of its own (a library of another file is another instance), with its
// settings; the copy and the settings variable go at the end.
class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test runs side by side apart, the test name the tests of one run. A
        // copy left by an earlier process with the same id is overwritten.
        copy_ = std::filesystem::temp_directory_path() /
                ("usblib-exports-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".so");
        std::filesystem::copy_file(FABRINO_USBLIB_SO, copy_,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void TearDown() override {
        ::unsetenv("ZVUSBLIB_CONF");
        // With an error code the removal cannot throw out of the teardown.
        std::error_code ignored;
        std::filesystem::remove(copy_, ignored);
    }
    // The test's copy, loaded the way the engine loads the library.
    void* Load(const std::string& settings) {
        // The variable is set before the library is loaded, so it is in place however early the
        // library reads it.
        if (::setenv("ZVUSBLIB_CONF", settings.c_str(), 1) != 0) return nullptr;
        return ::dlopen(copy_.c_str(), RTLD_NOW | RTLD_LOCAL);
    }

    std::filesystem::path copy_;
};

TEST_F(ExportsTest, UnusableSettingsFailEveryFactoryClearly) {
    // Bad settings must not stop the load itself: the module opens, and the error comes from each
    // call made afterwards.
    void* module = Load("/nonexistent/ZelvoUSBLibEx.conf");
    ASSERT_NE(module, nullptr) << ::dlerror();
    const auto createAgent =
        reinterpret_cast<ZVAPI_CreateZVUsbDeviceAgent_t>(::dlsym(module, "ZVAPI_CreateZVUsbDeviceAgent"));
    const auto control = reinterpret_cast<ZVSIM_Control_t>(::dlsym(module, "ZVSIM_Control"));
    I_ZVUsbDeviceAgent* agent = nullptr;
    EXPECT_EQ(createAgent(0, &agent), kZVUsbErrSettings);
    EXPECT_EQ(agent, nullptr);
    // Starts empty, so a reply that was never written fails the prefix check below.
    char reply[256] = {};
    EXPECT_EQ(control("advance 1", reply, sizeof reply), kZVUsbErrSettings);
    // The reason follows, for the program to show the operator.
    EXPECT_EQ(std::string(reply).rfind(
                  "the library's settings are unusable: cannot open /nonexistent/ZelvoUSBLibEx.conf", 0),
              0u)
        << reply;
    ::dlclose(module);
}

// One run through agent, device, command, notification and service. The same command object is
// used before, during and after a simulated reboot, so the order of these steps is part of the
// test.
TEST_F(ExportsTest, TheLibraryWorksThroughItsExportsAlone) {
    const std::filesystem::path settings =
        std::filesystem::temp_directory_path() / ("usblib-exports-" + std::to_string(::getpid()) + ".conf");
    std::ofstream(settings) << kSettings;

    void* module = Load(settings);
    ASSERT_NE(module, nullptr) << ::dlerror();
    const auto createAgent =
        reinterpret_cast<ZVAPI_CreateZVUsbDeviceAgent_t>(::dlsym(module, "ZVAPI_CreateZVUsbDeviceAgent"));
    const auto createService =
        reinterpret_cast<ZVAPI_CreateZVUsbDeviceService_t>(::dlsym(module, "ZVAPI_CreateZVUsbDeviceService"));
    const auto setNotify =
        reinterpret_cast<ZVAPI_SetZVUsbDeviceNotify_t>(::dlsym(module, "ZVAPI_SetZVUsbDeviceNotify"));
    const auto control = reinterpret_cast<ZVSIM_Control_t>(::dlsym(module, "ZVSIM_Control"));
    ASSERT_TRUE(createAgent && createService && setNotify && control);

    // A value that is not null and is never dereferenced: the refused call has to overwrite it
    // with null.
    I_ZVUsbDeviceAgent* agent = reinterpret_cast<I_ZVUsbDeviceAgent*>(1);
    // The agent factory refuses 256 and takes 0; the service factory further down does the
    // reverse.
    EXPECT_EQ(createAgent(256, &agent), kZVUsbErrInvalidArgument);
    EXPECT_EQ(agent, nullptr);
    ASSERT_EQ(createAgent(0, &agent), kZVUsbOk);

    std::array<std::uint8_t, kZVUsbEnumBlockSize> block{};
    // One byte is enough: the flag is stored low byte first and the rest of the block is zero, so
    // it reads as 1.
    block[kZVUsbEnumHasVidPid] = 1;
    std::memcpy(block.data() + kZVUsbEnumVidText, "3F2A", 4);
    std::memcpy(block.data() + kZVUsbEnumPidText, "0C01", 4);
    const S_ZVUsbEnumParam param{1, 0, block.data()};
    ASSERT_EQ(agent->Enumerate(&param), kZVUsbOk);
    ASSERT_EQ(agent->GetDeviceCount(), 2);
    // Index 1 is the second [device] section: serial E2 on hub 4, port 2 gives "E2_4-2".
    EXPECT_STREQ(agent->GetDeviceInfo(1)->GetName(), "E2_4-2");
    I_ZVUsbDevice* device = nullptr;
    ASSERT_EQ(agent->OpenDevice(1, 1, &device), kZVUsbOk);
    I_ZVUsbCommandInterface* command = nullptr;
    ASSERT_EQ(device->GetCommandInterface(1, &command), kZVUsbOk);
    const std::uint8_t read[16] = {0xFF, 0x28, 0, 0, 0, 0, 0x40, 0, 1, 0, 0, 0, 0, 0, 'Z', 'V'};
    std::vector<std::uint8_t> data(512);
    EXPECT_EQ(command->SendCommandIn(read, 16, data.data(), 512, 10, 1), kZVUsbOk);
    // The buffer began as zeros, so 0xFF throughout shows that all 512 bytes were filled.
    EXPECT_EQ(data, std::vector<std::uint8_t>(512, 0xFF));

    std::vector<Event> events;
    // The lambda captures nothing and so converts to a plain function pointer; the vector travels
    // as the context. It must outlive the registration, which the null callback further down ends.
    ASSERT_EQ(setNotify(
                  [](void* context, int arrived, const char* name, std::uint16_t, std::uint16_t) {
                      static_cast<std::vector<Event>*>(context)->push_back({arrived, name});
                  },
                  &events),
              kZVUsbOk);
    char reply[128] = "unchanged";
    // The device is gone at once and stays away until the clock moves. Advancing by 300 covers the
    // 200 ms reboot delay and the 100 ms not-ready time, after which the old command object works
    // again without reopening.
    ASSERT_EQ(control("reboot E2_4-2", reply, sizeof reply), kZVUsbOk);
    EXPECT_EQ(command->SendCommandIn(read, 16, data.data(), 512, 10, 1), kZVUsbErrNoDevice);
    ASSERT_EQ(control("advance 300", reply, sizeof reply), kZVUsbOk);
    EXPECT_EQ(command->SendCommandIn(read, 16, data.data(), 512, 10, 1), kZVUsbOk);
    // Exactly two events, the return being the second.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].arrived, 1);
    EXPECT_EQ(events[1].name, "E2_4-2");
    EXPECT_EQ(control("jump", reply, sizeof reply), kZVUsbErrInvalidArgument);
    EXPECT_STREQ(reply, "unknown command 'jump'");
    ASSERT_EQ(setNotify(nullptr, nullptr), kZVUsbOk);

    I_ZVUsbDeviceService* service = nullptr;
    EXPECT_EQ(createService(0, &service), kZVUsbErrInvalidArgument);
    ASSERT_EQ(createService(256, &service), kZVUsbOk);
    ASSERT_EQ(service->Refresh(), kZVUsbOk);
    ASSERT_EQ(service->GetHubCount(), 1);
    EXPECT_STREQ(service->GetHub(0)->GetName(), "Hub_4");
    // Ports are indexed from 0 but named from 1: index 0 is port 1, hence "E1_4-1".
    EXPECT_STREQ(service->GetHub(0)->GetPort(0)->GetDeviceName(), "E1_4-1");

    // The objects' code lives in the library, so all of them are released before dlclose. The
    // device is closed before its own release, and the agent goes last.
    service->Release();
    device->Close();
    device->Release();
    agent->Release();
    ::dlclose(module);
    std::filesystem::remove(settings);
}

}  // namespace
