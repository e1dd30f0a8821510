#include "device/device_text.h"

#include <cstdint>

#include "os/code_page.h"

namespace {

bool IsControl(std::uint8_t byte) {
    return byte < 0x20 || byte == 0x7F;
}

// True when the bytes after a lead byte complete its character: none is
// missing or a control byte.
bool HasWholeTail(const char* character, int length) {
    for (int i = 1; i < length; ++i)
        if (character[i] == '\0' || IsControl(std::uint8_t(character[i]))) return false;
    return true;
}

}  // namespace

void CopyDeviceText(char* field, std::size_t size, const char* text) {
    if (size == 0) return;
    const std::uint32_t page = os::AnsiCodePage();
    std::size_t at = 0;
    // Never reads past the field's size in the text, which may lack its end.
    for (; text != nullptr && at < size - 1 && text[at] != '\0'; ++at) {
        const auto byte = std::uint8_t(text[at]);
        const int length = os::CharLength(page, byte);
        if (length > 1) {
            if (at + std::size_t(length) > size - 1) break;  // a character is never cut in two
            if (!HasWholeTail(text + at, length)) {
                field[at] = os::kDefaultChar;
                continue;
            }
            for (int i = 1; i < length; ++i, ++at) field[at] = text[at];
            field[at] = text[at];
            continue;
        }
        field[at] = length == 0 || IsControl(byte) ? os::kDefaultChar : char(byte);
    }
    field[at] = '\0';
}
