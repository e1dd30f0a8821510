// The built-in 1252 page (internal to this library).
#pragma once

#include <cstdint>

namespace os::cp1252 {

char16_t ToUtf16(uint8_t byte);
// False when the character has no form in the page.
bool FromUtf16(char16_t c, uint8_t* byte);
uint8_t ToLower(uint8_t byte);

}  // namespace os::cp1252
