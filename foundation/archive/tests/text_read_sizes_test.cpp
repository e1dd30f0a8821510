// Text reads of any size give the same characters, the same end and the same
// failure at the same place: a read of a buffer or more decodes whole buffers
// in the caller's memory, a smaller one goes character by character.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/char_encoder.h"
#include "archive_test_util.h"
#include "os/code_page.h"

namespace {

// Text in a file's encoding, with its byte-order mark.
class EncodedFile {
public:
    explicit EncodedFile(int encoding) : m_encoding(encoding) {
        if (encoding == kEncodingUtf8) m_bytes = {0xEF, 0xBB, 0xBF};
        if (encoding == kEncodingUtf16LE) m_bytes = {0xFF, 0xFE};
        if (encoding == kEncodingUtf16BE) m_bytes = {0xFE, 0xFF};
    }
    EncodedFile& Text(const std::u16string& text) {
        for (char16_t unit : text) Unit(unit);
        return *this;
    }
    EncodedFile& Ascii(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) Unit(static_cast<char16_t>('a' + i % 26));
        return *this;
    }
    EncodedFile& Raw(const Bytes& bytes) {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    const Bytes& Encoded() const { return m_bytes; }

private:
    void Unit(char16_t unit) {
        const auto byte = [](unsigned value) { return static_cast<std::uint8_t>(value); };
        if (m_encoding == kEncodingUtf16LE)
            Raw({byte(unit), byte(unit >> 8)});
        else if (m_encoding == kEncodingUtf16BE)
            Raw({byte(unit >> 8), byte(unit)});
        else if (unit < 0x80)
            Raw({byte(unit)});
        else if (unit < 0x800)
            Raw({byte(0xC0 | unit >> 6), byte(0x80 | (unit & 0x3F))});
        else
            Raw({byte(0xE0 | unit >> 12), byte(0x80 | (unit >> 6 & 0x3F)), byte(0x80 | (unit & 0x3F))});
    }

    int m_encoding;
    Bytes m_bytes;
};

// Everything a reader sees: the text up to the first result that is not
// S_OK, that result, the position then, and the character read after it.
struct Outcome {
    std::string text;
    HRESULT last = S_OK;
    std::uint64_t position = 0;
    HRESULT nextResult = S_OK;
    char next = 0;
};

Outcome ReadInChunks(const std::string& path, unsigned chunk) {
    ArchivePtr archive(ZVX_OpenFileArchive(path.c_str(), 0, ZVX_FILE_TEXT, 0));
    Outcome outcome;
    std::vector<char> buffer(chunk);
    for (;;) {
        unsigned length = chunk;
        outcome.last = archive->ReadText(buffer.data(), &length);
        outcome.text.append(buffer.data(), length);
        if (outcome.last != S_OK) break;
    }
    archive->GetPosition(&outcome.position);
    outcome.nextResult = archive->ReadAnsiChar(&outcome.next);
    return outcome;
}

// A mixed text whose double-byte and multi-byte characters fall on every
// side of the buffer edges.
std::u16string MixedText(std::size_t length) {
    std::u16string text;
    for (std::size_t i = 0; text.size() < length; ++i) {
        text.append(std::u16string(997 + i % 5, u'x'));
        text.push_back(i % 2 ? u'\u4E2D' : u'\u03B1');
        text.append(u"<a v=\"1\"/>\r\n");
    }
    return text;
}

// The ANSI text of a text, character by character.
std::string AnsiOf(const std::u16string& text) {
    std::string ansi;
    for (char16_t unit : text) ansi += os::Utf16ToMultiByte(os::kCodePageAnsi, std::u16string_view(&unit, 1));
    return ansi;
}

TEST(TextReadSizes, EveryReadSizeSeesTheSameTextEndAndFailure) {
    ASSERT_TRUE(os::SetAnsiCodePage(936));  // double-byte ANSI forms
    const std::u16string mixed = MixedText(30000);
    struct Case {
        const char* name;
        EncodedFile file;
        HRESULT last;
    };
    const std::vector<Case> cases = {
        {"utf8 mixed", EncodedFile(kEncodingUtf8).Text(mixed), ZVX_E_END_OF_FILE},
        {"utf16le mixed", EncodedFile(kEncodingUtf16LE).Text(mixed), ZVX_E_END_OF_FILE},
        {"utf16be mixed", EncodedFile(kEncodingUtf16BE).Text(mixed), ZVX_E_END_OF_FILE},
        {"utf8 bad byte", EncodedFile(kEncodingUtf8).Ascii(5000).Raw({0xFF}).Ascii(9000),
         ZVX_E_READ_WRITE_FAILED},
        {"utf8 bad byte on an edge", EncodedFile(kEncodingUtf8).Ascii(8192).Raw({0x80}).Ascii(10),
         ZVX_E_READ_WRITE_FAILED},
        {"utf8 cut sequence inside", EncodedFile(kEncodingUtf8).Ascii(4093).Raw({0xE4, 0x41}).Ascii(9000),
         ZVX_E_READ_WRITE_FAILED},
        {"utf8 four bytes", EncodedFile(kEncodingUtf8).Ascii(6000).Raw({0xF0, 0x9F, 0x98, 0x80}).Ascii(5),
         ZVX_E_READ_WRITE_FAILED},
        {"utf8 cut at the end", EncodedFile(kEncodingUtf8).Ascii(12000).Raw({0xE4, 0xB8}), ZVX_E_END_OF_FILE},
        {"utf16le odd last byte", EncodedFile(kEncodingUtf16LE).Ascii(5000).Raw({'q'}), ZVX_E_END_OF_FILE},
        {"utf16be lone surrogate",
         EncodedFile(kEncodingUtf16BE).Ascii(5000).Text(std::u16string{0xD800, u'z'}).Ascii(5000),
         ZVX_E_END_OF_FILE},
        {"utf8 empty", EncodedFile(kEncodingUtf8), ZVX_E_END_OF_FILE},
    };
    TestFolder folder;
    const std::string path = folder.File("text.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(path, c.file.Encoded());
        const Outcome reference = ReadInChunks(path, 100);  // character by character
        EXPECT_EQ(reference.last, c.last);
        for (unsigned chunk : {4096u, 4097u, 9000u, 65536u}) {
            SCOPED_TRACE(chunk);
            const Outcome outcome = ReadInChunks(path, chunk);
            EXPECT_EQ(outcome.text, reference.text);
            EXPECT_EQ(outcome.last, reference.last);
            EXPECT_EQ(outcome.position, reference.position);
            EXPECT_EQ(outcome.nextResult, reference.nextResult);
            EXPECT_EQ(outcome.next, reference.next);
        }
    }
    WriteFileBytes(path, EncodedFile(kEncodingUtf16LE).Text(mixed).Encoded());
    EXPECT_EQ(ReadInChunks(path, 65536).text, AnsiOf(mixed));
    os::SetAnsiCodePage(os::kCodePage1252);
}

}  // namespace
