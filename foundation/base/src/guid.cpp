/*
 * Creates, prints and parses GUIDs, and keeps growable arrays of them. ZVX_StringToGUID checks one
 * item through ParseBracedGuid and ReadHex, and ParseGUIDList cuts a list into items for it and
 * collects them in a CGuidArray. Failures are reported by a return of 0, with the reason in the
 * last error.
 */
#include "base/guid.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/copy_text.h"
#include "base/xstring.h"
#include "digits.h"
#include "platform.h"

// A bytewise comparison works because the fields of 4, 2, 2 and 8 bytes leave no padding.
bool operator==(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// Formats into a local buffer first, so a short target receives a cut text. Callers detect that by
// comparing the result with kGuidTextLength. A negative size counts as 0.
int ZVX_GUIDToString(const GUID* guid, char* buffer, int size) {
    if (guid == nullptr) {
        base_platform::SetLastErrorCode(E_INVALIDARG);
        return 0;
    }
    char text[kGuidTextLength + 1];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid->Data1,
                  guid->Data2, guid->Data3, guid->Data4[0], guid->Data4[1], guid->Data4[2], guid->Data4[3],
                  guid->Data4[4], guid->Data4[5], guid->Data4[6], guid->Data4[7]);
    return static_cast<int>(
        CopyText(buffer, size < 0 ? 0u : static_cast<unsigned>(size), text, kGuidTextLength));
}

namespace {
// Reads `digits` hexadecimal digits at text[pos].
bool ReadHex(const char* text, int pos, int digits, std::uint32_t* out) {
    std::uint32_t value = 0;
    for (int i = 0; i < digits; ++i) {
        int v = base_digits::DigitValue(text[pos + i]);
        if (v >= 16) return false;
        // Each digit moves the earlier ones up by four bits: "1F" gives 1, then 0x1F. Up to eight
        // digits fit.
        value = value << 4 | static_cast<std::uint32_t>(v);
    }
    *out = value;
    return true;
}

bool ParseBracedGuid(const char* text, GUID* out) {
    // The length is tested first, which makes the fixed positions below valid. It also rejects
    // trailing characters, blanks included.
    if (std::strlen(text) != kGuidTextLength || text[0] != '{' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-' || text[37] != '}')
        return false;
    std::uint32_t d1, d2, d3, b;
    if (!ReadHex(text, 1, 8, &d1) || !ReadHex(text, 10, 4, &d2) || !ReadHex(text, 15, 4, &d3)) return false;
    GUID g{d1, static_cast<std::uint16_t>(d2), static_cast<std::uint16_t>(d3), {}};
    // Positions of the last eight bytes; the step from 22 to 25 jumps over the dash at 24.
    static constexpr int kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, kBytePos[i], 2, &b)) return false;
        g.Data4[i] = static_cast<std::uint8_t>(b);
    }
    *out = g;
    return true;
}
}  // namespace

// Skips leading blanks only. On failure the output is all zero, and the last error tells the cases
// apart: 0 for null or blank text, CO_E_CLASSSTRING for malformed text.
BOOL ZVX_StringToGUID(const char* text, GUID* out) {
    if (out == nullptr) {
        base_platform::SetLastErrorCode(E_INVALIDARG);
        return 0;
    }
    *out = GUID{};
    if (text != nullptr) text += std::strspn(text, " \t");
    if (text == nullptr || *text == '\0') {
        base_platform::SetLastErrorCode(0);
        return 0;
    }
    if (!ParseBracedGuid(text, out)) {
        *out = GUID{};
        base_platform::SetLastErrorCode(CO_E_CLASSSTRING);
        return 0;
    }
    return 1;
}

// Needs all 16 random bytes; a short read counts as failure and yields a zero GUID.
BOOL ZVX_CreateGUID(GUID* out) {
    if (out == nullptr) {
        base_platform::SetLastErrorCode(E_INVALIDARG);
        return 0;
    }
    std::uint8_t bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        *out = GUID{};
        base_platform::SetLastErrorCode(E_FAIL);
        return 0;
    }
    // The top four bits become 4 and the rest stay random: 0xAB becomes 0x4B. As byte 6 is the
    // high byte of Data3, the third group of the printed text starts with 4.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4: random
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // the standard variant
    out->Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
                 static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    out->Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    out->Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    std::memcpy(out->Data4, bytes + 8, 8);
    return 1;
}

// Without a set step the array grows by a quarter of its size, at least 4 and at most 1024 items.
// Adding to a full array of 100 reserves 125, so repeated adds seldom reallocate.
void CGuidArray::Reserve(std::size_t count) {
    if (count <= m_items.capacity()) return;
    std::size_t step = m_growStep > 0 ? static_cast<std::size_t>(m_growStep)
                                      : std::clamp<std::size_t>(m_items.size() / 4, 4, 1024);
    m_items.reserve(std::max(count, m_items.size() + step));
}

// Returns the index of the new item.
int CGuidArray::Add(const GUID& guid) {
    Reserve(m_items.size() + 1);
    m_items.push_back(guid);
    return GetCount() - 1;
}

// A negative count empties the array. Added items are zero GUIDs.
void CGuidArray::SetSize(int count) {
    auto n = static_cast<std::size_t>(std::max(count, 0));
    Reserve(n);
    m_items.resize(n, GUID{});
}

// Items are separated by semicolons; commas are accepted only at the ends, where they are trimmed.
// A blank list succeeds with no items. The first bad item stops parsing, and the items before it
// stay in the output.
BOOL ParseGUIDList(const char* text, CGuidArray* out) {
    if (text == nullptr || out == nullptr) {
        base_platform::SetLastErrorCode(E_INVALIDARG);
        return 0;
    }
    out->RemoveAll();
    CXString list(text);
    list.TrimLeft(" \t;,");
    list.TrimRight(" \t;,");
    if (list.IsEmpty()) return 1;
    // Gives the last item a terminator too, so the loop needs no special case for it.
    list += ';';
    const char* item = list.GetString();
    while (const char* end = std::strchr(item, ';')) {
        std::size_t length = static_cast<std::size_t>(end - item);
        // Leaves room in the token for 62 characters and the terminator.
        if (length > 62) {
            base_platform::SetLastErrorCode(ZVX_E_GUID_TOKEN_TOO_LONG);
            return 0;
        }
        char token[63];
        std::memcpy(token, item, length);
        token[length] = '\0';
        GUID guid;
        if (!ZVX_StringToGUID(token, &guid)) return 0;
        out->Add(guid);
        item = end + 1;
    }
    return 1;
}
