// The step number a boot-mode step jumps to, as typed on its page.
#pragma once

#include <cstdint>
#include <string_view>

// Hexadecimal after "0x" or "0X", else decimal ("012" is 12); the reading
// stops at the first character that is no digit of the base, and no digit
// gives 0. Above 0xFFFFFFFF it stays there: a wrapped number could turn a
// jump past the last step (the run's end) into a jump back (a loop).
std::uint32_t ReadJumpStep(std::string_view text);
