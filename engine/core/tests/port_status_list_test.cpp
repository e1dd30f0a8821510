// The port status list: one entry per hub and port, updated in place.
#include "core/port_status_list.h"

#include <gtest/gtest.h>

namespace {

// Checks that the port status list keeps one entry per hub and port in the order of their first
// setting, overwrites an entry that is set again, and closes the gap after a removal. Each test
// fills its own list, and the expected indexes follow from the order of those calls.
TEST(PortStatusListTest, SetUpdatesOrAppendsAndIndexesOutsideGiveZero) {
    C_ZVUSBToolPortStatusList list;
    EXPECT_EQ(list.SetPortStatus(1, 2, eDeviceStatus_Ready), 1);
    EXPECT_EQ(list.SetPortStatus(1, 3, eDeviceStatus_None), 1);
    EXPECT_EQ(list.SetPortStatus(1, 2, eDeviceStatus_ISPBoot), 1);
    EXPECT_EQ(list.SetPortStatus(-1, 4, eDeviceStatus_Fail), 1);  // hub 0xFFFF
    ASSERT_EQ(list.GetCount(), 3);

    std::int16_t hub = 0, port = 0;
    eDeviceStatus status = eDeviceStatus_None;
    ASSERT_EQ(list.GetPortStatus(0, &hub, &port, &status), 1);
    EXPECT_EQ(hub, 1);
    EXPECT_EQ(port, 2);
    EXPECT_EQ(status, eDeviceStatus_ISPBoot);
    EXPECT_EQ(list.FindPort(1, 3), 1);
    EXPECT_EQ(list.FindPort(std::int16_t(0xFFFF), 4), 2);
    EXPECT_EQ(list.FindPort(2, 3), -1);

    // The nearest indexes outside 0 to 2; status keeps Finish, so a refused read leaves the
    // caller's variable alone.
    for (const int index : {-1, 3}) {
        status = eDeviceStatus_Finish;
        EXPECT_EQ(list.GetPortStatus(index, &hub, &port, &status), 0);
        EXPECT_EQ(list.GetStatusAt(index, &status), 0);
        EXPECT_EQ(status, eDeviceStatus_Finish);
        EXPECT_EQ(list.RemoveAt(index), 0);
    }
    EXPECT_EQ(list.RemoveAt(0), 1);
    // Port 3, set to None, has moved from index 1 to 0.
    ASSERT_EQ(list.GetStatusAt(0, &status), 1);
    EXPECT_EQ(status, eDeviceStatus_None);
    EXPECT_EQ(list.FindPort(1, 2), -1);
    EXPECT_EQ(list.GetCount(), 2);
}

TEST(PortStatusListTest, RemoveMatchingDropsEveryPickedEntryAndKeepsTheOrderOfTheRest) {
    C_ZVUSBToolPortStatusList list;
    for (std::int16_t port = 1; port <= 6; ++port) list.SetPortStatus(1, port, eDeviceStatus_Ready);
    EXPECT_EQ(list.RemoveMatching([](std::int16_t, std::int16_t port) { return port % 2 == 0; }), 3);
    ASSERT_EQ(list.GetCount(), 3);
    for (int i = 0; i < 3; ++i) {
        std::int16_t hub = 0, port = 0;
        ASSERT_EQ(list.GetPortStatus(i, &hub, &port, nullptr), 1);
        // Ports 1, 3 and 5 remain: index 2 gives 2 * 2 + 1 = 5.
        EXPECT_EQ(port, 2 * i + 1);
    }
    EXPECT_EQ(list.RemoveMatching([](std::int16_t, std::int16_t) { return false; }), 0);
}

}  // namespace
