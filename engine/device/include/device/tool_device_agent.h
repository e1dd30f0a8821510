// The one device agent of the engine: the mass-storage agent plus exclusive
// use, which a command channel may take so that no other channel's commands
// interleave with its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "device/mass_storage_agent.h"

class C_ZVUSBCommandInterFace;

class C_ZVUSBToolDeviceAgent : public C_MassStorageDeviceAgentEx {
public:
    // Each waits while another channel holds exclusive use, then sends.
    virtual int ChannelSendCurrent(const C_ZVUSBCommandInterFace* channel, const std::uint8_t* block,
                                   int direction, void* buffer, std::uint32_t length, int timeout, int flag);
    virtual int ChannelSendNamed(const C_ZVUSBCommandInterFace* channel, const char* name,
                                 const std::uint8_t* block, int direction, void* buffer, std::uint32_t length,
                                 int timeout, int flag);
    virtual int ChannelSendIndexed(const C_ZVUSBCommandInterFace* channel, int index,
                                   const std::uint8_t* block, int direction, void* buffer,
                                   std::uint32_t length, int timeout, int flag);

    // Waits until no other channel holds exclusive use, then makes this
    // channel the owner; 1. The owner's thread is never held back, so it may
    // also take it for another of its channels.
    int EnterExclusiveUse(const C_ZVUSBCommandInterFace* channel);
    // 1 when the channel was the owner and has given it back, else 0 and
    // nothing changes; any thread may call it, any number of times.
    int LeaveExclusiveUse(const C_ZVUSBCommandInterFace* channel);
    const C_ZVUSBCommandInterFace* ExclusiveOwner() const { return m_owner.load(); }

private:
    void WaitForExclusiveUse(const C_ZVUSBCommandInterFace* channel);
    bool MayGoAheadLocked(const C_ZVUSBCommandInterFace* channel) const;

    std::mutex m_exclusiveMutex;  // guards m_ownerThread and the owner's changes
    std::condition_variable m_released;
    std::atomic<const C_ZVUSBCommandInterFace*> m_owner{nullptr};
    std::thread::id m_ownerThread;
};
