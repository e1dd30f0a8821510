// Builds HDB files for the tests: the RIFF layout by hand, packed members
// with the zip program (traditional password encryption).
#pragma once

#include <gtest/gtest.h>
#include <os/program_folder.h>
#include <stdlib.h>
#include <stepbase/hdb_file.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace hdbtest {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline void PutLe32(Bytes& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void AppendLe32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
inline void WriteFile(const fs::path& path, const Bytes& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The sums the header carries, computed here independently of the reader.
inline std::uint32_t ByteSum(const Bytes& data) {
    std::uint32_t sum = 0;
    for (std::uint8_t b : data) sum += b;
    return sum;
}
inline std::uint32_t WordSum(const Bytes& data) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        sum += (std::uint32_t{data[i]} * 256 + data[i + 1]) ^ ((i / 2) % 65536);
    return sum;
}

// The passwords the program ships with, read from its settings file.
inline HdbZipPasswords ShippedPasswords() {
    HdbZipPasswords passwords;
    EXPECT_EQ(LoadHdbZipPasswords(SHIPPED_PASSWORDS_FILE, &passwords), "");
    return passwords;
}

// A temporary folder that also serves as the program folder, with the
// shipped password settings in its conf/.
class Workspace {
public:
    Workspace() {
        std::string pattern = (fs::temp_directory_path() / "hdbtest-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        fs::create_directories(root_ / "conf");
        fs::copy_file(SHIPPED_PASSWORDS_FILE, root_ / kHdbPasswordsFile);
        os::SetProgramPathOverride((root_ / "Fabrino").string());
    }
    ~Workspace() {
        os::SetProgramPathOverride("");
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    fs::path Path(const std::string& name) const { return root_ / name; }

    // A zip archive whose one member (stored under memberName) holds data.
    // store: no compression, so that a changed byte reaches the CRC check.
    Bytes Zip(const Bytes& data, const std::string& password, bool store = false,
              const std::string& memberName = "member.bin") const {
        fs::path work = root_ / "zipwork";
        fs::remove_all(work);
        fs::create_directories((work / memberName).parent_path());
        WriteFile(work / memberName, data);
        std::string command = "cd '" + work.string() + "' && zip -q -X " + (store ? "-0 " : "") + "-P '" +
                              password + "' out.zip '" + memberName + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        Bytes zipped = ReadFile(work / "out.zip");
        fs::remove_all(work);
        return zipped;
    }

private:
    fs::path root_;
};

struct Chunk {
    std::string id;  // 4 characters
    Bytes data;
};

inline Bytes Riff(const std::vector<Chunk>& chunks, const char* form = "ZHDB") {
    Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
    out.insert(out.end(), form, form + 4);
    for (const Chunk& chunk : chunks) {
        out.insert(out.end(), chunk.id.begin(), chunk.id.end());
        AppendLe32(out, static_cast<std::uint32_t>(chunk.data.size()));
        out.insert(out.end(), chunk.data.begin(), chunk.data.end());
    }
    PutLe32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
    return out;
}

constexpr std::uint16_t kToolId = 0x0A51;
constexpr std::uint32_t kToolVersion = 0x02030405;

// A plain 128-byte header for the image.
inline Bytes PlainHeader(const Bytes& image, std::uint16_t pack) {
    Bytes header(kHdbHeaderSize, 0);
    PutLe32(header, 0, kHdbHeaderVersion);
    std::memcpy(&header[4], kHdbMakerText, std::strlen(kHdbMakerText) + 1);
    header[32] = kToolId & 0xFF;
    header[33] = kToolId >> 8;
    PutLe32(header, 34, kToolVersion);
    PutLe32(header, 38, kHdbHeaderVersion);
    std::memcpy(&header[42], "ABCDEFGH", 8);  // fills its field: no NUL
    std::memcpy(&header[50], "v1", 3);
    header[118] = static_cast<std::uint8_t>(pack);
    PutLe32(header, 120, WordSum(image));
    PutLe32(header, 124, ByteSum(image));
    return header;
}

inline Bytes VersionText(const char* text) {
    Bytes version(kHdbVersionTextSize, 0);
    std::memcpy(version.data(), text, std::strlen(text));
    return version;
}

// Header chunk in the zip form: the archive's own signature (PK\3\4) is its
// first word, and its member holds header bytes 4 to 127.
inline Bytes ZippedHeader(const Workspace& space, const Bytes& plain, const std::string& password) {
    return space.Zip(Bytes(plain.begin() + 4, plain.end()), password);
}

inline Bytes Image(std::size_t size) {
    Bytes image(size);
    std::uint32_t x = 12345;
    for (auto& b : image) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
    return image;
}

}  // namespace hdbtest
