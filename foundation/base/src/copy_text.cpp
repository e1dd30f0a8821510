/*
 * Hands texts to caller buffers under two contracts: CopyText returns a count and cuts between
 * whole characters, while CopyTextOut returns a result code and passes sizes through its length
 * argument. Both take a null buffer as a question for the room needed.
 */
#include "base/copy_text.h"

#include <cstring>

#include "platform.h"

namespace {
constexpr unsigned kMeasure = static_cast<unsigned>(-1);

// The longest prefix of at most `limit` bytes that does not split a double-byte character.
unsigned WholeCharacterPrefix(const char* text, unsigned length, unsigned limit) {
    // With a limit of 3, one single-byte and two double-byte characters give 1, then 3; with a
    // limit of 2 the result is 1.
    unsigned i = 0;
    while (i < limit) {
        unsigned step = 1;
        // A lead byte that ends the text has no partner and counts as one byte.
        if (base_platform::IsAnsiLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < length) step = 2;
        if (i + step > limit) break;
        i += step;
    }
    return i;
}
}  // namespace

unsigned CopyText(char* buffer, unsigned size, const char* text, unsigned length) {
    if (length == kMeasure) length = text ? static_cast<unsigned>(std::strlen(text)) : 0;
    if (length != 0 && text == nullptr) {
        base_platform::SetLastErrorCode(E_INVALIDARG);
        return 0;
    }
    if (buffer == nullptr) return length == 0 ? 0 : length + 1;
    // The text is already in place, so nothing is written or cut.
    if (buffer == text) return size;
    if (size == 0) return 0;
    unsigned count = length < size - 1 ? length : WholeCharacterPrefix(text, length, size - 1);
    std::memmove(buffer, text, count);
    buffer[count] = '\0';
    return count;
}

HRESULT CopyTextOut(char* buffer, unsigned* length, const char* text, unsigned textLength) {
    if (length == nullptr) return E_INVALIDARG;
    if (textLength == kMeasure) textLength = text ? static_cast<unsigned>(std::strlen(text)) : 0;
    if (textLength != 0 && text == nullptr) return E_INVALIDARG;
    if (buffer == text && buffer != nullptr) {
        *length = textLength;
        return S_OK;
    }
    if (buffer == nullptr) {
        *length = textLength == 0 ? 0 : textLength + 1;
        return S_OK;
    }
    // "hello" needs 6 bytes: with *length 3 the buffer gets "he" and a terminator, and *length
    // stays 3.
    if (*length < textLength + 1) {
        if (*length > 0) {
            std::memmove(buffer, text, *length - 1);
            buffer[*length - 1] = '\0';
        }
        return ZVX_E_BUFFER_TOO_SMALL;
    }
    if (textLength > 0) std::memmove(buffer, text, textLength);
    buffer[textLength] = '\0';
    *length = textLength;
    return S_OK;
}
