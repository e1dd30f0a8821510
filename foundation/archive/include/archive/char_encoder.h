#pragma once
// Character encoders between the in-memory ANSI text and the encodings of text
// files. They hold no state: one shared instance of each serves every thread.
// Every operation returns a count, or -1 when it fails; the stream then knows
// whether the file ended or a write failed, anything else is invalid data.
#include <cstddef>
#include <cstdint>

class CFileReadWriter;

enum EncodingKind : int {
    kEncodingNone = 0,
    kEncodingAnsi = 1,
    kEncodingUtf16LE = 2,
    kEncodingUtf16BE = 3,
    kEncodingUtf8 = 5,
};

class CCharEncoder {
public:
    virtual int IsBigEndian() const = 0;
    virtual const unsigned char* GetBOM(int* length) const = 0;
    virtual int ReadByte(CFileReadWriter& stream, char* out) const = 0;
    virtual int ReadChar(CFileReadWriter& stream, char16_t* out) const = 0;
    virtual int WriteByte(CFileReadWriter& stream, char c) const = 0;
    virtual int WriteChar(CFileReadWriter& stream, char16_t unit) const = 0;
    // length < 0: up to the terminating NUL.
    virtual int WriteText(CFileReadWriter& stream, const char* text, int length) const = 0;
    // Decodes the whole characters at the start of `bytes` into ANSI text at
    // `out`, which may be `bytes` itself: no character's ANSI form is longer
    // than its encoded form, so `out` needs room for `length` bytes at most.
    // Stops before a character that is incomplete or invalid, which ReadByte
    // then reads and reports. Returns the ANSI bytes written; *used is the
    // bytes decoded.
    virtual std::size_t DecodeText(const std::uint8_t* bytes, std::size_t length, char* out,
                                   std::size_t* used) const = 0;

protected:
    ~CCharEncoder() = default;  // shared instances, never destroyed through this
};

struct EncoderEntry {
    int kind;
    const CCharEncoder* encoder;
};

// UTF-8, UTF-16BE, UTF-16LE, ANSI: the order in which byte-order marks are tried.
extern const EncoderEntry kEncoderTable[4];

// The encoder of a kind code, null for any other code.
const CCharEncoder* FindEncoder(int kind);
