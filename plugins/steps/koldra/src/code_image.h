// The bytes a boot row's pre-step writes from its code file: the file itself,
// or for an HDB file the image inside it.
#pragma once

#include <cstdint>

// False when the file cannot be opened, or its image cannot be extracted.
bool CodeImageSize(const char* path, std::uint64_t* size);
