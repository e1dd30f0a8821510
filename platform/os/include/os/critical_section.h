// A recursive critical section: the owning thread may enter again without
// blocking and must leave as often as it entered. No time-out.
#pragma once

#include <mutex>

namespace os {

class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter();
    // True when the section was taken (it is then entered once more).
    bool TryEnter();
    void Leave();

private:
    std::recursive_mutex mutex_;
};

}  // namespace os
