/*
 * Reads numbers and truth values from text and prints 64-bit values. ParseBoolInt and ParseInt64
 * convert a whole text. The item functions share ParseItem, which cuts one item from a separated
 * list, passes it to a callback and returns where to continue. Number64 values are parsed through
 * ParseInt64 and printed by FormatNumber64.
 */
#include "base/parse.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/error_info.h"
#include "digits.h"

namespace {
using base_digits::DigitValue;

bool HasHexPrefix(const char* text) {
    return text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

const char* SkipBlanks(const char* text) {
    return text + std::strspn(text, " \t");
}
}  // namespace

// Words are compared without regard to case; other text is read as a number up to its first
// non-digit, so "NO" gives 0. Blanks are not skipped.
std::uint32_t ParseBoolInt(const char* text) {
    if (text == nullptr || *text == '\0') return 0;
    if (strcasecmp(text, "TRUE") == 0 || strcasecmp(text, "YES") == 0) return 1;
    if (strcasecmp(text, "FALSE") == 0) return 0;
    int radix = 10;
    if (HasHexPrefix(text)) {
        radix = 16;
        text += 2;
    }
    std::uint64_t value = 0;
    // Clamping at each digit keeps the product within 64 bits: "4294967300" stops at 4294967295
    // instead of wrapping to 4.
    for (int d; (d = DigitValue(*text)) < radix; ++text)
        value = std::min<std::uint64_t>(value * static_cast<unsigned>(radix) + static_cast<unsigned>(d),
                                        0xFFFFFFFFu);
    return static_cast<std::uint32_t>(value);
}

// Hexadecimal text is taken as a bit pattern, so sixteen F digits give -1, and beyond sixteen
// digits the upper ones are shifted out. Decimal text saturates. A sign before 0x turns off the
// prefix, and "-0x10" gives 0.
std::int64_t ParseInt64(const char* text) {
    if (text == nullptr) return 0;
    text = SkipBlanks(text);
    if (HasHexPrefix(text)) {
        std::uint64_t value = 0;
        for (text += 2; DigitValue(*text) < 16; ++text)
            value = value << 4 | static_cast<unsigned>(DigitValue(*text));
        return static_cast<std::int64_t>(value);
    }
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    // Accumulate the magnitude; saturate at the signed limits.
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative range reaches one further than the positive one.
    std::uint64_t limit = negative ? kMax + 1 : kMax;
    std::uint64_t value = 0;
    // The test divides instead of multiplying, so it cannot overflow. At 922337203685477580 a next
    // digit 7 still fits the positive limit, while 8 saturates. Once there, further digits keep
    // the value at the limit.
    for (int d; (d = DigitValue(*text)) < 10; ++text)
        value =
            value > (limit - static_cast<unsigned>(d)) / 10 ? limit : value * 10 + static_cast<unsigned>(d);
    // Negating while unsigned also handles the lowest value, whose magnitude has no positive
    // signed form.
    return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

namespace {
// Finds the item at text; returns its start and length and the position after
// it, or null for a null or empty text.
template <typename Parse>
const char* ParseItem(const char* text, const char* separators, Parse parse) {
    // Null is the end signal, given by the call after the last item. With "," the text "1,,3"
    // yields 1, 0 and 3, and the next call returns null.
    if (text == nullptr || *text == '\0') {
        parse(nullptr, 0);
        return nullptr;
    }
    text = SkipBlanks(text);
    // Without separators the rest of the text is one item.
    std::size_t length = std::strcspn(text, separators ? separators : "");
    if (length == 0) {
        parse(nullptr, 0);
        // Never step past the terminator of a text that ends here.
        return *text == '\0' ? text : text + 1;
    }
    parse(text, length);
    return text[length] == '\0' ? text + length : text + length + 1;
}
}  // namespace

const char* ParseBoolIntItem(const char* text, const char* separators, std::uint32_t* out) {
    return ParseItem(text, separators, [out](const char* item, std::size_t length) {
        *out = item ? ParseBoolInt(CXString(item, static_cast<int>(length))) : 0;
    });
}

const char* ParseInt64Item(const char* text, const char* separators, std::int64_t* out) {
    return ParseItem(text, separators, [out](const char* item, std::size_t length) {
        // The item is not terminated where it ends, so ParseInt64 gets a copy. Characters after
        // the 63rd are dropped.
        char copy[64];
        length = std::min<std::size_t>(length, 63);
        if (item != nullptr) std::memcpy(copy, item, length);
        copy[item ? length : 0] = '\0';
        *out = ParseInt64(copy);
    });
}

// The item length is not used: strtod stops by itself where the number ends, as at the semicolon
// in "1.5;2".
const char* ParseDoubleItem(const char* text, const char* separators, double* out) {
    return ParseItem(text, separators, [out](const char* item, std::size_t) {
        *out = item ? std::strtod(item, nullptr) : 0.0;
    });
}

// The low half comes first. "-1" gives 0xFFFFFFFF and 0, which is 4294967295 as a whole.
Number64 Number64FromText(const char* text) {
    if (text == nullptr) return {};
    text = SkipBlanks(text);
    if (*text == '\0') return {};
    std::int64_t value = ParseInt64(text);
    if (*text == '-')  // a negative number keeps only its low 32 bits
        return {static_cast<std::uint32_t>(value), 0};
    auto bits = static_cast<std::uint64_t>(value);
    return {static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(bits >> 32)};
}

namespace {
// A width pads short numbers and cuts long ones to their low digits; 0 shows them all. In radix
// 16, 0xff with width 4 gives "0x00ff", and 0x1234 with width 2 gives "0x34", so the prefix is not
// counted. A radix outside 2 to 36 becomes 16.
void FormatNumber64(CXString& out, Number64 value, int width, int radix) {
    if (radix < 2 || radix > 36) radix = 16;
    if (width < 0 || width > 120) width = 0;
    char digits[65];
    int count = 0;
    std::uint64_t v = value.Value();
    // Digits come out lowest first and are added in reverse below. Running at least once gives
    // zero its "0"; radix 2 needs up to 64 places.
    do {
        digits[count++] = "0123456789abcdefghijklmnopqrstuvwxyz"[v % static_cast<unsigned>(radix)];
        v /= static_cast<unsigned>(radix);
    } while (v != 0);
    out.Empty();
    if (radix == 16) out += "0x";
    for (int i = count; i < width; ++i) out += radix == 16 ? '0' : ' ';
    int shown = width > 0 && width < count ? width : count;
    for (int i = shown - 1; i >= 0; --i) out += digits[i];
}
}  // namespace

CXString Number64ToText(Number64 value, int width, int radix) {
    CXString text;
    FormatNumber64(text, value, width, radix);
    return text;
}

// The text belongs to the error context; the next call rewrites it, so copy it if it must last.
const char* Number64ToScratchText(Number64 value, int width, int radix) {
    ZVX_ERROR_CONTEXT* context = ZVX_GetErrorContext();
    if (context == nullptr) return "";
    FormatNumber64(context->scratch, value, width, radix);
    return context->scratch.GetString();
}
