// The phase sequence as the DRAM calibration step runs it: its texts at
// level 0, and a failed phase 3 that ends with the channel's code. (The
// command steps' form is tested through their plug-in.)
#include "stepbase/phase_sequence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "sim_device_channel.h"

namespace {

class Messages final : public I_ZVUSBUSBStepProgress {
public:
    int UpdateProgress(std::uint32_t, std::uint32_t, const char*, int) override { return 1; }
    int ShowDeviceStatus(eDeviceStatus, std::uint16_t, std::uint16_t, int, int, const char*, int) override {
        return 1;
    }
    int ShowMessage(const char* text, int level, int sinks) override {
        shown.push_back(std::to_string(level) + "/" + std::to_string(sinks) + " " + text);
        return 1;
    }
    std::vector<std::string> shown;
};

constexpr S_ZVPhaseSequence kDramSequence{0xF821, 0, kMessageNormal, false};

// The F820 block's data: one DRAM set (400 MHz, 0x80 MB), little-endian
// words, the rest zeros; a device refuses a block without a set.
std::vector<std::uint8_t> OneDramSet() {
    std::vector<std::uint8_t> data(512);
    const std::uint32_t words[] = {0x86000000, 2, 400, 0x80};
    for (std::size_t i = 0; i < 4 * std::size(words); ++i)
        data[i] = std::uint8_t(words[i / 4] >> (8 * (i % 4)));
    return data;
}

TEST(PhaseSequence, APhase3SendThatFailsEndsWithItsCodeWhenAsked) {
    simtest::SimDeviceChannel channel(usbdev::SimDeviceTimings{2, 100, 1, 64});
    Messages messages;
    channel.device.Execute(MakeDramParameterBlock().bytes, true, OneDramSet().data(), 512, 10, channel.clock);
    channel.device.ArmFault(usbdev::FaultKind::Timeout, 3);
    EXPECT_EQ(RunPhaseSequence(&channel, &messages, kDramSequence), kZVUsbErrTimeout);
    EXPECT_EQ(messages.shown, std::vector<std::string>{"0/255 0xF821 - 0x03 : Command failed!"});
    EXPECT_EQ(channel.blocks.size(), 3u);
}

TEST(PhaseSequence, AWrongEchoIsShownAtTheSequencesLevel) {
    simtest::SimDeviceChannel channel;
    Messages messages;
    channel.device.Execute(MakeDramParameterBlock().bytes, true, OneDramSet().data(), 512, 10, channel.clock);
    channel.device.ArmFault(usbdev::FaultKind::WrongEcho, 1);
    EXPECT_EQ(RunPhaseSequence(&channel, &messages, kDramSequence), 1);
    EXPECT_EQ(messages.shown,
              std::vector<std::string>{
                  "0/255 Command 0xf821 Failed!! Unexpected response index 0x0 (should be 0x1)"});
}

}  // namespace
