// Reading a file a block ahead of its user.
#include "scrivo/file_read_ahead.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_images.h"

namespace {

namespace fs = std::filesystem;

class FileReadAheadTest : public ::testing::Test {
protected:
    FileReadAheadTest() : path(fs::temp_directory_path() / ("read-ahead-" + std::to_string(::getpid()))) {}
    ~FileReadAheadTest() override { fs::remove(path); }

    void Write(const std::vector<std::uint8_t>& bytes) const {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Every block up to the first empty one.
    static std::vector<std::vector<std::uint8_t>> TakeAll(C_FileReadAhead& reader) {
        std::vector<std::vector<std::uint8_t>> blocks;
        for (C_FileReadAhead::Block block = reader.Next(); block.size > 0; block = reader.Next())
            blocks.emplace_back(block.data, block.data + block.size);
        return blocks;
    }

    fs::path path;
};

TEST_F(FileReadAheadTest, GivesTheAskedLengthInBlocks) {
    const std::vector<std::uint8_t> file = rwtest::Pattern(10'000);
    Write(file);
    const struct {
        std::size_t blockSize;
        std::uint64_t length;
        std::vector<std::size_t> sizes;  // of the blocks given
    } cases[] = {
        {1000, 10'000, std::vector<std::size_t>(10, 1000)},
        {4096, 10'000, {4096, 4096, 1808}},
        {4096, 5000, {4096, 904}},           // the rest of the file is not read
        {4096, 0, {}},                       // nothing to read
        {4096, 12'000, {4096, 4096, 1808}},  // the file ends early: a short block, then nothing
        {1000, 12'000, std::vector<std::size_t>(10, 1000)},  // ends on a block's edge: the next is empty
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.blockSize) + " " + std::to_string(c.length));
        C_FileReadAhead reader;
        ASSERT_TRUE(reader.Open(path.string(), c.blockSize, c.length));
        std::vector<std::uint8_t> joined;
        std::vector<std::size_t> sizes;
        for (const auto& block : TakeAll(reader)) {
            sizes.push_back(block.size());
            joined.insert(joined.end(), block.begin(), block.end());
        }
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_TRUE(std::equal(joined.begin(), joined.end(), file.begin()));
        EXPECT_EQ(reader.Next().size, 0u);
    }
}

TEST_F(FileReadAheadTest, ReadsNoMoreThanOneBlockAhead) {
    Write(rwtest::Pattern(4000));
    C_FileReadAhead reader;
    ASSERT_TRUE(reader.Open(path.string(), 1000, 4000));
    ASSERT_EQ(reader.Next().size, 1000u);
    // The second block may be read already; the third is read only once the second is taken.
    fs::resize_file(path, 2010);
    EXPECT_EQ(reader.Next().size, 1000u);
    EXPECT_EQ(reader.Next().size, 10u);
    EXPECT_EQ(reader.Next().size, 0u);
}

TEST_F(FileReadAheadTest, AMissingFileCannotBeOpenedAndAnUnfinishedOneStopsCleanly) {
    C_FileReadAhead missing;
    EXPECT_FALSE(missing.Open((path.string() + "-none"), 512, 512));
    EXPECT_EQ(missing.Next().size, 0u);

    Write(rwtest::Pattern(100'000));
    C_FileReadAhead unfinished;
    ASSERT_TRUE(unfinished.Open(path.string(), 512, 100'000));
    EXPECT_EQ(unfinished.Next().size, 512u);
    // Goes out of scope with its reader waiting for a free block.
}

}  // namespace
