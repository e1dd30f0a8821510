#include "scsi_transport.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace usblib {
namespace {

constexpr std::uint8_t kStatusCheckCondition = 0x02;
constexpr std::uint16_t kHostNoConnect = 0x01;
constexpr std::uint16_t kHostTimeOut = 0x03;
constexpr std::uint16_t kDriverTimeout = 0x06;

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
    const std::uint8_t format = sense[0] & 0x7F;
    if ((format == 0x70 || format == 0x71) && length >= 3) {
        const std::uint8_t asc = length > 12 ? sense[12] : 0;
        const std::uint8_t ascq = length > 13 ? sense[13] : 0;
        return ZVUsbPackSense(sense[2] & 0x0F, asc, ascq);
    }
    if ((format == 0x72 || format == 0x73) && length >= 2)
        return ZVUsbPackSense(sense[1] & 0x0F, length > 2 ? sense[2] : 0, length > 3 ? sense[3] : 0);
    return 0;
}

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

SendResult SgIoTransport::Execute(const std::string& node, const std::uint8_t block[16], bool dataOut,
                                  void* data, std::uint32_t length, std::uint32_t timeoutMs) {
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return {CodeForErrno(errno), 0};
    std::uint8_t sense[kSenseBufferSize] = {};
    sg_io_hdr_t header{};
    header.interface_id = 'S';
    header.cmd_len = 16;
    header.cmdp = const_cast<unsigned char*>(block);
    header.mx_sb_len = kSenseBufferSize;
    header.sbp = sense;
    header.dxfer_direction = length == 0 ? SG_DXFER_NONE : (dataOut ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV);
    header.dxfer_len = length;
    header.dxferp = data;
    header.timeout = timeoutMs;
    SgOutcome outcome;
    if (::ioctl(fd, SG_IO, &header) < 0) outcome.ioctlErrno = errno;
    ::close(fd);
    outcome.status = header.status;
    outcome.hostStatus = header.host_status;
    outcome.driverStatus = header.driver_status;
    outcome.residual = header.resid;
    outcome.sense = sense;
    outcome.senseLength = header.sb_len_wr;
    return MapSgOutcome(outcome);
}

}  // namespace usblib
