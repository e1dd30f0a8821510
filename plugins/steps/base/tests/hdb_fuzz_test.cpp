// Mutated HDB files: the reader must end every one with a clean answer, and
// an image it accepts must be the one its header sums describe.
#include <gtest/gtest.h>
#include <stepbase/hdb_file.h>

#include <random>

#include "hdb_builder.h"

using namespace hdbtest;

namespace {

Bytes Mutate(const Bytes& good, std::mt19937& random) {
    Bytes file = good;
    auto pick = [&](std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
    };
    switch (pick(5)) {
        case 0:  // flip a few bytes
            for (std::size_t n = 1 + pick(4); n > 0; --n)
                file[pick(file.size())] ^= static_cast<std::uint8_t>(1 + pick(255));
            break;
        case 1:  // a chunk size or the RIFF size set to an extreme
        {
            std::size_t at = 4 + pick(file.size() - 8);
            std::uint32_t value = pick(2) ? 0xFFFFFFFFu : static_cast<std::uint32_t>(pick(300));
            PutLe32(file, at, value);
            break;
        }
        case 2:  // truncate
            file.resize(pick(file.size()));
            break;
        case 3:  // insert junk
            file.insert(file.begin() + static_cast<std::ptrdiff_t>(pick(file.size())), 1 + pick(16),
                        static_cast<std::uint8_t>(pick(256)));
            break;
        default:  // overwrite a run with zeros
        {
            std::size_t at = pick(file.size());
            std::size_t count = std::min(file.size() - at, 1 + pick(64));
            std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(at), count, 0);
            break;
        }
    }
    return file;
}

TEST(HdbFuzz, MutatedFilesGetACleanAnswer) {
    Workspace space;
    HdbZipPasswords passwords = ShippedPasswords();
    Bytes image = Image(3000);
    const Bytes goods[] = {
        Riff({{"hdr ", PlainHeader(image, kHdbPackPlain)},
              {"mopt", Bytes(12, 1)},
              {"ver ", VersionText("v")},
              {"bin ", image}}),
        Riff({{"hdr ", ZippedHeader(space, PlainHeader(image, kHdbPackZip), passwords.header)},
              {"ver ", VersionText("v")},
              {"bin ", space.Zip(image, passwords.bin)}}),
    };
    std::mt19937 random(20261216);
    std::string path = space.Path("fuzz.hdb").string();
    std::string target = space.Path("fuzz.bin").string();
    int accepted = 0;
    for (int round = 0; round < 800; ++round) {
        Bytes file = Mutate(goods[round % 2], random);
        WriteFile(path, file);
        C_ZVFabHeaderBinFile hdb;
        hdb.SetZipPasswords(passwords);
        hdb.SetTargetFile(target.c_str());
        int result = hdb.LoadHeaderFile(path.c_str(), 1);
        ASSERT_TRUE(result == 0 || result == 1);
        if (result == 0) {
            EXPECT_FALSE(hdb.ErrorText().empty()) << round;
            EXPECT_FALSE(fs::exists(target)) << round;
            continue;
        }
        ++accepted;
        Bytes extracted = ReadFile(target);
        EXPECT_EQ(ByteSum(extracted), hdb.Header().ByteSum()) << round;
        EXPECT_EQ(WordSum(extracted), hdb.Header().WordSum()) << round;
        fs::remove(target);
    }
    // Some mutations (zeros between chunks, an unread header byte) keep the file good.
    EXPECT_GT(accepted, 0);
}

}  // namespace
