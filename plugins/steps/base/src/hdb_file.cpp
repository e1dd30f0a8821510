/*
 * Loads an HDB file, a RIFF file whose chunks hold a header, optional mask options, a version text
 * and an image. LoadHeaderFile opens it, checks the header, reads the other chunks through
 * ReadMaskOptions and the virtual ReadExtraChunks, and on request extracts the image to the target
 * file. The header comes first because its pack kind and sums decide how the image is unpacked and
 * checked. The zip passwords are loaded only when something packed is met. A failing step leaves
 * its reason in the error text and ends the load.
 */
#include "stepbase/hdb_file.h"

#include <cl/cl_paths.h>
#include <fcntl.h>
#include <os/path.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>

#include "stepbase/file_io.h"
#include "stepbase/sum_rv.h"
#include "stepbase/zip_member.h"

namespace {

// Chunk identifiers are four characters without a NUL, padded with a space where shorter, so they
// are compared by length and not as C strings.
constexpr char kHeaderChunk[4] = {'h', 'd', 'r', ' '};
constexpr char kMaskChunk[4] = {'m', 'o', 'p', 't'};
constexpr char kVersionChunk[4] = {'v', 'e', 'r', ' '};
constexpr char kBinChunk[4] = {'b', 'i', 'n', ' '};
constexpr char kHdbForm[4] = {'Z', 'H', 'D', 'B'};
// The chunks the format defines; the reader lists no others.
const std::vector<std::string> kHdbChunks = {"hdr ", "mopt", "ver ", "bin "};

// A text field of the header: up to its first NUL, never past its width.
C_CLString BoundedText(const std::uint8_t* field, std::size_t width) {
    const auto* text = reinterpret_cast<const char*>(field);
    return C_CLString(std::string(text, strnlen(text, width)));
}

// Copies in pieces of at most 64 KiB, so that memory use does not grow with the image: 100,000
// bytes go as 65,536 and 34,464. On failure the target keeps what was written so far; Extract
// removes it.
bool CopyRange(int source, std::uint64_t offset, std::uint64_t size, int target) {
    std::vector<std::uint8_t> buffer(64 * 1024);
    while (size > 0) {
        std::size_t count = size < buffer.size() ? static_cast<std::size_t>(size) : buffer.size();
        if (!ReadFileAt(source, buffer.data(), count, offset) || !WriteAll(target, buffer.data(), count))
            return false;
        offset += count;
        size -= count;
    }
    return true;
}

}  // namespace

// A new header carries the current version (little-endian), the maker text with its NUL and the
// zip pack kind; all else is 0.
C_ZVBinaryHeader::C_ZVBinaryHeader() {
    std::memset(m_header, 0, sizeof m_header);
    m_header[0] = kHdbHeaderVersion & 0xFF;
    m_header[1] = (kHdbHeaderVersion >> 8) & 0xFF;
    m_header[2] = (kHdbHeaderVersion >> 16) & 0xFF;
    m_header[3] = kHdbHeaderVersion >> 24;
    std::memcpy(m_header + 4, kHdbMakerText, std::strlen(kHdbMakerText) + 1);
    m_header[118] = kHdbPackZip;
}

std::uint16_t C_ZVBinaryHeader::Le16(std::size_t at) const {
    return static_cast<std::uint16_t>(m_header[at] | m_header[at + 1] << 8);
}

std::uint32_t C_ZVBinaryHeader::Le32(std::size_t at) const {
    return ReadLe32(m_header + at);
}

bool C_ZVBinaryHeader::IsZipped(C_RiffChunk& chunk) {
    std::uint8_t first[4];
    // The version word is readable in both forms, as it lies before the packed part. A chunk
    // shorter than four bytes counts as not zipped, and Read then refuses it by its size.
    return chunk.ReadData(first, 4, 0) && ReadLe32(first) >= kHdbZippedHeaderVersion;
}

bool C_ZVBinaryHeader::Read(C_RiffChunk& chunk, const std::string* password, std::string* error) {
    // Sizes are checked before more than the first word is read.
    const bool zipped = IsZipped(chunk);
    if (!zipped && chunk.Size() != kHdbHeaderSize) {
        *error = "the header chunk is not 128 bytes";
        return false;
    }
    if (zipped && chunk.Size() > kHdbMaxPackedHeaderSize) {
        *error =
            "the packed header chunk is larger than " + std::to_string(kHdbMaxPackedHeaderSize) + " bytes";
        return false;
    }
    if (zipped && password == nullptr) {
        *error = "no password for the packed header";
        return false;
    }
    std::vector<std::uint8_t> data(chunk.Size());
    if (!chunk.ReadData(data.data(), chunk.Size(), 0)) {
        *error = "the header chunk cannot be read";
        return false;
    }
    std::uint8_t header[kHdbHeaderSize] = {};
    if (!zipped) {
        std::memcpy(header, data.data(), kHdbHeaderSize);
    } else {
        std::vector<std::uint8_t> unpacked;
        C_BufferEncrypter encrypter;
        // The whole chunk is passed, version word included. At most the header size less 4 bytes
        // is kept, which is what fits behind that word in the copy below.
        if (!encrypter.Unpack(data.data(), data.size(), *password, kHdbHeaderSize - 4,
                              kHdbMaxHeaderMemberSize, &unpacked)) {
            *error = "packed header: " + encrypter.ErrorText();
            return false;
        }
        // The version comes from the chunk and the rest from the member. A member shorter than the
        // rest leaves the remaining bytes 0.
        std::memcpy(header, data.data(), 4);
        std::memcpy(header + 4, unpacked.data(), unpacked.size());
    }
    // The maker text up to and including its NUL; what follows is not compared.
    if (std::memcmp(header + 4, kHdbMakerText, std::strlen(kHdbMakerText) + 1) != 0) {
        *error = "the header names another maker";
        return false;
    }
    std::uint16_t pack = static_cast<std::uint16_t>(header[118] | header[119] << 8);
    if (pack != kHdbPackPlain && pack != kHdbPackZip) {
        *error = "unknown pack kind " + std::to_string(pack);
        return false;
    }
    // The members change only here, after every check, so a failed Read leaves the earlier header
    // as it was.
    std::memcpy(m_header, header, sizeof header);
    // The chunk's bytes are kept as they were in the file, still packed if the header was packed.
    m_chunkData = std::move(data);
    m_text8 = BoundedText(m_header + 42, 8);
    m_text6 = BoundedText(m_header + 50, 6);
    return true;
}

// Returns false so that callers can write "return Fail(...)"; in the methods that answer int it
// becomes 0.
bool C_ZVHeaderBinFile::Fail(std::string text) {
    m_error = std::move(text);
    return false;
}

// Loads the passwords once and keeps them for later calls. A failure gives null with the error
// text set and is not remembered, so the next call tries the file again.
const HdbZipPasswords* C_ZVHeaderBinFile::Passwords() {
    if (!m_passwords) {
        HdbZipPasswords loaded;
        std::string problem = LoadHdbZipPasswords(DefaultHdbPasswordsPath(), &loaded);
        if (!problem.empty()) {
            Fail("zip passwords: " + problem);
            return nullptr;
        }
        m_passwords = std::move(loaded);
    }
    return &*m_passwords;
}

bool C_ZVHeaderBinFile::ReadMaskOptions(C_RiffChunk& chunk) {
    std::uint32_t size = chunk.Size();
    // A count word, then pairs of 8 bytes: 20 bytes hold two pairs, 4 bytes none. Testing for less
    // than 4 first keeps the subtraction from wrapping.
    if (size < 4 || (size - 4) % 8 != 0) return Fail("the mask option chunk has a bad size");
    if (size > kHdbMaxMaskOptionSize)
        return Fail("the mask option chunk is larger than " + std::to_string(kHdbMaxMaskOptionSize) +
                    " bytes");
    std::vector<std::uint8_t> data(size);
    if (!chunk.ReadData(data.data(), size, 0)) return Fail("the mask option chunk cannot be read");
    // A count above the pairs present takes the pairs present.
    std::uint32_t count = ReadLe32(data.data());
    std::uint32_t present = (size - 4) / 8;
    if (count > present) count = present;
    m_maskOptions.clear();
    for (std::uint32_t i = 0; i < count; ++i)
        m_maskOptions.push_back({ReadLe32(&data[4 + 8 * i]), ReadLe32(&data[8 + 8 * i])});
    return true;
}

int C_ZVHeaderBinFile::LoadHeaderFile(const char* path, int extract) {
    m_error.clear();
    if (path == nullptr || *path == '\0') return Fail("no file name");
    // The chunks read through this file's descriptor, so it must stay open until the extraction is
    // done; its destructor closes it on every return.
    C_RiffFile file;
    if (!file.Open(os::ToOsPath(path), kHdbForm, kHdbChunks)) return Fail(file.ErrorText());
    C_RiffChunk* header = file.Chunks().Find(kHeaderChunk);
    if (header == nullptr) return Fail("no header chunk");
    const std::string* password = nullptr;
    if (C_ZVBinaryHeader::IsZipped(*header)) {
        const HdbZipPasswords* passwords = Passwords();
        // Passwords has already set the error text, so it is not replaced here.
        if (passwords == nullptr) return 0;
        password = &passwords->header;
    }
    if (!m_header.Read(*header, password, &m_error)) return 0;
    // A file without mask options is accepted.
    if (C_RiffChunk* mask = file.Chunks().Find(kMaskChunk)) {
        if (!ReadMaskOptions(*mask)) return 0;
    }
    // The derived class may refuse the file here, before a target file is created.
    if (!ReadExtraChunks(file.Chunks())) return 0;
    if (!extract) return 1;
    return Extract(file) ? 1 : 0;
}

bool C_ZVHeaderBinFile::Extract(C_RiffFile& file) {
    C_RiffChunk* bin = file.Chunks().Find(kBinChunk);
    // This and the target name are checked before the open, which would empty an existing file.
    if (bin == nullptr || bin->Size() == 0) return Fail("no image chunk");
    if (m_targetFile.empty()) return Fail("no target file");
    std::string target = os::ToOsPath(m_targetFile.GetString());
    // Opened for reading as well, because the sums are taken from the written file through this
    // same descriptor. O_NOFOLLOW refuses a target that is a symbolic link.
    int descriptor = open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) return Fail("cannot create the target file");
    bool ok = ExtractInto(file, *bin, descriptor);
    // close can report a write error that came late. It fails the extraction, but does not replace
    // the text of an earlier failure.
    if (close(descriptor) != 0 && ok) ok = Fail("cannot write the target file");
    // No part of a bad image is left for a step to write to a device.
    if (!ok) unlink(target.c_str());
    return ok;
}

bool C_ZVHeaderBinFile::ExtractInto(C_RiffFile& file, C_RiffChunk& bin, int target) {
    if (m_header.PackKind() == kHdbPackPlain) {
        if (!CopyRange(file.Descriptor(), bin.DataOffset(), bin.Size(), target))
            return Fail("cannot copy the image");
    } else {
        // Read lets only two pack kinds through, so one that is not plain is zip.
        const HdbZipPasswords* passwords = Passwords();
        if (passwords == nullptr) return false;
        std::string problem;
        if (!ExtractZipMemberFromFile(file.Descriptor(), bin.DataOffset(), bin.Size(), passwords->bin, target,
                                      &problem))
            return Fail("packed image: " + problem);
    }
    C_SumRV sums;
    // The sums are taken from the target file after writing, over the set range, so they cover the
    // unpacked image and not the chunk's bytes.
    if (!sums.SumFileRange(target, m_sumStart, m_sumLength)) return Fail("cannot read the image back");
    if (sums.ByteSum() != m_header.ByteSum()) return Fail("the byte sum of the image does not match");
    if (sums.WordSum() != m_header.WordSum()) return Fail("the word sum of the image does not match");
    return true;
}

C_ZVFabHeaderBinFile::C_ZVFabHeaderBinFile() {
    std::memset(m_version, 0, sizeof m_version);
}

int C_ZVFabHeaderBinFile::AddExtraChunks(C_RiffChunkList* list) {
    // Added with size 0; SetData then stores a copy of the text and sets the real size.
    C_RiffChunk* chunk = list->Add(kVersionChunk, 0);
    return chunk->SetData(m_version, kHdbVersionTextSize);
}

int C_ZVFabHeaderBinFile::ReadExtraChunks(const C_RiffChunkList& chunks) {
    C_RiffChunk* chunk = chunks.Find(kVersionChunk);
    if (chunk == nullptr) return Fail("no version chunk");
    // The size must match exactly, because the read below fills the whole fixed array.
    if (chunk->Size() != kHdbVersionTextSize) return Fail("the version chunk is not 32 bytes");
    if (!chunk->ReadData(m_version, kHdbVersionTextSize, 0)) return Fail("the version chunk cannot be read");
    return 1;
}

std::string C_ZVFabHeaderBinFile::VersionText() const {
    // A text that fills the array has no NUL, so the length is bounded by the array's size.
    return std::string(m_version, strnlen(m_version, sizeof m_version));
}

// Reads the header without extracting the image. The file must have a version chunk, since the
// class used here demands one. The two outputs are written only on success.
int ReadHdbToolInfo(const char* path, std::uint16_t* toolId, std::uint32_t* toolVersion) {
    if (path == nullptr || toolId == nullptr || toolVersion == nullptr) return 0;
    C_CLString full(path);
    if (IsRelativePath(full)) {
        C_CLString folder;
        if (!GetCurrentDir(&folder)) return 0;
        full = C_CLString(folder + path);
    }
    C_ZVFabHeaderBinFile file;
    if (!file.LoadHeaderFile(full.GetString(), 0)) return 0;
    *toolId = file.Header().ToolId();
    *toolVersion = file.Header().ToolVersion();
    return 1;
}

bool IsHdbFile(const char* path) {
    if (path == nullptr) return false;
    // Only what follows the last dot counts, in either case: "a.hdb" matches, "a.hdb.bak" does
    // not.
    const char* dot = std::strrchr(path, '.');
    return dot != nullptr && strcasecmp(dot + 1, "HDB") == 0;
}
