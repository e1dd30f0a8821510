/*
 * Implements a string whose copies share one buffer until one of them changes. m_chars points at
 * the characters, and a Header with the owner count lies directly before them. Methods that change
 * text in place call MakeUnique first, so other owners keep their text; assignment builds or
 * adopts a buffer and then releases the old one. GetBuffer locks the buffer for direct writing,
 * and ReleaseBuffer makes it shareable again.
 */
#include "base/xstring.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform.h"

// refs: -1 the shared empty text (never freed, never changed); 0 a text whose
// buffer was handed out by GetBuffer (one owner, never shared); n > 0 n owners.
namespace {
// Length and capacity both leave out the terminator, for which Allocate adds one byte.
struct Header {
    std::int32_t refs;
    std::int32_t length;
    std::int32_t capacity;
};
static_assert(sizeof(Header) == 12);

// Has the same layout as an allocated text, so H works on it too. Empty strings need no
// allocation.
struct EmptyText {
    Header header{-1, 0, 0};
    char chars[4] = {};
};
static_assert(offsetof(EmptyText, chars) == sizeof(Header));
EmptyText g_empty;

char* EmptyChars() {
    return g_empty.chars;
}

// Valid only for the start of a text from Allocate or EmptyChars, not for a pointer into its
// middle.
Header* H(const char* chars) {
    return reinterpret_cast<Header*>(const_cast<char*>(chars) - sizeof(Header));
}

// Gives atomic access to the count while Header stays a plain structure.
std::atomic_ref<std::int32_t> Refs(Header* h) {
    return std::atomic_ref<std::int32_t>(h->refs);
}

// The new text has one owner and length 0; the caller sets the length after filling it.
char* Allocate(int capacity) {
    auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + static_cast<std::size_t>(capacity) + 1));
    if (h == nullptr) throw std::bad_alloc();
    *h = Header{1, 0, capacity};
    char* chars = reinterpret_cast<char*>(h) + sizeof(Header);
    chars[0] = '\0';
    return chars;
}

bool InSet(const char* set, char c) {
    // strchr would also find the terminator of the set, so a null character is ruled out first.
    return c != '\0' && std::strchr(set, c) != nullptr;
}
}  // namespace

static_assert(sizeof(CXString) == sizeof(char*));

CXString::CXString() : m_chars(EmptyChars()) {}

CXString::CXString(const char* text) : m_chars(EmptyChars()) {
    if (text != nullptr) AssignCopy(text, static_cast<int>(std::strlen(text)));
}

CXString::CXString(const char* text, int length) : m_chars(EmptyChars()) {
    if (text != nullptr && length > 0) AssignCopy(text, length);
}

CXString::CXString(const CXString& other) : m_chars(EmptyChars()) {
    *this = other;
}

CXString::CXString(CXString&& other) noexcept : m_chars(other.m_chars) {
    // The source becomes an empty string and stays usable.
    other.m_chars = EmptyChars();
}

CXString::~CXString() {
    Release();
}

// Leaves the string empty. The shared empty text is not counted, and a locked buffer has one
// owner, so it is freed directly. Otherwise fetch_sub returns the count before the decrement, and
// 1 marks the last owner.
void CXString::Release() {
    Header* h = H(m_chars);
    if (Refs(h).load() < 0) return;
    if (Refs(h).load() == 0 || Refs(h).fetch_sub(1) == 1) std::free(h);
    m_chars = EmptyChars();
}

CXString& CXString::operator=(const CXString& other) {
    // Covers self-assignment and strings that already share the buffer.
    if (m_chars == other.m_chars) return *this;
    Header* h = H(other.m_chars);
    if (Refs(h).load() == 0) {  // locked: its buffer may still be written through
        AssignCopy(other.m_chars, h->length);
        return *this;
    }
    // The new buffer gains its owner before the old one is released.
    if (Refs(h).load() > 0) Refs(h).fetch_add(1);
    Release();
    m_chars = other.m_chars;
    return *this;
}

CXString& CXString::operator=(CXString&& other) noexcept {
    if (this != &other) {
        Release();
        m_chars = other.m_chars;
        other.m_chars = EmptyChars();
    }
    return *this;
}

CXString& CXString::operator=(const char* text) {
    if (text == nullptr || *text == '\0') {
        Empty();
        return *this;
    }
    AssignCopy(text, static_cast<int>(std::strlen(text)));
    return *this;
}

void CXString::AssignCopy(const char* text, int length) {
    if (length <= 0) {
        Empty();
        return;
    }
    // The text may lie inside our own buffer: build the new one first.
    char* chars = Allocate(length);
    std::memcpy(chars, text, static_cast<std::size_t>(length));
    chars[length] = '\0';
    H(chars)->length = length;
    Release();
    m_chars = chars;
}

int CXString::GetLength() const {
    return H(m_chars)->length;
}

// Ensures a buffer of our own with the given capacity, keeping the text. An owned buffer grows by
// half: from 10, a need for 11 gives 15. A shared one is copied at just the needed size. m_chars
// may change, so earlier pointers into the text become invalid.
void CXString::MakeUnique(int minCapacity) {
    Header* h = H(m_chars);
    bool owned = Refs(h).load() == 0 || Refs(h).load() == 1;
    if (owned && h->capacity >= minCapacity) return;
    int capacity = std::max(minCapacity, owned ? h->capacity + h->capacity / 2 : h->length);
    char* chars = Allocate(capacity);
    std::memcpy(chars, m_chars, static_cast<std::size_t>(h->length) + 1);
    Header* nh = H(chars);
    nh->length = h->length;
    // A locked buffer stays locked when it has to move.
    nh->refs = Refs(h).load() == 0 ? 0 : 1;
    Release();
    m_chars = chars;
}

void CXString::Append(const char* text, int length) {
    if (text == nullptr || length <= 0) return;
    int old = GetLength();
    // MakeUnique may free the buffer that the source points into. The copy has its own buffer, so
    // the inner call does not come here again.
    if (text >= m_chars && text <= m_chars + old) {  // appending a part of itself
        CXString copy(text, length);
        Append(copy.m_chars, length);
        return;
    }
    MakeUnique(old + length);
    std::memcpy(m_chars + old, text, static_cast<std::size_t>(length));
    m_chars[old + length] = '\0';
    H(m_chars)->length = old + length;
}

CXString& CXString::operator+=(const char* text) {
    if (text != nullptr) Append(text, static_cast<int>(std::strlen(text)));
    return *this;
}

CXString& CXString::operator+=(char c) {
    Append(&c, 1);
    return *this;
}

CXString& CXString::operator+=(const CXString& other) {
    Append(other.m_chars, other.GetLength());
    return *this;
}

// The pointer holds until the string changes. While the count is 0, assigning this string to
// another copies the characters instead of sharing them.
char* CXString::GetBuffer(int minLength) {
    // The shared empty text is replaced here even for length 0, so the lock below cannot touch it.
    MakeUnique(std::max(minLength, GetLength()));
    Refs(H(m_chars)).store(0);
    return m_chars;
}

// A negative length means: measure up to the terminator, at most the capacity. Larger lengths are
// cut to the capacity.
void CXString::ReleaseBuffer(int newLength) {
    Header* h = H(m_chars);
    if (Refs(h).load() < 0) return;
    if (newLength < 0) newLength = static_cast<int>(strnlen(m_chars, static_cast<std::size_t>(h->capacity)));
    newLength = std::min(newLength, static_cast<int>(h->capacity));
    m_chars[newLength] = '\0';
    h->length = newLength;
    Refs(h).store(1);
}

// The buffer stays locked. Characters beyond the old text are not initialized, so the caller must
// fill them.
char* CXString::GetBufferSetLength(int length) {
    length = std::max(length, 0);
    char* buffer = GetBuffer(length);
    buffer[length] = '\0';
    H(m_chars)->length = length;
    return buffer;
}

// An index outside the text is ignored.
void CXString::SetAt(int index, char c) {
    if (index < 0 || index >= GetLength()) return;
    MakeUnique(GetLength());
    m_chars[index] = c;
}

// The index is clamped to the text, and the new length is returned. Inserting "XY" at 1 in "abcd"
// moves "bcd" and its terminator by two and gives "aXYbcd", length 6.
int CXString::Insert(int index, const char* text) {
    int length = GetLength();
    int count = text ? static_cast<int>(std::strlen(text)) : 0;
    if (count == 0) return length;
    index = std::clamp(index, 0, length);
    CXString copy(text, count);  // the text may lie inside our own buffer
    MakeUnique(length + count);
    std::memmove(m_chars + index + count, m_chars + index, static_cast<std::size_t>(length - index) + 1);
    std::memcpy(m_chars + index, copy.m_chars, static_cast<std::size_t>(count));
    H(m_chars)->length = length + count;
    return length + count;
}

int CXString::Insert(int index, char c) {
    char text[2] = {c, '\0'};
    if (c == '\0') return GetLength();
    return Insert(index, text);
}

// Trail bytes in double-byte code pages can equal ASCII characters such as the backslash, so pairs
// are skipped whole. Returns the number of replacements.
int CXString::Replace(char oldChar, char newChar) {
    int length = GetLength();
    int count = 0;
    for (int i = 0; i < length; ++i) {
        auto byte = static_cast<unsigned char>(m_chars[i]);
        if (base_platform::IsAnsiLeadByte(byte) && i + 1 < length) {
            ++i;  // the trail byte belongs to its lead byte
            continue;
        }
        if (m_chars[i] == oldChar) {
            // Separating at the first match leaves a text without matches shared.
            if (count++ == 0) MakeUnique(length);
            m_chars[i] = newChar;
        }
    }
    return count;
}

void CXString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CXString::FormatV(const char* format, va_list args) {
    if (format == nullptr) {
        Empty();
        return;
    }
    va_list measure;
    // Measuring uses up an argument list, so it works on a copy and the original remains for the
    // real pass.
    va_copy(measure, args);
    int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed <= 0) {
        Empty();
        return;
    }
    // The arguments may point into this string's own text, so the old text must last until
    // formatting is done.
    CXString result;
    char* buffer = result.GetBuffer(needed);
    std::vsnprintf(buffer, static_cast<std::size_t>(needed) + 1, format, args);
    result.ReleaseBuffer(needed);
    *this = std::move(result);
}

void CXString::TrimLeft(const char* set) {
    if (set == nullptr) return;
    int length = GetLength();
    int start = 0;
    while (start < length && InSet(set, m_chars[start])) ++start;
    if (start == 0) return;
    MakeUnique(length);
    // Moves the terminator along with the rest.
    std::memmove(m_chars, m_chars + start, static_cast<std::size_t>(length - start) + 1);
    H(m_chars)->length = length - start;
}

void CXString::TrimRight(const char* set) {
    if (set == nullptr) return;
    int length = GetLength();
    int end = length;
    while (end > 0 && InSet(set, m_chars[end - 1])) --end;
    if (end == length) return;
    MakeUnique(length);
    m_chars[end] = '\0';
    H(m_chars)->length = end;
}

void CXString::TrimRight(char c) {
    char set[2] = {c, '\0'};
    if (c != '\0') TrimRight(set);
}

// Gives the buffer up instead of keeping its capacity; other owners keep their text.
void CXString::Empty() {
    Release();
}

// A null pointer equals an empty text.
bool operator==(const CXString& a, const char* b) {
    return std::strcmp(a.GetString(), b ? b : "") == 0;
}
