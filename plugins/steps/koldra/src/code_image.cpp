#include "code_image.h"

#include <os/path.h>
#include <stepbase/hdb_file.h>
#include <stepbase/temp_file.h>

#include <cstdio>

namespace {

bool FileSize(const char* path, std::uint64_t* size) {
    std::FILE* file = std::fopen(os::ToOsPath(path).c_str(), "rb");
    if (file == nullptr) return false;
    const bool sized = fseeko(file, 0, SEEK_END) == 0;
    const off_t length = sized ? ftello(file) : -1;
    std::fclose(file);
    if (length < 0) return false;
    *size = static_cast<std::uint64_t>(length);
    return true;
}

}  // namespace

bool CodeImageSize(const char* path, std::uint64_t* size) {
    if (!IsHdbFile(path)) return FileSize(path, size);
    // The image of a packed file is only known once it is unpacked; its
    // temporary copy goes again at once.
    char target[kTempPathSize] = {};
    if (!CreateTempFile(target, "KoldraImage.bin")) return false;
    C_ZVFabHeaderBinFile file;
    file.SetTargetFile(target);
    const bool sized = file.LoadHeaderFile(path, 1) && FileSize(target, size);
    std::remove(target);
    return sized;
}
