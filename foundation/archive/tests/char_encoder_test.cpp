/*
 * Runs the character encoders through CFileReadWriter streams over a file that exists only in
 * memory. Read cases put raw bytes in the file and compare the decoded ANSI text; write cases send
 * ANSI text through an encoder, flush the stream and compare the raw bytes. The round trips do
 * both on one file. What the ANSI side means depends on the current code page, which is shared
 * state: the fixture starts from page 1252, and the double-byte tests switch to 936.
 */
#include "archive/char_encoder.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/file_read_writer.h"
#include "os/code_page.h"

namespace {
using Bytes = std::vector<std::uint8_t>;

// A reader-writer over an in-memory file.
class MemoryFile {
public:
    // The file has no path and lives as long as its descriptors. A short write aborts, because
    // gtest's ASSERT macros return from the function and cannot be used in a constructor.
    explicit MemoryFile(const Bytes& content = {}) : m_fd(memfd_create("encoder-test", 0)) {
        if (!content.empty() &&
            write(m_fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
            std::abort();
    }
    // The streams from Reader and Writer work on this same descriptor, so they must not outlive
    // the file. The tests declare the file first, which destroys it last.
    ~MemoryFile() { close(m_fd); }

    std::unique_ptr<CFileReadWriter> Reader(int kind) {
        auto stream = std::make_unique<CFileReadWriter>(m_fd, CFileReadWriter::kReading, 0);
        stream->AttachEncoder(FindEncoder(kind), kind);
        return stream;
    }
    std::unique_ptr<CFileReadWriter> Writer(int kind) {
        auto stream = std::make_unique<CFileReadWriter>(m_fd, 0, 0);
        stream->AttachEncoder(FindEncoder(kind), kind);
        return stream;
    }
    Bytes Content() const {
        // Seeking to the end gives the size, and pread then reads from offset 0 whatever the file
        // offset is. Bytes still in a stream's buffer are not seen, so a writer has to be flushed
        // before this call.
        Bytes bytes(static_cast<std::size_t>(lseek(m_fd, 0, SEEK_END)));
        if (pread(m_fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) std::abort();
        return bytes;
    }

private:
    int m_fd;
};

// Reads ANSI bytes until a failure; returns them and whether the end was clean.
std::string ReadAll(CFileReadWriter& stream, bool* cleanEnd) {
    // A false from ReadAnsiByte ends the loop both at the end of the file and on bad data. Only
    // LastFailure tells the two apart.
    std::string text;
    char c;
    while (stream.ReadAnsiByte(&c)) text += c;
    *cleanEnd = stream.LastFailure() == CFileReadWriter::Failure::kEndOfFile;
    return text;
}

class Encoders : public ::testing::Test {
protected:
    void SetUp() override { os::SetAnsiCodePage(os::kCodePage1252); }
    // Puts 1252 back after the tests that switch to page 936, even when a failed ASSERT has left
    // the test early.
    void TearDown() override { os::SetAnsiCodePage(os::kCodePage1252); }
};

TEST_F(Encoders, TableOrderMarksAndKinds) {
    // The loop below pairs table entry i with marks[i], so the order has to be settled first;
    // hence ASSERT and not EXPECT.
    ASSERT_EQ(kEncoderTable[0].kind, kEncodingUtf8);
    ASSERT_EQ(kEncoderTable[1].kind, kEncodingUtf16BE);
    ASSERT_EQ(kEncoderTable[2].kind, kEncodingUtf16LE);
    ASSERT_EQ(kEncoderTable[3].kind, kEncodingAnsi);
    const Bytes marks[] = {{0xEF, 0xBB, 0xBF}, {0xFE, 0xFF}, {0xFF, 0xFE}};
    for (int i = 0; i < 3; ++i) {
        // A length of -1 cannot come from a real mark, so it shows up if GetBOM leaves the value
        // unset.
        int length = -1;
        const unsigned char* bom = kEncoderTable[i].encoder->GetBOM(&length);
        EXPECT_EQ(Bytes(bom, bom + length), marks[i]);
        EXPECT_EQ(kEncoderTable[i].encoder->IsBigEndian(), kEncoderTable[i].kind == kEncodingUtf16BE ? 1 : 0);
    }
    // ANSI has no mark, which GetBOM reports as a null pointer together with a length of 0.
    int length = -1;
    EXPECT_EQ(FindEncoder(kEncodingAnsi)->GetBOM(&length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(FindEncoder(4), nullptr);
    EXPECT_EQ(FindEncoder(0), nullptr);
}

struct ReadCase {
    const char* name;
    int kind;
    Bytes file;
    std::string text;  // the ANSI text read before the end or the failure
    bool cleanEnd;     // false: the read failed on bad data
};

std::ostream& operator<<(std::ostream& out, const ReadCase& c) {
    return out << c.name;
}

class EncoderReads : public Encoders, public ::testing::WithParamInterface<ReadCase> {};

// Malformed input ends the text at the last good character and is reported as a failure. A valid
// character that the code page lacks is no failure: it reads as a question mark and decoding goes
// on.
TEST_P(EncoderReads, DecodesStrictlyToAnsi) {
    const ReadCase& c = GetParam();
    MemoryFile file(c.file);
    auto stream = file.Reader(c.kind);
    bool cleanEnd = false;
    EXPECT_EQ(ReadAll(*stream, &cleanEnd), c.text);
    EXPECT_EQ(cleanEnd, c.cleanEnd);
}

// In page 1252 the byte E9 is U+00E9 and the byte 80 is U+20AC. E2 82 AC gives 2000 + 80 + 2C =
// 20AC in hex, so it reads as 80. U+4E2D has no byte there and becomes a question mark. A sequence
// or unit cut off by the end of the file counts as a clean end and its bytes are dropped, while a
// wrong byte inside a sequence is a failure. The ANSI text is built with an explicit length to
// keep its final zero byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncoderReads,
    ::testing::Values(
        ReadCase{"ansi_bytes_as_they_are",
                 kEncodingAnsi,
                 {'h', 0xE9, 0x81, 0},
                 std::string("h\xE9\x81\0", 4),
                 true},
        ReadCase{
            "utf8_one_to_three_bytes", kEncodingUtf8, {'h', 0xC3, 0xA9, 0xE2, 0x82, 0xAC}, "h\xE9\x80", true},
        ReadCase{"utf8_no_ansi_form", kEncodingUtf8, {0xE4, 0xB8, 0xAD, 'x'}, "?x", true},
        ReadCase{"utf8_four_bytes_fail", kEncodingUtf8, {'a', 0xF0, 0x9F, 0x98, 0x80}, "a", false},
        ReadCase{"utf8_invalid_byte", kEncodingUtf8, {'a', 0xFF, 'b'}, "a", false},
        ReadCase{"utf8_stray_continuation", kEncodingUtf8, {'a', 0x80, 'b'}, "a", false},
        ReadCase{"utf8_overlong", kEncodingUtf8, {'a', 0xC0, 0x80}, "a", false},
        ReadCase{"utf8_encoded_surrogate", kEncodingUtf8, {'a', 0xED, 0xA0, 0x80}, "a", false},
        ReadCase{"utf8_broken_sequence", kEncodingUtf8, {'a', 0xE2, 'b', 'c'}, "a", false},
        ReadCase{"utf8_cut_at_the_end", kEncodingUtf8, {'a', 0xE2, 0x82}, "a", true},
        ReadCase{"utf16le", kEncodingUtf16LE, {'h', 0, 0xE9, 0, 0x2D, 0x4E}, "h\xE9?", true},
        ReadCase{"utf16be", kEncodingUtf16BE, {0, 'h', 0, 0xE9, 0x20, 0xAC}, "h\xE9\x80", true},
        ReadCase{"utf16_odd_byte_at_the_end", kEncodingUtf16LE, {'h', 0, 'i'}, "h", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Encoders, Utf16DoubleByteCharacterLeavesItsTrailBytePending) {
    ASSERT_TRUE(os::SetAnsiCodePage(936));
    MemoryFile file({0x2D, 0x4E, 'x', 0});  // U+4E2D is D6 D0 in page 936
    auto stream = file.Reader(kEncodingUtf16LE);
    char out = 0;
    // Calls the encoder directly to see its result: 1 for this character, although it has two ANSI
    // bytes. The second byte is left with the stream.
    EXPECT_EQ(FindEncoder(kEncodingUtf16LE)->ReadByte(*stream, &out), 1);
    EXPECT_EQ(static_cast<std::uint8_t>(out), 0xD6);
    ASSERT_TRUE(stream->ReadAnsiByte(&out));  // the pending byte, without asking the encoder
    EXPECT_EQ(static_cast<std::uint8_t>(out), 0xD0);
    ASSERT_TRUE(stream->ReadAnsiByte(&out));
    EXPECT_EQ(out, 'x');
}

TEST_F(Encoders, Utf8ReadByteCountsAnsiBytes) {
    ASSERT_TRUE(os::SetAnsiCodePage(936));
    MemoryFile file({0xE4, 0xB8, 0xAD});
    auto stream = file.Reader(kEncodingUtf8);
    char out = 0;
    // The same character as above, U+4E2D, but the UTF-8 encoder returns 2, the number of its ANSI
    // bytes. The output still receives only the first of them.
    EXPECT_EQ(FindEncoder(kEncodingUtf8)->ReadByte(*stream, &out), 2);
    EXPECT_EQ(static_cast<std::uint8_t>(out), 0xD6);
}

TEST_F(Encoders, AnsiReadCharJoinsADoubleBytePair) {
    ASSERT_TRUE(os::SetAnsiCodePage(936));
    MemoryFile file({'a', 0xD6, 0xD0, 0xD6});
    auto stream = file.Reader(kEncodingAnsi);
    const CCharEncoder* ansi = FindEncoder(kEncodingAnsi);
    char16_t unit = 0;
    ASSERT_EQ(ansi->ReadChar(*stream, &unit), 1);
    EXPECT_EQ(unit, u'a');
    // D6 is a lead byte in page 936, so ReadChar also takes D0 and turns the pair into one UTF-16
    // unit. The result counts that unit, not the two bytes.
    ASSERT_EQ(ansi->ReadChar(*stream, &unit), 1);
    EXPECT_EQ(unit, u'\u4E2D');
    EXPECT_EQ(ansi->ReadChar(*stream, &unit), -1);  // a lead byte without its trail byte
}

struct WriteCase {
    const char* name;
    int kind;
    Bytes expected;
    int result;  // bytes for ANSI, UTF-16 units for the others
};

std::ostream& operator<<(std::ostream& out, const WriteCase& c) {
    return out << c.name;
}

class EncoderWrites : public Encoders, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(EncoderWrites, WriteTextCountsBytesOrUnits) {
    const WriteCase& c = GetParam();
    MemoryFile file;
    auto stream = file.Writer(c.kind);
    // Length -1 means up to the terminator. The result is 3 in each encoding, even for UTF-8,
    // where the three characters take 1 + 2 + 3 = 6 bytes.
    EXPECT_EQ(FindEncoder(c.kind)->WriteText(*stream, "h\xE9\x80", -1), c.result);
    EXPECT_EQ(FindEncoder(c.kind)->WriteText(*stream, "", -1), 0);
    // An explicit length of 0 writes nothing, whatever the text holds.
    EXPECT_EQ(FindEncoder(c.kind)->WriteText(*stream, "zzz", 0), 0);
    ASSERT_TRUE(stream->Flush());
    EXPECT_EQ(file.Content(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncoderWrites,
    ::testing::Values(WriteCase{"ansi", kEncodingAnsi, {'h', 0xE9, 0x80}, 3},
                      WriteCase{"utf8", kEncodingUtf8, {'h', 0xC3, 0xA9, 0xE2, 0x82, 0xAC}, 3},
                      WriteCase{"utf16le", kEncodingUtf16LE, {'h', 0, 0xE9, 0, 0xAC, 0x20}, 3},
                      WriteCase{"utf16be", kEncodingUtf16BE, {0, 'h', 0, 0xE9, 0x20, 0xAC}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Encoders, WritesAreLenient) {
    MemoryFile file;
    auto stream = file.Writer(kEncodingUtf8);
    const CCharEncoder* utf8 = FindEncoder(kEncodingUtf8);
    // Reading rejects an encoded surrogate, but writing replaces it with U+FFFD, whose UTF-8 form
    // is EF BF BD. The result of 3 counts those bytes.
    EXPECT_EQ(utf8->WriteChar(*stream, u'\xD800'), 3);  // a lone surrogate half
    EXPECT_EQ(utf8->WriteByte(*stream, 'A'), 1);
    ASSERT_TRUE(stream->Flush());
    EXPECT_EQ(file.Content(), (Bytes{0xEF, 0xBF, 0xBD, 'A'}));

    MemoryFile ansiFile;
    auto ansi = ansiFile.Writer(kEncodingAnsi);
    EXPECT_EQ(FindEncoder(kEncodingAnsi)->WriteChar(*ansi, u'\u4E2D'), 1);  // no form in 1252
    ASSERT_TRUE(ansi->Flush());
    EXPECT_EQ(ansiFile.Content(), (Bytes{'?'}));
}

TEST_F(Encoders, EveryAnsiCharacterRoundTripsThroughEveryEncoding) {
    std::string text;
    // Starts at 1 because WriteText with length -1 would stop at a zero byte. The range includes
    // bytes such as 81 that page 1252 leaves unassigned; they have to survive the trip as well.
    for (int c = 1; c < 256; ++c) text += static_cast<char>(c);
    for (int kind : {kEncodingAnsi, kEncodingUtf8, kEncodingUtf16LE, kEncodingUtf16BE}) {
        MemoryFile file;
        auto writer = file.Writer(kind);
        ASSERT_GT(FindEncoder(kind)->WriteText(*writer, text.c_str(), -1), 0);
        ASSERT_TRUE(writer->Flush());
        // The reader gets its kind from the test and not from a mark, since WriteText on a bare
        // stream puts none into the file.
        auto reader = file.Reader(kind);
        bool cleanEnd = false;
        EXPECT_EQ(ReadAll(*reader, &cleanEnd), text) << kind;
        EXPECT_TRUE(cleanEnd) << kind;
    }
}

TEST_F(Encoders, DoubleByteTextRoundTrips) {
    ASSERT_TRUE(os::SetAnsiCodePage(936));
    // Six bytes but four characters: a, D6 D0, CE C4 and z. Each takes one UTF-16 unit, and the
    // units are what WriteText counts for these kinds.
    const std::string text = "a\xD6\xD0\xCE\xC4z";
    for (int kind : {kEncodingUtf8, kEncodingUtf16LE, kEncodingUtf16BE}) {
        MemoryFile file;
        auto writer = file.Writer(kind);
        EXPECT_EQ(FindEncoder(kind)->WriteText(*writer, text.c_str(), -1), 4) << kind;  // four characters
        ASSERT_TRUE(writer->Flush());
        auto reader = file.Reader(kind);
        bool cleanEnd = false;
        EXPECT_EQ(ReadAll(*reader, &cleanEnd), text) << kind;
    }
}
}  // namespace
