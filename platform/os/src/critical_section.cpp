/*
 * Forwards entering, trying and leaving a section to one mutex member.
 */
#include "os/critical_section.h"

namespace os {

void CriticalSection::Enter() {
    mutex_.lock();
}

bool CriticalSection::TryEnter() {
    return mutex_.try_lock();
}

void CriticalSection::Leave() {
    mutex_.unlock();
}

}  // namespace os
