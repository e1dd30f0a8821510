// Steps for the end-to-end tests of downloads through the tool core, in the
// places of the host step and of the script jumps a real script would make:
//   "IspReboot"      tells the engine the device is awaited on its port, has
//                    the device restart (phases 1 and 3 of the command word
//                    in the record's ChipType, which the simulated device is
//                    set to restart after), then waits like the host step
//                    until a new thread has taken the device over;
//   "SkipWhenWritten" jumps to step number Length once the device's area
//                    (ChipType, start address in the data) holds the image
//                    named by CodeFile, so that a new thread after a reboot
//                    goes on where the first pass stopped; it shows "first
//                    block" right before its first command;
//   "Hold"           waits until the file named by CodeFile exists; when
//                    the engine ends the thread first, it reads from the
//                    device until the device refuses, and shows the code.
#include <cl/cl_string_array.h>
#include <os/path.h>
#include <stepbase/command_block.h>
#include <stepbase/step_base.h>
#include <stepcontract/command_channel.h>
#include <stepcontract/step_codes.h>
#include <stepcontract/step_data.h>
#include <stepui/memory_type_codes.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

void Pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A file named by a stored path, relative to the current folder.
std::vector<std::uint8_t> ReadFile(const char* stored) {
    std::ifstream in(os::ToOsPath(stored), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `length` bytes of a device area through the channel; empty on a failed send.
std::vector<std::uint8_t> ReadArea(I_ZVUSBCommandInterface* channel, std::uint32_t memoryType,
                                   std::uint32_t address, std::size_t length) {
    const stepui::MemoryTypeCode* type = stepui::FindMemoryType(memoryType);
    if (type == nullptr) return {};
    std::vector<std::uint8_t> bytes((length + kCommandUnitSize - 1) / kCommandUnitSize * kCommandUnitSize);
    for (std::size_t done = 0; done < bytes.size();) {
        const auto units = std::uint16_t(std::min<std::size_t>(64, (bytes.size() - done) / kCommandUnitSize));
        const S_ZVCOMMANDBLOCK block = MakeReadBlock(kReadCommandWord, address, type->code, units);
        if (channel->SendCommand(block.bytes, kDirectionIn, bytes.data() + done, units * kCommandUnitSize,
                                 kCommandTimeoutSeconds, 1) != 0)
            return {};
        done += units * kCommandUnitSize;
        address += type->byteAddressed ? units * kCommandUnitSize : units;
    }
    bytes.resize(length);
    return bytes;
}

class C_CoreTestStep final : public C_ZVUSBStepBase {
public:
    int GetActionNames(I_CLStringArray* names) override {
        for (const char* name : {"IspReboot", "SkipWhenWritten", "Hold"}) names->Add(name);
        return 1;
    }
    int GetStepState(std::int32_t* state) override {
        if (m_jump) *state = kStepStateJump;
        return 1;
    }
    int ExecuteStep(S_USBSTEPCONTAIN* step, I_ZVUSBCommandInterface* channel,
                    I_ZVUSBUSBStepProgress* progress) override {
        const std::string action = step->ActionName;
        if (action == "IspReboot") return IspReboot(*step, channel);
        if (action == "SkipWhenWritten") return SkipWhenWritten(*step, channel, progress);
        if (action == "Hold") return Hold(*step, channel, progress);
        return kStepCommandFailed;
    }

private:
    int IspReboot(const S_USBSTEPCONTAIN& step, I_ZVUSBCommandInterface* channel) {
        if (m_thread == nullptr) return kStepDeviceNotBack;
        std::uint16_t hub = 0, port = 0;
        m_thread->GetHubPort(&hub, &port);
        // Told before the device goes, so that the engine drops the device
        // when it sees it gone.
        if (m_thread->NotifyThreadInWaitingConnect(hub, port, eDeviceStatus_ISPBoot) == 0)
            return kStepDeviceNotBack;
        const auto word = std::uint16_t(step.ChipType);
        std::uint8_t answer[kPhaseAnswerSize];
        for (std::uint8_t phase : {1, 3})
            if (SendCommandBlock(channel, MakePhaseBlock(word, phase, 0), kDirectionIn, answer,
                                 sizeof answer) != 0)
                return kStepCommandFailed;
        while (m_thread->IsRebootNotified() == 0) {
            if (m_thread->IsTerminateRequested() != 0) return kStepDeviceNotBack;
            Pause();
        }
        m_thread->SetThreadAlive(0);
        return kStepSuccess;
    }

    int SkipWhenWritten(const S_USBSTEPCONTAIN& step, I_ZVUSBCommandInterface* channel,
                        I_ZVUSBUSBStepProgress* progress) {
        const std::vector<std::uint8_t> image = ReadFile(step.CodeFile);
        progress->ShowMessage("first block", kMessageNormal, kSinkAll);  // the benchmark times it
        m_jump =
            !image.empty() && ReadArea(channel, step.ChipType, GetStepDataWord(step, kStepDataStartAddress),
                                       image.size()) == image;
        return kStepSuccess;
    }

    int Hold(const S_USBSTEPCONTAIN& step, I_ZVUSBCommandInterface* channel,
             I_ZVUSBUSBStepProgress* progress) {
        const std::string flag = os::ToOsPath(step.CodeFile);
        while (!std::filesystem::exists(flag)) {
            if (m_thread != nullptr && m_thread->IsTerminateRequested() != 0)
                return SendUntilRefused(channel, progress);
            Pause();
        }
        return kStepSuccess;
    }

    // Reads the first unit of the device until the channel refuses the send
    // as one to a closed device, and shows the last code. (A send still on
    // its way while the device closes may fail otherwise first.)
    static int SendUntilRefused(I_ZVUSBCommandInterface* channel, I_ZVUSBUSBStepProgress* progress) {
        const S_ZVCOMMANDBLOCK block = MakeReadBlock(kReadCommandWord, 0, stepui::FindMemoryType(0)->code, 1);
        std::uint8_t unit[kCommandUnitSize];
        int sent = 0;
        for (int attempt = 0; attempt < 10000 && sent != kChannelUnknownDevice; ++attempt) {
            sent =
                channel->SendCommand(block.bytes, kDirectionIn, unit, sizeof unit, kCommandTimeoutSeconds, 1);
            if (sent != kChannelUnknownDevice) Pause();
        }
        const std::string text = "send after the end: " + std::to_string(sent);
        progress->ShowMessage(text.c_str(), kMessageNormal, kSinkLog);
        return kStepCommandFailed;
    }

    bool m_jump = false;
};

}  // namespace

FABRINO_PLUGIN_EXPORT int CreateStepInterFace(I_ZVUSBStep** step) {
    *step = new (std::nothrow) C_CoreTestStep;
    return 1;
}
