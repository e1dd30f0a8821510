// Re-slotting when names repeat without case: the simulated devices always
// have distinct names, so a library agent of our own stands in here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/tool_device_agent.h"

namespace {

// The name doubles as the serial number. Both getters return a pointer into name_, which holds
// only while this object stays alive and in place.
class FakeInfo final : public I_ZVUsbDeviceInfo {
public:
    explicit FakeInfo(std::string name) : name_(std::move(name)) {}
    const char* GetName() override { return name_.c_str(); }
    const char* GetSerialNumber() override { return name_.c_str(); }
    std::uint16_t GetVendorId() override { return 0; }
    std::uint16_t GetProductId() override { return 0; }
    const char* GetPortPath() override { return ""; }
    int Reserved5() override { return 0; }
    int Reserved6() override { return 0; }
    int Reserved7() override { return 0; }
    int Reserved8() override { return 0; }
    int Reserved9() override { return 0; }
    std::uint16_t GetHubNumber() override { return 1; }
    std::uint16_t GetPortNumber() override { return 1; }

private:
    std::string name_;
};

class FakeDevice final : public I_ZVUsbDevice {
public:
    FakeDevice(std::string name, std::vector<std::string>& released)
        : info_(std::move(name)), released_(released) {}
    int Reserved0() override { return 0; }
    // The name is recorded first because info_ goes away with the object. The list is borrowed, so
    // it has to outlive every device.
    void Release() override {
        released_.push_back(info_.GetName());
        delete this;
    }
    // Succeeds at nothing on purpose: a device can be open yet have no command interface, which
    // lets the test tell an open slot from an unknown name.
    int GetCommandInterface(int, I_ZVUsbCommandInterface** out) override {
        *out = nullptr;
        return kZVUsbErrNotSupported;
    }
    int Reserved3() override { return 0; }
    int Close() override { return 0; }
    I_ZVUsbDeviceInfo* GetDeviceInfo() override { return &info_; }

private:
    // Private, so that a device can end only through Release and no end goes unrecorded.
    ~FakeDevice() = default;
    FakeInfo info_;
    std::vector<std::string>& released_;
};

class FakeLibraryAgent final : public I_ZVUsbDeviceAgent {
public:
    explicit FakeLibraryAgent(std::vector<std::string>& released) : released_(released) {}
    void Release() override { delete this; }
    int Reserved1() override { return 0; }
    int Enumerate(const S_ZVUsbEnumParam*) override {
        // Every info pointer handed out earlier dangles from here on; callers must fetch them
        // again after an enumeration.
        infos_.clear();
        for (const std::string& name : next) infos_.emplace_back(name);
        return kZVUsbOk;
    }
    int GetDeviceCount() override { return int(infos_.size()); }
    I_ZVUsbDeviceInfo* GetDeviceInfo(int index) override {
        return index >= 0 && index < GetDeviceCount() ? &infos_[index] : nullptr;
    }
    int Reserved5() override { return 0; }
    // The device copies the name, so it keeps the spelling it was opened under when a later
    // Enumerate empties infos_. An index out of range throws from at().
    int OpenDevice(int index, int, I_ZVUsbDevice** out) override {
        *out = new FakeDevice(infos_.at(index).GetName(), released_);
        return kZVUsbOk;
    }
    int Invoke(int) override { return 0; }

    std::vector<std::string> next;  // the names the next enumeration finds

private:
    ~FakeLibraryAgent() = default;
    std::vector<FakeInfo> infos_;
    std::vector<std::string>& released_;
};

class FakeBoundAgent final : public C_ZVUSBToolDeviceAgent {
public:
    // The base class's m_libraryAgent holds the fake; `library` is a second, plain pointer through
    // which the test sets `next`.
    explicit FakeBoundAgent(std::vector<std::string>& released) : library(new FakeLibraryAgent(released)) {
        m_libraryAgent.reset(library);
    }
    int CreateLibraryAgent() override { return 1; }
    FakeLibraryAgent* library;
};

TEST(ReslotTest, ASecondDeviceNeverTakesASlotThatIsTaken) {
    // Declared outside the block because the devices still write to it while the agent is being
    // destroyed.
    std::vector<std::string> released;
    {
        FakeBoundAgent agent(released);
        // The first two names differ only in case. Opening 0, 1 and 2 in turn leaves "other" as
        // the current device.
        agent.library->next = {"Dev_1-1", "DEV_1-1", "other"};
        ASSERT_EQ(agent.RefreshDevices(0, 0, 0), kAgentOk);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(agent.OpenDevice(i), 1);

        // Both match "dev_1-1" without case: the first keeps the one slot,
        // the second is released, not written over the first.
        agent.library->next = {"other", "dev_1-1"};
        ASSERT_EQ(agent.RefreshDevices(0, 0, 0), kAgentOk);
        // Comparing the whole list also shows that neither of the two kept devices was released by
        // the refresh.
        EXPECT_EQ(released, (std::vector<std::string>{"DEV_1-1"}));
        EXPECT_EQ(agent.GetCurrentIndex(), 0);  // "other" was current and moved to index 0
        std::uint32_t code = 0;
        EXPECT_EQ(agent.GetLastErrorCodeAt(0, &code), kAgentNoCommandInterface);  // open
        EXPECT_EQ(agent.GetLastErrorCodeAt(1, &code), kAgentNoCommandInterface);  // open: Dev_1-1
        // The lookup goes by the new enumeration's spelling, although the device in that slot was
        // opened as "Dev_1-1".
        EXPECT_EQ(agent.SendDeviceCommand("dev_1-1", nullptr, 0, nullptr, 0, 1, 1), kAgentNoCommandInterface);
        EXPECT_EQ(agent.SendDeviceCommand("Dev_1-1", nullptr, 0, nullptr, 0, 1, 1),
                  kAgentBadDevice);  // with case
    }
    // The refresh released the first entry; the agent's end adds the rest in slot order, 0 then 1,
    // under the names they were opened with.
    EXPECT_EQ(released, (std::vector<std::string>{"DEV_1-1", "other", "Dev_1-1"}));
}

}  // namespace
