// The program's version text ("1.2.3" or "1.2.3.4") and the number the
// engine keeps of it.
#pragma once

#include <cstdint>

#include "cl/cl_string.h"

// A product version: four parts, most significant first.
struct S_ProductVersion {
    std::uint16_t Parts[4];
};

// The program's own version, the project version of the build.
S_ProductVersion ProgramProductVersion();

// "%d.%d.%d.%d", or "%d.%d.%d" when the fourth part is 0.
C_CLString FormatProductVersion(const S_ProductVersion& version);

// 1 and the program's version text. (The version is built into the program,
// so it is always readable.)
int GetProductVersionText(C_CLString* text);

// Up to four '.'-separated decimal parts, each kept to its low 8 bits, the
// first the most significant byte: "0.9.9.19" gives 0x00090913, "1.2.3"
// gives 0x01020300. Parts beyond the fourth are ignored; a part that is not
// a number counts as 0.
std::uint32_t VersionTextToNumber(const char* text);
