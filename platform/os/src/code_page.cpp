/*
 * Converts narrow text to and from UTF-16, and finds character boundaries and lower case in it.
 * The conversions first turn the ANSI placeholder into a real page number, then take one of three
 * paths: a table for 1252, the code here for UTF-8, or an iconv descriptor for a listed page.
 * Descriptors belong to one thread and are reused, so each conversion resets its descriptor before
 * using it. The ANSI page is one atomic value shared by the threads, filled from the environment
 * at first use.
 */
#include "os/code_page.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "code_page_1252.h"
#include "os/last_error.h"

namespace os {

namespace {

// Pages reached through iconv. The double-byte ones carry their lead-byte
// ranges; a page outside this list is refused rather than half supported.
struct PageInfo {
    uint32_t code_page;
    uint8_t lead_first, lead_last;    // first lead-byte range, 0 when single-byte
    uint8_t lead2_first, lead2_last;  // second range, 0 when none
};
// Page 932 shows why two ranges are needed: 0x81-0x9F and 0xE0-0xFC open pairs, while a byte
// between them, such as 0xB1, is a character by itself.
constexpr PageInfo kIconvPages[] = {
    {437, 0, 0, 0, 0},       {850, 0, 0, 0, 0},       {852, 0, 0, 0, 0},
    {866, 0, 0, 0, 0},       {874, 0, 0, 0, 0},       {932, 0x81, 0x9F, 0xE0, 0xFC},
    {936, 0x81, 0xFE, 0, 0}, {949, 0x81, 0xFE, 0, 0}, {950, 0x81, 0xFE, 0, 0},
    {1250, 0, 0, 0, 0},      {1251, 0, 0, 0, 0},      {1253, 0, 0, 0, 0},
    {1254, 0, 0, 0, 0},      {1255, 0, 0, 0, 0},      {1256, 0, 0, 0, 0},
    {1257, 0, 0, 0, 0},      {1258, 0, 0, 0, 0},
};

// Null for 1252 and UTF-8 as well, since they are not in the table; IsLeadIn takes null to mean a
// page without lead bytes.
const PageInfo* FindIconvPage(uint32_t code_page) {
    for (const PageInfo& page : kIconvPages) {
        if (page.code_page == code_page) return &page;
    }
    return nullptr;
}

// iconv descriptors are not shared between threads; each thread keeps its
// own, opened at first use and closed when the thread ends.
class Converters {
public:
    ~Converters() {
        for (auto& entry : open_) iconv_close(entry.second);
    }
    // Null when the page is unknown or iconv lacks it.
    iconv_t Get(uint32_t code_page, bool to_utf16) {
        // The direction is part of the key because an iconv descriptor converts one way only.
        const auto key = std::make_pair(code_page, to_utf16);
        auto found = open_.find(key);
        if (found != open_.end()) return found->second;
        if (!FindIconvPage(code_page)) return nullptr;
        char name[16];
        std::snprintf(name, sizeof name, "CP%u", code_page);
        // iconv_open takes the target first. Naming the little-endian form fixes the byte order
        // that both iconv loops below rely on, and keeps a byte order mark out of the output.
        iconv_t cd = to_utf16 ? iconv_open("UTF-16LE", name) : iconv_open(name, "UTF-16LE");
        // A failed open is not stored, so a later call tries again.
        if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
        open_.emplace(key, cd);
        return cd;
    }

private:
    std::map<std::pair<uint32_t, bool>, iconv_t> open_;
};

bool IsLeadIn(const PageInfo* page, uint8_t byte) {
    if (!page || page->lead_first == 0) return false;
    return (byte >= page->lead_first && byte <= page->lead_last) ||
           (page->lead2_first != 0 && byte >= page->lead2_first && byte <= page->lead2_last);
}

iconv_t Converter(uint32_t code_page, bool to_utf16) {
    thread_local Converters converters;
    return converters.Get(code_page, to_utf16);
}

// Callers resolve once and pass the real number on, so a change of the setting by another thread
// cannot switch pages halfway through a conversion.
uint32_t Resolve(uint32_t code_page) {
    return code_page == kCodePageAnsi ? AnsiCodePage() : code_page;
}

// Empties the output so that no half-converted text is left, and returns false so that a caller
// can fail in one statement.
bool Fail(std::u16string* out, uint32_t code) {
    out->clear();
    SetLastError(code);
    return false;
}

// UTF-8, strict about overlong forms, surrogates and the range.
bool Utf8ToUtf16(std::string_view text, std::u16string* out, bool strict) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const uint8_t b = p[i];
        if (b < 0x80) {
            out->push_back(b);
            ++i;
            continue;
        }
        // The number of continuation bytes expected; -1 for a byte that opens no character, which
        // makes the sequence bad at once.
        const int extra = CharLength(kCodePageUtf8, b) - 1;
        constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        // The mask keeps the payload bits of the lead byte. For E2 82 AC, extra is 2 and the mask
        // 0x0F, so c goes from 0x2 to 0x82 to 0x20AC.
        uint32_t c = extra > 0 ? b & (0x7F >> (extra + 1)) : 0;
        bool good = extra > 0;
        for (int k = 1; good && k <= extra; ++k) {
            if (i + k >= n || (p[i + k] & 0xC0) != 0x80)
                good = false;
            else
                c = (c << 6) | (p[i + k] & 0x3F);
        }
        // kMin holds the smallest value that needs each length, which catches overlong forms: E0
        // 80 80 decodes to 0, below 0x800.
        if (good && (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) good = false;
        if (!good) {
            if (strict) return Fail(out, kErrorNoUnicodeTranslation);
            out->push_back(kReplacementChar);
            // Only one byte is skipped, so the next one is tried afresh. E2 82 followed by 'A'
            // gives two replacement characters and then the 'A', which is not swallowed.
            ++i;
            continue;
        }
        // Values beyond 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
        // splits into D83D and DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(c));
        }
        i += extra + 1;
    }
    return true;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Joins a pair again: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
            // step of i keeps the low half from being read as a lone surrogate.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacementChar;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

bool IconvToUtf16(iconv_t cd, std::string_view text, std::u16string* out, bool strict) {
    // A call with null arguments puts the descriptor back in its initial state, as an earlier text
    // may have left it in another.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    char buffer[1024];
    auto flush = [&](const char* end) {
        // Joins two bytes, low one first, into a unit. The casts to uint8_t stop a byte above 0x7F
        // from being sign-extended into the high half.
        for (const char* q = buffer; q + 1 < end; q += 2) {
            out->push_back(
                static_cast<char16_t>(static_cast<uint8_t>(q[0]) | static_cast<uint8_t>(q[1]) << 8));
        }
    };
    while (in_left > 0) {
        char* o = buffer;
        size_t o_left = sizeof buffer;
        // iconv moves the input and output pointers even when it stops early, so the good text
        // before a bad sequence is flushed first. E2BIG only means that the buffer is full; the
        // loop goes on with an empty one.
        const size_t result = iconv(cd, &in, &in_left, &o, &o_left);
        flush(o);
        if (result != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // EILSEQ (a bad sequence) or EINVAL (a sequence cut at the end).
        if (strict) return Fail(out, kErrorNoUnicodeTranslation);
        out->push_back(kReplacementChar);
        ++in;
        --in_left;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return true;
}

std::string IconvFromUtf16(iconv_t cd, std::u16string_view text, bool* used_default) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    // Writes the low byte first whatever the machine's own order, to match the UTF-16LE the
    // descriptor was opened with.
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    std::string out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = bytes.data();
    size_t in_left = bytes.size();
    char buffer[1024];
    while (in_left > 0) {
        char* o = buffer;
        size_t o_left = sizeof buffer;
        const size_t result = iconv(cd, &in, &in_left, &o, &o_left);
        out.append(buffer, o);
        if (result != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // No form in the page, or a lone surrogate: one character (a whole pair
        // when it is one) becomes the default character.
        out.push_back(kDefaultChar);
        if (used_default) *used_default = true;
        // iconv stops at the start of the character it could not convert, so half the byte offset
        // is that character's index in text: offset 6 is unit 3.
        const size_t unit = static_cast<size_t>(in - bytes.data()) / 2;
        const bool pair = text[unit] >= 0xD800 && text[unit] <= 0xDBFF && unit + 1 < text.size() &&
                          text[unit + 1] >= 0xDC00 && text[unit + 1] <= 0xDFFF;
        const size_t skip = pair ? 4 : 2;
        in += skip;
        in_left -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

// Every module that links this layer has its own copy of it; the environment
// is what they all share, so the setting lives there.
uint32_t PageFromEnvironment() {
    const char* text = std::getenv(kAnsiCodePageVariable);
    if (!text || !*text) return kCodePage1252;
    char* end = nullptr;
    const unsigned long page = std::strtoul(text, &end, 10);
    // The whole value must be a number, so "936x" gives 1252. The size test comes before the cast,
    // which would otherwise turn 4294968232 into 936.
    if (*end != '\0' || page == kCodePageAnsi || page > 0xFFFFFFFFul ||
        !IsValidCodePage(static_cast<uint32_t>(page))) {
        return kCodePage1252;
    }
    return static_cast<uint32_t>(page);
}

// The static is initialised once, at first use, even when several threads arrive together.
// PageFromEnvironment runs inside that initialisation, so nothing it calls may come back here.
std::atomic<uint32_t>& AnsiPage() {
    static std::atomic<uint32_t> page{PageFromEnvironment()};
    return page;
}

}  // namespace

uint32_t AnsiCodePage() {
    // Relaxed order is enough because the number stands alone: no other data is published with it.
    return AnsiPage().load(std::memory_order_relaxed);
}

bool SetAnsiCodePage(uint32_t code_page) {
    if (!IsValidCodePage(code_page)) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    AnsiPage().store(code_page, std::memory_order_relaxed);
    return true;
}

// Must not resolve the ANSI placeholder, because it runs while AnsiPage is being initialised. A
// listed page counts only when iconv opens it in both directions; the descriptors stay open for
// this thread's later conversions.
bool IsValidCodePage(uint32_t code_page) {
    if (code_page == kCodePage1252 || code_page == kCodePageUtf8) return true;
    return Converter(code_page, true) != nullptr && Converter(code_page, false) != nullptr;
}

bool IsLeadByte(uint32_t code_page, uint8_t byte) {
    return IsLeadIn(FindIconvPage(Resolve(code_page)), byte);
}

// Judges by the first byte alone and does not look at what follows. In UTF-8, C0, C1 and F5
// upwards give 0, since they could only open overlong or out-of-range forms.
int CharLength(uint32_t code_page, uint8_t first_byte) {
    code_page = Resolve(code_page);
    if (code_page == kCodePageUtf8) {
        if (first_byte < 0x80) return 1;
        if (first_byte >= 0xC2 && first_byte <= 0xDF) return 2;
        if (first_byte >= 0xE0 && first_byte <= 0xEF) return 3;
        if (first_byte >= 0xF0 && first_byte <= 0xF4) return 4;
        return 0;
    }
    return IsLeadByte(code_page, first_byte) ? 2 : 1;
}

std::size_t WholeCharactersLength(uint32_t code_page, std::string_view text, std::size_t limit) {
    code_page = Resolve(code_page);
    std::size_t length = 0;
    while (length < text.size()) {
        // A byte that opens no character counts as one, as it converts.
        const std::size_t next = std::max(1, CharLength(code_page, uint8_t(text[length])));
        // With page 936, the bytes 'A' 0x81 0x40 and a limit of 2, the pair would end at 3, so the
        // result is 1.
        if (length + next > limit) break;
        length += next;
    }
    // A lead byte that ends the text counts as two and takes length past the end; the minimum
    // brings it back.
    return std::min(length, text.size());
}

bool MultiByteToUtf16(uint32_t code_page, std::string_view text, std::u16string* out, bool strict) {
    out->clear();
    code_page = Resolve(code_page);
    if (code_page == kCodePage1252) {
        out->resize(text.size());
        // Each byte gives exactly one unit, so strict plays no part in this page.
        for (size_t i = 0; i < text.size(); ++i) (*out)[i] = cp1252::ToUtf16(static_cast<uint8_t>(text[i]));
        return true;
    }
    if (code_page == kCodePageUtf8) return Utf8ToUtf16(text, out, strict);
    iconv_t cd = Converter(code_page, true);
    if (!cd) return Fail(out, kErrorInvalidParameter);
    return IconvToUtf16(cd, text, out, strict);
}

std::string Utf16ToMultiByte(uint32_t code_page, std::u16string_view text, bool* used_default) {
    if (used_default) *used_default = false;
    code_page = Resolve(code_page);
    if (code_page == kCodePage1252) {
        std::string out;
        out.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            uint8_t byte = 0;
            if (cp1252::FromUtf16(text[i], &byte)) {
                out.push_back(static_cast<char>(byte));
                continue;
            }
            out.push_back(kDefaultChar);
            if (used_default) *used_default = true;
            // A surrogate pair is one character.
            if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] <= 0xDFFF) {
                ++i;
            }
        }
        return out;
    }
    // *used_default stays false on this path, even when a lone surrogate is replaced.
    if (code_page == kCodePageUtf8) return Utf16ToUtf8(text);
    iconv_t cd = Converter(code_page, false);
    if (!cd) {
        SetLastError(kErrorInvalidParameter);
        return {};
    }
    return IconvFromUtf16(cd, text, used_default);
}

// The result is as long as the input, since bytes are changed in place; EqualNoCase relies on
// this.
std::string LowerCase(uint32_t code_page, std::string_view text) {
    code_page = Resolve(code_page);
    const PageInfo* page = FindIconvPage(code_page);
    std::string out(text);
    for (size_t i = 0; i < out.size(); ++i) {
        const auto byte = static_cast<uint8_t>(out[i]);
        // In page 936 the pair 0x81 0x41 keeps its second byte, though 0x41 alone is 'A'. A lead
        // byte at the very end has no partner and falls through unchanged, being above 'Z'.
        if (IsLeadIn(page, byte) && i + 1 < out.size()) {
            ++i;  // the pair stays as it is
        } else if (code_page == kCodePage1252) {
            out[i] = static_cast<char>(cp1252::ToLower(byte));
        } else if (byte >= 'A' && byte <= 'Z') {
            out[i] = static_cast<char>(byte + 0x20);
        }
    }
    return out;
}

bool EqualNoCase(uint32_t code_page, std::string_view a, std::string_view b) {
    // Texts of different length cannot be equal, so the size test spares two copies.
    return a.size() == b.size() && LowerCase(code_page, a) == LowerCase(code_page, b);
}

}  // namespace os
