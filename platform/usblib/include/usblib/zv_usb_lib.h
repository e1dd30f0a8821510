// The interfaces and exports of the USB device library (ZelvoUSBLibEx.so).
//
// The engine calls these objects through their virtual tables, so the order of
// the virtual operations is fixed: each operation sits at the position noted
// beside it, counted from 0. Interfaces have no virtual destructor (that would
// take table positions); objects are destroyed through Release.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- result codes ----------------------------------------------------------
// 0 is success. The library's own codes stay clear of every code the engine
// gives a meaning (0, 2, 6, 9, 16, 17, 768, 4096-4100, 4354, 4355).
inline constexpr int kZVUsbOk = 0;
inline constexpr int kZVUsbDriverNotReady = 768;         // Enumerate: found devices, some not usable yet
inline constexpr int kZVUsbErrFailed = 0x2001;           // unspecified failure
inline constexpr int kZVUsbErrInvalidArgument = 0x2002;  // bad pointer, index, block or length
inline constexpr int kZVUsbErrNoDevice = 0x2003;         // device absent, unplugged or closed
inline constexpr int kZVUsbErrTimeout = 0x2004;          // the device did not answer in time
inline constexpr int kZVUsbErrCheckCondition = 0x2005;   // the device refused; see GetSenseCode
inline constexpr int kZVUsbErrShortTransfer = 0x2006;    // fewer data bytes moved than asked
inline constexpr int kZVUsbErrNotReady = 0x2007;         // the device's driver is not ready yet
inline constexpr int kZVUsbErrNoFilter = 0x2008;         // no vendor and product id to enumerate by
inline constexpr int kZVUsbErrIo = 0x2009;               // the operating system refused the transfer
inline constexpr int kZVUsbErrNotSupported = 0x200A;     // operation not offered by this library
inline constexpr int kZVUsbErrSettings = 0x200B;         // the library's settings file is unusable

// Sense codes are packed as key << 16 | ASC << 8 | ASCQ.
constexpr std::uint32_t ZVUsbPackSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    return (std::uint32_t(key & 0x0F) << 16) | (std::uint32_t(asc) << 8) | ascq;
}

// ---- enumeration -----------------------------------------------------------
// The 126-byte enumeration block, little-endian, read byte by byte.
inline constexpr std::size_t kZVUsbEnumBlockSize = 126;
inline constexpr std::size_t kZVUsbEnumDiskType = 0;    // u32
inline constexpr std::size_t kZVUsbEnumTableType = 4;   // u32
inline constexpr std::size_t kZVUsbEnumHasVidPid = 8;   // u32: 1 when both texts are set
inline constexpr std::size_t kZVUsbEnumVidText = 12;    // char[32]
inline constexpr std::size_t kZVUsbEnumPidText = 44;    // char[32]
inline constexpr std::size_t kZVUsbEnumExtraU32 = 76;   // u32
inline constexpr std::size_t kZVUsbEnumExtraU16 = 80;   // 3 x u16
inline constexpr std::size_t kZVUsbEnumExtraText = 86;  // char[40]
inline constexpr std::size_t kZVUsbEnumTextSize = 32;
inline constexpr std::size_t kZVUsbEnumExtraTextSize = 40;

struct S_ZVUsbEnumParam {
    std::uint32_t version;  // always 1
    std::uint32_t authorizeType;
    const std::uint8_t* block;  // kZVUsbEnumBlockSize bytes
};
static_assert(offsetof(S_ZVUsbEnumParam, version) == 0);
static_assert(offsetof(S_ZVUsbEnumParam, authorizeType) == 4);
static_assert(offsetof(S_ZVUsbEnumParam, block) == 8);
static_assert(sizeof(S_ZVUsbEnumParam) == 16);

// ---- interfaces --------------------------------------------------------------
// Positions not used by the engine are held by Reserved operations, which
// answer kZVUsbErrNotSupported.

class I_ZVUsbDeviceInfo {
public:
    virtual const char* GetName() = 0;          // [0] stable across enumerations
    virtual const char* GetSerialNumber() = 0;  // [1]
    virtual std::uint16_t GetVendorId() = 0;    // [2]
    virtual std::uint16_t GetProductId() = 0;   // [3]
    virtual const char* GetPortPath() = 0;      // [4] e.g. "1-2.3"
    virtual int Reserved5() = 0;                // [5]
    virtual int Reserved6() = 0;                // [6]
    virtual int Reserved7() = 0;                // [7]
    virtual int Reserved8() = 0;                // [8]
    virtual int Reserved9() = 0;                // [9]
    virtual std::uint16_t GetHubNumber() = 0;   // [10]
    virtual std::uint16_t GetPortNumber() = 0;  // [11]

protected:
    ~I_ZVUsbDeviceInfo() = default;
};

class I_ZVUsbCommandInterface {
public:
    virtual int Reserved0() = 0;  // [0]
    virtual int Reserved1() = 0;  // [1]
    virtual int Reserved2() = 0;  // [2]
    virtual int Reserved3() = 0;  // [3]
    virtual int Reserved4() = 0;  // [4]
    virtual int Reserved5() = 0;  // [5]
    virtual int Reserved6() = 0;  // [6]
    // block of blockLength (16) bytes, then length bytes from the device.
    virtual int SendCommandIn(const std::uint8_t* block, std::uint32_t blockLength, void* buffer,
                              std::uint32_t length, std::uint32_t timeoutSeconds, int flag) = 0;  // [7]
    // block, then length bytes to the device.
    virtual int SendCommandOut(const std::uint8_t* block, std::uint32_t blockLength, const void* buffer,
                               std::uint32_t length, std::uint32_t timeoutSeconds, int flag) = 0;  // [8]
    virtual int Reserved9() = 0;                                                                   // [9]
    virtual std::uint32_t GetLastErrorCode() = 0;  // [10] result of the last failed send, 0 after success
    virtual std::uint32_t GetSenseCode() = 0;      // [11] packed sense of the last refusal

protected:
    ~I_ZVUsbCommandInterface() = default;
};

class I_ZVUsbDevice {
public:
    virtual int Reserved0() = 0;  // [0]
    virtual void Release() = 0;   // [1]
    // Owned by the device; valid until it is released.
    virtual int GetCommandInterface(int mode, I_ZVUsbCommandInterface** out) = 0;  // [2]
    virtual int Reserved3() = 0;                                                   // [3]
    virtual int Close() = 0;                                                       // [4]
    virtual I_ZVUsbDeviceInfo* GetDeviceInfo() = 0;                                // [5]

protected:
    ~I_ZVUsbDevice() = default;
};

class I_ZVUsbDeviceAgent {
public:
    virtual void Release() = 0;                                // [0]
    virtual int Reserved1() = 0;                               // [1]
    virtual int Enumerate(const S_ZVUsbEnumParam* param) = 0;  // [2] 0, 768 or an error
    virtual int GetDeviceCount() = 0;                          // [3]
    // Owned by the agent; valid until the next Enumerate. Null outside the range.
    virtual I_ZVUsbDeviceInfo* GetDeviceInfo(int index) = 0;               // [4]
    virtual int Reserved5() = 0;                                           // [5]
    virtual int OpenDevice(int index, int mode, I_ZVUsbDevice** out) = 0;  // [6] caller releases
    virtual int Invoke(int index) = 0;                                     // [7]

protected:
    ~I_ZVUsbDeviceAgent() = default;
};

class I_ZVUsbHub;

class I_ZVUsbPort {
public:
    virtual int IsHub() = 0;                   // [0]
    virtual int IsConnected() = 0;             // [1]
    virtual const char* GetDeviceName() = 0;   // [2] empty when nothing is connected
    virtual std::uint16_t GetVendorId() = 0;   // [3]
    virtual std::uint16_t GetProductId() = 0;  // [4]
    virtual I_ZVUsbHub* GetHub() = 0;          // [5] the hub behind a hub port, else null

protected:
    ~I_ZVUsbPort() = default;
};

class I_ZVUsbHub {
public:
    virtual const char* GetName() = 0;            // [0]
    virtual const char* GetDescription() = 0;     // [1]
    virtual std::uint16_t GetHubNumber() = 0;     // [2]
    virtual std::uint8_t GetPortCount() = 0;      // [3]
    virtual std::uint16_t GetVendorId() = 0;      // [4]
    virtual std::uint16_t GetProductId() = 0;     // [5]
    virtual I_ZVUsbPort* GetPort(int index) = 0;  // [6] 0-based; null outside

protected:
    ~I_ZVUsbHub() = default;
};

class I_ZVUsbDeviceService {
public:
    virtual void Release() = 0;     // [0]
    virtual int Refresh() = 0;      // [1] 0 on success
    virtual int GetHubCount() = 0;  // [2] root hubs
    // Owned by the service; valid until the next Refresh.
    virtual I_ZVUsbHub* GetHub(int index) = 0;  // [3]

protected:
    ~I_ZVUsbDeviceService() = default;
};

// ---- exports -------------------------------------------------------------------
inline constexpr std::uint32_t kZVUsbAgentKind = 0;
inline constexpr std::uint32_t kZVUsbServiceKind = 256;

// A device arrived (arrived 1) or left (0). Called on a library thread or on the
// thread whose call noticed the change; it must not call back into the library.
typedef void (*ZVUsbDeviceNotifyFn)(void* context, int arrived, const char* name, std::uint16_t hub,
                                    std::uint16_t port);

#define ZVUSB_EXPORT __attribute__((visibility("default")))

extern "C" {
// 0 with *out set on success.
typedef int (*ZVAPI_CreateZVUsbDeviceAgent_t)(std::uint32_t kind, I_ZVUsbDeviceAgent** out);
typedef int (*ZVAPI_CreateZVUsbDeviceService_t)(std::uint32_t kind, I_ZVUsbDeviceService** out);
// Device arrival and removal notices; a null callback stops them. 0 on success.
typedef int (*ZVAPI_SetZVUsbDeviceNotify_t)(ZVUsbDeviceNotifyFn callback, void* context);
// Drives the simulated devices (sim back end only), one command per call:
//   "unplug NAME", "plug NAME", "reboot NAME [DELAY_MS]", "advance MS",
//   "fault NAME sense|echo|short|timeout|unplug K [SENSE]".
// 0 on success; a reason goes to reply when one is given.
typedef int (*ZVSIM_Control_t)(const char* command, char* reply, std::size_t replySize);

ZVUSB_EXPORT int ZVAPI_CreateZVUsbDeviceAgent(std::uint32_t kind, I_ZVUsbDeviceAgent** out);
ZVUSB_EXPORT int ZVAPI_CreateZVUsbDeviceService(std::uint32_t kind, I_ZVUsbDeviceService** out);
ZVUSB_EXPORT int ZVAPI_SetZVUsbDeviceNotify(ZVUsbDeviceNotifyFn callback, void* context);
ZVUSB_EXPORT int ZVSIM_Control(const char* command, char* reply, std::size_t replySize);
}
