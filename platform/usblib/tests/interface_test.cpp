// The engine reaches the library through virtual tables, so each operation
// must sit at its agreed position; and the library's codes must never be
// mistaken for the engine's own.
#include <gtest/gtest.h>

#include <cstring>

#include "usblib/zv_usb_lib.h"

namespace {

// Itanium C++ ABI: a pointer to a virtual member holds 1 + its byte offset in the table.
template <typename Member>
std::ptrdiff_t Position(Member member) {
    struct {
        std::ptrdiff_t pointer, adjust;
    } raw;
    static_assert(sizeof(member) == sizeof(raw));
    std::memcpy(&raw, &member, sizeof raw);
    return (raw.pointer - 1) / std::ptrdiff_t(sizeof(void*));
}

TEST(InterfaceTest, OperationsSitAtTheirPositions) {
    struct Case {
        const char* operation;
        std::ptrdiff_t position;
        std::ptrdiff_t expected;
    };
    const Case cases[] = {
        {"agent Release", Position(&I_ZVUsbDeviceAgent::Release), 0},
        {"agent Enumerate", Position(&I_ZVUsbDeviceAgent::Enumerate), 2},
        {"agent GetDeviceCount", Position(&I_ZVUsbDeviceAgent::GetDeviceCount), 3},
        {"agent GetDeviceInfo", Position(&I_ZVUsbDeviceAgent::GetDeviceInfo), 4},
        {"agent OpenDevice", Position(&I_ZVUsbDeviceAgent::OpenDevice), 6},
        {"agent Invoke", Position(&I_ZVUsbDeviceAgent::Invoke), 7},
        {"info GetName", Position(&I_ZVUsbDeviceInfo::GetName), 0},
        {"info GetHubNumber", Position(&I_ZVUsbDeviceInfo::GetHubNumber), 10},
        {"info GetPortNumber", Position(&I_ZVUsbDeviceInfo::GetPortNumber), 11},
        {"device Release", Position(&I_ZVUsbDevice::Release), 1},
        {"device GetCommandInterface", Position(&I_ZVUsbDevice::GetCommandInterface), 2},
        {"device Close", Position(&I_ZVUsbDevice::Close), 4},
        {"device GetDeviceInfo", Position(&I_ZVUsbDevice::GetDeviceInfo), 5},
        {"command SendCommandIn", Position(&I_ZVUsbCommandInterface::SendCommandIn), 7},
        {"command SendCommandOut", Position(&I_ZVUsbCommandInterface::SendCommandOut), 8},
        {"command GetLastErrorCode", Position(&I_ZVUsbCommandInterface::GetLastErrorCode), 10},
        {"command GetSenseCode", Position(&I_ZVUsbCommandInterface::GetSenseCode), 11},
        {"service Release", Position(&I_ZVUsbDeviceService::Release), 0},
        {"service Refresh", Position(&I_ZVUsbDeviceService::Refresh), 1},
        {"service GetHubCount", Position(&I_ZVUsbDeviceService::GetHubCount), 2},
        {"service GetHub", Position(&I_ZVUsbDeviceService::GetHub), 3},
        {"hub GetName", Position(&I_ZVUsbHub::GetName), 0},
        {"hub GetDescription", Position(&I_ZVUsbHub::GetDescription), 1},
        {"hub GetHubNumber", Position(&I_ZVUsbHub::GetHubNumber), 2},
        {"hub GetPortCount", Position(&I_ZVUsbHub::GetPortCount), 3},
        {"hub GetVendorId", Position(&I_ZVUsbHub::GetVendorId), 4},
        {"hub GetProductId", Position(&I_ZVUsbHub::GetProductId), 5},
        {"hub GetPort", Position(&I_ZVUsbHub::GetPort), 6},
        {"port IsHub", Position(&I_ZVUsbPort::IsHub), 0},
        {"port IsConnected", Position(&I_ZVUsbPort::IsConnected), 1},
        {"port GetDeviceName", Position(&I_ZVUsbPort::GetDeviceName), 2},
        {"port GetVendorId", Position(&I_ZVUsbPort::GetVendorId), 3},
        {"port GetProductId", Position(&I_ZVUsbPort::GetProductId), 4},
        {"port GetHub", Position(&I_ZVUsbPort::GetHub), 5},
    };
    for (const Case& c : cases) EXPECT_EQ(c.position, c.expected) << c.operation;
}

TEST(InterfaceTest, LibraryCodesNeverEqualACodeTheEngineGivesAMeaning) {
    const int engineCodes[] = {0, 2, 6, 9, 16, 17, 768, 4096, 4097, 4098, 4099, 4100, 4354, 4355};
    const int libraryErrors[] = {kZVUsbErrFailed,       kZVUsbErrInvalidArgument, kZVUsbErrNoDevice,
                                 kZVUsbErrTimeout,      kZVUsbErrCheckCondition,  kZVUsbErrShortTransfer,
                                 kZVUsbErrNotReady,     kZVUsbErrNoFilter,        kZVUsbErrIo,
                                 kZVUsbErrNotSupported, kZVUsbErrSettings};
    for (const int error : libraryErrors)
        for (const int engine : engineCodes) EXPECT_NE(error, engine);
    EXPECT_EQ(kZVUsbDriverNotReady, 768);
}

TEST(InterfaceTest, SenseIsPackedAsKeyAscAscq) {
    EXPECT_EQ(ZVUsbPackSense(0x05, 0x24, 0x00), 0x052400u);
    EXPECT_EQ(ZVUsbPackSense(0xF3, 0xFF, 0x01), 0x03FF01u);  // only the key's low four bits count
}

}  // namespace
