// A read-only INI file with the rules of the profile-string readers that the
// project's bootheader.ini files were written for: names without case, the
// first "=" splits, no inline comments, one pair of quotes stripped, the first
// of duplicate sections and keys wins, texts cut at 255 characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hedmaker {

// Longest text a reader hands out; longer values are cut.
inline constexpr std::size_t kIniTextMax = 255;

// Leading blanks, an optional sign, then digits of the base until the first
// other character; base 0 means hexadecimal after "0x", else decimal. Wraps
// modulo 2^32 (a minus sign negates in two's complement); no digits give 0.
std::uint32_t parse_integer(std::string_view text, int base);

class IniFile {
public:
    static IniFile parse(std::string_view content);

    // The key's text, cut at kIniTextMax; empty when the key is missing.
    std::string text(std::string_view section, std::string_view key) const;
    // parse_integer of the key's text; the default when the key is missing or empty.
    std::uint32_t integer(std::string_view section, std::string_view key, std::uint32_t fallback) const;
    // The key's text as a floating number; empty or missing text gives 0.
    double floating(std::string_view section, std::string_view key) const;

private:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    const std::string* find(std::string_view section, std::string_view key) const;

    std::vector<Section> sections_;
};

}  // namespace hedmaker
