// Critical sections whose every take and release is traced to the debugger
// output, and the scoped locks of the engine and the operator UI.
#pragma once

#include "os/critical_section.h"

// Writes one lock trace line, "<prefix><name>(<thread id>) <verb> at <local
// time with ms>\r\n ", when the debugger output is on.
void CLTraceLockLine(const char* prefix, const char* name, const char* verb);

// A recursive critical section that traces Lock and Unlock.
class C_ZVCriSection {
public:
    C_ZVCriSection() { Init(); }
    virtual ~C_ZVCriSection() = default;
    C_ZVCriSection(const C_ZVCriSection&) = delete;
    C_ZVCriSection& operator=(const C_ZVCriSection&) = delete;

    int Init() { return 1; }  // the section is ready once constructed
    int Lock();
    int Unlock();

private:
    os::CriticalSection m_section;
};

// Holds a critical section for as long as it lives.
class C_ZVCriSectionHold {
public:
    explicit C_ZVCriSectionHold(C_ZVCriSection& section) : m_section(section) { m_section.Lock(); }
    ~C_ZVCriSectionHold() { m_section.Unlock(); }
    C_ZVCriSectionHold(const C_ZVCriSectionHold&) = delete;
    C_ZVCriSectionHold& operator=(const C_ZVCriSectionHold&) = delete;

private:
    C_ZVCriSection& m_section;
};

// The scoped lock of one lock class: each class has one static section, taken
// for the lifetime of a lock object. The "Try" line of a take is written
// outside the section, the taken line inside; a release runs the other way.
template <class LockClass>
class C_CLScopedThreadLock {
public:
    class C_CriticalSectionLock {
    public:
        constexpr C_CriticalSectionLock() = default;
        virtual ~C_CriticalSectionLock() = default;
        C_CriticalSectionLock(const C_CriticalSectionLock&) = delete;
        C_CriticalSectionLock& operator=(const C_CriticalSectionLock&) = delete;

        os::CriticalSection m_section;
    };

    C_CLScopedThreadLock() {
        CLTraceLockLine("Try ", LockClass::kName, "lock");
        s_lock.m_section.Enter();
        CLTraceLockLine("", LockClass::kName, "lock");
    }

    ~C_CLScopedThreadLock() {
        CLTraceLockLine("Try ", LockClass::kName, "Unlock");
        s_lock.m_section.Leave();
        CLTraceLockLine("", LockClass::kName, "Unlock");
    }

    C_CLScopedThreadLock(const C_CLScopedThreadLock&) = delete;
    C_CLScopedThreadLock& operator=(const C_CLScopedThreadLock&) = delete;

private:
    // Constant-initialised, so it is ready before any other static runs.
    static constinit inline C_CriticalSectionLock s_lock;
};

class C_FabToolTimerEventThreadLock : public C_CLScopedThreadLock<C_FabToolTimerEventThreadLock> {
public:
    static constexpr const char* kName = "C_FabToolTimerEventThreadLock";
};
class C_FabToolDeviceEventThreadLock : public C_CLScopedThreadLock<C_FabToolDeviceEventThreadLock> {
public:
    static constexpr const char* kName = "C_FabToolDeviceEventThreadLock";
};
class C_FabUsbToolCoreThreadLock : public C_CLScopedThreadLock<C_FabUsbToolCoreThreadLock> {
public:
    static constexpr const char* kName = "C_FabUsbToolCoreThreadLock";
};
class C_FabToolCoreDevCountThreadLock : public C_CLScopedThreadLock<C_FabToolCoreDevCountThreadLock> {
public:
    static constexpr const char* kName = "C_FabToolCoreDevCountThreadLock";
};
class C_FabDeviceManagerThreadLock : public C_CLScopedThreadLock<C_FabDeviceManagerThreadLock> {
public:
    static constexpr const char* kName = "C_FabDeviceManagerThreadLock";
};
class C_FabDeviceMapperThreadLock : public C_CLScopedThreadLock<C_FabDeviceMapperThreadLock> {
public:
    static constexpr const char* kName = "C_FabDeviceMapperThreadLock";
};
class C_FabUsbStepContainerThreadLock : public C_CLScopedThreadLock<C_FabUsbStepContainerThreadLock> {
public:
    static constexpr const char* kName = "C_FabUsbStepContainerThreadLock";
};
class C_FabThreadDevProgThreadLock : public C_CLScopedThreadLock<C_FabThreadDevProgThreadLock> {
public:
    static constexpr const char* kName = "C_FabThreadDevProgThreadLock";
};

// The device agent's lock: its section lives on the heap for as long as the
// static object does, so a lock taken while the program ends (after the static
// is gone) does nothing instead of touching a dead section. It writes no trace.
class C_ZVUsbDeviceAgentWrapperThreadLock {
public:
    class C_CriticalSectionLock {
    public:
        C_CriticalSectionLock() : m_section(new os::CriticalSection) {}
        virtual ~C_CriticalSectionLock() {
            delete m_section;
            m_section = nullptr;
        }
        C_CriticalSectionLock(const C_CriticalSectionLock&) = delete;
        C_CriticalSectionLock& operator=(const C_CriticalSectionLock&) = delete;

        os::CriticalSection* m_section;
    };

    C_ZVUsbDeviceAgentWrapperThreadLock() {
        if (s_lock.m_section != nullptr) s_lock.m_section->Enter();
    }
    ~C_ZVUsbDeviceAgentWrapperThreadLock() {
        if (s_lock.m_section != nullptr) s_lock.m_section->Leave();
    }
    C_ZVUsbDeviceAgentWrapperThreadLock(const C_ZVUsbDeviceAgentWrapperThreadLock&) = delete;
    C_ZVUsbDeviceAgentWrapperThreadLock& operator=(const C_ZVUsbDeviceAgentWrapperThreadLock&) = delete;

private:
    static inline C_CriticalSectionLock s_lock;
};
