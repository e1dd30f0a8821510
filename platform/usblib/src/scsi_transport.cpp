/*
 * Opens a SCSI generic node, sends commands through the SG_IO ioctl and reduces what the kernel
 * and the device report to one library code plus packed sense. Open hands out a node that owns its
 * descriptor; its Execute fills a request, copies the answer into an SgOutcome and lets
 * MapSgOutcome judge it. The order of the tests there decides which error wins when several are
 * set.
 */
#include "scsi_transport.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

namespace usblib {
namespace {

constexpr std::uint8_t kStatusCheckCondition = 0x02;
constexpr std::uint16_t kHostNoConnect = 0x01;
constexpr std::uint16_t kHostTimeOut = 0x03;
constexpr std::uint16_t kDriverTimeout = 0x06;

// Reasons not listed, such as EACCES or EBUSY on open, come out as a plain I/O error.
int CodeForErrno(int error) {
    switch (error) {
        case ENODEV:
        case ENXIO:
        case ENOENT:
            return kZVUsbErrNoDevice;
        case ETIMEDOUT:
            return kZVUsbErrTimeout;
        default:
            return kZVUsbErrIo;
    }
}

}  // namespace

std::uint32_t UnpackSense(const std::uint8_t* sense, std::size_t length) {
    if (!sense || length < 1) return 0;
    // The top bit of byte 0 is a flag and not part of the format: 0xF0 reads as 0x70.
    const std::uint8_t format = sense[0] & 0x7F;
    if ((format == 0x70 || format == 0x71) && length >= 3) {
        // Bytes past the received length count as 0. Key 5 with 0x24 and 0x00 in bytes 12 and 13
        // packs to 0x052400.
        const std::uint8_t asc = length > 12 ? sense[12] : 0;
        const std::uint8_t ascq = length > 13 ? sense[13] : 0;
        return ZVUsbPackSense(sense[2] & 0x0F, asc, ascq);
    }
    if ((format == 0x72 || format == 0x73) && length >= 2)
        return ZVUsbPackSense(sense[1] & 0x0F, length > 2 ? sense[2] : 0, length > 3 ? sense[3] : 0);
    return 0;
}

// A failed ioctl is tested first, because the other fields may still be zero then and look like
// success. Check condition comes before the residual, so a refused command that moved no data
// reports its sense and not a short transfer.
SendResult MapSgOutcome(const SgOutcome& outcome) {
    if (outcome.ioctlErrno != 0) return {CodeForErrno(outcome.ioctlErrno), 0};
    if (outcome.hostStatus == kHostNoConnect) return {kZVUsbErrNoDevice, 0};
    if (outcome.hostStatus == kHostTimeOut || (outcome.driverStatus & 0x0F) == kDriverTimeout)
        return {kZVUsbErrTimeout, 0};
    if (outcome.status == kStatusCheckCondition)
        return {kZVUsbErrCheckCondition, UnpackSense(outcome.sense, outcome.senseLength)};
    if (outcome.status != 0 || outcome.hostStatus != 0) return {kZVUsbErrIo, 0};
    if (outcome.residual > 0) return {kZVUsbErrShortTransfer, 0};
    return {kZVUsbOk, 0};
}

namespace {

class SgNode final : public ScsiNode {
public:
    SgNode(int descriptor, std::string number) : descriptor_(descriptor), number_(std::move(number)) {}
    ~SgNode() override { ::close(descriptor_); }
    SgNode(const SgNode&) = delete;
    SgNode& operator=(const SgNode&) = delete;

    SendResult Execute(const std::uint8_t block[16], bool dataOut, void* data, std::uint32_t length,
                       std::uint32_t timeoutMs) override;
    std::string DeviceNumber() const override { return number_; }

private:
    const int descriptor_;
    const std::string number_;
};

SendResult SgNode::Execute(const std::uint8_t block[16], bool dataOut, void* data, std::uint32_t length,
                           std::uint32_t timeoutMs) {
    std::uint8_t sense[kSenseBufferSize] = {};
    sg_io_hdr_t header{};
    header.interface_id = 'S';
    header.cmd_len = 16;
    header.cmdp = const_cast<unsigned char*>(block);
    header.mx_sb_len = kSenseBufferSize;
    header.sbp = sense;
    // Length 0 means no data phase, whatever dataOut says.
    header.dxfer_direction = length == 0 ? SG_DXFER_NONE : (dataOut ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV);
    header.dxfer_len = length;
    header.dxferp = data;
    header.timeout = timeoutMs;
    SgOutcome outcome;
    if (::ioctl(descriptor_, SG_IO, &header) < 0) outcome.ioctlErrno = errno;
    outcome.status = header.status;
    outcome.hostStatus = header.host_status;
    outcome.driverStatus = header.driver_status;
    outcome.residual = header.resid;
    // Points into this stack frame, so the outcome must be mapped before Execute returns.
    outcome.sense = sense;
    outcome.senseLength = header.sb_len_wr;
    return MapSgOutcome(outcome);
}

}  // namespace

std::shared_ptr<ScsiNode> SgIoTransport::Open(const std::string& path, int& code) {
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (descriptor < 0) {
        code = CodeForErrno(errno);
        return nullptr;
    }
    struct stat status {};
    // Asked of the descriptor and not of the path, so the number built below belongs to the node
    // that is open. Anything but a character device is refused.
    if (::fstat(descriptor, &status) != 0 || !S_ISCHR(status.st_mode)) {
        ::close(descriptor);
        code = kZVUsbErrNoDevice;
        return nullptr;
    }
    code = kZVUsbOk;
    return std::make_shared<SgNode>(
        descriptor, std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev)));
}

}  // namespace usblib
