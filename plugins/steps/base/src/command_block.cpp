/*
 * Lays out the 16-byte command blocks sent to the device and sends them through a command channel.
 * Multi-byte fields of a block are big-endian, while the device's phase answers are read as
 * little-endian. The Make functions fill only the fields their command uses, and the write and
 * read commands build a block, keep it as their last block and send it with the data. The text
 * functions turn a block or a wrong answer into message text.
 */
#include "stepbase/command_block.h"

#include <cstdio>

namespace {

void PutBe16(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
}

void PutBe32(std::uint8_t* p, std::uint32_t value) {
    PutBe16(p, static_cast<std::uint16_t>(value >> 16));
    PutBe16(p + 2, static_cast<std::uint16_t>(value));
}

// Every block starts with its word and ends with "ZV".
S_ZVCOMMANDBLOCK Block(std::uint16_t word) {
    // Zeroed first, so that the bytes a Make function does not set go out as 0.
    S_ZVCOMMANDBLOCK block = {};
    PutBe16(block.bytes, word);
    block.bytes[14] = 'Z';
    block.bytes[15] = 'V';
    return block;
}

}  // namespace

S_ZVCOMMANDBLOCK MakeWriteBlock(std::uint16_t word, std::uint32_t address, std::uint8_t memoryCode,
                                std::uint16_t units, std::uint32_t totalUnits, std::uint8_t byte13) {
    S_ZVCOMMANDBLOCK block = Block(word);
    PutBe32(block.bytes + 2, address);
    block.bytes[6] = memoryCode;
    PutBe16(block.bytes + 7, units);
    PutBe32(block.bytes + 9, totalUnits);
    block.bytes[13] = byte13;
    return block;
}

S_ZVCOMMANDBLOCK MakeFlushBlock(std::uint8_t memoryCode) {
    S_ZVCOMMANDBLOCK block = Block(kFlushCommandWord);
    PutBe32(block.bytes + 2, 0x01020304);
    block.bytes[6] = memoryCode;
    PutBe16(block.bytes + 7, 1);
    return block;
}

S_ZVCOMMANDBLOCK MakeReadBlock(std::uint16_t word, std::uint32_t address, std::uint8_t memoryCode,
                               std::uint16_t units) {
    S_ZVCOMMANDBLOCK block = Block(word);
    PutBe32(block.bytes + 2, address);
    block.bytes[6] = memoryCode;
    PutBe16(block.bytes + 7, units);
    return block;
}

// The parameter goes in twice, at bytes 7-8 and 11-12, with bytes 9-10 left 0. For 0x0102, bytes 7
// to 12 are 01 02 00 00 01 02.
S_ZVCOMMANDBLOCK MakePhaseBlock(std::uint16_t code, std::uint8_t phase, std::uint16_t parameter) {
    S_ZVCOMMANDBLOCK block = Block(code);
    block.bytes[6] = phase;
    PutBe16(block.bytes + 7, parameter);
    PutBe16(block.bytes + 11, parameter);
    return block;
}

S_ZVCOMMANDBLOCK MakeDramParameterBlock() {
    return MakePhaseBlock(kDramParameterCommandWord, 0, 1);
}

// Low byte first: 34 12 gives 0x1234. The device counts as finished only when both bytes 4 and 5
// hold the done mark.
S_ZVPhaseAnswer ParsePhaseAnswer(const std::uint8_t answer[kPhaseAnswerSize]) {
    return S_ZVPhaseAnswer{
        static_cast<std::uint16_t>(answer[0] | answer[1] << 8),
        static_cast<std::uint16_t>(answer[2] | answer[3] << 8),
        answer[4] == kPhaseDoneMark && answer[5] == kPhaseDoneMark,
        static_cast<std::uint16_t>(answer[6] | answer[7] << 8),
    };
}

int PollTimeoutSeconds(std::uint16_t msPerPoll) {
    // Rounds up to whole seconds, so a short poll time does not become a zero timeout: 1 and 1000
    // give 1, 1001 gives 2. Only 0 gives 0.
    return (msPerPoll + 999) / 1000;
}

std::string CheckPhaseEcho(const S_ZVPhaseAnswer& answer, std::uint16_t code, std::uint8_t phase) {
    // An empty text means that the answer echoes the phase that was sent.
    if (answer.echo == phase) return "";
    char text[128];
    std::snprintf(text, sizeof text,
                  "Command 0x%x%x Failed!! Unexpected response index 0x%x (should be 0x%x)", code >> 8,
                  code & 0xFF, answer.echo, phase);
    return text;
}

std::string PhaseSendFailedText(const S_ZVCOMMANDBLOCK& block) {
    char text[64];
    std::snprintf(text, sizeof text, "0x%02X%02X - 0x%02X : Command failed!", block.bytes[0], block.bytes[1],
                  block.bytes[6]);
    return text;
}

std::string BlockBytesText(const S_ZVCOMMANDBLOCK& block) {
    std::string text;
    char hex[4];
    for (std::uint8_t byte : block.bytes) {
        // Two digits, a space and the NUL fill the four bytes of hex exactly.
        std::snprintf(hex, sizeof hex, "%02X ", byte);
        text += hex;
    }
    return text;
}

int SendCommandBlock(I_ZVUSBCommandInterface* channel, const S_ZVCOMMANDBLOCK& block, int direction,
                     void* buffer, std::uint32_t size, int timeoutSeconds) {
    return channel->SendCommand(block.bytes, direction, buffer, size, timeoutSeconds, 1);
}

int C_ZVUSBWriteCommand::Send(I_ZVUSBCommandInterface* channel, std::uint32_t address,
                              std::uint32_t totalUnits, std::uint16_t units, const void* data) {
    m_unitSize = kCommandUnitSize;
    // Kept before the send, so the last block is also there after a failed one.
    m_lastBlock = MakeWriteBlock(m_commandWord, address, m_memoryCode, units, totalUnits, Byte13());
    // The channel only reads the data of an outgoing block.
    return channel->SendCommand(m_lastBlock.bytes, kDirectionOut, const_cast<void*>(data), units * m_unitSize,
                                kCommandTimeoutSeconds, 1);
}

int S_ZVUSBReadCommand::Send(I_ZVUSBCommandInterface* channel, std::uint32_t address, std::uint16_t units,
                             void* buffer) {
    m_lastBlock = MakeReadBlock(m_commandWord, address, m_memoryCode, units);
    // The byte count follows from the unit size the object holds, which this method, unlike the
    // write command's Send, does not set itself.
    return channel->SendCommand(m_lastBlock.bytes, kDirectionIn, buffer, units * m_unitSize,
                                kCommandTimeoutSeconds, 1);
}
