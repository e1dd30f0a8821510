// The 16-byte vendor command blocks of the step plug-ins, their directions,
// data sizes and time-outs, and the 8-byte answer of the phase commands.
// Fields inside a block are big-endian; fields of the answer little-endian.
#pragma once

#include <stepcontract/command_channel.h>

#include <cstdint>
#include <string>

struct S_ZVCOMMANDBLOCK {
    std::uint8_t bytes[kCommandBlockSize];
};

constexpr std::uint16_t kWriteCommandWord = 0xFF2A;
constexpr std::uint16_t kReadCommandWord = 0xFF28;
constexpr std::uint16_t kFlushCommandWord = 0xFF29;
constexpr std::uint16_t kDramParameterCommandWord = 0xF820;
constexpr std::uint32_t kCommandUnitSize = 512;
constexpr int kCommandTimeoutSeconds = 10;
constexpr std::uint32_t kPhaseAnswerSize = 8;
// The answer bytes 4-5 of a device that has finished.
constexpr std::uint8_t kPhaseDoneMark = 0xE0;

S_ZVCOMMANDBLOCK MakeWriteBlock(std::uint16_t word, std::uint32_t address, std::uint8_t memoryCode,
                                std::uint16_t units, std::uint32_t totalUnits, std::uint8_t byte13 = 0);
S_ZVCOMMANDBLOCK MakeFlushBlock(std::uint8_t memoryCode);
S_ZVCOMMANDBLOCK MakeReadBlock(std::uint16_t word, std::uint32_t address, std::uint8_t memoryCode,
                               std::uint16_t units);
S_ZVCOMMANDBLOCK MakePhaseBlock(std::uint16_t code, std::uint8_t phase, std::uint16_t parameter);
// The phase layout with word 0xF820, phase 0 and parameter 1.
S_ZVCOMMANDBLOCK MakeDramParameterBlock();

struct S_ZVPhaseAnswer {
    std::uint16_t pollCount;
    std::uint16_t msPerPoll;
    bool finished;
    std::uint16_t echo;
};

S_ZVPhaseAnswer ParsePhaseAnswer(const std::uint8_t answer[kPhaseAnswerSize]);

// The time-out of a phase 2 poll: the answer's milliseconds per poll
// rounded up to whole seconds.
int PollTimeoutSeconds(std::uint16_t msPerPoll);

// Empty when the answer echoes the phase just sent, else the text the step
// shows before it ends with result 1.
std::string CheckPhaseEcho(const S_ZVPhaseAnswer& answer, std::uint16_t code, std::uint8_t phase);

// Texts shown when a send fails.
std::string PhaseSendFailedText(const S_ZVCOMMANDBLOCK& block);
constexpr const char* kFlushFailedText = "0xFF29: Nand flush command failed!";
// The 16 bytes as "%02X " each, for the write and read steps' own texts.
std::string BlockBytesText(const S_ZVCOMMANDBLOCK& block);

// Sends a block built in place (phase, DRAM parameter and flush blocks):
// 0, or the channel's error code.
int SendCommandBlock(I_ZVUSBCommandInterface* channel, const S_ZVCOMMANDBLOCK& block, int direction,
                     void* buffer, std::uint32_t size, int timeoutSeconds = kCommandTimeoutSeconds);

// The write block builder of the write steps; keeps the last block sent.
class C_ZVUSBWriteCommand {
public:
    // units * 512 bytes of data go out with the block.
    int Send(I_ZVUSBCommandInterface* channel, std::uint32_t address, std::uint32_t totalUnits,
             std::uint16_t units, const void* data);

    std::uint32_t m_unitSize = kCommandUnitSize;
    std::uint8_t m_memoryCode = 0;
    std::uint16_t m_commandWord = kWriteCommandWord;
    S_ZVCOMMANDBLOCK m_lastBlock = {};

protected:
    virtual std::uint8_t Byte13() const { return 0; }

public:
    virtual ~C_ZVUSBWriteCommand() = default;
};

// The Quellan write step's variant: byte 13 carries the low byte of the
// step record's Length.
class C_ZVUSBQuellanWriteCommand : public C_ZVUSBWriteCommand {
public:
    std::uint8_t m_byte13 = 0;

protected:
    std::uint8_t Byte13() const override { return m_byte13; }
};

// The read block builder of the read step; keeps the last block sent.
struct S_ZVUSBReadCommand {
    // Reads units * 512 bytes into buffer.
    int Send(I_ZVUSBCommandInterface* channel, std::uint32_t address, std::uint16_t units, void* buffer);

    std::uint32_t m_unitSize = kCommandUnitSize;
    std::uint8_t m_memoryCode = 0;
    std::uint16_t m_commandWord = kReadCommandWord;
    S_ZVCOMMANDBLOCK m_lastBlock = {};
};
