// The engine reaches the library through virtual tables, so each operation
// must sit at its agreed position; and the library's codes must never be
// mistaken for the engine's own.
#include <gtest/gtest.h>

#include "slot_position.h"
#include "usblib/zv_usb_lib.h"

namespace {

using testslots::Slot;

// Each row sets the position Slot reports against the one the engine calls. The expected numbers
// are a binary contract: when a row fails, the interface has to go back to its layout, not the
// number to the new one. Positions without a row, such as 1 and 5 of the agent or 1 to 9 of the
// info, are taken as well: adding or removing a virtual function there shifts every later one.
TEST(InterfaceTest, OperationsSitAtTheirPositions) {
    struct Case {
        const char* operation;
        std::ptrdiff_t position;
        std::ptrdiff_t expected;
    };
    // The tables share no common start: Release is at 0 for the agent and the service, but at 1
    // for the device.
    const Case cases[] = {
        {"agent Release", Slot(&I_ZVUsbDeviceAgent::Release), 0},
        {"agent Enumerate", Slot(&I_ZVUsbDeviceAgent::Enumerate), 2},
        {"agent GetDeviceCount", Slot(&I_ZVUsbDeviceAgent::GetDeviceCount), 3},
        {"agent GetDeviceInfo", Slot(&I_ZVUsbDeviceAgent::GetDeviceInfo), 4},
        {"agent OpenDevice", Slot(&I_ZVUsbDeviceAgent::OpenDevice), 6},
        {"agent Invoke", Slot(&I_ZVUsbDeviceAgent::Invoke), 7},
        {"info GetName", Slot(&I_ZVUsbDeviceInfo::GetName), 0},
        {"info GetHubNumber", Slot(&I_ZVUsbDeviceInfo::GetHubNumber), 10},
        {"info GetPortNumber", Slot(&I_ZVUsbDeviceInfo::GetPortNumber), 11},
        {"device Release", Slot(&I_ZVUsbDevice::Release), 1},
        {"device GetCommandInterface", Slot(&I_ZVUsbDevice::GetCommandInterface), 2},
        {"device Close", Slot(&I_ZVUsbDevice::Close), 4},
        {"device GetDeviceInfo", Slot(&I_ZVUsbDevice::GetDeviceInfo), 5},
        {"command SendCommandIn", Slot(&I_ZVUsbCommandInterface::SendCommandIn), 7},
        {"command SendCommandOut", Slot(&I_ZVUsbCommandInterface::SendCommandOut), 8},
        {"command GetLastErrorCode", Slot(&I_ZVUsbCommandInterface::GetLastErrorCode), 10},
        {"command GetSenseCode", Slot(&I_ZVUsbCommandInterface::GetSenseCode), 11},
        {"service Release", Slot(&I_ZVUsbDeviceService::Release), 0},
        {"service Refresh", Slot(&I_ZVUsbDeviceService::Refresh), 1},
        {"service GetHubCount", Slot(&I_ZVUsbDeviceService::GetHubCount), 2},
        {"service GetHub", Slot(&I_ZVUsbDeviceService::GetHub), 3},
        {"hub GetName", Slot(&I_ZVUsbHub::GetName), 0},
        {"hub GetDescription", Slot(&I_ZVUsbHub::GetDescription), 1},
        {"hub GetHubNumber", Slot(&I_ZVUsbHub::GetHubNumber), 2},
        {"hub GetPortCount", Slot(&I_ZVUsbHub::GetPortCount), 3},
        {"hub GetVendorId", Slot(&I_ZVUsbHub::GetVendorId), 4},
        {"hub GetProductId", Slot(&I_ZVUsbHub::GetProductId), 5},
        {"hub GetPort", Slot(&I_ZVUsbHub::GetPort), 6},
        {"port IsHub", Slot(&I_ZVUsbPort::IsHub), 0},
        {"port IsConnected", Slot(&I_ZVUsbPort::IsConnected), 1},
        {"port GetDeviceName", Slot(&I_ZVUsbPort::GetDeviceName), 2},
        {"port GetVendorId", Slot(&I_ZVUsbPort::GetVendorId), 3},
        {"port GetProductId", Slot(&I_ZVUsbPort::GetProductId), 4},
        {"port GetHub", Slot(&I_ZVUsbPort::GetHub), 5},
    };
    // EXPECT lets the loop go on, so one run names every misplaced operation; a single inserted
    // function shows as a row of positions that are all one too high.
    for (const Case& c : cases) EXPECT_EQ(c.position, c.expected) << c.operation;
}

// Compares each of the 11 errors with each of the 14 engine codes. The lists are kept by hand, so
// a new library error is covered only once it is added here.
TEST(InterfaceTest, LibraryCodesNeverEqualACodeTheEngineGivesAMeaning) {
    const int engineCodes[] = {0, 2, 6, 9, 16, 17, 768, 4096, 4097, 4098, 4099, 4100, 4354, 4355};
    const int libraryErrors[] = {kZVUsbErrFailed,       kZVUsbErrInvalidArgument, kZVUsbErrNoDevice,
                                 kZVUsbErrTimeout,      kZVUsbErrCheckCondition,  kZVUsbErrShortTransfer,
                                 kZVUsbErrNotReady,     kZVUsbErrNoFilter,        kZVUsbErrIo,
                                 kZVUsbErrNotSupported, kZVUsbErrSettings};
    for (const int error : libraryErrors)
        for (const int engine : engineCodes) EXPECT_NE(error, engine);
    // The one code meant to coincide: it has to equal the engine's 768, which is why it is not
    // among the errors above.
    EXPECT_EQ(kZVUsbDriverNotReady, 768);
}

TEST(InterfaceTest, SenseIsPackedAsKeyAscAscq) {
    // The key goes into bits 16 to 19, ASC into bits 8 to 15 and ASCQ into the lowest eight: 0x05,
    // 0x24, 0x00 give 0x052400.
    EXPECT_EQ(ZVUsbPackSense(0x05, 0x24, 0x00), 0x052400u);
    EXPECT_EQ(ZVUsbPackSense(0xF3, 0xFF, 0x01), 0x03FF01u);  // only the key's low four bits count
}

}  // namespace
