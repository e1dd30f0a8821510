// A command channel in front of one simulated device in virtual time, for the
// tests of the steps that need the device's own behaviour (staged boot
// images, phase commands with polling, the flush block). Keeps every block
// with its direction, length and time-out.
#pragma once

#include <cl/cl_string.h>
#include <stepcontract/command_channel.h>
#include <usbdev/sim_clock.h>
#include <usbdev/sim_device.h>
#include <usblib/zv_usb_lib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace simtest {

// One command as it was sent, with the channel's translated code as its result, not the device's
// own status.
struct ChannelBlock {
    std::array<std::uint8_t, 16> block;
    int direction;
    std::uint32_t length;
    int timeout;
    int result;
};

class SimDeviceChannel final : public I_ZVUSBCommandInterface {
public:
    explicit SimDeviceChannel(usbdev::SimDeviceTimings timings = {}, std::uint16_t hub = 1,
                              std::uint16_t port = 3, std::string serial = {})
        : device(timings, 0, std::move(serial)), hub_(hub), port_(port) {}

    int Release() override { return 1; }
    // Runs the command on the device at once, turns its status into a library code, keeps sense
    // and error for the getters below, then records the block. Failed commands are recorded too,
    // so a test can count the sends up to and including the one that broke.
    int SendCommand(const std::uint8_t block[kCommandBlockSize], int direction, void* buffer,
                    std::uint32_t length, int timeout, int flag) override {
        // The time-out becomes unsigned here: -1 would reach the device as 0xFFFFFFFF, a very long
        // wait. Any direction other than kDirectionOut counts as not outgoing.
        const usbdev::SimAnswer answer = device.Execute(block, direction == kDirectionOut, buffer, length,
                                                        static_cast<std::uint32_t>(timeout), clock);
        int result = kZVUsbOk;
        switch (answer.status) {
            case usbdev::SimStatus::Ok:
                break;
            case usbdev::SimStatus::CheckCondition:
                result = kZVUsbErrCheckCondition;
                break;
            case usbdev::SimStatus::Timeout:
                result = kZVUsbErrTimeout;
                break;
            case usbdev::SimStatus::ShortTransfer:
                result = kZVUsbErrShortTransfer;
                break;
            case usbdev::SimStatus::Unplugged:
                result = kZVUsbErrNoDevice;
                break;
        }
        // Overwritten by every command, successful ones included, so a caller has to read the
        // sense code before it sends again.
        sense_ = answer.sense;
        lastError_ = static_cast<std::uint32_t>(result);
        ChannelBlock sent{{}, direction, length, timeout, result};
        // The bytes are copied because the caller may reuse its block for the next command.
        std::memcpy(sent.block.data(), block, kCommandBlockSize);
        blocks.push_back(sent);
        return result;
    }
    // Joins the first two bytes of the newest block, high byte first: 0xF8 and 0x21 give 0xF821.
    // Before the first command it gives 0. This getter and the two after it return 0, while the
    // name and port getters return 1.
    int GetLastCommand(std::uint16_t* command) override {
        *command = blocks.empty()
                       ? 0
                       : static_cast<std::uint16_t>(blocks.back().block[0] << 8 | blocks.back().block[1]);
        return 0;
    }
    int GetLastErrorCode(std::uint32_t* code) override {
        *code = lastError_;
        return 0;
    }
    int GetSenseCode(std::uint32_t* code) override {
        *code = sense_;
        return 0;
    }
    int GetDeviceName(I_CLString* name) override {
        name->SetString("SIM_1-3");
        return 1;
    }
    int GetHubPort(std::uint16_t* hub, std::uint16_t* port) override {
        *hub = hub_;
        *port = port_;
        return 1;
    }
    int LockDevice() override { return 1; }
    int UnlockDevice() override { return 1; }

    // The blocks whose command word is this one.
    std::vector<ChannelBlock> BlocksOf(std::uint16_t word) const {
        // Copies in sending order, so the result stays valid when later commands make the list
        // grow.
        std::vector<ChannelBlock> found;
        for (const ChannelBlock& sent : blocks)
            if ((sent.block[0] << 8 | sent.block[1]) == word) found.push_back(sent);
        return found;
    }

    // Open to the tests, which arm faults and prepare the device directly. A command given
    // straight to the device skips SendCommand, so it does not appear in blocks and leaves the
    // sense and error codes alone.
    usbdev::SimDevice device;
    // The clock handed to the device with every command; direct calls pass it too, so that both
    // share one time line.
    usbdev::VirtualClock clock;
    std::vector<ChannelBlock> blocks;

private:
    std::uint16_t hub_;
    std::uint16_t port_;
    std::uint32_t sense_ = 0;
    std::uint32_t lastError_ = 0;
};

}  // namespace simtest
