// One running program per program folder: two would empty each other's log
// folder and drive the same devices. The lock is held on a file in the
// folder for the life of the process and ends with it, however it ends.
#pragma once

#include <string>

inline constexpr const char* kInstanceLockFile = "Fabrino.lock";

class C_InstanceLock {
public:
    C_InstanceLock() = default;
    ~C_InstanceLock();
    C_InstanceLock(const C_InstanceLock&) = delete;
    C_InstanceLock& operator=(const C_InstanceLock&) = delete;

    // Takes the lock of the folder (an OS path ending with '/'). False with a
    // text for the operator when another program holds it or the lock file
    // cannot be made.
    bool Acquire(const std::string& folder, std::string* reason);

private:
    int m_fd = -1;
};
