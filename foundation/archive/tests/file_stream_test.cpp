/*
 * Exercises the streams handed out by a file archive, on a real file in a test folder. One test
 * writes through an output stream whose archive pointer is already gone, then reads the text back
 * through an input stream. The other moves between the two stream sides, the archive and the error
 * information by QueryInterface, and checks which pointers come back.
 */
#include <gtest/gtest.h>

#include <string>

#include "archive_test_util.h"
#include "base/error_info.h"

namespace {
TEST(FileStream, StreamsReadAndWriteThroughTheirArchive) {
    TestFolder folder;
    std::string path = folder.File("s.txt");
    IStreamOut* out = nullptr;
    {
        ArchivePtr archive(ZVX_OpenFileArchive(path.c_str(), 1, ZVX_FILE_TEXT, 0));
        ASSERT_EQ(archive->GetStreamOut(&out), S_OK);
    }
    // The stream keeps its archive open.
    EXPECT_EQ(out->WriteText("hello "), S_OK);
    EXPECT_EQ(out->Write("world", 5), S_OK);
    EXPECT_EQ(out->WriteText(nullptr), E_INVALIDARG);
    out->Release();
    EXPECT_EQ(ReadFileBytes(path), (Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}));

    ArchivePtr archive(ZVX_OpenFileArchive(path.c_str(), 0, ZVX_FILE_TEXT, 0));
    IStreamIn* in = nullptr;
    ASSERT_EQ(archive->GetStreamIn(&in), S_OK);
    // Room for the six characters of "hello " and the terminator, so ReadText stops there and
    // "world" is left for Read.
    char buffer[7];
    unsigned length = sizeof buffer;
    EXPECT_EQ(in->ReadText(buffer, &length), S_OK);
    EXPECT_STREQ(buffer, "hello ");
    // The length is both input and output: ReadText has overwritten it, so the buffer size must be
    // set again.
    length = sizeof buffer;
    EXPECT_EQ(in->Read(buffer, &length), S_OK);
    EXPECT_EQ(std::string(buffer, length), "world");
    EXPECT_EQ(in->Read(nullptr, &length), E_INVALIDARG);
    in->Release();
}

TEST(FileStream, QueryInterfaceAcrossTheSidesAndTheErrorInformation) {
    TestFolder folder;
    std::string path = folder.File("q.bin");
    ArchivePtr archive(ZVX_OpenFileArchive(path.c_str(), 1, ZVX_FILE_BINARY, 0));
    IStreamIn* in = nullptr;
    ASSERT_EQ(archive->GetStreamIn(&in), S_OK);
    void* face = nullptr;
    ASSERT_EQ(in->QueryInterface(IID_IStreamOut, &face), S_OK);
    auto* out = static_cast<IStreamOut*>(face);
    EXPECT_EQ(out->Write("x", 1), S_OK);
    ASSERT_EQ(out->QueryInterface(IID_IStreamIn, &face), S_OK);
    EXPECT_EQ(face, in);
    // The stream and archive pointers from QueryInterface carry a reference to release; the error
    // information object ignores counting, so it gets no Release below.
    static_cast<IStreamIn*>(face)->Release();
    out->Release();

    ASSERT_EQ(in->QueryInterface(IID_IZVErrorInfo, &face), S_OK);
    EXPECT_EQ(face, ZVX_GetErrorInfoObject());
    ASSERT_EQ(archive->QueryInterface(IID_IZVErrorInfo, &face), S_OK);
    EXPECT_EQ(face, ZVX_GetErrorInfoObject());
    ASSERT_EQ(archive->QueryInterface(IID_IZVFileArchive, &face), S_OK);
    EXPECT_EQ(face, archive.p);
    static_cast<IZVFileArchive*>(face)->Release();
    EXPECT_EQ(archive->QueryInterface(IID_IStreamIn, &face), E_NOINTERFACE);
    in->Release();
}
}  // namespace
