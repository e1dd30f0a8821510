// Enciphered file format (all integers little-endian):
//   magic      8 bytes  "ZVCRYPT\x01"
//   opslimit   u32      Argon2id passes
//   memlimit   u32      Argon2id memory in KiB
//   salt       16 bytes
//   header     24 bytes secret-stream header
//   chunks     each: u32 cipher length, then that many bytes; the last chunk
//              carries the FINAL tag and nothing may follow it
// The key comes from the pass phrase through Argon2id; each chunk is sealed
// with XChaCha20-Poly1305 in a secret stream, so tampering, reordering and
// truncation are all detected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cryptane {

enum class Result {
    Ok,
    CannotOpenSource,
    CannotWriteTarget,
    NotEnciphered,       // no magic, or a header that is cut short
    WrongPassOrDamaged,  // authentication failed: wrong pass phrase or altered data
    Truncated,           // the stream ends before its final chunk
    TrailingData,        // bytes after the final chunk
    OutOfMemory,
    BadKdfLimits,  // a key-derivation cost outside what enciphered files are written with
};

const char* ResultText(Result result);

struct KdfLimits {
    std::uint32_t opsLimit;
    std::uint32_t memLimitKiB;
};

// The limits used for new files: libsodium's interactive profile. They are
// also the most a file may ask for: a header asking more is refused before
// any key is derived, so a forged header costs neither memory nor time.
KdfLimits DefaultKdfLimits();

bool IsEncipheredFile(const char* path);
// Limits between libsodium's minimum and the defaults; others give BadKdfLimits.
Result EncipherFile(const char* source, const char* target, const char* passPhrase,
                    KdfLimits limits = DefaultKdfLimits());
// On any failure the target is left empty, so no partial plain text survives.
Result DecipherFile(const char* source, const char* target, const char* passPhrase);

}  // namespace cryptane
