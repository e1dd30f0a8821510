/*
 * Picks the base from the prefix, then gathers digits until one does not fit.
 */
#include "jump_step.h"

#include <algorithm>

namespace {

int DigitValue(char c, int base) {
    // Starting at base makes a character outside the three ranges give -1; 'a' is 10, so it fails
    // in base 10 only.
    int value = base;
    if (c >= '0' && c <= '9') value = c - '0';
    if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    return value < base ? value : -1;
}

}  // namespace

std::uint32_t ReadJumpStep(std::string_view text) {
    int base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t number = 0;
    for (char c : text) {
        const int digit = DigitValue(c, base);
        if (digit < 0) break;
        // Clamping at each digit keeps the 64-bit product from overflowing, however long the text
        // is.
        number = std::min<std::uint64_t>(number * base + digit, 0xFFFFFFFF);
    }
    return static_cast<std::uint32_t>(number);
}
