/*
 * Exercises the cipher functions directly, then the shared library through its export, and finally
 * the command-line tool. Most tests build an enciphered file from a known byte pattern, alter or
 * cut a copy of it, and check both the result code and what is left in the target. Each test works
 * in a directory of its own, where p.txt is the plain text, c.bin the enciphered file, t.bin a
 * damaged copy and d.txt the deciphered output.
 */
#include "cipher_file.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cryptane/cryptane.h"

namespace fs = std::filesystem;
using cryptane::Result;

namespace {

// The smallest key-derivation cost keeps the tests quick; the format stores
// the cost, so deciphering follows whatever the file says.
const cryptane::KdfLimits kFast{static_cast<std::uint32_t>(crypto_pwhash_OPSLIMIT_MIN),
                                static_cast<std::uint32_t>(crypto_pwhash_MEMLIMIT_MIN / 1024)};

// Gives each test an empty directory and small helpers for whole-file reads and writes.
class CipherFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests that run in parallel processes apart; a leftover
        // directory of the same name is removed first.
        dir_ = fs::temp_directory_path() / ("cryptane-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Returns a temporary string, so Path(...).c_str() is valid only within the full expression
    // that uses it, as in the calls below.
    std::string Path(const char* name) const { return (dir_ / name).string(); }

    static void Write(const std::string& path, const std::vector<unsigned char>& bytes) {
        // The stream is a temporary, so it is closed and its bytes are flushed by the end of the
        // statement.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    static std::vector<unsigned char> Read(const std::string& path) {
        // A missing file also reads as empty, so an empty result alone does not prove that the
        // file exists.
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static std::vector<unsigned char> Pattern(std::size_t n) {
        std::vector<unsigned char> v(n);
        // The first term repeats every 256 bytes; the second grows by one every 512, so
        // neighbouring chunks differ. Byte 0 is 0, while byte 65536 is 128.
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 7 + (i >> 9));
        return v;
    }
    // Enciphers `n` pattern bytes into "c.bin" and returns the file's bytes.
    std::vector<unsigned char> MakeEnciphered(std::size_t n) {
        Write(Path("p.txt"), Pattern(n));
        // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_EQ(
            cryptane::EncipherFile(Path("p.txt").c_str(), Path("c.bin").c_str(), "QuillRavenDusk", kFast),
            Result::Ok);
        return Read(Path("c.bin"));
    }

    fs::path dir_;
};

TEST_F(CipherFileTest, RoundTripsAcrossChunkBoundaries) {
    // The sizes surround the 65536-byte chunk: nothing, one byte, one short of a chunk, exactly
    // one, one over, and four chunks of which the last holds 3392 bytes.
    for (std::size_t n : {0u, 1u, 65535u, 65536u, 65537u, 200000u}) {
        SCOPED_TRACE(n);
        MakeEnciphered(n);
        EXPECT_TRUE(cryptane::IsEncipheredFile(Path("c.bin").c_str()));
        ASSERT_EQ(cryptane::DecipherFile(Path("c.bin").c_str(), Path("d.txt").c_str(), "QuillRavenDusk"),
                  Result::Ok);
        EXPECT_EQ(Read(Path("d.txt")), Pattern(n));
    }
}

TEST_F(CipherFileTest, SameTextTwiceGivesDifferentFiles) {
    const auto first = MakeEnciphered(1000);
    const auto second = MakeEnciphered(1000);
    EXPECT_NE(first, second);  // fresh salt and stream header each time
}

TEST_F(CipherFileTest, PlainFileIsNotEnciphered) {
    Write(Path("plain.xml"), {'<', 'a', '>'});
    EXPECT_FALSE(cryptane::IsEncipheredFile(Path("plain.xml").c_str()));
    EXPECT_FALSE(cryptane::IsEncipheredFile(Path("missing").c_str()));
    // Three bytes cannot fill the 56-byte header, so the file is refused before a key is derived.
    EXPECT_EQ(cryptane::DecipherFile(Path("plain.xml").c_str(), Path("d.txt").c_str(), "x"),
              Result::NotEnciphered);
    EXPECT_EQ(cryptane::DecipherFile(Path("missing").c_str(), Path("d.txt").c_str(), "x"),
              Result::CannotOpenSource);
}

TEST_F(CipherFileTest, WrongPassPhraseLeavesNoText) {
    MakeEnciphered(100000);
    Write(Path("d.txt"), {'o', 'l', 'd'});
    // The pass phrase differs only in the case of its last letter. The first chunk already fails
    // to authenticate, and the old content is gone because opening the target truncates it.
    EXPECT_EQ(cryptane::DecipherFile(Path("c.bin").c_str(), Path("d.txt").c_str(), "QuillRavenDusK"),
              Result::WrongPassOrDamaged);
    EXPECT_TRUE(Read(Path("d.txt")).empty());
}

TEST_F(CipherFileTest, EveryTruncationIsDetected) {
    // The first chunk ends at 56 + 4 + 65553 = 65613. The second seals the remaining 4464 bytes
    // into 4481, so the whole file has 70098.
    const auto whole = MakeEnciphered(70000);  // two chunks
    // The file header is 56 bytes; each chunk is a 4-byte length and 64 KiB + 17 sealed bytes. Cut inside the
    // header, inside the first length, right after it, inside the first chunk, exactly after the first
    // (non-final) chunk, inside the second length, and one byte short.
    for (std::size_t cut : {std::size_t(10), std::size_t(58), std::size_t(60), std::size_t(1000),
                            std::size_t(65613), std::size_t(65615), whole.size() - 1}) {
        SCOPED_TRACE(cut);
        Write(Path("t.bin"), std::vector<unsigned char>(whole.begin(), whole.begin() + cut));
        const Result r =
            cryptane::DecipherFile(Path("t.bin").c_str(), Path("d.txt").c_str(), "QuillRavenDusk");
        // Only failure is required, as the code depends on the cut: 10 bytes give NotEnciphered,
        // the longer cuts Truncated. At 65613 the first chunk has already been written out, so the
        // empty target shows that it was removed again.
        EXPECT_NE(r, Result::Ok);
        EXPECT_TRUE(Read(Path("d.txt")).empty());
    }
}

TEST_F(CipherFileTest, TamperingAnywhereIsDetected) {
    const auto whole = MakeEnciphered(70000);
    // Cost field, salt, stream header, the first length, a sealed byte, the last sealed byte.
    for (std::size_t at : {std::size_t(8), std::size_t(20), std::size_t(40), std::size_t(57),
                           std::size_t(100), whole.size() - 1}) {
        SCOPED_TRACE(at);
        auto bad = whole;
        // One flipped bit is enough. At offset 8 the pass count goes from 1 to 0 and the limits
        // are refused; at 57 the length 65553 becomes 65809, more than a chunk can hold.
        bad[at] ^= 0x01;
        Write(Path("t.bin"), bad);
        EXPECT_NE(cryptane::DecipherFile(Path("t.bin").c_str(), Path("d.txt").c_str(), "QuillRavenDusk"),
                  Result::Ok);
        EXPECT_TRUE(Read(Path("d.txt")).empty());
    }
}

TEST_F(CipherFileTest, DataAfterTheFinalChunkIsRefused) {
    auto whole = MakeEnciphered(10);
    // The FINAL chunk still authenticates, so only the check for a further byte can notice this.
    whole.push_back(0);
    Write(Path("t.bin"), whole);
    EXPECT_EQ(cryptane::DecipherFile(Path("t.bin").c_str(), Path("d.txt").c_str(), "QuillRavenDusk"),
              Result::TrailingData);
    EXPECT_TRUE(Read(Path("d.txt")).empty());
}

TEST_F(CipherFileTest, AHeaderAskingMoreThanNewFilesUseIsRefusedBeforeAnyKeyIsDerived) {
    // An empty text gives the smallest whole file: 77 bytes.
    const auto whole = MakeEnciphered(0);
    // 56 header bytes, a 4-byte length and 17 sealed bytes. The loop below rewrites fixed offsets,
    // so the layout is confirmed first.
    ASSERT_EQ(whole.size(), 77u);
    const cryptane::KdfLimits most = cryptane::DefaultKdfLimits();
    // The first four cases ask too much, the last two too little; the first two and the last two
    // break a single limit, leaving the other within range.
    const struct {
        const char* name;
        std::uint32_t ops, memKiB;
    } cases[] = {
        {"one pass more than new files", most.opsLimit + 1, kFast.memLimitKiB},
        {"1 KiB more than new files", kFast.opsLimit, most.memLimitKiB + 1},
        {"16 passes over 1 GiB", 16, 1024 * 1024},
        {"the most the fields hold", 0xFFFFFFFF, 0xFFFFFFFF},
        {"no pass", 0, kFast.memLimitKiB},
        {"1 KiB", kFast.opsLimit, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto forged = whole;
        // Repeats the format's little-endian order: 65537 KiB is stored as 01 00 01 00 from offset
        // 12.
        for (int i = 0; i < 4; ++i) {
            forged[8 + i] = static_cast<unsigned char>(c.ops >> (8 * i));
            forged[12 + i] = static_cast<unsigned char>(c.memKiB >> (8 * i));
        }
        Write(Path("t.bin"), forged);
        Write(Path("d.txt"), {'o', 'l', 'd'});
        EXPECT_EQ(cryptane::DecipherFile(Path("t.bin").c_str(), Path("d.txt").c_str(), "QuillRavenDusk"),
                  Result::BadKdfLimits);
        EXPECT_TRUE(Read(Path("d.txt")).empty());
        // What the reader refuses, the writer does not make.
        EXPECT_EQ(cryptane::EncipherFile(Path("d.txt").c_str(), Path("n.bin").c_str(), "QuillRavenDusk",
                                         {c.ops, c.memKiB}),
                  Result::BadKdfLimits);
        // The writer checks limits before it opens its target, so no file appears.
        EXPECT_FALSE(fs::exists(Path("n.bin")));
    }
}

TEST_F(CipherFileTest, TargetLinkIsNotFollowed) {
    MakeEnciphered(10);
    Write(Path("victim"), {'k', 'e', 'e', 'p'});
    fs::create_symlink(Path("victim"), Path("link"));
    // Opening the link itself fails, so the file behind it is neither truncated nor written.
    EXPECT_EQ(cryptane::DecipherFile(Path("c.bin").c_str(), Path("link").c_str(), "QuillRavenDusk"),
              Result::CannotWriteTarget);
    EXPECT_EQ(Read(Path("victim")), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
}

TEST_F(CipherFileTest, LibraryExportsOneFactoryWithTheFixedOperations) {
    void* lib = ::dlopen(CRYPTANE_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    // dlsym returns an untyped pointer; the typedef supplies the export's signature.
    auto create =
        reinterpret_cast<PFN_ZVAPI_CreateCryptaneInstance>(::dlsym(lib, ZVAPI_CREATE_CRYPTANE_INSTANCE_NAME));
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(::dlsym(lib, "_ZN8cryptane11DecipherFileEPKcS1_S1_"), nullptr);  // internals stay hidden

    Write(Path("p.txt"), Pattern(3000));
    I_ZVCryptane* c = create();
    ASSERT_NE(c, nullptr);
    // This path passes no limits, so it uses the default cost and derives keys more slowly than
    // the tests with kFast.
    EXPECT_TRUE(c->EncryptFile(Path("p.txt").c_str(), Path("c.bin").c_str(), "QuillRavenDusk"));
    EXPECT_TRUE(c->IsEncryptedFile(Path("c.bin").c_str()));
    EXPECT_FALSE(c->IsEncryptedFile(Path("p.txt").c_str()));
    EXPECT_FALSE(c->IsEncryptedFile(nullptr));
    EXPECT_TRUE(c->DecryptFile(Path("c.bin").c_str(), Path("d.txt").c_str(), "QuillRavenDusk"));
    EXPECT_EQ(Read(Path("d.txt")), Pattern(3000));
    EXPECT_FALSE(c->DecryptFile(Path("c.bin").c_str(), Path("d.txt").c_str(), "other"));
    EXPECT_FALSE(c->DecryptFile(nullptr, Path("d.txt").c_str(), "QuillRavenDusk"));
    // Must come before dlclose, since the code that deletes the instance lives in the library.
    c->Release();
    ::dlclose(lib);
}

TEST_F(CipherFileTest, ToolEnciphersChecksAndDeciphers) {
    Write(Path("p.txt"), Pattern(500));
    std::ofstream(Path("pass")) << "QuillRavenDusk\n";
    const std::string tool = CRYPTANE_TOOL;
    auto run = [](const std::string& cmd) {
        // system returns a wait status, from which WEXITSTATUS takes the exit code. The shell
        // splits the command at spaces, so the paths must contain none.
        return WEXITSTATUS(std::system((cmd + " 2>/dev/null >/dev/null").c_str()));
    };
    EXPECT_EQ(run(tool + " encipher " + Path("p.txt") + " " + Path("c.bin") + " " + Path("pass")), 0);
    EXPECT_EQ(run(tool + " check " + Path("c.bin")), 0);
    // The tool exits with 0 for success, 1 for a negative check or a failed operation, and 2 for
    // an unknown command.
    EXPECT_EQ(run(tool + " check " + Path("p.txt")), 1);
    EXPECT_EQ(run(tool + " decipher " + Path("c.bin") + " " + Path("d.txt") + " " + Path("pass")), 0);
    EXPECT_EQ(Read(Path("d.txt")), Pattern(500));
    std::ofstream(Path("wrong")) << "nope\n";
    EXPECT_EQ(run(tool + " decipher " + Path("c.bin") + " " + Path("d.txt") + " " + Path("wrong")), 1);
    EXPECT_EQ(run(tool + " decipher " + Path("c.bin") + " " + Path("d.txt") + " " + Path("nopassfile")), 1);
    EXPECT_EQ(run(tool + " frobnicate"), 2);
}

}  // namespace
