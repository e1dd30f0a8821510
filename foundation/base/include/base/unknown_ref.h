#pragma once
// The reference count every object of the archive and XML libraries carries:
// it starts at 1, changes atomically, and the object deletes itself at 0.
#include <atomic>

#include "base/types.h"

class CUnknownRefImpl {
public:
    virtual ~CUnknownRefImpl() = default;

protected:
    ULONG AddRefImpl() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG ReleaseImpl() {
        ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<ULONG> m_refs{1};
};
