// Writes the images that the shipped sample script names into a program
// folder: images/system.bin, images/app.hdb (an HDB file holding its image as
// it is) and images/loader.bin. Each image carries the word that makes the
// read-back checksum pass, so the script's verifications have something to
// check. Run by the build; nothing binary is kept in the repository.
#include <stdio.h>
#include <stepbase/hdb_file.h>
#include <stepbase/sum_rv.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_images.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The tool identifier of conf/Body/Sarnel_ChipInfo.conf, the sample script's
// chip type: the write step refuses an HDB file made for another tool.
constexpr std::uint16_t kSampleToolId = 0x0A51;

void PutLe(Bytes& out, std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void AppendChunk(Bytes& out, const char id[4], const Bytes& data) {
    out.insert(out.end(), id, id + 4);
    const std::size_t at = out.size();
    out.resize(at + 4);
    PutLe(out, at, static_cast<std::uint32_t>(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
}

Bytes PlainHdb(const Bytes& image) {
    C_SumRV sums;
    sums.Add(image.data(), image.size());
    Bytes header(kHdbHeaderSize, 0);
    PutLe(header, 0, kHdbHeaderVersion, 4);
    std::memcpy(&header[4], kHdbMakerText, std::strlen(kHdbMakerText) + 1);
    PutLe(header, 32, kSampleToolId, 2);
    PutLe(header, 34, FABRINO_TOOL_VERSION, 4);
    PutLe(header, 38, kHdbHeaderVersion, 4);
    PutLe(header, 118, kHdbPackPlain, 2);
    PutLe(header, 120, sums.WordSum(), 4);
    PutLe(header, 124, sums.ByteSum(), 4);
    Bytes version(kHdbVersionTextSize, 0);
    std::memcpy(version.data(), "1.0.0.0", 7);

    Bytes file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'Z', 'H', 'D', 'B'};
    AppendChunk(file, "hdr ", header);
    AppendChunk(file, "ver ", version);
    AppendChunk(file, "bin ", image);
    PutLe(file, 4, static_cast<std::uint32_t>(file.size() - 8), 4);
    return file;
}

// Written whole under a temporary name first, so that a failed build leaves
// no image that looks complete.
bool WriteImage(const fs::path& path, const Bytes& bytes) {
    const fs::path temporary = path.string() + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) return false;
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    return !error;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s PROGRAM_FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path images = fs::path(argv[1]) / "images";
    std::error_code error;
    fs::create_directories(images, error);
    const bool written = WriteImage(images / "system.bin", rwtest::SealedImage(4 << 20, 1)) &&
                         WriteImage(images / "app.hdb", PlainHdb(rwtest::SealedImage((1 << 20) + 300, 2))) &&
                         WriteImage(images / "loader.bin", rwtest::SealedImage(64 << 10, 3));
    if (!written) {
        fprintf(stderr, "%s: cannot write the sample images into %s\n", argv[0], images.c_str());
        return 1;
    }
    return 0;
}
