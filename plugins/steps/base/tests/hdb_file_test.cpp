/*
 * Builds HDB files in memory, writes them to a temporary workspace and checks what the reader
 * returns, which error text it gives and which image file it leaves behind. The fixture's Load
 * carries most tests: it stores the bytes, names a target, runs the reader and keeps the error for
 * the assertions that follow. Further tests cover file name matching, the two image sums and the
 * password settings without that fixture. Expected sums come from the builder's own functions, so
 * the reader's arithmetic is compared with a second calculation.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stepbase/hdb_file.h>
#include <stepbase/sum_rv.h>
#include <unistd.h>

#include "hdb_builder.h"

using namespace hdbtest;

namespace {

class HdbFileTest : public ::testing::Test {
protected:
    // The odd size leaves a last byte that counts in the byte sum but has no partner for the word
    // sum.
    HdbFileTest() : image_(Image(70001)) {}

    // A good file: plain header and plain image, or both packed.
    Bytes GoodFile(bool packed) const {
        // The sums in the header describe the unpacked image in both forms, so image_ is passed
        // here even when the image chunk will hold an archive.
        Bytes header = PlainHeader(image_, packed ? kHdbPackZip : kHdbPackPlain);
        HdbZipPasswords passwords = ShippedPasswords();
        return Riff({{"hdr ", packed ? ZippedHeader(space_, header, passwords.header) : header},
                     {"mopt", MaskOptions(2, 2)},
                     {"ver ", VersionText("FW 1.2.3")},
                     {"bin ", packed ? space_.Zip(image_, passwords.bin) : image_}});
    }

    // The declared count and the pairs really written are separate, so a test can make them
    // disagree. The chunk takes 4 + 8 * pairs bytes: MaskOptions(9, 1) declares nine options in 12
    // bytes that hold one.
    static Bytes MaskOptions(std::uint32_t count, std::uint32_t pairs) {
        Bytes data;
        AppendLe32(data, count);
        for (std::uint32_t i = 0; i < pairs; ++i) {
            AppendLe32(data, 0x100 + i);
            AppendLe32(data, 0x200 + i);
        }
        return data;
    }

    // Returns the reader's result, 1 or 0, and leaves its message in error_. Pass hdb to inspect
    // the parsed fields afterwards or to set passwords beforehand; otherwise a local reader is
    // used and gone on return. A target file from an earlier call is not removed here.
    int Load(const Bytes& file, int extract, C_ZVFabHeaderBinFile* hdb = nullptr) {
        WriteFile(space_.Path("image.hdb"), file);
        C_ZVFabHeaderBinFile local;
        if (hdb == nullptr) hdb = &local;
        hdb->SetTargetFile(Target().c_str());
        int result = hdb->LoadHeaderFile(space_.Path("image.hdb").c_str(), extract);
        error_ = hdb->ErrorText();
        return result;
    }

    std::string Target() const { return space_.Path("image.bin").string(); }

    Workspace space_;
    Bytes image_;
    std::string error_;
};

TEST_F(HdbFileTest, ReadsThePlainAndThePackedFormAlike) {
    for (bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed" : "plain");
        C_ZVFabHeaderBinFile hdb;
        ASSERT_EQ(Load(GoodFile(packed), 1, &hdb), 1) << error_;
        const C_ZVBinaryHeader& header = hdb.Header();
        EXPECT_EQ(header.ToolId(), kToolId);
        EXPECT_EQ(header.ToolVersion(), kToolVersion);
        EXPECT_EQ(header.PackKind(), packed ? kHdbPackZip : kHdbPackPlain);
        // The packed form's version field is the archive's first word.
        EXPECT_EQ(header.HeaderVersion(), packed ? 0x04034B50u : kHdbHeaderVersion);
        // The stored field is eight characters with no NUL, so this comparison works only if the
        // reader ends the string itself.
        EXPECT_STREQ(header.Text8().GetString(), "ABCDEFGH");
        EXPECT_STREQ(header.Text6().GetString(), "v1");
        EXPECT_EQ(hdb.VersionText(), "FW 1.2.3");
        ASSERT_EQ(hdb.MaskOptions().size(), 2u);
        EXPECT_EQ(hdb.MaskOptions()[1].Option, 0x101u);
        EXPECT_EQ(hdb.MaskOptions()[1].Value, 0x201u);
        EXPECT_EQ(ReadFile(Target()), image_);
    }
}

TEST_F(HdbFileTest, WithoutExtractionNoImageIsNeeded) {
    // The header chunk is plain although it declares a zipped image: the form of the header chunk
    // and the pack kind of the image are independent.
    Bytes header = PlainHeader(image_, kHdbPackZip);
    EXPECT_EQ(Load(Riff({{"hdr ", header}, {"ver ", VersionText("x")}}), 0), 1) << error_;
    EXPECT_FALSE(fs::exists(Target()));
    // The same bytes that loaded without extraction must fail once the image is asked for.
    EXPECT_EQ(Load(Riff({{"hdr ", header}, {"ver ", VersionText("x")}}), 1), 0);
    EXPECT_EQ(error_, "no image chunk");
}

struct LoadCase {
    const char* name;
    std::vector<Chunk> chunks;
    int expected;
    const char* form = "ZHDB";
};

TEST_F(HdbFileTest, ChecksEveryChunkOfTheHeader) {
    Bytes header = PlainHeader(image_, kHdbPackPlain);
    Bytes shortHeader(header.begin(), header.end() - 1);
    Bytes otherMaker = header;
    otherMaker[10] ^= 0x20;
    Bytes noMakerNul = header;
    // The maker field covers bytes 4 to 31, with the tool id starting at 32, so this fills its
    // last byte.
    noMakerNul[31] = '.';
    Bytes pack2 = header;
    pack2[118] = 2;
    Bytes ver = VersionText("v");
    // One byte less and, below, one byte more than the version size: the chunk must match it
    // exactly.
    Bytes ver31(ver.begin(), ver.end() - 1);
    Bytes ver33 = ver;
    ver33.push_back(0);
    // Mask option chunks need a 4-byte count followed by whole 8-byte pairs. So 4 bytes pass, 2
    // bytes cannot hold the count, and 8 bytes end in the middle of a pair.
    const LoadCase cases[] = {
        {"good", {{"hdr ", header}, {"ver ", ver}}, 1},
        {"form and signature in small letters", {{"hdr ", header}, {"ver ", ver}}, 1, "zhdb"},
        {"another form", {{"hdr ", header}, {"ver ", ver}}, 0, "ZHDC"},
        {"no header", {{"ver ", ver}}, 0},
        {"header of 127 bytes", {{"hdr ", shortHeader}, {"ver ", ver}}, 0},
        {"header chunk of 2 bytes", {{"hdr ", {1, 2}}, {"ver ", ver}}, 0},
        {"another maker", {{"hdr ", otherMaker}, {"ver ", ver}}, 0},
        {"maker text without its NUL", {{"hdr ", noMakerNul}, {"ver ", ver}}, 0},
        {"pack kind 2", {{"hdr ", pack2}, {"ver ", ver}}, 0},
        {"mask options of 4 bytes, count 0",
         {{"hdr ", header}, {"mopt", MaskOptions(0, 0)}, {"ver ", ver}},
         1},
        {"mask options of 8 bytes", {{"hdr ", header}, {"mopt", Bytes(8, 0)}, {"ver ", ver}}, 0},
        {"mask options of 2 bytes", {{"hdr ", header}, {"mopt", Bytes(2, 0)}, {"ver ", ver}}, 0},
        {"mask option count beyond the pairs",
         {{"hdr ", header}, {"mopt", MaskOptions(9, 1)}, {"ver ", ver}},
         1},
        {"no version", {{"hdr ", header}}, 0},
        {"version of 31 bytes", {{"hdr ", header}, {"ver ", ver31}}, 0},
        {"version of 33 bytes", {{"hdr ", header}, {"ver ", ver33}}, 0},
        {"the first chunk of an id counts", {{"hdr ", header}, {"ver ", ver31}, {"ver ", ver}}, 0},
        {"ids are exact", {{"HDR ", header}, {"ver ", ver}}, 0},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = Riff(c.chunks, c.form);
        // Riff takes the form as an argument but writes the signature in capitals, so it is
        // overwritten here. The case is picked by its name; renaming it would silently drop this
        // step.
        if (std::string(c.name).find("small letters") != std::string::npos)
            std::memcpy(file.data(), "riff", 4);
        C_ZVFabHeaderBinFile hdb;
        EXPECT_EQ(Load(file, 0, &hdb), c.expected) << error_;
        if (c.expected == 0) {
            EXPECT_FALSE(error_.empty());
        }
        // Nine options are declared but the chunk holds one pair, so the data bounds the list and
        // not the count.
        if (std::string(c.name) == "mask option count beyond the pairs") {
            EXPECT_EQ(hdb.MaskOptions().size(), 1u);
        }
    }
}

TEST_F(HdbFileTest, SkipsZeroBytesBetweenChunksAndStopsAtTheRiffSize) {
    Bytes header = PlainHeader(image_, kHdbPackPlain);
    Bytes file = Riff({{"hdr ", header}});
    // Three bytes, so that the version chunk starts at the odd offset 151 (12 + 8 + 128 + 3) and
    // cannot be found by assuming aligned chunks.
    file.insert(file.end(), {0, 0, 0});
    Bytes rest = Riff({{"ver ", VersionText("v")}});
    // The first 12 bytes are the second file's signature, size and form; only its chunk is wanted.
    file.insert(file.end(), rest.begin() + 12, rest.end());
    PutLe32(file, 4, static_cast<std::uint32_t>(file.size() - 8));
    EXPECT_EQ(Load(file, 0), 1) << error_;
    // A RIFF size that ends before the version chunk hides it.
    PutLe32(file, 4, static_cast<std::uint32_t>(4 + 8 + header.size()));
    // The size 4 + 8 + 128 = 140 counts from byte 8, so the RIFF data ends at byte 148, right
    // behind the header chunk.
    EXPECT_EQ(Load(file, 0), 0);
    EXPECT_EQ(error_, "no version chunk");
    // A size far beyond the file is bounded by the file.
    PutLe32(file, 4, 0xFFFFFFFF);
    EXPECT_EQ(Load(file, 0), 1) << error_;
}

TEST_F(HdbFileTest, ABadImageFailsAndLeavesNoTarget) {
    HdbZipPasswords passwords = ShippedPasswords();
    Bytes plain = PlainHeader(image_, kHdbPackPlain);
    Bytes packed = PlainHeader(image_, kHdbPackZip);
    Bytes badByteSum = plain;
    // Only one sum is spoiled in each copy, so each check has to fail by itself while the other
    // still agrees.
    badByteSum[124] ^= 1;
    Bytes badWordSum = plain;
    badWordSum[120] ^= 1;
    Bytes stored = space_.Zip(image_, passwords.bin, true);
    Bytes corrupt = stored;
    corrupt[corrupt.size() / 2] ^= 0x40;  // inside the stored data: a CRC error
    Bytes ver = VersionText("v");
    // The untouched stored archive must load, which shows that the CRC case fails because of its
    // changed byte and not because it is uncompressed. It stands last because Load does not remove
    // the target, and a file left by a success could be found by a later failing case.
    const LoadCase cases[] = {
        {"byte sum", {{"hdr ", badByteSum}, {"ver ", ver}, {"bin ", image_}}, 0},
        {"word sum", {{"hdr ", badWordSum}, {"ver ", ver}, {"bin ", image_}}, 0},
        {"empty image", {{"hdr ", plain}, {"ver ", ver}, {"bin ", {}}}, 0},
        {"wrong password", {{"hdr ", packed}, {"ver ", ver}, {"bin ", space_.Zip(image_, "not-it")}}, 0},
        {"header password on the image",
         {{"hdr ", packed}, {"ver ", ver}, {"bin ", space_.Zip(image_, passwords.header)}},
         0},
        {"crc error", {{"hdr ", packed}, {"ver ", ver}, {"bin ", corrupt}}, 0},
        {"image not zipped", {{"hdr ", packed}, {"ver ", ver}, {"bin ", image_}}, 0},
        {"stored archive", {{"hdr ", packed}, {"ver ", ver}, {"bin ", stored}}, 1},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Load(Riff(c.chunks), 1), c.expected) << error_;
        EXPECT_EQ(fs::exists(Target()), c.expected == 1);
    }
}

TEST_F(HdbFileTest, APackedHeaderNeedsItsPassword) {
    Bytes header = PlainHeader(image_, kHdbPackPlain);
    Bytes ver = VersionText("v");
    EXPECT_EQ(Load(Riff({{"hdr ", ZippedHeader(space_, header, "not-it")}, {"ver ", ver}}), 0), 0);
    EXPECT_NE(error_.find("packed header"), std::string::npos) << error_;
    // Without the settings file nothing packed can be read.
    fs::remove(space_.Path(kHdbPasswordsFile));
    // This reads the shipped settings file, not the workspace copy just removed, so the passwords
    // are still available to build the archive.
    HdbZipPasswords passwords = ShippedPasswords();
    EXPECT_EQ(Load(Riff({{"hdr ", ZippedHeader(space_, header, passwords.header)}, {"ver ", ver}}), 0), 0);
    EXPECT_NE(error_.find("zip passwords"), std::string::npos) << error_;
    // Passwords handed in directly need no settings file.
    C_ZVFabHeaderBinFile hdb;
    hdb.SetZipPasswords(passwords);
    EXPECT_EQ(Load(Riff({{"hdr ", ZippedHeader(space_, header, passwords.header)}, {"ver ", ver}}), 0, &hdb),
              1);
}

TEST_F(HdbFileTest, TheMembersStoredPathIsNeverUsed) {
    HdbZipPasswords passwords = ShippedPasswords();
    // Zip creates these folders inside its work folder and deletes them again, so a "sub" folder
    // in the workspace could only come from the reader.
    Bytes bin = space_.Zip(image_, passwords.bin, false, "sub/dir/evil.bin");
    EXPECT_EQ(
        Load(Riff({{"hdr ", PlainHeader(image_, kHdbPackZip)}, {"ver ", VersionText("v")}, {"bin ", bin}}),
             1),
        1)
        << error_;
    EXPECT_EQ(ReadFile(Target()), image_);
    EXPECT_FALSE(fs::exists(space_.Path("sub")));
}

TEST_F(HdbFileTest, TruncationAtEveryChunkBoundaryIsAnError) {
    for (bool packed : {false, true}) {
        Bytes file = GoodFile(packed);
        // Every chunk header starts at a boundary; cut there, inside the
        // header, and one byte before the end.
        std::vector<std::size_t> cuts = {0, 4, 11, 12, file.size() - 1};
        // Walks the chunks from byte 12, cutting after the identifier, after the size and after
        // the data. In the plain file the header chunk gives cuts at 16, 20 and 148. Riff adds no
        // padding, so the next chunk starts right at the end of the data.
        for (std::size_t at = 12; at + 8 <= file.size();) {
            cuts.push_back(at + 4);
            cuts.push_back(at + 8);
            std::uint32_t size = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | file[at + 7] << 24;
            at += 8 + size;
            cuts.push_back(at);
        }
        for (std::size_t cut : cuts) {
            // The last boundary is the end of the file, which would be no truncation at all.
            if (cut >= file.size()) continue;
            SCOPED_TRACE(cut);
            // Extraction is requested because the image is the last chunk: a cut right after the
            // version chunk leaves a header that could otherwise be accepted.
            EXPECT_EQ(Load(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)), 1), 0);
            EXPECT_FALSE(error_.empty());
            EXPECT_FALSE(fs::exists(Target()));
        }
    }
}

TEST_F(HdbFileTest, ReadsToolInfoFromARelativePath) {
    fs::path old = fs::current_path();
    fs::current_path(space_.Path(""));
    // The packed form makes the call depend on the password settings, which it takes from the
    // workspace's conf folder since it has no password argument.
    WriteFile(space_.Path("tool.hdb"), GoodFile(true));
    std::uint16_t id = 0;
    std::uint32_t version = 0;
    EXPECT_EQ(ReadHdbToolInfo("tool.hdb", &id, &version), 1);
    EXPECT_EQ(id, kToolId);
    EXPECT_EQ(version, kToolVersion);
    EXPECT_EQ(ReadHdbToolInfo("missing.hdb", &id, &version), 0);
    // The current folder belongs to the whole process, so it is restored before the workspace
    // deletes the folder. The checks above are EXPECTs, which do not return early and skip this.
    fs::current_path(old);
}

// Case is ignored and a dot is required. In "dir.hdb\a" the text after the last dot is "hdb\a", so
// the folder's extension does not count.
TEST(HdbNames, IsHdbFileLooksAtTheLastExtension) {
    const std::pair<const char*, bool> cases[] = {
        {"a.hdb", true}, {"a.HdB", true},   {"x.bin.hdb", true}, {"a.hdb.bin", false},
        {"hdb", false},  {"a.hdbx", false}, {"", false},         {"dir.hdb\\a", false},
    };
    for (auto [name, expected] : cases) EXPECT_EQ(IsHdbFile(name), expected) << name;
    EXPECT_FALSE(IsHdbFile(nullptr));
}

TEST(HdbSums, MatchTheWorkedExampleAndAnySplit) {
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5};
    C_SumRV whole;
    whole.Add(bytes, sizeof bytes);
    // Words are big-endian and XORed with their index: 0x0102 ^ 0 plus 0x0304 ^ 1 gives 0x0102 +
    // 0x0305 = 0x0407. The unpaired 5 counts only in the byte sum.
    EXPECT_EQ(whole.WordSum(), 0x0407u);
    EXPECT_EQ(whole.ByteSum(), 15u);
    // Words split between calls, and indices beyond 65535 wrap.
    Bytes image = Image(300001);
    C_SumRV pieces;
    // Steps run 1, 8, 57, 400, 775 and so on, giving offsets 0, 1, 9, 66, 466. Odd offsets split a
    // word between two calls, so the pending byte and the word index must carry over. The + 1
    // keeps the step above zero, and the minimum shortens the last piece.
    for (std::size_t at = 0, step = 1; at < image.size(); at += step, step = step * 7 % 1013 + 1)
        pieces.Add(&image[at], std::min(step, image.size() - at));
    EXPECT_EQ(pieces.ByteSum(), ByteSum(image));
    EXPECT_EQ(pieces.WordSum(), WordSum(image));
}

TEST(HdbSums, FileRangesStayInsideTheFile) {
    Workspace space;
    Bytes data = Image(100000);
    WriteFile(space.Path("data"), data);
    int fd = open(space.Path("data").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    C_SumRV all;
    EXPECT_TRUE(all.SumFileRange(fd, 0, C_SumRV::kToEnd));
    EXPECT_EQ(all.WordSum(), WordSum(data));
    C_SumRV part;
    EXPECT_TRUE(part.SumFileRange(fd, 10, 90000));
    EXPECT_EQ(part.ByteSum(), ByteSum(Bytes(data.begin() + 10, data.begin() + 90010)));
    C_SumRV end;
    // A range starting exactly at the end is valid and empty; one byte further, below, is an
    // error.
    EXPECT_TRUE(end.SumFileRange(fd, data.size(), C_SumRV::kToEnd));
    EXPECT_EQ(end.ByteSum(), 0u);
    C_SumRV bad;
    EXPECT_FALSE(bad.SumFileRange(fd, data.size() + 1, C_SumRV::kToEnd));
    // The length fits the file but the range would end 10 bytes past it, so it is refused rather
    // than shortened.
    EXPECT_FALSE(bad.SumFileRange(fd, 10, data.size()));
    close(fd);
}

TEST(HdbPasswords, TheShippedSettingsHoldBothAndErrorsNeverShowAPassword) {
    HdbZipPasswords shipped = ShippedPasswords();
    EXPECT_FALSE(shipped.header.empty());
    EXPECT_FALSE(shipped.bin.empty());
    EXPECT_NE(shipped.header, shipped.bin);
    Workspace space;
    // Both password values contain "secret", so the search below notices either one in a message.
    // Line numbers and setting names may appear.
    const std::pair<const char*, const char*> cases[] = {
        {"header_password = secret-one\n", "a password is missing"},
        {"header_password = secret-one\nbin_password\n", ":2: no '='"},
        {"header_password = secret-one\ncolour = secret-two\n", "unknown setting colour"},
    };
    for (auto [text, reason] : cases) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the loader opens the file.
        std::ofstream(space.Path("p.conf")) << text;
        HdbZipPasswords read;
        std::string problem = LoadHdbZipPasswords(space.Path("p.conf").string(), &read);
        EXPECT_NE(problem.find(reason), std::string::npos) << problem;
        EXPECT_EQ(problem.find("secret"), std::string::npos) << problem;
    }
    HdbZipPasswords read;
    EXPECT_NE(LoadHdbZipPasswords(space.Path("none.conf").string(), &read), "");
}

}  // namespace
