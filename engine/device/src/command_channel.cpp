/*
 * Forwards command blocks and code queries to the shared device agent under the name that
 * BindDevice stored. BindDevice has to run first: until then sends and code queries answer 17, and
 * locking answers 0. A send passes this channel along as its identity, so the agent can hold it
 * back while another channel has exclusive use. Hub and port are only stored and handed back; they
 * play no part in finding the device.
 */
#include "device/command_channel.h"

static_assert(kChannelNoCommandInterface == kAgentNoCommandInterface);
static_assert(kChannelUnknownDevice == kAgentBadDevice);
static_assert(kCommandBlockSize == kCommandBlockLength);

// Gives back exclusive use if this channel still holds it, since other channels would otherwise go
// on waiting. The agent is called here, so it must outlive the channel.
C_ZVUSBCommandInterFace::~C_ZVUSBCommandInterFace() {
    if (m_agent != nullptr) m_agent->LeaveExclusiveUse(this);
}

int C_ZVUSBCommandInterFace::Release() {
    delete this;
    return 1;
}

int C_ZVUSBCommandInterFace::BindDevice(const char* name, std::uint16_t hub, std::uint16_t port,
                                        C_ZVUSBToolDeviceAgent* agent) {
    m_deviceName = name;
    m_hub = hub;
    m_port = port;
    m_agent = agent;
    return 1;
}

int C_ZVUSBCommandInterFace::SendCommand(const std::uint8_t block[kCommandBlockSize], int direction,
                                         void* buffer, std::uint32_t length, int timeout, int flag) {
    // The first byte goes high: 0xF1, 0x02 gives 0xF102. It is stored before the agent check, so a
    // refused send is recorded too.
    m_lastCommand = std::uint16_t(block[0] << 8 | block[1]);
    if (m_agent == nullptr) return kAgentBadDevice;
    return m_agent->ChannelSendNamed(this, m_deviceName.c_str(), block, direction, buffer, length, timeout,
                                     flag);
}

int C_ZVUSBCommandInterFace::GetLastCommand(std::uint16_t* command) {
    if (command != nullptr) *command = m_lastCommand;
    return 1;
}

int C_ZVUSBCommandInterFace::GetLastErrorCode(std::uint32_t* code) {
    if (m_agent == nullptr) return kAgentBadDevice;
    return m_agent->GetLastErrorCodeByName(m_deviceName.c_str(), code);
}

int C_ZVUSBCommandInterFace::GetSenseCode(std::uint32_t* code) {
    if (m_agent == nullptr) return kAgentBadDevice;
    return m_agent->GetSenseCodeByName(m_deviceName.c_str(), code);
}

int C_ZVUSBCommandInterFace::GetDeviceName(I_CLString* name) {
    if (name != nullptr) name->SetString(m_deviceName.c_str());
    return 1;
}

int C_ZVUSBCommandInterFace::GetHubPort(std::uint16_t* hub, std::uint16_t* port) {
    if (hub != nullptr) *hub = m_hub;
    if (port != nullptr) *port = m_port;
    return 1;
}

int C_ZVUSBCommandInterFace::LockDevice() {
    return m_agent != nullptr ? m_agent->EnterExclusiveUse(this) : 0;
}

int C_ZVUSBCommandInterFace::UnlockDevice() {
    return m_agent != nullptr ? m_agent->LeaveExclusiveUse(this) : 0;
}
