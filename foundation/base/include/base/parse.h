#pragma once
// Parsers of booleans, integers, list items and 64-bit numbers, and 64-bit
// number texts. Widths are fixed: 32-bit results saturate at 0xFFFFFFFF
// whatever `long` is on this machine.
#include <cstdint>

#include "base/xstring.h"

// "TRUE"/"YES" 1, "FALSE" 0 (whole text, any case); otherwise an unsigned number,
// hexadecimal after "0x", up to the first non-digit.
std::uint32_t ParseBoolInt(const char* text);
// Blanks and tabs skipped; "0x" hexadecimal (bits above 64 lost), else signed decimal.
std::int64_t ParseInt64(const char* text);

// List items: each parses the item up to the first separator character and
// returns the position behind that separator, or null for a null or empty text.
const char* ParseBoolIntItem(const char* text, const char* separators, std::uint32_t* out);
const char* ParseInt64Item(const char* text, const char* separators, std::int64_t* out);
const char* ParseDoubleItem(const char* text, const char* separators, double* out);

struct Number64 {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::uint64_t Value() const { return static_cast<std::uint64_t>(high) << 32 | low; }
};

Number64 Number64FromText(const char* text);
// Digits in the radix (2..36, else 16), lower case; a width (1..120) keeps the
// last digits or pads ('0' for radix 16, blanks otherwise); radix 16 gets "0x".
CXString Number64ToText(Number64 value, int width, int radix);
// The same into the calling thread's scratch text; valid until its next call.
const char* Number64ToScratchText(Number64 value, int width, int radix);
