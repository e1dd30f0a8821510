#include "ansi_text.h"

#include "os/code_page.h"

QString FromAnsi(std::string_view text) {
    std::u16string wide;
    os::MultiByteToUtf16(os::AnsiCodePage(), text, &wide, false);
    return QString::fromStdU16String(wide);
}

std::string ToAnsi(const QString& text) {
    return os::Utf16ToMultiByte(os::AnsiCodePage(), text.toStdU16String());
}
