#pragma once

namespace base_digits {
// The value of a digit in any radix up to 36; 99 for a character that is no digit.
inline int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}
}  // namespace base_digits
