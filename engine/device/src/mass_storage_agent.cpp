/*
 * Tracks the enumerated USB storage devices by index and name, keeps the open ones in a fixed
 * array of slots and sends command blocks to them. RefreshDevices creates the library agent on
 * first use, enumerates, rebuilds m_names and moves open devices to their new indexes; OpenDevice
 * then fills slots. A send goes through CommandAt, which hands out a reference that holds the
 * device, and the transfer itself runs without the lock. Names, slots and filter texts are guarded
 * by AgentLock, which methods take again while already holding it, so it must allow re-entry by
 * the same thread.
 */
#include "device/mass_storage_agent.h"

#include <algorithm>
#include <cstring>

#include "cl/cri_section.h"
#include "device/usb_library_loader.h"
#include "os/code_page.h"

namespace {

using AgentLock = C_ZVUsbDeviceAgentWrapperThreadLock;

// Writes the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void PutU32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = std::uint8_t(value >> (8 * i));
}

void PutU16(std::uint8_t* at, std::uint16_t value) {
    at[0] = std::uint8_t(value);
    at[1] = std::uint8_t(value >> 8);
}

// Copies the text with its end, at most `size` bytes.
void PutText(std::uint8_t* at, const char* text, std::size_t size) {
    std::memcpy(at, text, std::min(size, std::strlen(text) + 1));
}

// Filling with zeros first guarantees an end, since strncpy writes at most 31 of the 32 bytes: a
// text of 40 characters keeps its first 31. A null text leaves the field empty.
void CopyCut(std::array<char, 32>& to, const char* text) {
    to.fill('\0');
    if (text != nullptr) std::strncpy(to.data(), text, to.size() - 1);
}

}  // namespace

C_MassStorageDeviceAgentWinBase::~C_MassStorageDeviceAgentWinBase() {
    {
        AgentLock lock;
        for (DeviceRef& slot : m_slots) slot.reset();  // released, not closed
    }
    // The library agent goes last, after the references to devices it opened.
    m_libraryAgent.reset();
}

// Both upper bounds are needed: with 40 devices enumerated, indexes 32 to 39 count as devices but
// have no slot, and with 3 devices, slot 5 exists but stands for nothing.
bool C_MassStorageDeviceAgentWinBase::IsUsableIndex(int index) {
    return index >= 0 && index < kAgentSlotCount && index < GetDeviceCount();
}

int C_MassStorageDeviceAgentWinBase::GetDeviceCount() {
    AgentLock lock;
    return int(m_names.size());
}

I_ZVUsbDeviceInfo* C_MassStorageDeviceAgentWinBase::GetDeviceInfo(int index) {
    AgentLock lock;
    return m_libraryAgent ? m_libraryAgent->GetDeviceInfo(index) : nullptr;
}

const char* C_MassStorageDeviceAgentWinBase::GetDeviceName(int index) {
    I_ZVUsbDeviceInfo* info = GetDeviceInfo(index);
    return info != nullptr ? info->GetName() : nullptr;
}

// The match is exact and the first of equal names wins. The -1 for an unknown name may be passed
// straight to CommandAt, which refuses it as kAgentBadDevice.
int C_MassStorageDeviceAgentWinBase::FindDeviceByName(const char* name) {
    if (name == nullptr) return -1;
    AgentLock lock;
    for (std::size_t i = 0; i < m_names.size(); ++i)
        if (m_names[i] == name) return int(i);
    return -1;
}

// Only stores the filter; it takes effect at the next enumeration, when BuildEnumParam uses it if
// both texts are non-empty.
void C_MassStorageDeviceAgentWinBase::SetEnumVidPid(const char* vid, const char* pid) {
    AgentLock lock;
    CopyCut(m_vid, vid);
    CopyCut(m_pid, pid);
}

int C_MassStorageDeviceAgentWinBase::RefreshDevices(std::uint32_t tableType, std::uint32_t authorizeType,
                                                    std::uint32_t diskType) {
    if (!CreateLibraryAgent()) return kAgentNoLibraryAgent;
    AgentLock lock;
    std::array<DeviceRef, kAgentSlotCount> old;
    // Emptying the slots lets the loop below fill them by new index. Whatever is still in `old` at
    // return is released, with the lock still held because `old` was declared after it.
    old.swap(m_slots);
    // No device is current until the old current one is found again under its new index.
    const int oldCurrent = m_currentIndex.exchange(-1);

    S_ZVUsbEnumParam param{};
    BuildEnumParam(&param, tableType, diskType);
    // Set separately, because BuildEnumParam fills only the version and the block pointer.
    param.authorizeType = authorizeType;
    const int result = m_libraryAgent->Enumerate(&param);
    // Every send looks its device up by name: kept here, that look-up needs no call into the library.
    m_names.clear();
    const int found = m_libraryAgent->GetDeviceCount();
    for (int i = 0; i < found; ++i) {
        const char* name = GetDeviceName(i);
        // A device without a name still takes an entry, so positions in m_names stay equal to the
        // library's indexes.
        m_names.emplace_back(name != nullptr ? name : "");
    }
    // A driver that is not ready yet counts as a finished enumeration: open devices are still
    // carried over and the caller gets the code to act on.
    if (result != kAgentOk && result != kAgentDriverNotReady) return result;  // `old` releases every device

    const int count = std::min(GetDeviceCount(), kAgentSlotCount);
    for (int j = 0; j < kAgentSlotCount; ++j) {
        if (!old[j]) continue;
        // The name comes from the held device itself, since m_names already describes the new
        // enumeration. If devices A, B, C shrink to C alone, C moves from slot 2 to slot 0.
        const char* name = old[j]->GetDeviceInfo()->GetName();
        for (int i = 0; i < count; ++i) {
            // A taken slot is passed over, so two devices of equal names never share one.
            if (m_slots[i] || !os::EqualNoCase(os::kCodePageAnsi, name, m_names[i])) continue;
            m_slots[i] = std::move(old[j]);
            if (j == oldCurrent) m_currentIndex = i;
            break;
        }
    }
    return result;
}

// Enumerates with all types 0 and the stored filter, and folds the two usable results into 1.
int C_MassStorageDeviceAgentWinBase::RefreshAll() {
    const int result = RefreshDevices(0, 0, 0);
    return result == kAgentOk || result == kAgentDriverNotReady ? 1 : 0;
}

int C_MassStorageDeviceAgentWinBase::OpenDevice(int index) {
    {
        AgentLock lock;
        if (!IsUsableIndex(index)) return 0;
        // Opening a device that is already open only makes it current.
        if (m_slots[index]) {
            m_currentIndex = index;
            return 1;
        }
    }
    // Opened outside the lock: other devices' look-ups need not wait for it.
    I_ZVUsbDevice* device = nullptr;
    // m_libraryAgent is set here: a usable index needs names, and those are filled only after the
    // agent was created.
    if (m_libraryAgent->OpenDevice(index, 1, &device) != kZVUsbOk || device == nullptr) return 0;
    // Dropping the last reference calls Release; Close is called only by CloseDevice.
    DeviceRef opened(device, [](I_ZVUsbDevice* d) { d->Release(); });
    AgentLock lock;
    // Another thread may have filled the slot while the lock was free. Its device then stays, and
    // `opened` releases the extra one after the lock is gone.
    if (!m_slots[index]) m_slots[index] = std::move(opened);
    m_currentIndex = index;
    return 1;
}

int C_MassStorageDeviceAgentWinBase::CloseDevice(int index) {
    DeviceRef device;
    {
        AgentLock lock;
        // Checked against the slots alone, not the device count. An empty slot is no error: the
        // call still returns 1.
        if (index < 0 || index >= kAgentSlotCount) return 0;
        device.swap(m_slots[index]);
        int current = index;
        // Clears the current index only if it is this one. The local is needed because a failed
        // exchange overwrites the expected value.
        m_currentIndex.compare_exchange_strong(current, -1);
    }
    // Closed outside the lock. A transfer still holding a reference keeps the object alive, though
    // its device is now closed.
    if (device) device->Close();
    return 1;
}

// Gate for commands and error codes: it demands an index within range and an open slot, then
// fetches the command interface.
int C_MassStorageDeviceAgentWinBase::CommandAt(int index, CommandRef& out) {
    AgentLock lock;
    if (!IsUsableIndex(index) || !m_slots[index]) return kAgentBadDevice;
    I_ZVUsbCommandInterface* command = nullptr;
    if (m_slots[index]->GetCommandInterface(1, &command) != kZVUsbOk || command == nullptr)
        return kAgentNoCommandInterface;
    // The device reference travels with the command interface, so the interface stays usable after
    // the lock is dropped.
    out = {m_slots[index], command};
    return kAgentOk;
}

int C_MassStorageDeviceAgentWinBase::Transfer(const CommandRef& command, const std::uint8_t* block,
                                              int direction, void* buffer, std::uint32_t length, int timeout,
                                              int flag) {
    // A negative timeout becomes 0; the cast alone would turn -1 into more than four thousand
    // million.
    const auto seconds = std::uint32_t(std::max(timeout, 0));
    // Direction 1 sends data to the device; any other value reads from it.
    if (direction == 1)
        return command.command->SendCommandOut(block, kCommandBlockLength, buffer, length, seconds, flag);
    return command.command->SendCommandIn(block, kCommandBlockLength, buffer, length, seconds, flag);
}

int C_MassStorageDeviceAgentWinBase::SendIndexedCommand(int index, const std::uint8_t* block, int direction,
                                                        void* buffer, std::uint32_t length, int timeout,
                                                        int flag) {
    CommandRef command;
    const int result = CommandAt(index, command);
    if (result != kAgentOk) return result;
    return Transfer(command, block, direction, buffer, length, timeout, flag);
}

int C_MassStorageDeviceAgentWinBase::SendDeviceCommand(const char* name, const std::uint8_t* block,
                                                       int direction, void* buffer, std::uint32_t length,
                                                       int timeout, int flag) {
    CommandRef command;
    {
        // One lock spans the name look-up and CommandAt, so a re-enumeration cannot give the index
        // to another device in between.
        AgentLock lock;
        const int result = CommandAt(FindDeviceByName(name), command);
        if (result != kAgentOk) return result;
    }
    // The device stays held by `command`, so a re-enumeration or an unplug meanwhile cannot free it.
    return Transfer(command, block, direction, buffer, length, timeout, flag);
}

int C_MassStorageDeviceAgentWinBase::GetLastErrorCodeByName(const char* name, std::uint32_t* code) {
    AgentLock lock;
    return GetLastErrorCodeAt(FindDeviceByName(name), code);
}

int C_MassStorageDeviceAgentWinBase::GetSenseCodeByName(const char* name, std::uint32_t* code) {
    AgentLock lock;
    return GetSenseCodeAt(FindDeviceByName(name), code);
}

// A current index of -1 needs no test here, because CommandAt answers it with kAgentBadDevice.
int C_MassStorageDeviceAgentWinBase::GetCurrentLastErrorCode(std::uint32_t* code) {
    return GetLastErrorCodeAt(m_currentIndex.load(), code);
}

int C_MassStorageDeviceAgentWinBase::GetCurrentSenseCode(std::uint32_t* code) {
    return GetSenseCodeAt(m_currentIndex.load(), code);
}

int C_MassStorageDeviceAgentWinBase::InvokeByName(const char* name) {
    AgentLock lock;
    const int index = FindDeviceByName(name);
    // An unknown name has its own result here, unlike in the send methods; a known but unopened
    // device gives kAgentBadDevice.
    return index < 0 ? kAgentUnknownName : InvokeAt(index);
}

int C_MassStorageDeviceAgentWinBase::InvokeAt(int index) {
    AgentLock lock;
    if (!IsUsableIndex(index) || !m_slots[index]) return kAgentBadDevice;
    // The library is addressed by index, so the lock stays held during the call to keep that index
    // meaning the same device.
    return m_libraryAgent->Invoke(index);
}

// ---- C_MassStorageDeviceAgentEx ----------------------------------------------

int C_MassStorageDeviceAgentEx::SendCurrentDeviceCommand(const std::uint8_t* block, int direction,
                                                         void* buffer, std::uint32_t length, int timeout,
                                                         int flag) {
    return SendIndexedCommand(GetCurrentIndex(), block, direction, buffer, length, timeout, flag);
}

int C_MassStorageDeviceAgentEx::GetLastErrorCodeAt(int index, std::uint32_t* code) {
    CommandRef command;
    const int result = CommandAt(index, command);
    // On failure the caller's value is left untouched, and a null `code` just skips the store.
    if (result == kAgentOk && code != nullptr) *code = command.command->GetLastErrorCode();
    return result;
}

int C_MassStorageDeviceAgentEx::GetSenseCodeAt(int index, std::uint32_t* code) {
    CommandRef command;
    const int result = CommandAt(index, command);
    if (result == kAgentOk && code != nullptr) *code = command.command->GetSenseCode();
    return result;
}

int C_MassStorageDeviceAgentEx::CreateLibraryAgent() {
    {
        AgentLock lock;
        if (m_libraryAgent) return 1;
    }
    // The library may warn the operator: no lock is held while it does.
    const auto create = GetUSBLibraryFunction<ZVAPI_CreateZVUsbDeviceAgent_t>("ZVAPI_CreateZVUsbDeviceAgent");
    I_ZVUsbDeviceAgent* agent = nullptr;
    if (create == nullptr || create(kZVUsbAgentKind, &agent) != kZVUsbOk || agent == nullptr) return 0;
    std::unique_ptr<I_ZVUsbDeviceAgent, LibraryAgentRelease> made(agent);
    AgentLock lock;
    // Two threads may both get this far. The first one's agent is kept, the other's is released
    // through `made`, and both callers succeed.
    if (!m_libraryAgent) m_libraryAgent = std::move(made);
    return 1;
}

int C_MassStorageDeviceAgentEx::BuildEnumParam(S_ZVUsbEnumParam* param, std::uint32_t tableType,
                                               std::uint32_t diskType) {
    // The block is a member reused from call to call: parts not written this time keep their
    // earlier bytes, and param->block stays valid only as long as this agent. RefreshDevices calls
    // this under the lock.
    std::uint8_t* block = m_enumBlock.data();
    PutU32(block + kZVUsbEnumDiskType, diskType);
    PutU32(block + kZVUsbEnumTableType, tableType);
    // The flag is cleared on each call, so ID texts left from an earlier filter do not count once
    // either text is empty.
    PutU32(block + kZVUsbEnumHasVidPid, 0);
    if (m_vid[0] != '\0' && m_pid[0] != '\0') {
        PutU32(block + kZVUsbEnumHasVidPid, 1);
        PutText(block + kZVUsbEnumVidText, m_vid.data(), kZVUsbEnumTextSize);
        PutText(block + kZVUsbEnumPidText, m_pid.data(), kZVUsbEnumTextSize);
    }
    if (m_enumExtraU32 != 0) {
        PutU32(block + kZVUsbEnumExtraU32, m_enumExtraU32);
        // Three 16-bit values side by side, at byte offsets 0, 2 and 4.
        for (int i = 0; i < 3; ++i) PutU16(block + kZVUsbEnumExtraU16 + 2 * i, m_enumExtraU16[i]);
    }
    if (m_enumExtraText[0] != '\0') {
        std::memcpy(block + kZVUsbEnumExtraText, m_enumExtraText.data(), kZVUsbEnumExtraTextSize);
    }
    param->version = 1;
    param->block = block;
    return 1;
}
