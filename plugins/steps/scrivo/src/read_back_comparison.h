// A command channel in front of the device's own that compares the data of
// every read block, as it arrives, with the next bytes of the source file.
// The write step hands it to the read step for the read-back, so the two
// files need not be read again once the read-back file is written.
#pragma once

#include <stepcontract/step_interface.h>

#include <cstdint>
#include <string>

#include "scrivo/file_read_ahead.h"

class C_ReadBackComparison final : public I_ZVUSBCommandInterface {
public:
    enum class Outcome {
        Same,        // every byte of the source arrived unchanged
        Different,   // some byte differed
        Unfinished,  // the source could not be read, or the data arrived did not cover it exactly
    };

    explicit C_ReadBackComparison(I_ZVUSBCommandInterface* channel) : m_channel(channel) {}

    // Starts reading the source's first `length` bytes, in passes of at most
    // passSize bytes.
    void Start(const std::string& sourceOsPath, std::uint64_t length, std::size_t passSize);
    Outcome Result() const;

    // The device's channel is not this object's to release.
    int Release() override { return 1; }
    int SendCommand(const std::uint8_t block[kCommandBlockSize], int direction, void* buffer,
                    std::uint32_t length, int timeout, int flag) override;
    int GetLastCommand(std::uint16_t* command) override { return m_channel->GetLastCommand(command); }
    int GetLastErrorCode(std::uint32_t* code) override { return m_channel->GetLastErrorCode(code); }
    int GetSenseCode(std::uint32_t* code) override { return m_channel->GetSenseCode(code); }
    int GetDeviceName(I_CLString* name) override { return m_channel->GetDeviceName(name); }
    int GetHubPort(std::uint16_t* hub, std::uint16_t* port) override {
        return m_channel->GetHubPort(hub, port);
    }
    int LockDevice() override { return m_channel->LockDevice(); }
    int UnlockDevice() override { return m_channel->UnlockDevice(); }

private:
    void Compare(const std::uint8_t* data, std::size_t size);

    I_ZVUSBCommandInterface* m_channel;
    C_FileReadAhead m_source;
    bool m_opened = false;
    std::uint64_t m_length = 0;
    std::uint64_t m_arrived = 0;  // bytes of read data so far, also beyond the length
    C_FileReadAhead::Block m_pass{nullptr, 0};
    std::size_t m_passUsed = 0;
    bool m_different = false;
    bool m_sourceShort = false;
};
