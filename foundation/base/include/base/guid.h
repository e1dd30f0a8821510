#pragma once
// GUIDs, their braced texts and lists of them.
#include <vector>

#include "base/types.h"

constexpr int kGuidTextLength = 38;  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}

// The braced upper-case text under the CopyText rule; returns the characters written.
int ZVX_GUIDToString(const GUID* guid, char* buffer, int size);
// Leading blanks and tabs are skipped; the rest must be exactly one braced GUID.
BOOL ZVX_StringToGUID(const char* text, GUID* out);
// A random (version 4) GUID from the system's cryptographic source.
BOOL ZVX_CreateGUID(GUID* out);

// A growable array of GUIDs: it grows by its grow step or, without one, by a
// quarter of its size (at least 4, at most 1,024 elements); new elements are zero.
class CGuidArray {
public:
    int GetCount() const { return static_cast<int>(m_items.size()); }
    const GUID& GetAt(int index) const { return m_items.at(static_cast<std::size_t>(index)); }
    int Add(const GUID& guid);
    void SetSize(int count);
    void SetGrowStep(int step) { m_growStep = step; }
    void RemoveAll() { m_items.clear(); }

private:
    void Reserve(std::size_t count);

    std::vector<GUID> m_items;
    int m_growStep = 0;
};

// A list of GUID texts separated by ';'; BOOL 1 when every item was read.
BOOL ParseGUIDList(const char* text, CGuidArray* out);
