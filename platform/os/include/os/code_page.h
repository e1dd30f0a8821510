// Code pages: the narrow texts of the system are in the process's ANSI code
// page (1252 unless set otherwise); UTF-16 and UTF-8 are what files and the
// OS speak. 1252 and UTF-8 are built in; other pages (double-byte ones such
// as 936) go through iconv.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace os {

inline constexpr uint32_t kCodePage1252 = 1252;
inline constexpr uint32_t kCodePageUtf8 = 65001;
// Stands for the process's ANSI code page in the operations below (it is no
// page of its own: IsValidCodePage and SetAnsiCodePage refuse it).
inline constexpr uint32_t kCodePageAnsi = 0;
// What a character without a form in the target page becomes.
inline constexpr char kDefaultChar = '?';
inline constexpr char16_t kReplacementChar = u'\xFFFD';

// The process's ANSI code page, a setting: the environment variable below
// (a page number; missing or unknown gives 1252), read at first use. Every
// module (program, plug-in) has its own copy of this layer, and the
// environment is what reaches them all; SetAnsiCodePage changes the calling
// module's copy only (tests). Setting an unknown page fails and keeps the
// current one.
inline constexpr const char* kAnsiCodePageVariable = "FABRINO_ANSI_CODE_PAGE";
uint32_t AnsiCodePage();
bool SetAnsiCodePage(uint32_t code_page);

bool IsValidCodePage(uint32_t code_page);

// True when the byte opens a two-byte character in the page (never in 1252,
// UTF-8 or other single-byte pages).
bool IsLeadByte(uint32_t code_page, uint8_t byte);

// The number of bytes of the character that this byte opens: 2 for a lead
// byte of a double-byte page, 2 to 4 for a UTF-8 lead byte, 0 for a byte that
// opens no character in UTF-8 (a continuation or invalid byte), else 1.
int CharLength(uint32_t code_page, uint8_t first_byte);

// How many bytes of the text's start are whole characters within limit
// bytes: where a text is cut to fit a field, no character is cut in two.
std::size_t WholeCharactersLength(uint32_t code_page, std::string_view text, std::size_t limit);

// Narrow text to UTF-16. Strict: an invalid or cut sequence fails (last error
// kErrorNoUnicodeTranslation, *out emptied). Not strict: each bad byte
// becomes U+FFFD.
bool MultiByteToUtf16(uint32_t code_page, std::string_view text, std::u16string* out, bool strict);

// UTF-16 to narrow text. Never fails: a character without a form in the page
// (and a lone surrogate) becomes kDefaultChar, and *used_default tells so.
// Towards UTF-8 a lone surrogate becomes U+FFFD.
std::string Utf16ToMultiByte(uint32_t code_page, std::u16string_view text, bool* used_default = nullptr);

// Lower case of the page's single-byte letters (A-Z, and in 1252 also the
// accented capitals); a double-byte character is kept whole (its second byte
// may look like a letter).
std::string LowerCase(uint32_t code_page, std::string_view text);

// Equal without case, by LowerCase of both.
bool EqualNoCase(uint32_t code_page, std::string_view a, std::string_view b);

}  // namespace os
