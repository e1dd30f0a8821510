// Sending one 16-byte command block to a SCSI generic node, and reading what
// came back. The outcome mapping is kept apart from the ioctl so that tests
// can check it without a device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "backend.h"

namespace usblib {

inline constexpr std::size_t kSenseBufferSize = 64;

// Fixed (0x70/0x71) or descriptor (0x72/0x73) sense data, packed as
// key << 16 | ASC << 8 | ASCQ; 0 when there is none.
std::uint32_t UnpackSense(const std::uint8_t* sense, std::size_t length);

struct SgOutcome {
    int ioctlErrno = 0;
    std::uint8_t status = 0;  // SCSI status byte
    std::uint16_t hostStatus = 0;
    std::uint16_t driverStatus = 0;
    int residual = 0;  // bytes asked for but not moved
    const std::uint8_t* sense = nullptr;
    std::size_t senseLength = 0;
};

SendResult MapSgOutcome(const SgOutcome& outcome);

// One SCSI generic node, held open. While it is open the kernel keeps its
// number for it, so no other disk can come in under that node: after an
// unplug its sends fail, they never reach the next disk.
class ScsiNode {
public:
    virtual ~ScsiNode() = default;
    virtual SendResult Execute(const std::uint8_t block[16], bool dataOut, void* data, std::uint32_t length,
                               std::uint32_t timeoutMs) = 0;
    // The device number of what is open, as sysfs writes it ("21:3").
    virtual std::string DeviceNumber() const = 0;
};

class ScsiTransport {
public:
    virtual ~ScsiTransport() = default;
    // The open node, or none with the library's error code in `code`.
    virtual std::shared_ptr<ScsiNode> Open(const std::string& path, int& code) = 0;
};

// The real one: SG_IO on the opened node.
class SgIoTransport final : public ScsiTransport {
public:
    std::shared_ptr<ScsiNode> Open(const std::string& path, int& code) override;
};

}  // namespace usblib
