/*
 * Wraps a lock and traces it before and after each step. A "Try" line with no line after it from
 * the same thread points to a thread still waiting in Enter.
 */
#include "cl/cri_section.h"

#include "cl/cl_time.h"
#include "os/debug_output.h"
#include "os/thread.h"

void CLTraceLockLine(const char* prefix, const char* name, const char* verb) {
    if (!os::DebugOutputOn()) return;  // locks are taken often: skip the formatting
    C_CLString line;
    line.FormatText("%s%s(%x) %s at %s\r\n ", prefix, name, os::CurrentThreadId(), verb,
                    C_CLTime::CurrentLocalTime().GetTimeStringMs());
    os::DebugOutput(line);
}

int C_ZVCriSection::Lock() {
    CLTraceLockLine("Try ", "EXE C_ZVCriSection", "lock");
    m_section.Enter();
    CLTraceLockLine("", "EXE C_ZVCriSection", "lock");
    return 1;
}

int C_ZVCriSection::Unlock() {
    CLTraceLockLine("Try ", "EXE C_ZVCriSection", "unlock");
    m_section.Leave();
    // Written after Leave, so another thread's lock line may come before this one.
    CLTraceLockLine("", "EXE C_ZVCriSection", "unlock");
    return 1;
}
