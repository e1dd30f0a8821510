/*
 * Converts text between QString and the ANSI code page by way of UTF-16; the record variants add
 * the limits of a fixed-size field.
 */
#include "ansi_text.h"

#include <cstring>

#include "os/code_page.h"

QString FromAnsi(std::string_view text) {
    std::u16string wide;
    os::MultiByteToUtf16(os::AnsiCodePage(), text, &wide, false);
    return QString::fromStdU16String(wide);
}

std::string ToAnsi(const QString& text) {
    return os::Utf16ToMultiByte(os::AnsiCodePage(), text.toStdU16String());
}

QString FromRecordText(const char* field, std::size_t size) {
    return FromAnsi(std::string_view(field, strnlen(field, size)));
}

void ToRecordText(const QString& text, char* field, std::size_t size) {
    // A field of no bytes has no room for the terminating zero, and size - 1 below would wrap.
    if (size == 0) return;
    const std::string narrow = ToAnsi(text);
    const std::size_t length = os::WholeCharactersLength(os::AnsiCodePage(), narrow, size - 1);
    std::memcpy(field, narrow.data(), length);
    std::memset(field + length, 0, size - length);
}
