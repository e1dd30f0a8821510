#pragma once
// The buffered reader-writer under a file archive: a 4,096-byte buffer over a
// file descriptor it does not own, the byte order of typed values, and the
// character encoder of a text file.
#include <cstddef>
#include <cstdint>

#include "archive/char_encoder.h"

class CFileReadWriter {
public:
    static constexpr std::size_t kBufferSize = 4096;

    enum Mode : unsigned { kReading = 1, kBinary = 2, kLittleEndian = 8 };
    // Why the last operation failed.
    enum class Failure { kNone, kEndOfFile, kIoError, kInvalidData };

    CFileReadWriter(int file, unsigned mode, std::uint64_t position);
    CFileReadWriter(const CFileReadWriter&) = delete;
    CFileReadWriter& operator=(const CFileReadWriter&) = delete;

    // Typed values are big endian exactly when the encoder is.
    void AttachEncoder(const CCharEncoder* encoder, int kind);
    const CCharEncoder* Encoder() const { return m_encoder; }
    int EncodingKind() const { return m_encoding; }
    bool IsReading() const { return (m_mode & kReading) != 0; }
    bool IsLittleEndian() const { return (m_mode & kLittleEndian) != 0; }

    Failure LastFailure() const { return m_failure; }
    void ClearFailure() { m_failure = Failure::kNone; }

    // What the encoders use. Each fails (false) at the end of the file or when
    // the file cannot be read or written.
    bool ReadByte(std::uint8_t* out) {
        if (m_current < m_end) {
            *out = m_buffer[m_current++];
            return true;
        }
        return ReadByteSlow(out);
    }
    bool ReadUnit(char16_t* out) {
        if (m_end - m_current >= 2) {
            std::uint8_t a = m_buffer[m_current];
            std::uint8_t b = m_buffer[m_current + 1];
            m_current += 2;
            *out = static_cast<char16_t>(IsLittleEndian() ? (b << 8 | a) : (a << 8 | b));
            return true;
        }
        return ReadUnitSlow(out);
    }
    bool WriteByte(std::uint8_t byte) {
        if (m_current < kBufferSize) {
            m_buffer[m_current++] = byte;
            return m_current < kBufferSize || Flush();
        }
        return WriteBlock(&byte, 1);
    }
    bool WriteUnit(char16_t unit) {
        if (kBufferSize - m_current > 2) {
            auto high = static_cast<std::uint8_t>(unit >> 8);
            auto low = static_cast<std::uint8_t>(unit);
            m_buffer[m_current++] = IsLittleEndian() ? low : high;
            m_buffer[m_current++] = IsLittleEndian() ? high : low;
            return true;
        }
        return WriteUnitSlow(unit);
    }
    bool WriteBlock(const void* data, std::size_t length);
    void SetPendingByte(char byte) {
        m_pending = byte;
        m_hasPending = true;
    }

    // One ANSI byte: the pending one, else one decoded by the encoder, else a raw byte.
    bool ReadAnsiByte(char* out);
    // Up to `count` ANSI bytes; returns how many were read (fewer on a failure).
    std::size_t ReadAnsiText(char* out, std::size_t count);

    // Raw bytes; returns how many were read, fewer at the end of the file.
    std::size_t Read(void* out, std::size_t length);
    // Typed values in the stream's byte order.
    bool ReadValue(void* out, std::size_t size);
    bool WriteValue(const void* value, std::size_t size);

    // Writes the buffer out (writing) or drops it (reading).
    bool Flush();
    std::uint64_t Position() const;
    // False when the file's size cannot be read.
    bool Size(std::uint64_t* size) const;
    bool Seek(std::uint64_t position);
    bool Truncate();

private:
    bool ReadByteSlow(std::uint8_t* out);
    bool ReadUnitSlow(char16_t* out);
    bool WriteUnitSlow(char16_t unit);
    // Copies ASCII characters, which are the same in every ANSI page, straight
    // from the buffer; returns how many.
    std::size_t ReadAsciiRun(char* out, std::size_t count);
    // A text read of a buffer or more with the buffer empty: whole buffers of
    // the file go straight into the caller's memory and are decoded there,
    // since no character's ANSI form is longer than its encoded form. What
    // follows the last whole character stays in the file, for the character
    // by character path: the end of the file, and an incomplete or invalid
    // character, are found and reported there. False when the file cannot be
    // read; *decoded is the ANSI bytes written either way.
    bool ReadTextBlock(char* out, std::size_t room, std::size_t* decoded);
    bool Fill();
    bool ReadAt(void* out, std::size_t length, std::size_t* got);
    bool WriteAt(const std::uint8_t* data, std::size_t length, std::size_t* written);

    int m_file;
    unsigned m_mode;
    int m_encoding = kEncodingNone;
    const CCharEncoder* m_encoder = nullptr;
    std::uint64_t m_filePosition;  // of the buffer's first byte
    std::size_t m_current = 0;     // reading: next byte; writing: bytes waiting
    std::size_t m_end = 0;         // reading: bytes in the buffer
    Failure m_failure = Failure::kNone;
    char m_pending = 0;
    bool m_hasPending = false;
    std::uint8_t m_buffer[kBufferSize];
};
