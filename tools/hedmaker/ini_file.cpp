/*
 * Turns INI text into an ordered list of sections with their entries, then answers lookups from it
 * by linear search. parse trims and unquotes once and copies names and values into strings, so the
 * result does not depend on the input buffer. text, integer and floating all go through find, so
 * they share its name matching and the cut at kIniTextMax.
 */
#include "ini_file.h"

#include <cstdlib>

namespace hedmaker {
namespace {

// Line feed is absent because parse splits on it; carriage return is here so that CRLF lines lose
// it in trim.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// A lone quote stays, thanks to the size test, and so do unequal ones; blanks inside the quotes
// survive because parse trims first.
std::string_view strip_quotes(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// 99 lies above any base up to 36, so parse_integer stops at such a character.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return 99;
}

}  // namespace

std::uint32_t parse_integer(std::string_view text, int base) {
    std::string_view s = trim(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Tested after the sign is gone, so -0x10 in base 0 gives 0xFFFFFFF0; in base 10 the text 0x10
    // stops at the x and gives 0.
    bool hex_prefix = s.size() >= 2 && s[0] == '0' && lower(s[1]) == 'x';
    if (base == 0) base = hex_prefix ? 16 : 10;
    if (base == 16 && hex_prefix) s.remove_prefix(2);
    std::uint32_t value = 0;
    for (char c : s) {
        int d = digit_value(c);
        if (d >= base) break;
        value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
    }
    return negative ? 0u - value : value;
}

IniFile IniFile::parse(std::string_view content) {
    // A byte-order mark from an editor would otherwise hide the first section.
    if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);

    IniFile ini;
    Section* current = nullptr;
    while (!content.empty()) {
        std::size_t end = content.find('\n');
        std::string_view line = trim(content.substr(0, end));
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);

        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            std::size_t close = line.find(']');
            std::string_view name =
                trim(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
            // Later copies of a section are kept but never found: find() stops at the first.
            ini.sections_.push_back(Section{std::string(name), {}});
            // push_back may move the sections in memory, so the pointer is taken anew after each
            // one.
            current = &ini.sections_.back();
            continue;
        }
        std::size_t eq = line.find('=');
        // Entries before the first section have no owner and are dropped, as are lines without an
        // equals sign.
        if (!current || eq == std::string_view::npos) continue;
        current->entries.push_back(Entry{std::string(trim(line.substr(0, eq))),
                                         std::string(strip_quotes(trim(line.substr(eq + 1))))});
    }
    return ini;
}

const std::string* IniFile::find(std::string_view section, std::string_view key) const {
    for (const Section& s : sections_) {
        if (!same_name(s.name, section)) continue;
        for (const Entry& e : s.entries)
            if (same_name(e.key, key)) return &e.value;
        return nullptr;
    }
    return nullptr;
}

std::string IniFile::text(std::string_view section, std::string_view key) const {
    const std::string* value = find(section, key);
    return value ? value->substr(0, kIniTextMax) : std::string();
}

// Text that is present but has no digits gives 0, not the fallback.
std::uint32_t IniFile::integer(std::string_view section, std::string_view key, std::uint32_t fallback) const {
    std::string value = text(section, key);
    return value.empty() ? fallback : parse_integer(value, 0);
}

double IniFile::floating(std::string_view section, std::string_view key) const {
    return std::strtod(text(section, key).c_str(), nullptr);
}

}  // namespace hedmaker
