// The devices an enumeration made available (name, hub, port), in
// enumeration order, as the device manager hands them to the tool core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr std::size_t kDeviceNameSize = 512;

// One available device. The name is the library's, which the UI shows as the
// serial number.
struct S_ZVUSBDeviceInfo {
    char DeviceName[kDeviceNameSize];
    std::uint16_t HubNumber;
    std::uint16_t PortNumber;
};
static_assert(offsetof(S_ZVUSBDeviceInfo, DeviceName) == 0);
static_assert(offsetof(S_ZVUSBDeviceInfo, HubNumber) == 512);
static_assert(offsetof(S_ZVUSBDeviceInfo, PortNumber) == 514);
static_assert(sizeof(S_ZVUSBDeviceInfo) == 516);

// What GetDeviceInfo leaves in its out record for an index outside the list.
inline constexpr const char* kUnknownDeviceName = "unknow SN";
inline constexpr std::uint16_t kUnknownHubPort = 0xFFFF;

class I_ZVUSBDeviceList {
public:
    virtual int Release() = 0;
    // 1 and a copy of record index; 0 with the "unknow SN" preset otherwise.
    virtual int GetDeviceInfo(int index, S_ZVUSBDeviceInfo* info) = 0;
    virtual int GetCount() = 0;
    virtual ~I_ZVUSBDeviceList() = default;
    virtual int AddDevice(const char* name, std::uint16_t hub, std::uint16_t port) = 0;
    // 0 when the index is not below the count.
    virtual int RemoveAt(int index) = 0;
    // Removes the first record whose name equals it without case; 0 for none.
    virtual int RemoveByName(const char* name) = 0;
    virtual int RemoveAll() = 0;
};

class C_ZVUSBDeviceList final : public I_ZVUSBDeviceList {
public:
    int Release() override;
    int GetDeviceInfo(int index, S_ZVUSBDeviceInfo* info) override;
    int GetCount() override;
    int AddDevice(const char* name, std::uint16_t hub, std::uint16_t port) override;
    int RemoveAt(int index) override;
    int RemoveByName(const char* name) override;
    int RemoveAll() override;

private:
    std::vector<S_ZVUSBDeviceInfo> m_devices;
};
