/*
 * Drives file archives through ZVX_OpenFileArchive and ZVX_CreateFileArchive and checks them
 * against the raw bytes on disk. A test either prepares a file and reads it through an archive, or
 * writes through an archive, releases it and then looks at the file. The release has to come
 * first: written data may still be buffered, and unless keep length is set, what remains of the
 * old content is gone only once the archive is closed. Failures are checked by result code, and in
 * places also through the last error or the error context.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <numeric>
#include <string>

#include "archive/char_encoder.h"
#include "archive_test_util.h"
#include "base/error_info.h"
#include "os/code_page.h"
#include "os/last_error.h"

namespace {
class FileArchive : public ::testing::Test {
protected:
    void SetUp() override { os::SetAnsiCodePage(os::kCodePage1252); }

    std::string ReadText(IZVFileArchive* archive, HRESULT* result = nullptr) {
        char buffer[256];
        // The length goes in as the size of the buffer and comes back as the number of characters
        // read. The string is built from it even after a failure, so text that came before bad
        // data is not lost.
        unsigned length = sizeof buffer;
        HRESULT hr = archive->ReadText(buffer, &length);
        if (result) *result = hr;
        return std::string(buffer, length);
    }

    // Must stay above path, whose initializer calls it; members are initialized in the order of
    // their declaration.
    TestFolder folder;
    std::string path = folder.File("file.txt");
};

TEST_F(FileArchive, OpeningAMissingFile) {
    // Cleared so that the code checked below can only come from this call.
    os::SetLastError(0);
    EXPECT_EQ(ZVX_OpenFileArchive(path.c_str(), 0, ZVX_FILE_TEXT, 0), nullptr);
    EXPECT_EQ(os::GetLastError(), static_cast<std::uint32_t>(ZVX_E_CANNOT_OPEN));
    HRESULT code = 0;
    ASSERT_EQ(ZVX_GetErrorCode(&code), S_OK);
    EXPECT_EQ(code, ZVX_E_CANNOT_OPEN);

    // The second argument of 1 opens for writing, which creates the missing file. It has to exist
    // after the release even though nothing was written.
    ArchivePtr created(ZVX_OpenFileArchive(path.c_str(), 1, ZVX_FILE_TEXT, 0));
    ASSERT_TRUE(created);
    created.Reset();
    EXPECT_TRUE(std::filesystem::exists(path));

    // The cast gives both list elements the type const char*; a bare nullptr next to a literal
    // would leave the list without a common type.
    for (const char* bad : {static_cast<const char*>(nullptr), ""}) {
        os::SetLastError(0);
        EXPECT_EQ(ZVX_OpenFileArchive(bad, 1, ZVX_FILE_TEXT, 0), nullptr);
        EXPECT_EQ(os::GetLastError(), static_cast<std::uint32_t>(E_INVALIDARG));
    }
    EXPECT_EQ(ZVX_OpenFileArchive(folder.Path().c_str(), 0, ZVX_FILE_BINARY, 0), nullptr);  // a folder
    IZVFileArchive* out = nullptr;
    EXPECT_EQ(ZVX_CreateFileArchive(path.c_str(), 4, &out), E_INVALIDARG);  // kind 4 has no encoder
    EXPECT_EQ(out, nullptr);
}

TEST_F(FileArchive, NewUtf16FileStartsWithItsMark) {
    IZVFileArchive* archive = nullptr;
    ASSERT_EQ(ZVX_CreateFileArchive(path.c_str(), kEncodingUtf16LE, &archive), S_OK);
    EXPECT_EQ(archive->WriteText("ab"), S_OK);
    // The text may still be in the archive's buffer, so the file is compared only after the
    // release.
    archive->Release();
    EXPECT_EQ(ReadFileBytes(path), (Bytes{0xFF, 0xFE, 'a', 0, 'b', 0}));
}

struct DetectCase {
    const char* name;
    Bytes file;
    // 0 leaves the choice to the file's mark; another value names an encoding kind.
    int asked;
    int encoding;  // in effect
    std::string text;
};

std::ostream& operator<<(std::ostream& out, const DetectCase& c) {
    return out << c.name;
}

class Detection : public FileArchive, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(Detection, TheMarkIsSkippedOnlyWhereTheFileHasOne) {
    const DetectCase& c = GetParam();
    WriteFileBytes(path, c.file);
    ArchivePtr archive(ZVX_OpenFileArchive(path.c_str(), 0, ZVX_FILE_TEXT, c.asked));
    ASSERT_TRUE(archive);
    int encoding = 0;
    archive->GetTextEncoding(&encoding);
    EXPECT_EQ(encoding, c.encoding);
    EXPECT_EQ(ReadText(archive.p), c.text);
}

// With 0 asked, the mark decides and a file without a complete one is ANSI, so a lone EF is read
// as text. An asked encoding holds with or without a mark, and a matching mark is skipped. Two
// cases stand out: an empty file becomes ANSI even when UTF-16LE is asked, and asking for ANSI
// keeps FF FE as text. The last literal is split because the letter a is a hex digit and would
// otherwise join the escape before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Detection,
    ::testing::Values(
        DetectCase{"utf8_mark", {0xEF, 0xBB, 0xBF, 'a', 'b'}, 0, kEncodingUtf8, "ab"},
        DetectCase{"utf16be_mark", {0xFE, 0xFF, 0, 'a'}, 0, kEncodingUtf16BE, "a"},
        DetectCase{"utf16le_mark", {0xFF, 0xFE, 'a', 0}, 0, kEncodingUtf16LE, "a"},
        DetectCase{"no_mark_is_ansi", {'a', 'b', 'c'}, 0, kEncodingAnsi, "abc"},
        DetectCase{"short_file", {0xEF}, 0, kEncodingAnsi, "\xEF"},
        DetectCase{"empty_file", {}, 0, kEncodingAnsi, ""},
        DetectCase{"empty_file_asked", {}, kEncodingUtf16LE, kEncodingAnsi, ""},
        DetectCase{"asked_with_mark", {0xEF, 0xBB, 0xBF, 'x', 'y'}, kEncodingUtf8, kEncodingUtf8, "xy"},
        DetectCase{"asked_without_mark", {'x', 'y', 'z', 'w'}, kEncodingUtf8, kEncodingUtf8, "xyzw"},
        DetectCase{"asked_utf16_without_mark", {'x', 0, 'y', 0}, kEncodingUtf16LE, kEncodingUtf16LE, "xy"},
        DetectCase{"asked_utf16be_without_mark", {0, 'x', 0, 'y'}, kEncodingUtf16BE, kEncodingUtf16BE, "xy"},
        DetectCase{"asked_utf16be_with_mark", {0xFE, 0xFF, 0, 'x'}, kEncodingUtf16BE, kEncodingUtf16BE, "x"},
        DetectCase{"asked_ansi_keeps_a_mark",
                   {0xFF, 0xFE, 'a'},
                   kEncodingAnsi,
                   kEncodingAnsi,
                   "\xFF\xFE"
                   "a"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileArchive, RewritingPutsTheMarkAtTheStartAndCutsTheOldTail) {
    WriteFileBytes(path, {'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'});
    {
        ArchivePtr archive(ZVX_OpenFileArchive(path.c_str(), 1, ZVX_FILE_TEXT, kEncodingUtf8));
        ASSERT_TRUE(archive);
        EXPECT_EQ(archive->WriteText("n\xE9w"), S_OK);
    }
    // The new content takes 3 + 1 + 2 + 1 = 7 bytes. Without the cut, the last four of the eleven
    // old bytes, "tent", would still follow.
    EXPECT_EQ(ReadFileBytes(path), (Bytes{0xEF, 0xBB, 0xBF, 'n', 0xC3, 0xA9, 'w'}));

    // Without an encoding asked, the file's own mark and encoding are kept.
    WriteFileBytes(path, {0xFF, 0xFE, 'a', 0, 'b', 0, 'c', 0});
    {
        ArchivePtr archive(ZVX_OpenFileArchive(path.c_str(), 1, ZVX_FILE_TEXT, 0));
        ASSERT_TRUE(archive);
        EXPECT_EQ(archive->WriteText("z"), S_OK);
    }
    EXPECT_EQ(ReadFileBytes(path), (Bytes{0xFF, 0xFE, 'z', 0}));
}

TEST_F(FileArchive, KeepLengthLeavesTheTail) {
    WriteFileBytes(path, {'1', '2', '3', '4'});
    {
        ArchivePtr archive(ZVX_OpenFileArchive(path.c_str(), 1, ZVX_FILE_BINARY, 0));
        ASSERT_TRUE(archive);
        // Without this setting the file would end after the one byte written.
        EXPECT_EQ(archive->SetKeepLength(1), S_OK);
        BOOL keep = 0;
        archive->GetKeepLength(&keep);
        EXPECT_EQ(keep, 1);
        EXPECT_EQ(archive->WriteUChar('x'), S_OK);
    }
    EXPECT_EQ(ReadFileBytes(path), (Bytes{'x', '2', '3', '4'}));
}

// Typed values in both byte orders: binary and UTF-16BE archives are big
// endian, other text archives little endian.
struct OrderCase {
    const char* name;
    unsigned type;
    int encoding;
    bool bigEndian;
};

std::ostream& operator<<(std::ostream& out, const OrderCase& c) {
    return out << c.name;
}

class TypedValues : public FileArchive, public ::testing::WithParamInterface<OrderCase> {};

// Reverses each word for little endian and works on its own copy. The size must be a multiple of
// wordSize, or the last reversal would run past the end. With words of 4, the bytes 11 22 33 44 55
// 66 77 88 become 44 33 22 11 88 77 66 55.
Bytes Ordered(Bytes bigEndian, bool big, std::size_t wordSize) {
    if (!big)
        for (std::size_t i = 0; i < bigEndian.size(); i += wordSize)
            std::reverse(bigEndian.begin() + static_cast<long>(i),
                         bigEndian.begin() + static_cast<long>(i + wordSize));
    return bigEndian;
}

TEST_P(TypedValues, WriteAndReadBackInTheArchivesByteOrder) {
    const OrderCase& c = GetParam();
    {
        ArchivePtr archive(ZVX_OpenFileArchive(path.c_str(), 1, c.type, c.encoding));
        ASSERT_TRUE(archive);
        // Typed values bypass the character encoder: A5 stays a single byte in a UTF-8 archive
        // too. In a text archive the encoding decides only the mark and the byte order.
        ASSERT_EQ(archive->WriteUChar(0xA5), S_OK);
        ASSERT_EQ(archive->WriteShort(-2), S_OK);
        ASSERT_EQ(archive->WriteULong(0x01020304), S_OK);
        ASSERT_EQ(archive->WriteInt64(0x1122334455667788LL), S_OK);
        ASSERT_EQ(archive->WriteFloat(1.5f), S_OK);
        ASSERT_EQ(archive->WriteDouble(-2.25), S_OK);
    }
    Bytes expected;
    int bomLength = 0;
    // Binary archives have no mark, so expected starts empty. For ANSI the encoder exists but
    // returns null and length 0, which assigns an empty range.
    if (const CCharEncoder* encoder = c.type == ZVX_FILE_TEXT ? FindEncoder(c.encoding) : nullptr) {
        const unsigned char* bom = encoder->GetBOM(&bomLength);
        expected.assign(bom, bom + bomLength);
    }
    auto append = [&](Bytes bytes, std::size_t word) {
        Bytes ordered = Ordered(bytes, c.bigEndian, word);
        expected.insert(expected.end(), ordered.begin(), ordered.end());
    };
    append({0xA5}, 1);
    // -2 in 16 bits is FFFE.
    append({0xFF, 0xFE}, 2);
    append({0x01, 0x02, 0x03, 0x04}, 4);
    append({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, 4);  // high word first, each word in order
    append({0x3F, 0xC0, 0x00, 0x00}, 4);
    // -2.25 is -1.125 times 2: the sign bit and the exponent 1024 give C00, and the fraction 0.125
    // gives the 2 after it. The word is 8 here because a double is reversed as a whole, unlike the
    // 64-bit integer above with its two words of 4.
    append({0xC0, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 8);
    EXPECT_EQ(ReadFileBytes(path), expected);

    ArchivePtr archive(ZVX_OpenFileArchive(path.c_str(), 0, c.type, c.encoding));
    ASSERT_TRUE(archive);
    std::uint8_t u8 = 0;
    std::int16_t i16 = 0;
    std::uint32_t u32 = 0;
    std::int64_t i64 = 0;
    float f = 0;
    double d = 0;
    EXPECT_EQ(archive->ReadUChar(&u8), S_OK);
    EXPECT_EQ(archive->ReadShort(&i16), S_OK);
    EXPECT_EQ(archive->ReadULong(&u32), S_OK);
    EXPECT_EQ(archive->ReadInt64(&i64), S_OK);
    EXPECT_EQ(archive->ReadFloat(&f), S_OK);
    EXPECT_EQ(archive->ReadDouble(&d), S_OK);
    EXPECT_EQ(u8, 0xA5);
    EXPECT_EQ(i16, -2);
    EXPECT_EQ(u32, 0x01020304u);
    EXPECT_EQ(i64, 0x1122334455667788LL);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(d, -2.25);
    // The reads above used up all that was written, so even one more byte is past the end.
    EXPECT_EQ(archive->ReadUChar(&u8), ZVX_E_END_OF_FILE);
}

INSTANTIATE_TEST_SUITE_P(Orders, TypedValues,
                         ::testing::Values(OrderCase{"binary", ZVX_FILE_BINARY, 0, true},
                                           OrderCase{"utf16be", ZVX_FILE_TEXT, kEncodingUtf16BE, true},
                                           OrderCase{"utf16le", ZVX_FILE_TEXT, kEncodingUtf16LE, false},
                                           OrderCase{"utf8", ZVX_FILE_TEXT, kEncodingUtf8, false},
                                           OrderCase{"ansi", ZVX_FILE_TEXT, kEncodingAnsi, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileArchive, Int64IsHighWordFirst) {
    WriteFileBytes(path, {0, 0, 0, 0, 0x80, 0, 0, 0});
    ArchivePtr archive(ZVX_OpenFileArchive(path.c_str(), 0, ZVX_FILE_BINARY, 0));
    std::int64_t value = 0;
    ASSERT_EQ(archive->ReadInt64(&value), S_OK);
    // The high word is 0 and the low word 80000000, which gives 2 to the power of 31. The low word
    // must be taken as unsigned; with its sign extended the value would come out negative.
    EXPECT_EQ(value, 2147483648LL);
}

TEST_F(FileArchive, TheEndOfFileIsStickyUntilASeek) {
    WriteFileBytes(path, {'a', 'b', 'c', 'd', 'e'});
    ArchivePtr archive(ZVX_OpenFileArchive(path.c_str(), 0, ZVX_FILE_BINARY, 0));
    char buffer[8];
    unsigned length = 3;
    ASSERT_EQ(archive->Read(buffer, &length), S_OK);
    EXPECT_EQ(length, 3u);
    BOOL end = 1;
    archive->IsEndOfFile(&end);
    EXPECT_EQ(end, 0);

    // A read that reaches the end hands over what it got.
    length = 8;
    // Asks for eight bytes where two are left. This is still a success, and the length tells how
    // many arrived.
    ASSERT_EQ(archive->Read(buffer, &length), S_OK);
    EXPECT_EQ(std::string(buffer, length), "de");
    archive->IsEndOfFile(&end);
    EXPECT_EQ(end, 1);

    // Every later read reports the end at once.
    std::int32_t value = 7;
    EXPECT_EQ(archive->ReadLong(&value), ZVX_E_END_OF_FILE);
    // The output held 7 before the call; a failed read sets it to 0 instead of leaving the old
    // value.
    EXPECT_EQ(value, 0);
    length = 8;
    EXPECT_EQ(archive->Read(buffer, &length), ZVX_E_END_OF_FILE);
    EXPECT_EQ(length, 0u);

    // The arguments are the low half of the offset, the high half and the origin. A successful
    // seek also clears the end state.
    ASSERT_EQ(archive->Seek(1, 0, 0), S_OK);
    archive->IsEndOfFile(&end);
    EXPECT_EQ(end, 0);
    // A value cut by the end: nothing is handed over.
    EXPECT_EQ(archive->ReadLong(&value), S_OK);
    // The read before took b to e, the last four bytes, so this one starts at the end. The value
    // it had just filled goes back to 0.
    EXPECT_EQ(archive->ReadLong(&value), ZVX_E_END_OF_FILE);
    EXPECT_EQ(value, 0);
}

TEST_F(FileArchive, TextReadsReachingTheEnd) {
    WriteFileBytes(path, {0xEF, 0xBB, 0xBF, 'h', 0xC3, 0xA9});
    ArchivePtr archive(ZVX_OpenFileArchive(path.c_str(), 0, ZVX_FILE_TEXT, 0));
    HRESULT hr = 0;
    // As with Read, reaching the end while delivering text is a success. Only the next call, which
    // has nothing to deliver, reports the end.
    EXPECT_EQ(ReadText(archive.p, &hr), "h\xE9");
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(ReadText(archive.p, &hr), "");
    EXPECT_EQ(hr, ZVX_E_END_OF_FILE);
}

TEST_F(FileArchive, DoubleByteCharactersStayWholeAndInOrder) {
    ASSERT_TRUE(os::SetAnsiCodePage(936));
    struct Case {
        Bytes file;
    };
    const Case cases[] = {
        {{0xEF, 0xBB, 0xBF, 'a', 0xE4, 0xB8, 0xAD, 'x', 'y'}},  // UTF-8
        {{0xFF, 0xFE, 'a', 0, 0x2D, 0x4E, 'x', 0, 'y', 0}},     // UTF-16LE
        {{0xFE, 0xFF, 0, 'a', 0x4E, 0x2D, 0, 'x', 0, 'y'}},     // UTF-16BE
    };
    // All three files hold the same four characters, and their marks select the encoder because no
    // encoding is asked for.
    for (const Case& c : cases) {
        WriteFileBytes(path, c.file);
        ArchivePtr archive(ZVX_OpenFileArchive(path.c_str(), 0, ZVX_FILE_TEXT, 0));
        EXPECT_EQ(ReadText(archive.p), "a\xD6\xD0xy");
        // A buffer that ends inside the pair: the trail byte opens the next read.
        archive->Seek(0, 0, 0);
        // Room for two bytes of text and the terminator: a and the lead byte D6 fill it, so D0 has
        // to wait for the next call.
        char two[3];
        unsigned length = sizeof two;
        ASSERT_EQ(archive->ReadText(two, &length), S_OK);
        EXPECT_EQ(std::string(two), "a\xD6");
        EXPECT_EQ(ReadText(archive.p), "\xD0xy");
    }
    // The fixture sets the page only before a test, so 1252 is put back here for whatever runs
    // next without it.
    os::SetAnsiCodePage(os::kCodePage1252);
}

TEST_F(FileArchive, BadCharacterDataIsAReadFailureThatKeepsTheTextBefore) {
    WriteFileBytes(path, {0xEF, 0xBB, 0xBF, 'o', 'k', 0xFF, 'x'});
    ArchivePtr archive(ZVX_OpenFileArchive(path.c_str(), 0, ZVX_FILE_TEXT, 0));
    HRESULT hr = 0;
    EXPECT_EQ(ReadText(archive.p, &hr), "ok");
    // Unlike the end of the file, this failure is not sticky: the bad byte is consumed and the
    // next read carries on with x.
    EXPECT_EQ(hr, ZVX_E_READ_WRITE_FAILED);
    char c = 0;
    EXPECT_EQ(archive->ReadAnsiChar(&c), S_OK);  // the stream goes on behind the bad byte
    EXPECT_EQ(c, 'x');
}

struct SeekCase {
    std::int64_t offset;
    // 0 counts from the start, 1 from the current position and 2 from the end.
    int origin;
    HRESULT result;
    std::uint64_t position;  // after the seek
};

TEST_F(FileArchive, SeekRangesAndOrigins) {
    WriteFileBytes(path, Bytes(10, 'x'));
    ArchivePtr archive(ZVX_OpenFileArchive(path.c_str(), 0, ZVX_FILE_BINARY, 0));
    // The cases share one archive and depend on their order, since a refused seek leaves the
    // position where it was. From 10, an offset of -3 from the current position gives 7; then 4
    // would give 11, past the 10 bytes, and the position stays 7. Position 10 itself, the end, is
    // allowed. The last offset has a low half of 0 and a high half of 1, so ignoring the high half
    // would turn it into a valid seek to the start.
    const SeekCase cases[] = {
        {4, 0, S_OK, 4},
        {-1, 0, E_INVALIDARG, 4},
        {11, 0, E_INVALIDARG, 4},
        {10, 0, S_OK, 10},
        {-3, 1, S_OK, 7},
        {4, 1, E_INVALIDARG, 7},
        {-8, 1, E_INVALIDARG, 7},
        {-10, 2, S_OK, 0},
        {0, 2, S_OK, 10},
        {1, 2, E_INVALIDARG, 10},
        {-11, 2, E_INVALIDARG, 10},
        {0, 3, E_INVALIDARG, 10},
        {0x100000000LL, 0, E_INVALIDARG, 10},
    };
    for (const SeekCase& c : cases) {
        // Seek takes the offset as two 32-bit halves. Going through the unsigned type keeps the
        // sign bits: -1 becomes FFFFFFFF in both.
        auto bits = static_cast<std::uint64_t>(c.offset);
        EXPECT_EQ(
            archive->Seek(static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(bits >> 32), c.origin),
            c.result)
            << c.offset << " from " << c.origin;
        // 99 lies outside the file, so it shows up if GetPosition leaves the value unset.
        std::uint64_t position = 99;
        archive->GetPosition(&position);
        EXPECT_EQ(position, c.position) << c.offset << " from " << c.origin;
    }
}

TEST_F(FileArchive, SeekingIntoTheMarkLandsBehindIt) {
    WriteFileBytes(path, {0xEF, 0xBB, 0xBF, 'a', 'b'});
    ArchivePtr archive(ZVX_OpenFileArchive(path.c_str(), 0, ZVX_FILE_TEXT, 0));
    std::uint64_t position = 0;
    archive->GetPosition(&position);
    // Positions count bytes of the file, the mark included, so the text starts at 3.
    EXPECT_EQ(position, 3u);
    EXPECT_EQ(ReadText(archive.p), "ab");
    // Offset 1 is inside the mark. Reading from there would decode BB as text, so the position is
    // moved on to 3.
    ASSERT_EQ(archive->Seek(1, 0, 0), S_OK);
    archive->GetPosition(&position);
    EXPECT_EQ(position, 3u);
    EXPECT_EQ(ReadText(archive.p), "ab");
}

TEST_F(FileArchive, TruncateEndsTheFileAtThePosition) {
    WriteFileBytes(path, Bytes(100, 'x'));
    {
        ArchivePtr archive(ZVX_OpenFileArchive(path.c_str(), 1, ZVX_FILE_BINARY, 0));
        archive->SetKeepLength(1);
        ASSERT_EQ(archive->Seek(0, 0, 2), S_OK);
        // Moves 40 back from the end at 100, to 60. The negative offset needs FFFFFFFF as its high
        // half.
        ASSERT_EQ(archive->Seek(static_cast<std::uint32_t>(-40), 0xFFFFFFFF, 1), S_OK);
        ASSERT_EQ(archive->Write("yz", 2), S_OK);
        std::uint64_t size = 0;
        ASSERT_EQ(archive->GetFileSize(&size), S_OK);
        // The two bytes were written over old ones inside the file, so the size has not changed
        // yet.
        EXPECT_EQ(size, 100u);
        ASSERT_EQ(archive->Truncate(), S_OK);
        ASSERT_EQ(archive->GetFileSize(&size), S_OK);
        // Position 60 plus the two bytes written. Keep length is set, so the shortening comes from
        // Truncate and not from closing the archive.
        EXPECT_EQ(size, 62u);
    }
    Bytes expected(60, 'x');
    expected.push_back('y');
    expected.push_back('z');
    EXPECT_EQ(ReadFileBytes(path), expected);
}

TEST_F(FileArchive, WriteTextNLengths) {
    struct Case {
        int length;
        HRESULT result;
        Bytes written;
    };
    // -1 writes up to the terminator. For "abc" the largest length is 4, which writes the
    // terminating zero as well; 5 would reach behind it and is refused, as is any other negative
    // length tried here.
    const Case cases[] = {
        {-1, S_OK, {'a', 'b', 'c'}},   {0, S_OK, {}},
        {2, S_OK, {'a', 'b'}},         {3, S_OK, {'a', 'b', 'c'}},
        {4, S_OK, {'a', 'b', 'c', 0}}, {5, E_INVALIDARG, {}},
        {-2, E_INVALIDARG, {}},
    };
    for (const Case& c : cases) {
        {
            ArchivePtr archive(ZVX_OpenFileArchive(path.c_str(), 1, ZVX_FILE_TEXT, kEncodingAnsi));
            EXPECT_EQ(archive->WriteTextN("abc", c.length), c.result) << c.length;
            // The cases write to one path in turn. After a refused write, keep length stops the
            // close from cutting the file; after a success the rest is cut, so the comparison sees
            // only the current case.
            archive->SetKeepLength(Failed(c.result));
        }
        if (Succeeded(c.result)) {
            EXPECT_EQ(ReadFileBytes(path), c.written) << c.length;
        }
    }
}

TEST_F(FileArchive, ReadsAndWritesOnTheWrongKindOfArchive) {
    WriteFileBytes(path, {'a', 'b'});
    ArchivePtr reader(ZVX_OpenFileArchive(path.c_str(), 0, ZVX_FILE_BINARY, 0));
    EXPECT_EQ(reader->WriteLong(1), ZVX_E_WRITE_ON_READ_ARCHIVE);
    EXPECT_EQ(reader->WriteText("x"), ZVX_E_WRITE_ON_READ_ARCHIVE);
    EXPECT_EQ(reader->Truncate(), ZVX_E_WRITE_ON_READ_ARCHIVE);
    // The failed call also left its code in the error context, which is read here before another
    // archive call replaces it.
    HRESULT code = 0;
    ASSERT_EQ(ZVX_GetErrorCode(&code), S_OK);
    EXPECT_EQ(code, ZVX_E_WRITE_ON_READ_ARCHIVE);
    int mode = 0;
    EXPECT_EQ(reader->GetOpenMode(&mode), S_OK);
    EXPECT_EQ(mode, ZVX_OPEN_BINARY);
    EXPECT_EQ(ZVX_GetErrorCode(&code), ZVX_E_ITEM_NOT_SET);  // every operation clears the context first
    reader.Reset();

    ArchivePtr writer(ZVX_OpenFileArchive(path.c_str(), 1, ZVX_FILE_TEXT, 0));
    std::int32_t value = 5;
    BOOL end = 0;
    char text[4];
    unsigned length = sizeof text;
    EXPECT_EQ(writer->ReadLong(&value), ZVX_E_READ_ON_WRITE_ARCHIVE);
    EXPECT_EQ(writer->ReadText(text, &length), ZVX_E_READ_ON_WRITE_ARCHIVE);
    EXPECT_EQ(writer->IsEndOfFile(&end), ZVX_E_READ_ON_WRITE_ARCHIVE);
    // Nothing was written, so this keeps the close from cutting the old content away.
    writer->SetKeepLength(1);
}

TEST_F(FileArchive, LargeAndSmallChunksCrossTheBuffer) {
    // 12411 bytes, a few buffers and a remainder. The values count up and wrap from 255 to 0.
    Bytes data(3 * 4096 + 123);
    std::iota(data.begin(), data.end(), 0);
    // The sizes lie below, at and above 4096, and the last one exceeds the whole file, so a single
    // call has to move everything.
    for (unsigned chunk : {1u, 7u, 4095u, 4096u, 4097u, 8192u, 20000u}) {
        {
            ArchivePtr archive(ZVX_OpenFileArchive(path.c_str(), 1, ZVX_FILE_BINARY, 0));
            for (std::size_t at = 0; at < data.size(); at += chunk) {
                auto n = static_cast<unsigned>(std::min<std::size_t>(chunk, data.size() - at));
                ASSERT_EQ(archive->Write(data.data() + at, n), S_OK);
            }
            std::uint64_t position = 0;
            archive->GetPosition(&position);
            EXPECT_EQ(position, data.size());
        }
        ASSERT_EQ(ReadFileBytes(path), data) << chunk;
        ArchivePtr archive(ZVX_OpenFileArchive(path.c_str(), 0, ZVX_FILE_BINARY, 0));
        // The final read is offered a full chunk at the end of the data, so the buffer needs that
        // much room behind it.
        Bytes back(data.size() + chunk);
        std::size_t at = 0;
        for (;;) {
            unsigned n = chunk;
            HRESULT hr = archive->Read(back.data() + at, &n);
            // A short last chunk still returns S_OK with its count, and the end is reported by the
            // call after it with a count of 0. With chunks of 7 there is no short one: 1773 reads
            // give exactly 12411 bytes, and the next reports the end.
            at += n;
            if (hr == ZVX_E_END_OF_FILE) break;
            ASSERT_EQ(hr, S_OK);
            std::uint64_t position = 0;
            archive->GetPosition(&position);
            // The position follows the bytes handed over, not those already read ahead into the
            // buffer.
            ASSERT_EQ(position, at);
        }
        back.resize(at);
        EXPECT_EQ(back, data) << chunk;
    }
}

TEST_F(FileArchive, AFullDeviceFailsTheWriteAndTheFlush) {
    // On Linux this device accepts opening but fails writes as if the disk were full.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ArchivePtr archive(ZVX_OpenFileArchive("/dev/full", 1, ZVX_FILE_BINARY, 0));
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->Write("abc", 3), S_OK);  // still in the buffer
    EXPECT_EQ(archive->Flush(), ZVX_E_READ_WRITE_FAILED);
    EXPECT_EQ(archive->Flush(), ZVX_E_READ_WRITE_FAILED);  // the bytes are kept, and fail again
    Bytes big(10000, 'x');
    // Too much for the buffer, so the device is reached within Write and the failure shows up
    // without a flush.
    EXPECT_EQ(archive->Write(big.data(), static_cast<unsigned>(big.size())), ZVX_E_READ_WRITE_FAILED);
    HRESULT code = 0;
    ASSERT_EQ(ZVX_GetErrorCode(&code), S_OK);
    EXPECT_EQ(code, ZVX_E_READ_WRITE_FAILED);

    ArchivePtr text(ZVX_OpenFileArchive("/dev/full", 1, ZVX_FILE_TEXT, kEncodingUtf16LE));
    ASSERT_TRUE(text);
    // A fresh archive, so no earlier failure plays a part. The 5000 characters become 10000 bytes
    // in UTF-16, again more than the buffer holds.
    EXPECT_EQ(text->WriteText(std::string(5000, 'y').c_str()), ZVX_E_READ_WRITE_FAILED);
}

TEST_F(FileArchive, WideAndAnsiCharacters) {
    {
        ArchivePtr archive(ZVX_OpenFileArchive(path.c_str(), 1, ZVX_FILE_TEXT, kEncodingUtf16BE));
        ASSERT_EQ(archive->WriteWideChar(u'\u20AC'), S_OK);
        ASSERT_EQ(archive->WriteAnsiChar('\xE9'), S_OK);
    }
    // The ANSI character E9 goes through page 1252 to U+00E9 and is written as a full unit, high
    // byte first.
    EXPECT_EQ(ReadFileBytes(path), (Bytes{0xFE, 0xFF, 0x20, 0xAC, 0x00, 0xE9}));
    ArchivePtr archive(ZVX_OpenFileArchive(path.c_str(), 0, ZVX_FILE_TEXT, 0));
    char ansi = 0;
    char16_t wide = 0;
    ASSERT_EQ(archive->ReadAnsiChar(&ansi), S_OK);
    // The reading calls are swapped against the writing ones: the unit 20AC is read as an ANSI
    // character and gives 80.
    EXPECT_EQ(ansi, '\x80');
    ASSERT_EQ(archive->ReadWideChar(&wide), S_OK);
    EXPECT_EQ(wide, u'\u00E9');

    // Without an encoder: plain bytes and two-byte units in the binary order.
    {
        ArchivePtr binary(ZVX_OpenFileArchive(path.c_str(), 1, ZVX_FILE_BINARY, 0));
        ASSERT_EQ(binary->WriteWideChar(u'\u20AC'), S_OK);
        ASSERT_EQ(binary->WriteAnsiChar('q'), S_OK);
        ASSERT_EQ(binary->WriteText("rs"), S_OK);
    }
    // No mark and no terminator are written, and of the six bytes the file had before, none is
    // left over.
    EXPECT_EQ(ReadFileBytes(path), (Bytes{0x20, 0xAC, 'q', 'r', 's'}));
}
}  // namespace
