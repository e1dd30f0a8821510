// The engine's path to the USB devices: the USB device library's agent, up to
// 32 open devices kept in the slot of their enumeration index and found again
// by name after every enumeration, and the sends, error and sense codes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/device_codes.h"
#include "usblib/zv_usb_lib.h"

class I_MassStorageDeviceAgent {
public:
    virtual int SendCurrentDeviceCommand(const std::uint8_t* block, int direction, void* buffer,
                                         std::uint32_t length, int timeout, int flag) = 0;
    virtual int GetLastErrorCodeByName(const char* name, std::uint32_t* code) = 0;
    virtual int GetLastErrorCodeAt(int index, std::uint32_t* code) = 0;
    virtual int GetCurrentLastErrorCode(std::uint32_t* code) = 0;
    virtual int GetSenseCodeByName(const char* name, std::uint32_t* code) = 0;
    virtual int GetSenseCodeAt(int index, std::uint32_t* code) = 0;
    virtual int GetCurrentSenseCode(std::uint32_t* code) = 0;
    virtual int InvokeByName(const char* name) = 0;
    virtual int InvokeAt(int index) = 0;
    virtual ~I_MassStorageDeviceAgent() = default;
    virtual int RefreshAll() = 0;
    virtual int CreateLibraryAgent() = 0;
    virtual int BuildEnumParam(S_ZVUsbEnumParam* param, std::uint32_t tableType, std::uint32_t diskType) = 0;
    virtual int SendDeviceCommand(const char* name, const std::uint8_t* block, int direction, void* buffer,
                                  std::uint32_t length, int timeout, int flag) = 0;
    virtual int SendIndexedCommand(int index, const std::uint8_t* block, int direction, void* buffer,
                                   std::uint32_t length, int timeout, int flag) = 0;
};

// The slots and their logic. Every slot access takes the process-wide agent
// lock; transfers run outside it.
class C_MassStorageDeviceAgentWinBase : public I_MassStorageDeviceAgent {
public:
    C_MassStorageDeviceAgentWinBase() = default;
    ~C_MassStorageDeviceAgentWinBase() override;
    C_MassStorageDeviceAgentWinBase(const C_MassStorageDeviceAgentWinBase&) = delete;
    C_MassStorageDeviceAgentWinBase& operator=(const C_MassStorageDeviceAgentWinBase&) = delete;

    int GetLastErrorCodeByName(const char* name, std::uint32_t* code) override;
    int GetCurrentLastErrorCode(std::uint32_t* code) override;
    int GetSenseCodeByName(const char* name, std::uint32_t* code) override;
    int GetCurrentSenseCode(std::uint32_t* code) override;
    int InvokeByName(const char* name) override;
    int InvokeAt(int index) override;
    int RefreshAll() override;
    int SendDeviceCommand(const char* name, const std::uint8_t* block, int direction, void* buffer,
                          std::uint32_t length, int timeout, int flag) override;
    int SendIndexedCommand(int index, const std::uint8_t* block, int direction, void* buffer,
                           std::uint32_t length, int timeout, int flag) override;

    // 0, 768, 16 without the library, or the library's failure.
    int RefreshDevices(std::uint32_t tableType, std::uint32_t authorizeType, std::uint32_t diskType);
    int GetDeviceCount();
    const char* GetDeviceName(int index);
    // The first index whose name equals the given one with case; -1 for none.
    int FindDeviceByName(const char* name);
    I_ZVUsbDeviceInfo* GetDeviceInfo(int index);
    int OpenDevice(int index);
    int CloseDevice(int index);
    void SetEnumVidPid(const char* vid, const char* pid);
    int GetCurrentIndex() const { return m_currentIndex.load(); }

protected:
    struct LibraryAgentRelease {
        void operator()(I_ZVUsbDeviceAgent* agent) const { agent->Release(); }
    };
    // An open device is shared with the sends under way, so releasing its
    // slot never frees it beneath a transfer.
    using DeviceRef = std::shared_ptr<I_ZVUsbDevice>;
    // A device's command interface, valid while the device is held.
    struct CommandRef {
        DeviceRef device;
        I_ZVUsbCommandInterface* command = nullptr;
    };

    // 0 and the command interface of the device in the slot, 17 or 9.
    int CommandAt(int index, CommandRef& out);
    int Transfer(const CommandRef& command, const std::uint8_t* block, int direction, void* buffer,
                 std::uint32_t length, int timeout, int flag);

    std::unique_ptr<I_ZVUsbDeviceAgent, LibraryAgentRelease> m_libraryAgent;
    std::array<char, 32> m_vid{};
    std::array<char, 32> m_pid{};
    // The further fields of the enumeration block: nothing sets them.
    std::uint32_t m_enumExtraU32 = 0;
    std::array<std::uint16_t, 3> m_enumExtraU16{};
    std::array<char, 40> m_enumExtraText{};
    std::array<std::uint8_t, kZVUsbEnumBlockSize> m_enumBlock{};

private:
    bool IsUsableIndex(int index);  // within the enumeration and below the slot count

    std::vector<std::string> m_names;  // of the last enumeration, by index
    std::array<DeviceRef, kAgentSlotCount> m_slots;
    std::atomic<int> m_currentIndex{-1};
};

// The slots bound to the USB device library.
class C_MassStorageDeviceAgentEx : public C_MassStorageDeviceAgentWinBase {
public:
    int SendCurrentDeviceCommand(const std::uint8_t* block, int direction, void* buffer, std::uint32_t length,
                                 int timeout, int flag) override;
    int GetLastErrorCodeAt(int index, std::uint32_t* code) override;
    int GetSenseCodeAt(int index, std::uint32_t* code) override;
    int CreateLibraryAgent() override;
    int BuildEnumParam(S_ZVUsbEnumParam* param, std::uint32_t tableType, std::uint32_t diskType) override;
};
