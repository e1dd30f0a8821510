// HDB files from outside: malformed and oversized inputs end in a clean error
// without reading or unpacking more than the format allows, and the cost of
// reading grows no faster than the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stepbase/hdb_file.h>
#include <test_counts.h>
#include <unistd.h>

#include "hdb_builder.h"

using namespace hdbtest;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// The uncompressed size of member 0 as the archive declares it, in the local
// header and in the central directory (found through the end record).
Bytes WithDeclaredSize(Bytes zip, std::uint32_t size) {
    PutLe32(zip, 22, size);
    std::size_t endRecord = zip.size() - 22;
    std::size_t central = zip[endRecord + 16] | zip[endRecord + 17] << 8 | zip[endRecord + 18] << 16 |
                          std::size_t{zip[endRecord + 19]} << 24;
    PutLe32(zip, central + 24, size);
    return zip;
}

class HdbLimitsTest : public ::testing::Test {
protected:
    HdbLimitsTest() : image_(Image(70001)), passwords_(ShippedPasswords()) {}

    std::string Path() const { return space_.Path("image.hdb").string(); }
    std::string Target() const { return space_.Path("image.bin").string(); }

    // Chunks, then a last chunk of lastSize bytes that holds only `first`:
    // the rest is a hole in the file, so no test writes megabytes.
    void WriteWithLargeLastChunk(std::vector<Chunk> chunks, const std::string& id, const Bytes& first,
                                 std::uint64_t lastSize) {
        chunks.push_back({id, first});
        Bytes file = Riff(chunks);
        PutLe32(file, file.size() - first.size() - 4, static_cast<std::uint32_t>(lastSize));
        std::uint64_t total = file.size() - first.size() + lastSize;
        PutLe32(file, 4, static_cast<std::uint32_t>(total - 8));
        WriteFile(Path(), file);
        ASSERT_EQ(truncate(Path().c_str(), static_cast<off_t>(total)), 0);
    }

    int Load(int extract) {
        C_ZVFabHeaderBinFile hdb;
        hdb.SetZipPasswords(passwords_);
        hdb.SetTargetFile(Target().c_str());
        int result = hdb.LoadHeaderFile(Path().c_str(), extract);
        error_ = hdb.ErrorText();
        return result;
    }

    Workspace space_;
    Bytes image_;
    HdbZipPasswords passwords_;
    std::string error_;
};

TEST_F(HdbLimitsTest, OversizedAndInconsistentPartsEndInACleanError) {
    Bytes plain = PlainHeader(image_, kHdbPackPlain);
    Bytes packed = PlainHeader(image_, kHdbPackZip);
    Bytes zippedHeader = ZippedHeader(space_, packed, passwords_.header);
    Bytes zippedImage = space_.Zip(image_, passwords_.bin);
    Bytes ver = VersionText("v");
    Bytes headerWord(plain.begin(), plain.begin() + 4);
    Bytes zipWord(zippedHeader.begin(), zippedHeader.begin() + 4);
    struct Case {
        const char* name;
        std::vector<Chunk> chunks;
        // A last chunk this large, holding only its first bytes (none: 0).
        std::string lastId;
        Bytes lastFirst;
        std::uint64_t lastSize;
        const char* error;
    };
    const Case cases[] = {
        {"packed header whose member is empty",
         {{"hdr ", space_.Zip({}, passwords_.header)}, {"ver ", ver}},
         "",
         {},
         0,
         "packed header: the zip member is empty"},
        {"packed header member declared beyond the bound",
         {{"hdr ", WithDeclaredSize(zippedHeader, 1u << 30)}, {"ver ", ver}},
         "",
         {},
         0,
         "packed header: the zip member is larger than 65536 bytes"},
        {"packed header member longer than it declares",
         {{"hdr ", WithDeclaredSize(zippedHeader, 10)}, {"ver ", ver}},
         "",
         {},
         0,
         "packed header: the zip member holds more than its declared 10 bytes"},
        {"packed image longer than it declares",
         {{"hdr ", packed}, {"ver ", ver}, {"bin ", WithDeclaredSize(zippedImage, 1000)}},
         "",
         {},
         0,
         "packed image: the zip member holds more than its declared 1000 bytes"},
        {"packed image shorter than it declares",
         {{"hdr ", packed}, {"ver ", ver}, {"bin ", WithDeclaredSize(zippedImage, 80000)}},
         "",
         {},
         0,
         "packed image: the zip member holds less than its declared 80000 bytes"},
        {"plain header chunk of 64 MiB",
         {},
         "hdr ",
         headerWord,
         64 * kMiB,
         "the header chunk is not 128 bytes"},
        {"packed header chunk of 64 MiB",
         {},
         "hdr ",
         zipWord,
         64 * kMiB,
         "the packed header chunk is larger than 1048576 bytes"},
        {"mask option chunk of 64 MiB",
         {{"hdr ", plain}},
         "mopt",
         Bytes(4, 0xFF),
         64 * kMiB + 4,
         "the mask option chunk is larger than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.lastSize == 0)
            WriteFile(Path(), Riff(c.chunks));
        else
            WriteWithLargeLastChunk(c.chunks, c.lastId, c.lastFirst, c.lastSize);
        testcounts::Reads before = testcounts::ReadsSoFar();
        EXPECT_EQ(Load(1), 0);
        testcounts::Reads after = testcounts::ReadsSoFar();
        EXPECT_EQ(error_, c.error);
        EXPECT_FALSE(fs::exists(Target()));
        // Sizes are checked before data is read: a few blocks at most.
        EXPECT_LT(after.bytes - before.bytes, 512 * 1024u);
    }
}

TEST_F(HdbLimitsTest, ValidFilesAtTheBoundsStillRead) {
    // A packed header member longer than the 124 bytes taken, and mask
    // options filling their bound.
    Bytes packed = PlainHeader(image_, kHdbPackZip);
    Bytes longMember(packed.begin() + 4, packed.end());
    longMember.resize(kHdbMaxHeaderMemberSize, 0x5A);
    Bytes masks(4 + (kHdbMaxMaskOptionSize - 4) / 8 * 8, 0);
    PutLe32(masks, 0, static_cast<std::uint32_t>((masks.size() - 4) / 8));
    WriteFile(Path(), Riff({{"hdr ", space_.Zip(longMember, passwords_.header)},
                            {"mopt", masks},
                            {"ver ", VersionText("v")},
                            {"bin ", space_.Zip(image_, passwords_.bin)}}));
    C_ZVFabHeaderBinFile hdb;
    hdb.SetZipPasswords(passwords_);
    hdb.SetTargetFile(Target().c_str());
    ASSERT_EQ(hdb.LoadHeaderFile(Path().c_str(), 1), 1) << hdb.ErrorText();
    EXPECT_EQ(hdb.Header().ToolId(), kToolId);
    EXPECT_EQ(hdb.MaskOptions().size(), (masks.size() - 4) / 8);
    EXPECT_EQ(ReadFile(Target()), image_);
}

// A good file with `padding` zero bytes and `emptyChunks` empty chunks of an
// identifier the format does not use between its header and version chunks.
Bytes PaddedFile(const Bytes& header, std::size_t padding, std::size_t emptyChunks) {
    Bytes file = Riff({{"hdr ", header}});
    file.resize(file.size() + padding, 0);
    for (std::size_t i = 0; i < emptyChunks; ++i) file.insert(file.end(), {'j', 'u', 'n', 'k', 0, 0, 0, 0});
    Bytes rest = Riff({{"ver ", VersionText("v")}});
    file.insert(file.end(), rest.begin() + 12, rest.end());
    PutLe32(file, 4, static_cast<std::uint32_t>(file.size() - 8));
    return file;
}

struct Cost {
    testcounts::Reads reads;
    testcounts::Allocations allocations;
};

TEST_F(HdbLimitsTest, ZeroPaddingIsReadInBlocks) {
    Bytes header = PlainHeader(image_, kHdbPackPlain);
    auto cost = [&](std::size_t padding) {
        WriteFile(Path(), PaddedFile(header, padding, 0));
        testcounts::Reads before = testcounts::ReadsSoFar();
        EXPECT_EQ(Load(0), 1) << error_;
        return testcounts::ReadsSoFar().calls - before.calls;
    };
    std::uint64_t once = cost(2 * kMiB);
    std::uint64_t twice = cost(4 * kMiB);
    EXPECT_LE(once, 2 * kMiB / (64 * 1024) + 16);
    EXPECT_LE(twice, 2 * once + 4);
}

TEST_F(HdbLimitsTest, ManyChunksCostNoMemoryPerChunk) {
    Bytes header = PlainHeader(image_, kHdbPackPlain);
    auto cost = [&](std::size_t chunks) {
        WriteFile(Path(), PaddedFile(header, 0, chunks));
        Cost before{testcounts::ReadsSoFar(), testcounts::AllocationsSoFar()};
        EXPECT_EQ(Load(0), 1) << error_;
        Cost after{testcounts::ReadsSoFar(), testcounts::AllocationsSoFar()};
        return Cost{{after.reads.calls - before.reads.calls, after.reads.bytes - before.reads.bytes},
                    {after.allocations.calls - before.allocations.calls,
                     after.allocations.bytes - before.allocations.bytes}};
    };
    Cost once = cost(50000);
    Cost twice = cost(100000);
    EXPECT_LE(twice.reads.calls, 2 * once.reads.calls + 4);
    // What the reader keeps does not grow with the chunk count.
    EXPECT_LE(twice.allocations.calls, once.allocations.calls + 16);
    EXPECT_LE(twice.allocations.bytes, once.allocations.bytes + 4096);
}

}  // namespace
