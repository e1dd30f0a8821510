// HDB image files: a RIFF form "ZHDB" with a 128-byte header naming the tool
// the image was made for, optional mask options, a 32-byte version text and
// the image, plain or packed in a password zip archive.
#pragma once

#include <cl/cl_string.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stepbase/hdb_passwords.h"
#include "stepbase/riff_file.h"

constexpr std::size_t kHdbHeaderSize = 128;
constexpr std::size_t kHdbVersionTextSize = 32;
constexpr std::uint32_t kHdbHeaderVersion = 0x01000200;
// First words from this value on mark a "hdr " chunk that is a zip archive.
constexpr std::uint32_t kHdbZippedHeaderVersion = 0x01000300;
constexpr const char* kHdbMakerText = "Zelvane Semiconductor Corp.";
// Bounds on what is read into memory: a packed header chunk, the member it
// holds (of which 124 bytes are taken), the mask option chunk.
constexpr std::uint32_t kHdbMaxPackedHeaderSize = 1024 * 1024;
constexpr std::size_t kHdbMaxHeaderMemberSize = 64 * 1024;
constexpr std::uint32_t kHdbMaxMaskOptionSize = 1024 * 1024;
constexpr std::uint16_t kHdbPackPlain = 0;
constexpr std::uint16_t kHdbPackZip = 1;

class C_ZVBinaryHeader {
public:
    C_ZVBinaryHeader();

    // Reads the "hdr " chunk, plain or zipped (then with the password), and
    // checks the maker text and the pack kind. False with *error on failure.
    bool Read(C_RiffChunk& chunk, const std::string* password, std::string* error);
    // Whether the chunk is the zip form and needs the header password.
    static bool IsZipped(C_RiffChunk& chunk);

    std::uint32_t HeaderVersion() const { return Le32(0); }
    std::uint16_t ToolId() const { return Le16(32); }
    std::uint32_t ToolVersion() const { return Le32(34); }
    std::uint16_t PackKind() const { return Le16(118); }
    std::uint32_t WordSum() const { return Le32(120); }
    std::uint32_t ByteSum() const { return Le32(124); }
    const C_CLString& Text8() const { return m_text8; }
    const C_CLString& Text6() const { return m_text6; }
    const std::uint8_t* Bytes() const { return m_header; }

private:
    std::uint16_t Le16(std::size_t at) const;
    std::uint32_t Le32(std::size_t at) const;

    std::uint8_t m_header[kHdbHeaderSize];
    std::vector<std::uint8_t> m_chunkData;
    C_CLString m_text8;
    C_CLString m_text6;
};

struct tagZVMaskOption {
    std::uint32_t Option;
    std::uint32_t Value;
};

class C_ZVHeaderBinFile {
public:
    C_ZVHeaderBinFile() = default;
    virtual ~C_ZVHeaderBinFile() = default;
    C_ZVHeaderBinFile(const C_ZVHeaderBinFile&) = delete;
    C_ZVHeaderBinFile& operator=(const C_ZVHeaderBinFile&) = delete;

    // Hooks for the chunks a derived file adds: 1 add chunks to a list, 2 read them.
    virtual int AddExtraChunks(C_RiffChunkList* list) { return 1; }
    virtual int ReadExtraChunks(const C_RiffChunkList& chunks) { return 1; }

    // Reads and checks the file; with extract, also unpacks the image into the
    // target file and checks both sums. 1 or 0 (ErrorText() says why).
    int LoadHeaderFile(const char* path, int extract);
    void SetTargetFile(const char* path) { m_targetFile = path ? path : ""; }
    // Without this call the passwords are read from the program folder's
    // settings when a packed member is met.
    void SetZipPasswords(const HdbZipPasswords& passwords) { m_passwords = passwords; }

    const C_ZVBinaryHeader& Header() const { return m_header; }
    const std::vector<tagZVMaskOption>& MaskOptions() const { return m_maskOptions; }
    const std::string& ErrorText() const { return m_error; }

protected:
    bool Fail(std::string text);

private:
    const HdbZipPasswords* Passwords();
    bool ReadMaskOptions(C_RiffChunk& chunk);
    bool Extract(C_RiffFile& file);
    bool ExtractInto(C_RiffFile& file, C_RiffChunk& bin, int target);

    C_ZVBinaryHeader m_header;
    std::vector<tagZVMaskOption> m_maskOptions;
    C_CLString m_targetFile;
    std::uint64_t m_sumStart = 0;
    std::uint64_t m_sumLength = ~std::uint64_t{0};
    std::optional<HdbZipPasswords> m_passwords;
    std::string m_error;
};

class C_ZVFabHeaderBinFile : public C_ZVHeaderBinFile {
public:
    C_ZVFabHeaderBinFile();

    int AddExtraChunks(C_RiffChunkList* list) override;
    int ReadExtraChunks(const C_RiffChunkList& chunks) override;

    // The version text, up to its first NUL (at most 32 characters).
    std::string VersionText() const;

private:
    char m_version[kHdbVersionTextSize];
};

// The tool identifier and version an HDB file was made for (a relative path
// is taken against the current folder). 1, or 0 when the file is no valid HDB.
int ReadHdbToolInfo(const char* path, std::uint16_t* toolId, std::uint32_t* toolVersion);

// Whether the text after the last '.' is "HDB" in any case.
bool IsHdbFile(const char* path);
