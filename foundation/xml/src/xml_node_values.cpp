// Typed values of value nodes: numbers, reals, times, GUIDs and byte data, as
// single values or as lists.
#include <strings.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "base/copy_text.h"
#include "base/guid.h"
#include "base/parse.h"
#include "os/last_error.h"
#include "xml_node.h"

namespace zvxml {
namespace {

// Characters that end a list item when reading. Blanks are not among them; the list setters in
// this file write ';'.
constexpr const char* kListSeparators = ",;:*~/\\|";

// strchr also matches the terminating NUL, so '\0' has to be excluded first.
bool IsSeparator(char c) {
    return c != '\0' && std::strchr(kListSeparators, c) != nullptr;
}

const char* SkipBlanks(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    return text;
}

// The 8-, 16- and 32-bit reading rule: base 16 after a leading "0x", else base
// 10; blanks skipped, a '-' negates, reading stops at the first non-digit, and
// anything beyond 32 bits reads as all 32 bits set.
std::uint32_t ReadU32(const char* text, const char* end) {
    int base = 10;
    // The prefix is looked for before blanks are skipped: "0x1F" reads as 31, but " 0x1F" reads as
    // decimal 0 and stops at the x.
    if (end - text >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    while (text < end && (*text == ' ' || (*text >= '\t' && *text <= '\r'))) ++text;
    bool negative = false;
    if (text < end && (*text == '-' || *text == '+')) negative = *text++ == '-';
    std::uint64_t value = 0;
    bool overflow = false;
    for (; text < end; ++text) {
        int d = -1;
        const char c = *text;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        // Letters are decoded in either base and rejected here in base 10, so "12ab" gives 12 in
        // decimal.
        if (d < 0 || d >= base) break;
        // The value is at most 32 bits wide before this step, so the 64-bit product cannot
        // overflow.
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            // Clamping keeps the next step in range however many digits follow; the flag remembers
            // the overflow.
            value = 0xFFFFFFFFu;
        }
    }
    if (overflow) return 0xFFFFFFFFu;
    const auto v = static_cast<std::uint32_t>(value);
    // Unsigned negation wraps, so "-5" becomes 0xFFFFFFFB, which turns back into -5 when cast to a
    // signed type.
    return negative ? 0u - v : v;
}

std::uint32_t ReadU32(const char* text) {
    return ReadU32(text, text + std::strlen(text));
}

// A list item of the 8-, 16- and 32-bit kinds: TRUE and YES read as 1, FALSE as 0.
std::uint32_t ReadNarrowItem(const char* item, std::size_t length) {
    // The item ends at a separator, not a NUL, so it needs a terminated copy for the C string
    // calls.
    const std::string text(item, length);
    // The whole item has to match, in any letter case. A trailing blank prevents the match, and
    // the item is then read as a number.
    if (strcasecmp(text.c_str(), "TRUE") == 0 || strcasecmp(text.c_str(), "YES") == 0) return 1;
    if (strcasecmp(text.c_str(), "FALSE") == 0) return 0;
    return ReadU32(text.c_str());
}

std::int64_t ReadInt64Item(const char* item, std::size_t length) {
    // At most 63 characters of an item reach the number parser.
    const std::string text(item, std::min<std::size_t>(length, 63));
    return ParseInt64(text.c_str());
}

double ReadRealItem(const char* item, std::size_t length) {
    const std::string text(item, length);
    return std::strtod(text.c_str(), nullptr);
}

// The format attribute lets the compiler check the arguments against the format string; it sits on
// a declaration of its own because GCC does not take it in this place on a definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buffer[128];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would need, so it is limited to the 127
    // characters that fit. A negative result gives an empty string.
    return std::string(buffer,
                       n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}

template <typename T>
std::string NarrowText(T value, BOOL hex) {
    // Plain char is treated as signed on every platform. Signed values are widened to 32 bits
    // before printing, so a 16-bit -1 in hex is "0xFFFFFFFF", which ReadU32 and a cast turn back
    // into -1. An unsigned 8-bit 255 stays "0xFF".
    if constexpr (std::is_signed_v<T> || std::is_same_v<T, char>) {
        const auto v = static_cast<std::int32_t>(static_cast<std::make_signed_t<T>>(value));
        return hex ? Format("0x%X", static_cast<std::uint32_t>(v)) : Format("%d", v);
    } else {
        const auto v = static_cast<std::uint32_t>(value);
        return hex ? Format("0x%X", v) : Format("%u", v);
    }
}

std::string GuidText(const GUID& guid) {
    // The extra byte is for the NUL.
    char text[kGuidTextLength + 1];
    ZVX_GUIDToString(&guid, text, sizeof text);
    return text;
}

bool ReadGuid(const std::string& text, GUID& out) {
    return ZVX_StringToGUID(text.c_str(), &out) != 0;
}

// Fields of a local time text: "Y-M-D", "HH:MM", "HH:MM:SS", or a date and a time.
bool ParseTimeText(const char* text, std::int64_t& out) {
    // These defaults fill in the missing half: a time alone falls on 1 January 1970, and a date
    // alone means midnight.
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    text = SkipBlanks(text);
    int consumed = 0;
    // The %n is not counted in the result, so 3 means that all the date fields matched and
    // `consumed` marks where the date ends.
    if (std::sscanf(text, "%d-%d-%d%n", &year, &month, &day, &consumed) == 3) {
        text = SkipBlanks(text + consumed);
    } else {
        // A failed match may have stored some fields already: "12:30" puts 12 in the year before
        // the '-' is missed. The defaults are therefore restored.
        year = 1970, month = 1, day = 1;
    }
    if (*text != '\0') {
        consumed = 0;
        // The longer form is tried first, since "%d:%d" would also accept the start of "12:30:45"
        // and leave ":45" behind.
        if (std::sscanf(text, "%d:%d:%d%n", &hour, &minute, &second, &consumed) != 3) {
            second = 0;
            if (std::sscanf(text, "%d:%d%n", &hour, &minute, &consumed) != 2) return false;
        }
        // Anything but blanks after the time makes the whole text invalid.
        if (*SkipBlanks(text + consumed) != '\0') return false;
    }
    std::tm tm{};
    // Fields out of range are pulled to the nearest limit rather than refused, so "2024-13-40
    // 25:00" becomes 31 December 2024, 23:00. A day past the end of its month is carried over by
    // mktime: "2023-2-31" becomes 3 March.
    tm.tm_year = std::clamp(year, 1900, 2050) - 1900;
    tm.tm_mon = std::clamp(month, 1, 12) - 1;
    tm.tm_mday = std::clamp(day, 1, 31);
    tm.tm_hour = std::clamp(hour, 0, 23);
    tm.tm_min = std::clamp(minute, 0, 59);
    tm.tm_sec = std::clamp(second, 0, 59);
    // A negative value asks mktime to work out whether daylight saving time applies.
    tm.tm_isdst = -1;
    out = static_cast<std::int64_t>(std::mktime(&tm));
    return true;
}

}  // namespace

// Getters call this before checking their output pointers, so an element answers
// ZVX_E_WRONG_NODE_KIND even when those are null. The pointer refers to the node's own text and is
// good until that text changes.
HRESULT CXmlNode::ValueText(const char*& text) {
    if (m_kind != ZVXML_VALUE) return ZVX_E_WRONG_NODE_KIND;
    text = m_text.c_str();
    return S_OK;
}

HRESULT CXmlNode::SetText(std::string_view text) {
    if (m_kind != ZVXML_VALUE) return ZVX_E_WRONG_NODE_KIND;
    return m_text.Assign(text) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CXmlNode::GetNodeText(char* buffer, unsigned* length) {
    const char* text = nullptr;
    if (HRESULT hr = ValueText(text); Failed(hr)) return hr;
    return CopyTextOut(buffer, length, text, static_cast<unsigned>(m_text.size()));
}

HRESULT CXmlNode::SetNodeText(const char* text) {
    // The kind is tested here as well as in SetText so that a null text on an element still
    // reports the wrong kind.
    if (m_kind != ZVXML_VALUE) return ZVX_E_WRONG_NODE_KIND;
    if (!text) return InvalidArgument();
    return m_text.Assign(text) ? S_OK : E_OUTOFMEMORY;
}

// Reads two hex digits per byte. An odd last digit forms a byte by itself, so "ABC" gives 0xAB and
// 0x0C.
HRESULT CXmlNode::GetBinary(void* buffer, unsigned* size) {
    const char* text = nullptr;
    if (HRESULT hr = ValueText(text); Failed(hr)) return hr;
    if (!size) return InvalidArgument();
    const std::size_t length = m_text.size();
    // A null buffer asks for the size, rounded up: 5 digits need (5 - 1) / 2 + 1 = 3 bytes. Empty
    // text is handled apart because length - 1 would wrap.
    if (!buffer) {
        *size = length == 0 ? 0 : static_cast<unsigned>((length - 1) / 2 + 1);
        return S_OK;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    unsigned stored = 0;
    // On entry *size is the room in the buffer. A short buffer receives the bytes that fit and the
    // call still succeeds, so callers needing all of them ask for the size first.
    for (std::size_t i = 0; i < length && stored < *size; i += 2) {
        const std::size_t n = std::min<std::size_t>(2, length - i);
        out[stored++] =
            static_cast<unsigned char>(std::strtoul(std::string(text + i, n).c_str(), nullptr, 16));
    }
    *size = stored;
    return S_OK;
}

HRESULT CXmlNode::SetBinary(const void* bytes, unsigned count) {
    if (m_kind != ZVXML_VALUE) return ZVX_E_WRONG_NODE_KIND;
    if (!bytes) return InvalidArgument();
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 2u);
    for (unsigned i = 0; i < count; ++i) {
        const unsigned char b = static_cast<const unsigned char*>(bytes)[i];
        // The high half goes first, so 0x3C is written as "3C", the order GetBinary reads.
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return m_text.Assign(text) ? S_OK : E_OUTOFMEMORY;
}

// ---- scalar getters ----

template <typename T>
HRESULT CXmlNode::GetNarrow(T* value, T defaultValue) {
    // The default stands in for empty text; text without a leading number gives 0 instead. The
    // cast keeps the low bits, so "300" read as an unsigned 8-bit value is 300 - 256 = 44.
    const char* text = nullptr;
    if (HRESULT hr = ValueText(text); Failed(hr)) return hr;
    if (!value) return InvalidArgument();
    *value = *text ? static_cast<T>(ReadU32(text)) : defaultValue;
    return S_OK;
}

HRESULT CXmlNode::GetChar(char* v, char d) {
    return GetNarrow(v, d);
}
HRESULT CXmlNode::GetShort(std::int16_t* v, std::int16_t d) {
    return GetNarrow(v, d);
}
HRESULT CXmlNode::GetLong(std::int32_t* v, std::int32_t d) {
    return GetNarrow(v, d);
}
HRESULT CXmlNode::GetUChar(std::uint8_t* v, std::uint8_t d) {
    return GetNarrow(v, d);
}
HRESULT CXmlNode::GetUShort(std::uint16_t* v, std::uint16_t d) {
    return GetNarrow(v, d);
}
HRESULT CXmlNode::GetULong(std::uint32_t* v, std::uint32_t d) {
    return GetNarrow(v, d);
}
HRESULT CXmlNode::GetUInt(unsigned* v, unsigned d) {
    return GetNarrow(v, d);
}

HRESULT CXmlNode::GetInt64(std::int64_t* value, std::int64_t defaultValue) {
    const char* text = nullptr;
    if (HRESULT hr = ValueText(text); Failed(hr)) return hr;
    if (!value) return InvalidArgument();
    *value = *text ? ParseInt64(text) : defaultValue;
    return S_OK;
}

HRESULT CXmlNode::GetUInt64(std::uint64_t* value, std::uint64_t defaultValue) {
    // The same 64 bits are written through a signed pointer, and the default keeps its bit pattern
    // in the cast. GetInt64 also makes the null and kind checks.
    return GetInt64(reinterpret_cast<std::int64_t*>(value), static_cast<std::int64_t>(defaultValue));
}

HRESULT CXmlNode::GetNumber64(std::uint64_t* value, std::uint64_t defaultValue) {
    const char* text = nullptr;
    if (HRESULT hr = ValueText(text); Failed(hr)) return hr;
    if (!value) return InvalidArgument();
    *value = *text ? Number64FromText(text).Value() : defaultValue;
    return S_OK;
}

HRESULT CXmlNode::GetFloat(float* value, float defaultValue) {
    // strtod reads the longest numeric start of the text, so "1.5kg" gives 1.5 and text with no
    // number gives 0, not the default.
    const char* text = nullptr;
    if (HRESULT hr = ValueText(text); Failed(hr)) return hr;
    if (!value) return InvalidArgument();
    *value = *text ? static_cast<float>(std::strtod(text, nullptr)) : defaultValue;
    return S_OK;
}

HRESULT CXmlNode::GetDouble(double* value, double defaultValue) {
    const char* text = nullptr;
    if (HRESULT hr = ValueText(text); Failed(hr)) return hr;
    if (!value) return InvalidArgument();
    *value = *text ? std::strtod(text, nullptr) : defaultValue;
    return S_OK;
}

HRESULT CXmlNode::GetTime64(std::int64_t* value, std::int64_t defaultValue) {
    const char* text = nullptr;
    if (HRESULT hr = ValueText(text); Failed(hr)) return hr;
    if (!value) return InvalidArgument();
    *value = defaultValue;
    // Empty text succeeds with the default. Malformed text also leaves the default in place but
    // returns ZVX_E_SYNTAX, so the two can be told apart.
    if (!*text) return S_OK;
    return ParseTimeText(text, *value) ? S_OK : (*value = defaultValue, ZVX_E_SYNTAX);
}

HRESULT CXmlNode::GetGUID(GUID* value) {
    const char* text = nullptr;
    if (HRESULT hr = ValueText(text); Failed(hr)) return hr;
    if (!value) return InvalidArgument();
    *value = GUID{};
    if (!*text) return S_OK;
    // There is no default parameter: empty text succeeds with an all-zero GUID, and a failed read
    // clears the output again whatever was stored in it.
    if (ReadGuid(text, *value)) return S_OK;
    *value = GUID{};
    return ZVX_E_SYNTAX;
}

// ---- array getters ----

template <typename T, typename Read>
HRESULT CXmlNode::GetArray(T* values, int* count, T defaultValue, Read readItem) {
    // Splits the text at any list separator. With "5;;7", room for five and default -1, the values
    // are 5, 0, 7, -1, -1 and *count becomes 3.
    const char* text = nullptr;
    if (HRESULT hr = ValueText(text); Failed(hr)) return hr;
    if (!values || !count) return InvalidArgument();
    const int room = *count;
    // Without room the call succeeds and leaves *count as it was.
    if (room <= 0) return S_OK;
    const std::size_t length = m_text.size();
    // Items are counted as separators, plus one when the text does not end in a separator: "1;2"
    // and "1;2;" both hold two.
    int items = static_cast<int>(std::count_if(text, text + length, IsSeparator));
    if (length > 0 && !IsSeparator(text[length - 1])) ++items;
    const int filled = std::min(items, room);
    const char* at = text;
    for (int i = 0; i < filled; ++i) {
        const char* end = at;
        while (*end && !IsSeparator(*end)) ++end;
        // Skipping blanks cannot pass `end`, because it stops at a separator or the NUL. An item
        // that is empty or all blanks becomes a zero value, not the default.
        const char* item = SkipBlanks(at);
        values[i] = item < end ? readItem(item, static_cast<std::size_t>(end - item)) : T{};
        // Steps over the separator, but stays on the NUL at the end of the text.
        at = *end ? end + 1 : end;
    }
    // The default fills the slots after the last item, and *count does not include them.
    for (int i = filled; i < room; ++i) values[i] = defaultValue;
    *count = filled;
    return S_OK;
}

template <typename T>
HRESULT CXmlNode::GetNarrowArray(T* values, int* count, T defaultValue) {
    // Room for one value means a scalar read of the whole text: "7;8" gives 7 because reading
    // stops at the ';', and empty text gives the default with *count left at 1. A node of another
    // kind falls through to GetArray, which reports it.
    if (count && *count == 1 && m_kind == ZVXML_VALUE) return GetNarrow(values, defaultValue);
    return GetArray(values, count, defaultValue,
                    [](const char* item, std::size_t n) { return static_cast<T>(ReadNarrowItem(item, n)); });
}

HRESULT CXmlNode::GetCharArray(char* v, int* n, char d) {
    return GetNarrowArray(v, n, d);
}
HRESULT CXmlNode::GetShortArray(std::int16_t* v, int* n, std::int16_t d) {
    return GetNarrowArray(v, n, d);
}
HRESULT CXmlNode::GetLongArray(std::int32_t* v, int* n, std::int32_t d) {
    return GetNarrowArray(v, n, d);
}
HRESULT CXmlNode::GetUCharArray(std::uint8_t* v, int* n, std::uint8_t d) {
    return GetNarrowArray(v, n, d);
}
HRESULT CXmlNode::GetUShortArray(std::uint16_t* v, int* n, std::uint16_t d) {
    return GetNarrowArray(v, n, d);
}
HRESULT CXmlNode::GetULongArray(std::uint32_t* v, int* n, std::uint32_t d) {
    return GetNarrowArray(v, n, d);
}
HRESULT CXmlNode::GetUIntArray(unsigned* v, int* n, unsigned d) {
    return GetNarrowArray(v, n, d);
}

HRESULT CXmlNode::GetInt64Array(std::int64_t* values, int* count, std::int64_t defaultValue) {
    // As in GetNarrowArray, a request for one value takes the scalar path and leaves *count at 1.
    if (count && *count == 1 && m_kind == ZVXML_VALUE) return GetInt64(values, defaultValue);
    return GetArray(values, count, defaultValue, ReadInt64Item);
}

HRESULT CXmlNode::GetUInt64Array(std::uint64_t* values, int* count, std::uint64_t defaultValue) {
    // Signed and unsigned lists share one reader; the values and the default pass through with
    // their bits unchanged.
    return GetInt64Array(reinterpret_cast<std::int64_t*>(values), count,
                         static_cast<std::int64_t>(defaultValue));
}

// A single value is read by Number64FromText, while list items go through the signed 64-bit item
// reader and are cast.
HRESULT CXmlNode::GetNumber64Array(std::uint64_t* values, int* count, std::uint64_t defaultValue) {
    if (count && *count == 1 && m_kind == ZVXML_VALUE) return GetNumber64(values, defaultValue);
    return GetArray(values, count, defaultValue, [](const char* item, std::size_t n) {
        return static_cast<std::uint64_t>(ReadInt64Item(item, n));
    });
}

HRESULT CXmlNode::GetFloatArray(float* values, int* count, float defaultValue) {
    if (count && *count == 1 && m_kind == ZVXML_VALUE) return GetFloat(values, defaultValue);
    return GetArray(values, count, defaultValue, [](const char* item, std::size_t n) {
        return static_cast<float>(ReadRealItem(item, n));
    });
}

HRESULT CXmlNode::GetDoubleArray(double* values, int* count, double defaultValue) {
    if (count && *count == 1 && m_kind == ZVXML_VALUE) return GetDouble(values, defaultValue);
    return GetArray(values, count, defaultValue, ReadRealItem);
}

// Splits at ';' alone, unlike the other list getters, and leaves slots past the stored GUIDs
// unwritten.
HRESULT CXmlNode::GetGUIDArray(GUID* values, int* count) {
    const char* text = nullptr;
    if (HRESULT hr = ValueText(text); Failed(hr)) return hr;
    if (!values || !count) return InvalidArgument();
    const int room = *count;
    if (room <= 0) return S_OK;
    // With room for one, the whole text is handed over as a single GUID and is not split.
    if (room == 1) {
        if (ReadGuid(m_text.c_str(), values[0])) return S_OK;
        *count = 0;
        return ZVX_E_SYNTAX;
    }
    const std::string_view whole = m_text.view();
    // SetGUIDArray ends a list of several with ';'. Trimming both ends keeps that from producing
    // an empty last item.
    const std::size_t first = whole.find_first_not_of(" \t;,");
    const std::size_t last = whole.find_last_not_of(" \t;,");
    const std::string trimmed(first == std::string_view::npos ? "" : whole.substr(first, last - first + 1));
    std::vector<GUID> found;
    std::size_t start = 0;
    // After the last item `start` is one past the length, which ends the loop. Text with nothing
    // but trimmed characters skips it, and the call succeeds with a count of 0.
    while (!trimmed.empty() && start <= trimmed.size()) {
        std::size_t end = trimmed.find(';', start);
        if (end == std::string::npos) end = trimmed.size();
        const std::string item = trimmed.substr(start, end - start);
        GUID guid{};
        if (item.size() > 62) os::SetLastError(static_cast<std::uint32_t>(ZVX_E_GUID_TOKEN_TOO_LONG));
        // One bad item rejects the list. The GUIDs are gathered aside until all have been read, so
        // the caller's array is untouched on failure.
        if (item.size() > 62 || !ReadGuid(item, guid)) {
            *count = 0;
            return ZVX_E_SYNTAX;
        }
        found.push_back(guid);
        start = end + 1;
    }
    // Surplus GUIDs are dropped, yet they were parsed too: a malformed item beyond the room still
    // fails the call.
    const int stored = std::min(room, static_cast<int>(found.size()));
    std::copy_n(found.begin(), stored, values);
    *count = stored;
    return S_OK;
}

// ---- scalar setters ----

template <typename T>
HRESULT CXmlNode::SetNarrow(T value, BOOL hex) {
    return SetText(NarrowText(value, hex));
}

HRESULT CXmlNode::SetChar(char v, BOOL hex) {
    return SetNarrow(v, hex);
}
HRESULT CXmlNode::SetShort(std::int16_t v, BOOL hex) {
    return SetNarrow(v, hex);
}
HRESULT CXmlNode::SetLong(std::int32_t v, BOOL hex) {
    return SetNarrow(v, hex);
}
HRESULT CXmlNode::SetUChar(std::uint8_t v, BOOL hex) {
    return SetNarrow(v, hex);
}
HRESULT CXmlNode::SetUShort(std::uint16_t v, BOOL hex) {
    return SetNarrow(v, hex);
}
HRESULT CXmlNode::SetULong(std::uint32_t v, BOOL hex) {
    return SetNarrow(v, hex);
}
HRESULT CXmlNode::SetUInt(unsigned v, BOOL hex) {
    return SetNarrow(v, hex);
}
HRESULT CXmlNode::SetInt64(std::int64_t v) {
    return SetText(Format("%" PRId64, v));
}
HRESULT CXmlNode::SetUInt64(std::uint64_t v) {
    return SetText(Format("%" PRIu64, v));
}
// Written in lower-case hex with a prefix, so 255 is stored as "0xff"; the narrow setters write
// upper-case digits.
HRESULT CXmlNode::SetNumber64(std::uint64_t v) {
    return SetText(Format("0x%" PRIx64, v));
}
// Five decimals are kept, so 0.1 is stored as "0.10000" and 0.000001 as "0.00000".
HRESULT CXmlNode::SetFloat(float v) {
    return SetText(Format("%.*f", 5, static_cast<double>(v)));
}
// Eight decimals are kept, so 1.5 is stored as "1.50000000".
HRESULT CXmlNode::SetDouble(double v) {
    return SetText(Format("%.*f", 8, v));
}

HRESULT CXmlNode::SetGUID(const GUID* value) {
    // The kind is checked before the pointer, in the same order as the getters, and the pointer
    // before it is dereferenced.
    if (m_kind != ZVXML_VALUE) return ZVX_E_WRONG_NODE_KIND;
    if (!value) return InvalidArgument();
    return SetText(GuidText(*value));
}

HRESULT CXmlNode::SetTime64(std::int64_t time, unsigned fieldMask) {
    // Zero is refused as a time, and this comes before the kind check, so an element given 0
    // answers E_INVALIDARG.
    if (time == 0) return InvalidArgument();
    if (m_kind != ZVXML_VALUE) return ZVX_E_WRONG_NODE_KIND;
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm tm{};
    // The fields are local time, matching the mktime call in ParseTimeText. localtime_r fills the
    // caller's structure instead of a shared one.
    if (!localtime_r(&t, &tm)) return InvalidArgument();
    const int y = tm.tm_year + 1900, mo = tm.tm_mon + 1, d = tm.tm_mday;
    // For 5 March 2024, 07:04:09, mask 7 writes "2024-3-5", 48 writes "07:04" and 119 writes
    // "2024-3-5 07:04:09". Month and day have no leading zero. ParseTimeText accepts all five
    // forms, but fields left out read back as its defaults.
    switch (fieldMask) {
        case 7:
            return SetText(Format("%04d-%d-%d", y, mo, d));
        case 48:
            return SetText(Format("%02d:%02d", tm.tm_hour, tm.tm_min));
        case 55:
            return SetText(Format("%04d-%d-%d %02d:%02d", y, mo, d, tm.tm_hour, tm.tm_min));
        case 112:
            return SetText(Format("%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec));
        case 119:
            return SetText(Format("%04d-%d-%d %02d:%02d:%02d", y, mo, d, tm.tm_hour, tm.tm_min, tm.tm_sec));
        default:
            // Any other mask empties the text, and GetTime64 then answers with its default.
            return SetText("");
    }
}

// ---- array setters ----

namespace {

// One item alone, or every item followed by ';'.
template <typename T, typename ItemText>
std::string ListText(const T* values, int count, ItemText itemText) {
    // One value gives "7", two give "7;8;" and none gives an empty string. GetArray counts the
    // items correctly with or without the closing ';'.
    if (count == 1) return itemText(values[0]);
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += itemText(values[i]);
        text += ';';
    }
    return text;
}

// Items joined with ';' between them.
template <typename T, typename ItemText>
std::string JoinedText(const T* values, int count, ItemText itemText) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        // Two values give "7;8", with no ';' at the end; GetArray reads this form the same way.
        if (i) text += ';';
        text += itemText(values[i]);
    }
    return text;
}

}  // namespace

template <typename T>
HRESULT CXmlNode::SetNarrowArray(const T* values, int count, BOOL hex) {
    // SetText checks the kind again, but testing it here gives that error priority over bad
    // arguments and avoids building a text that would be thrown away.
    if (m_kind != ZVXML_VALUE) return ZVX_E_WRONG_NODE_KIND;
    // A null array is refused even for a count of 0; a valid pointer with a count of 0 empties the
    // text.
    if (!values || count < 0) return InvalidArgument();
    return SetText(ListText(values, count, [hex](T v) { return NarrowText(v, hex); }));
}

HRESULT CXmlNode::SetCharArray(const char* v, int n, BOOL hex) {
    return SetNarrowArray(v, n, hex);
}
HRESULT CXmlNode::SetShortArray(const std::int16_t* v, int n, BOOL hex) {
    return SetNarrowArray(v, n, hex);
}
HRESULT CXmlNode::SetLongArray(const std::int32_t* v, int n, BOOL hex) {
    return SetNarrowArray(v, n, hex);
}
HRESULT CXmlNode::SetUCharArray(const std::uint8_t* v, int n, BOOL hex) {
    return SetNarrowArray(v, n, hex);
}
HRESULT CXmlNode::SetUShortArray(const std::uint16_t* v, int n, BOOL hex) {
    return SetNarrowArray(v, n, hex);
}
HRESULT CXmlNode::SetULongArray(const std::uint32_t* v, int n, BOOL hex) {
    return SetNarrowArray(v, n, hex);
}
HRESULT CXmlNode::SetUIntArray(const unsigned* v, int n, BOOL hex) {
    return SetNarrowArray(v, n, hex);
}

HRESULT CXmlNode::SetInt64Array(const std::int64_t* values, int count) {
    if (m_kind != ZVXML_VALUE) return ZVX_E_WRONG_NODE_KIND;
    if (!values || count < 0) return InvalidArgument();
    // The 64-bit integer lists use the joined form without a closing ';', unlike the narrow, real
    // and GUID lists.
    return SetText(JoinedText(values, count, [](std::int64_t v) { return Format("%" PRId64, v); }));
}

HRESULT CXmlNode::SetUInt64Array(const std::uint64_t* values, int count) {
    if (m_kind != ZVXML_VALUE) return ZVX_E_WRONG_NODE_KIND;
    if (!values || count < 0) return InvalidArgument();
    return SetText(JoinedText(values, count, [](std::uint64_t v) { return Format("%" PRIu64, v); }));
}

HRESULT CXmlNode::SetNumber64Array(const std::uint64_t* values, int count) {
    if (m_kind != ZVXML_VALUE) return ZVX_E_WRONG_NODE_KIND;
    if (!values || count < 0) return InvalidArgument();
    // Items have the same "0x" form as SetNumber64 writes, so 10 and 255 become "0xa;0xff".
    return SetText(JoinedText(values, count, [](std::uint64_t v) { return Format("0x%" PRIx64, v); }));
}

HRESULT CXmlNode::SetFloatArray(const float* values, int count) {
    if (m_kind != ZVXML_VALUE) return ZVX_E_WRONG_NODE_KIND;
    if (!values || count < 0) return InvalidArgument();
    // Items are rounded to five decimals as in SetFloat: 1.5 and 2 become "1.50000;2.00000;".
    return SetText(
        ListText(values, count, [](float v) { return Format("%.*f", 5, static_cast<double>(v)); }));
}

HRESULT CXmlNode::SetDoubleArray(const double* values, int count) {
    if (m_kind != ZVXML_VALUE) return ZVX_E_WRONG_NODE_KIND;
    if (!values || count < 0) return InvalidArgument();
    return SetText(ListText(values, count, [](double v) { return Format("%.*f", 8, v); }));
}

HRESULT CXmlNode::SetGUIDArray(const GUID* values, int count) {
    if (m_kind != ZVXML_VALUE) return ZVX_E_WRONG_NODE_KIND;
    if (!values || count < 0) return InvalidArgument();
    // A single GUID is stored without ';', so GetGUID can read it as well as GetGUIDArray.
    return SetText(ListText(values, count, GuidText));
}

}  // namespace zvxml
