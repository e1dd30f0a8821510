#pragma once
// Character encoders between the in-memory ANSI text and the encodings of text
// files. They hold no state: one shared instance of each serves every thread.
// Every operation returns a count, or -1 when it fails; the stream then knows
// whether the file ended or a write failed, anything else is invalid data.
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
