/*
 * Turns a file into an authenticated, pass-phrase-protected one and back, using libsodium. Both
 * directions check the key-derivation limits, derive a key from the pass phrase and the salt in
 * the header, then pass the text through a secret stream one chunk at a time. The header must be
 * complete before it is written, since starting the stream fills its last 24 bytes. Deciphering
 * writes each chunk once it has been authenticated, so a later failure can find text already in
 * the target, and the outer function then empties it.
 */
#include "cipher_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace cryptane {
namespace {

constexpr unsigned char kMagic[8] = {'Z', 'V', 'C', 'R', 'Y', 'P', 'T', 0x01};
constexpr std::size_t kChunk = 64 * 1024;
// The part of the header before the stream header: 8 + 4 + 4 + 16 = 32 bytes. With the 24 bytes of
// the stream header, kHeader is 56.
constexpr std::size_t kPrefix = sizeof kMagic + 4 + 4 + crypto_pwhash_SALTBYTES;
constexpr std::size_t kHeader = kPrefix + crypto_secretstream_xchacha20poly1305_HEADERBYTES;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Writes the lowest byte first whatever the machine's own byte order: 65536 becomes 00 00 01 00.
void PutU32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t GetU32(const unsigned char* p) {
    // Each byte is widened before the shift; a plain unsigned char would be promoted to int, and a
    // high top byte shifted by 24 would not fit in it.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

bool SodiumReady() {
    // sodium_init returns 1 when it has already run, so only a negative value is a failure. The
    // static keeps the first outcome, even a failed one, for the life of the process.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Opens the target for writing without following a link planted at its name.
File OpenTarget(const char* path) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, before
    // O_TRUNC can empty what it points to. The mode 0600 applies only when the file is created.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) ::close(fd);
    return File(f);
}

bool DeriveKey(unsigned char* key, const char* passPhrase, const unsigned char* salt, KdfLimits limits) {
    // A nonzero return usually means that the memory asked for could not be had, which is why
    // callers report OutOfMemory. The KiB count is widened before the multiplication so the
    // product is not cut to 32 bits.
    return crypto_pwhash(key, crypto_secretstream_xchacha20poly1305_KEYBYTES, passPhrase,
                         std::strlen(passPhrase), salt, limits.opsLimit,
                         std::size_t(limits.memLimitKiB) * 1024, crypto_pwhash_ALG_ARGON2ID13) == 0;
}

// Whether the limits lie between libsodium's minimum and what new files are
// written with.
bool KdfLimitsAllowed(KdfLimits limits) {
    const KdfLimits most = DefaultKdfLimits();
    // Both ends are inclusive. A limit of 1 KiB gives 1024 bytes, below libsodium's minimum, and
    // is refused.
    return limits.opsLimit >= crypto_pwhash_OPSLIMIT_MIN && limits.opsLimit <= most.opsLimit &&
           std::size_t(limits.memLimitKiB) * 1024 >= crypto_pwhash_MEMLIMIT_MIN &&
           limits.memLimitKiB <= most.memLimitKiB;
}

bool ReadExact(std::FILE* f, unsigned char* p, std::size_t n) {
    return std::fread(p, 1, n, f) == n;
}

}  // namespace

const char* ResultText(Result result) {
    switch (result) {
        case Result::Ok:
            return "ok";
        case Result::CannotOpenSource:
            return "cannot open the source file";
        case Result::CannotWriteTarget:
            return "cannot write the target file";
        case Result::NotEnciphered:
            return "the file is not enciphered";
        case Result::WrongPassOrDamaged:
            return "wrong pass phrase, or the file was altered";
        case Result::Truncated:
            return "the file is cut short";
        case Result::TrailingData:
            return "unexpected data after the end of the file";
        case Result::OutOfMemory:
            return "out of memory";
        case Result::BadKdfLimits:
            return "key-derivation limits out of range";
    }
    return "unknown result";
}

KdfLimits DefaultKdfLimits() {
    return {static_cast<std::uint32_t>(crypto_pwhash_OPSLIMIT_INTERACTIVE),
            static_cast<std::uint32_t>(crypto_pwhash_MEMLIMIT_INTERACTIVE / 1024)};
}

bool IsEncipheredFile(const char* path) {
    File f(std::fopen(path, "rb"));
    if (!f) return false;
    unsigned char head[kHeader];
    // The full 56-byte header must be present, so a file holding just the magic does not count.
    // Neither the limits nor the pass phrase is examined.
    return ReadExact(f.get(), head, sizeof head) && std::memcmp(head, kMagic, sizeof kMagic) == 0;
}

Result EncipherFile(const char* source, const char* target, const char* passPhrase, KdfLimits limits) {
    if (!SodiumReady()) return Result::OutOfMemory;
    // Checked before either file is opened, so refused limits neither create nor empty a target.
    if (!KdfLimitsAllowed(limits)) return Result::BadKdfLimits;
    File in(std::fopen(source, "rb"));
    if (!in) return Result::CannotOpenSource;
    File out = OpenTarget(target);
    if (!out) return Result::CannotWriteTarget;

    unsigned char header[kHeader];
    std::memcpy(header, kMagic, sizeof kMagic);
    PutU32(header + 8, limits.opsLimit);
    PutU32(header + 12, limits.memLimitKiB);
    unsigned char* salt = header + 16;
    randombytes_buf(salt, crypto_pwhash_SALTBYTES);

    unsigned char key[crypto_secretstream_xchacha20poly1305_KEYBYTES];
    if (!DeriveKey(key, passPhrase, salt, limits)) return Result::OutOfMemory;
    crypto_secretstream_xchacha20poly1305_state state;
    crypto_secretstream_xchacha20poly1305_init_push(&state, header + kPrefix, key);
    // The stream state now holds what it needs, so the key is wiped at once.
    sodium_memzero(key, sizeof key);
    if (std::fwrite(header, 1, sizeof header, out.get()) != sizeof header) return Result::CannotWriteTarget;

    std::vector<unsigned char> plain(kChunk);
    std::vector<unsigned char> sealed(kChunk + crypto_secretstream_xchacha20poly1305_ABYTES);
    // Read one chunk ahead so the last one can carry the FINAL tag.
    std::size_t have = std::fread(plain.data(), 1, kChunk, in.get());
    std::vector<unsigned char> next(kChunk);
    for (;;) {
        // A short read means the end or an error, so only a full chunk is followed by another
        // read. A text of exactly 65536 bytes gets nextHave 0 and its one chunk is final; an empty
        // text still yields one sealed chunk of 17 bytes.
        std::size_t nextHave = have == kChunk ? std::fread(next.data(), 1, kChunk, in.get()) : 0;
        // Tested before sealing, so that a read error is not taken for the end of the text and
        // given the FINAL tag.
        if (std::ferror(in.get())) return Result::CannotOpenSource;
        const bool last = nextHave == 0;
        unsigned long long sealedLen = 0;
        crypto_secretstream_xchacha20poly1305_push(
            &state, sealed.data(), &sealedLen, plain.data(), have, nullptr, 0,
            last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : 0);
        unsigned char len[4];
        PutU32(len, static_cast<std::uint32_t>(sealedLen));
        if (std::fwrite(len, 1, 4, out.get()) != 4 ||
            std::fwrite(sealed.data(), 1, sealedLen, out.get()) != sealedLen)
            return Result::CannotWriteTarget;
        if (last) break;
        plain.swap(next);
        have = nextHave;
    }
    sodium_memzero(plain.data(), plain.size());
    // fsync sees only what has reached the kernel, so the stdio buffer is flushed first.
    if (std::fflush(out.get()) != 0 || ::fsync(::fileno(out.get())) != 0) return Result::CannotWriteTarget;
    // release() gives up ownership, so the deleter does not close the file a second time.
    if (std::fclose(out.release()) != 0) return Result::CannotWriteTarget;
    return Result::Ok;
}

namespace {

Result DecipherInto(std::FILE* in, std::FILE* out, const char* passPhrase) {
    unsigned char header[kHeader];
    if (!ReadExact(in, header, sizeof header) || std::memcmp(header, kMagic, sizeof kMagic) != 0)
        return Result::NotEnciphered;
    const KdfLimits limits{GetU32(header + 8), GetU32(header + 12)};
    if (!KdfLimitsAllowed(limits)) return Result::BadKdfLimits;

    unsigned char key[crypto_secretstream_xchacha20poly1305_KEYBYTES];
    if (!DeriveKey(key, passPhrase, header + 16, limits)) return Result::OutOfMemory;
    crypto_secretstream_xchacha20poly1305_state state;
    const int init = crypto_secretstream_xchacha20poly1305_init_pull(&state, header + kPrefix, key);
    sodium_memzero(key, sizeof key);
    if (init != 0) return Result::WrongPassOrDamaged;

    std::vector<unsigned char> sealed(kChunk + crypto_secretstream_xchacha20poly1305_ABYTES);
    std::vector<unsigned char> plain(kChunk);
    for (;;) {
        unsigned char len[4];
        if (!ReadExact(in, len, 4)) return Result::Truncated;
        const std::uint32_t sealedLen = GetU32(len);
        // The lower bound is the 17 bytes that sealing adds. The upper bound, 65553, keeps the
        // read inside sealed and the result, 17 bytes shorter, inside plain.
        if (sealedLen < crypto_secretstream_xchacha20poly1305_ABYTES || sealedLen > sealed.size())
            return Result::WrongPassOrDamaged;
        if (!ReadExact(in, sealed.data(), sealedLen)) return Result::Truncated;
        unsigned long long plainLen = 0;
        unsigned char tag = 0;
        // A wrong pass phrase still derives a key, and shows itself here. The state advances with
        // each chunk, so a moved or dropped chunk fails as well.
        if (crypto_secretstream_xchacha20poly1305_pull(&state, plain.data(), &plainLen, &tag, sealed.data(),
                                                       sealedLen, nullptr, 0) != 0)
            return Result::WrongPassOrDamaged;
        if (std::fwrite(plain.data(), 1, plainLen, out) != plainLen) return Result::CannotWriteTarget;
        if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL) break;
    }
    if (std::fgetc(in) != EOF) return Result::TrailingData;
    return Result::Ok;
}

}  // namespace

Result DecipherFile(const char* source, const char* target, const char* passPhrase) {
    if (!SodiumReady()) return Result::OutOfMemory;
    File in(std::fopen(source, "rb"));
    if (!in) return Result::CannotOpenSource;
    File out = OpenTarget(target);
    if (!out) return Result::CannotWriteTarget;
    Result result = DecipherInto(in.get(), out.get(), passPhrase);
    // Flushed while failure can still reach the clean-up below.
    if (result == Result::Ok && std::fflush(out.get()) != 0) result = Result::CannotWriteTarget;
    if (result != Result::Ok) {
        // Leave nothing of a partly deciphered text behind.
        std::fflush(out.get());
        // The flush just before matters: text left in the buffer would otherwise be written by
        // fclose after the truncation.
        if (::ftruncate(::fileno(out.get()), 0) != 0) result = Result::CannotWriteTarget;
        return result;
    }
    if (std::fclose(out.release()) != 0) return Result::CannotWriteTarget;
    return Result::Ok;
}

}  // namespace cryptane
