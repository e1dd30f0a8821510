#include "version_text.h"

#include <cstdlib>
#include <string>

S_ProductVersion ProgramProductVersion() {
    return {{FABRINO_VERSION_MAJOR, FABRINO_VERSION_MINOR, FABRINO_VERSION_PATCH, FABRINO_VERSION_TWEAK}};
}

C_CLString FormatProductVersion(const S_ProductVersion& version) {
    const std::uint16_t* part = version.Parts;
    if (part[3] != 0) return CLFormatText("%d.%d.%d.%d", part[0], part[1], part[2], part[3]);
    return CLFormatText("%d.%d.%d", part[0], part[1], part[2]);
}

int GetProductVersionText(C_CLString* text) {
    *text = FormatProductVersion(ProgramProductVersion());
    return 1;
}

namespace {

// The part as "%d" reads it (leading blanks, a sign, digits; 0 when there
// is no number), its low 8 bits. Read wide so that no text overflows.
std::uint8_t PartByte(const std::string& part) {
    const long long value = std::strtoll(part.c_str(), nullptr, 10);
    return std::uint8_t(static_cast<unsigned long long>(value) & 0xFF);
}

}  // namespace

std::uint32_t VersionTextToNumber(const char* text) {
    std::uint8_t bytes[4] = {};
    int count = 0;
    std::string part;
    for (const char* c = text ? text : "";; ++c) {
        if (*c != '.' && *c != '\0') {
            part += *c;
            continue;
        }
        if (count < 4) bytes[count++] = PartByte(part);
        part.clear();
        if (*c == '\0') break;
    }
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 |
           bytes[3];
}
