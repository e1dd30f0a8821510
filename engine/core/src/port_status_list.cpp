/*
 * Keeps one status for each pair of hub and port, in the order in which the pairs were first set.
 * The public operations hold the list's mutex from the index check or search to the result, so
 * step threads and the UI can share the list. An entry stays until RemoveAt or RemoveMatching
 * takes it out.
 */
#include "core/port_status_list.h"

int C_ZVUSBToolPortStatusList::GetPortStatus(int index, std::int16_t* hub, std::int16_t* port,
                                             eDeviceStatus* status) {
    std::lock_guard lock(m_mutex);
    if (!IsIndexLocked(index)) return 0;
    const C_ZVUSBToolPortStatus* entry = m_entries.GetAt(index);
    if (hub != nullptr) *hub = entry->Hub;
    if (port != nullptr) *port = entry->Port;
    if (status != nullptr) *status = entry->Status;
    return 1;
}

int C_ZVUSBToolPortStatusList::SetPortStatus(std::int16_t hub, std::int16_t port, eDeviceStatus status) {
    std::lock_guard lock(m_mutex);
    // Search and append share one lock, so two threads setting a new port at the same moment still
    // make one entry.
    const int index = FindPortLocked(hub, port);
    if (index >= 0) {
        m_entries.GetAt(index)->Status = status;
        return 1;
    }
    m_entries.Add(new C_ZVUSBToolPortStatus{hub, port, status});
    return 1;
}

int C_ZVUSBToolPortStatusList::GetCount() {
    std::lock_guard lock(m_mutex);
    return m_entries.GetCount();
}

int C_ZVUSBToolPortStatusList::GetStatusAt(int index, eDeviceStatus* status) {
    std::lock_guard lock(m_mutex);
    if (!IsIndexLocked(index)) return 0;
    if (status != nullptr) *status = m_entries.GetAt(index)->Status;
    return 1;
}

int C_ZVUSBToolPortStatusList::RemoveAt(int index) {
    std::lock_guard lock(m_mutex);
    if (!IsIndexLocked(index)) return 0;
    m_entries.RemoveAt(index);
    return 1;
}

// The index can go stale as soon as the lock is let go: a removal by another thread shifts the
// entries behind it.
int C_ZVUSBToolPortStatusList::FindPort(std::int16_t hub, std::int16_t port) {
    std::lock_guard lock(m_mutex);
    return FindPortLocked(hub, port);
}

int C_ZVUSBToolPortStatusList::FindPortLocked(std::int16_t hub, std::int16_t port) const {
    const int count = m_entries.GetCount();
    for (int i = 0; i < count; ++i) {
        const C_ZVUSBToolPortStatus* entry = m_entries.GetAt(i);
        if (entry->Hub == hub && entry->Port == port) return i;
    }
    return -1;
}

int C_ZVUSBToolPortStatusList::RemoveMatching(
    const std::function<bool(std::int16_t hub, std::int16_t port)>& drop) {
    std::lock_guard lock(m_mutex);
    int removed = 0;
    // The count is read anew on each pass because it shrinks. With entries A, B, C and B dropped,
    // index 1 is tested twice, first for B, then for C.
    for (int i = 0; i < m_entries.GetCount();) {
        const C_ZVUSBToolPortStatus* entry = m_entries.GetAt(i);
        if (drop(entry->Hub, entry->Port)) {
            m_entries.RemoveAt(i);  // the same index holds the next entry now
            ++removed;
        } else {
            ++i;
        }
    }
    return removed;
}
