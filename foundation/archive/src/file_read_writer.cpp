/*
 * Moves bytes between callers and a descriptor through one buffer that serves either reading or
 * writing. m_filePosition is the file offset of the buffer's first byte. When reading, m_current
 * to m_end is what has been fetched but not consumed; when writing, the bytes before m_current
 * wait for Flush. Values and text are built on the block calls, and large transfers bypass the
 * buffer, so each path has to keep m_filePosition in step. Failures are left in m_failure for the
 * caller to look up after a false or short result.
 */
#include "archive/file_read_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// The start offset comes from the caller, because pread and pwrite neither use nor move the
// descriptor's own offset.
CFileReadWriter::CFileReadWriter(int file, unsigned mode, std::uint64_t position)
    : m_file(file), m_mode(mode), m_filePosition(position) {}

// The encoder also sets the byte order of binary values. Without one the little-endian flag is
// cleared, just as for a big-endian encoder. Only the pointer is kept, so the encoder has to stay
// alive while text is read.
void CFileReadWriter::AttachEncoder(const CCharEncoder* encoder, int kind) {
    m_encoder = encoder;
    m_encoding = kind;
    if (encoder != nullptr && !encoder->IsBigEndian())
        m_mode |= kLittleEndian;
    else
        m_mode &= ~kLittleEndian;
}

// Returns false only on an I/O error; the end of the file gives true with *got below length.
// m_filePosition stays put, so callers advance it themselves.
bool CFileReadWriter::ReadAt(void* out, std::size_t length, std::size_t* got) {
    auto* bytes = static_cast<std::uint8_t*>(out);
    *got = 0;
    while (*got < length) {
        ssize_t n = pread(m_file, bytes + *got, length - *got, static_cast<off_t>(m_filePosition + *got));
        // A signal arrived before any byte was moved, so the same range is asked for again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            m_failure = Failure::kIoError;
            return false;
        }
        if (n == 0) break;
        *got += static_cast<std::size_t>(n);
    }
    return true;
}

// Even on failure *written tells how many bytes reached the file, which lets callers advance by
// the exact amount.
bool CFileReadWriter::WriteAt(const std::uint8_t* data, std::size_t length, std::size_t* written) {
    *written = 0;
    while (*written < length) {
        ssize_t n =
            pwrite(m_file, data + *written, length - *written, static_cast<off_t>(m_filePosition + *written));
        if (n < 0 && errno == EINTR) continue;
        // A result of zero counts as a failure too, since retrying without progress could loop
        // forever.
        if (n <= 0) {
            m_failure = Failure::kIoError;
            return false;
        }
        *written += static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces the whole buffer with the bytes that follow it in the file. Anything unread is dropped,
// so callers use the buffer up first.
bool CFileReadWriter::Fill() {
    // Must come before m_end is reset: with offset 4096 and 100 bytes held, the next read starts
    // at 4196.
    m_filePosition += m_end;
    m_current = m_end = 0;
    std::size_t got = 0;
    if (!ReadAt(m_buffer, kBufferSize, &got)) return false;
    m_end = got;
    if (got == 0) {
        m_failure = Failure::kEndOfFile;
        return false;
    }
    return true;
}

bool CFileReadWriter::ReadByteSlow(std::uint8_t* out) {
    if (!Fill()) return false;
    *out = m_buffer[m_current++];
    return true;
}

// Works in three stages: what is buffered, whole buffers read directly, then the tail through
// Fill. If kBufferSize were 4096, a request for 10000 bytes with 100 buffered would copy 100, read
// 8192 directly and take the last 1708 from a new buffer. A short count means m_failure holds the
// reason.
std::size_t CFileReadWriter::Read(void* out, std::size_t length) {
    auto* bytes = static_cast<std::uint8_t*>(out);
    std::size_t copied = std::min(length, m_end - m_current);
    std::memcpy(bytes, m_buffer + m_current, copied);
    m_current += copied;
    std::size_t rest = length - copied;
    if (rest >= kBufferSize) {
        // Whole buffers go straight into the caller's memory.
        m_filePosition += m_end;
        m_current = m_end = 0;
        std::size_t direct = rest - rest % kBufferSize;
        std::size_t got = 0;
        bool ok = ReadAt(bytes + copied, direct, &got);
        // Counted before the check below, so the position matches the bytes delivered even after
        // an error.
        m_filePosition += got;
        copied += got;
        rest -= got;
        if (!ok || got < direct) {
            if (ok) m_failure = Failure::kEndOfFile;
            return copied;
        }
    }
    // With nothing left to read Fill is not called, so a read that stops exactly at the end of the
    // file does not record kEndOfFile.
    if (rest > 0 && Fill()) {
        std::size_t take = std::min(rest, m_end);
        std::memcpy(bytes + copied, m_buffer, take);
        m_current = take;
        copied += take;
        // rest is below kBufferSize here and ReadAt stops short only at the end of the file, so a
        // buffer too small for it proves the end was reached.
        if (take < rest) m_failure = Failure::kEndOfFile;
    }
    return copied;
}

// Assembles the number by shifts, so the result does not depend on the machine's byte order. The
// bytes 34 12 give 0x1234 in a little-endian archive, and 12 34 give the same in a big-endian one.
// size must be 1, 2, 4 or 8.
bool CFileReadWriter::ReadValue(void* out, std::size_t size) {
    std::uint8_t bytes[8];
    if (Read(bytes, size) != size) {
        if (m_failure == Failure::kNone) m_failure = Failure::kEndOfFile;
        return false;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        std::size_t shift = IsLittleEndian() ? i : size - 1 - i;
        value |= static_cast<std::uint64_t>(bytes[i]) << (8 * shift);
    }
    // Through an integer of the value's width: the value may be a float.
    switch (size) {
        case 1: {
            auto v = static_cast<std::uint8_t>(value);
            std::memcpy(out, &v, 1);
            break;
        }
        case 2: {
            auto v = static_cast<std::uint16_t>(value);
            std::memcpy(out, &v, 2);
            break;
        }
        case 4: {
            auto v = static_cast<std::uint32_t>(value);
            std::memcpy(out, &v, 4);
            break;
        }
        default:
            std::memcpy(out, &value, 8);
            break;
    }
    return true;
}

// Mirror of ReadValue: 0x1234 goes out as 34 12 when little-endian and as 12 34 otherwise. The
// copy through an integer of the same width keeps a float's bits unchanged.
bool CFileReadWriter::WriteValue(const void* value, std::size_t size) {
    std::uint64_t v = 0;
    switch (size) {
        case 1: {
            std::uint8_t x;
            std::memcpy(&x, value, 1);
            v = x;
            break;
        }
        case 2: {
            std::uint16_t x;
            std::memcpy(&x, value, 2);
            v = x;
            break;
        }
        case 4: {
            std::uint32_t x;
            std::memcpy(&x, value, 4);
            v = x;
            break;
        }
        default:
            std::memcpy(&v, value, 8);
            break;
    }
    std::uint8_t bytes[8];
    for (std::size_t i = 0; i < size; ++i) {
        std::size_t shift = IsLittleEndian() ? i : size - 1 - i;
        bytes[i] = static_cast<std::uint8_t>(v >> (8 * shift));
    }
    return WriteBlock(bytes, size);
}

bool CFileReadWriter::ReadUnitSlow(char16_t* out) {
    std::uint16_t unit;
    if (!ReadValue(&unit, 2)) return false;
    *out = static_cast<char16_t>(unit);
    return true;
}

bool CFileReadWriter::WriteUnitSlow(char16_t unit) {
    auto value = static_cast<std::uint16_t>(unit);
    return WriteValue(&value, 2);
}

// If kBufferSize were 4096, writing 5000 bytes with 4000 buffered would fill the 96 free bytes and
// flush, send 4096 directly and keep 808. After a failed flush the buffer can stay full; room is
// then 0 and the next call starts by flushing again.
bool CFileReadWriter::WriteBlock(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t room = kBufferSize - m_current;
    // Strictly less: a block that fills the buffer exactly is flushed at once.
    if (length < room) {
        std::memcpy(m_buffer + m_current, bytes, length);
        m_current += length;
        return true;
    }
    std::memcpy(m_buffer + m_current, bytes, room);
    m_current = kBufferSize;
    // Buffered bytes lie before the rest in the file, so they have to be out before the direct
    // write uses m_filePosition.
    if (!Flush()) return false;
    bytes += room;
    length -= room;
    // Whole buffers go straight to the file.
    std::size_t direct = length - length % kBufferSize;
    if (direct > 0) {
        std::size_t written = 0;
        bool ok = WriteAt(bytes, direct, &written);
        m_filePosition += written;
        if (!ok) return false;
    }
    std::memcpy(m_buffer, bytes + direct, length - direct);
    m_current = length - direct;
    return true;
}

// A held trail byte goes out before anything new is read, or the two halves of its character would
// be separated.
bool CFileReadWriter::ReadAnsiByte(char* out) {
    if (m_hasPending) {
        m_hasPending = false;
        *out = m_pending;
        return true;
    }
    if (m_encoder != nullptr) return m_encoder->ReadByte(*this, out) > 0;
    std::uint8_t byte;
    if (!ReadByte(&byte)) return false;
    *out = static_cast<char>(byte);
    return true;
}

// Decodes by the cheapest means available: ASCII runs from the buffer, large blocks directly from
// the file, single characters for what remains. Stops early at a failure or the end of the file
// and returns the bytes stored so far.
std::size_t CFileReadWriter::ReadAnsiText(char* out, std::size_t count) {
    std::size_t done = 0;
    if (m_hasPending && count > 0) {
        m_hasPending = false;
        out[done++] = m_pending;
    }
    if (m_encoder == nullptr || m_encoding == kEncodingAnsi) {
        // ANSI text is the file's bytes: read as binary data, whole buffers
        // straight into the caller's memory.
        return done + Read(out + done, count - done);
    }
    while (done < count) {
        if (!m_hasPending)  // the trail byte of a double-byte character comes first
            done += ReadAsciiRun(out + done, count - done);
        if (done == count) break;
        // The buffer must be empty because ReadTextBlock discards it, and the room must hold at
        // least one whole buffer or its direct read would have length zero.
        if (!m_hasPending && m_current == m_end && count - done >= kBufferSize) {
            std::size_t decoded = 0;
            const bool ok = ReadTextBlock(out + done, count - done, &decoded);
            done += decoded;
            if (!ok) break;
            // When nothing was decoded, as at the end of the file, the single-character path below
            // takes over and ends the loop if it fails too.
            if (decoded > 0) continue;
        }
        if (!ReadAnsiByte(out + done)) break;
        ++done;
    }
    return done;
}

// Reads raw bytes into the caller's memory and decodes them there, so DecodeText has to cope with
// input and output at the same address.
bool CFileReadWriter::ReadTextBlock(char* out, std::size_t room, std::size_t* decoded) {
    m_filePosition += m_end;
    m_current = m_end = 0;
    const std::size_t direct = room - room % kBufferSize;
    std::size_t got = 0;
    const bool ok = ReadAt(out, direct, &got);
    std::size_t used = 0;
    *decoded = m_encoder->DecodeText(reinterpret_cast<const std::uint8_t*>(out), got, out, &used);
    // Advances by the bytes consumed, not those read: what the decoder left over is read again by
    // the next call.
    m_filePosition += used;
    return ok;
}

// Takes plain ASCII only from what is already buffered and never refills. Encodings other than
// UTF-8 are treated as two-byte units: 41 00 in little-endian order has its high byte at index 1,
// which is zero, and yields 0x41.
std::size_t CFileReadWriter::ReadAsciiRun(char* out, std::size_t count) {
    std::size_t done = 0;
    if (m_encoding == kEncodingUtf8) {
        while (done < count && m_current < m_end && m_buffer[m_current] < 0x80)
            out[done++] = static_cast<char>(m_buffer[m_current++]);
    } else {
        const std::size_t high = IsLittleEndian() ? 1 : 0;
        // Half a unit at the buffer's end is left for the slower path, which can read across the
        // boundary.
        while (done < count && m_end - m_current >= 2 && m_buffer[m_current + high] == 0 &&
               m_buffer[m_current + (1 - high)] < 0x80) {
            out[done++] = static_cast<char>(m_buffer[m_current + (1 - high)]);
            m_current += 2;
        }
    }
    return done;
}

// When reading, this gives up the buffered bytes and moves the offset to the logical position:
// 4096 with 10 consumed becomes 4106. When writing, the position stays the same even if only part
// gets out, as m_filePosition grows by what m_current loses.
bool CFileReadWriter::Flush() {
    if (IsReading()) {
        m_filePosition += m_current;
        m_current = m_end = 0;
        m_hasPending = false;
        return true;
    }
    std::size_t written = 0;
    bool ok = WriteAt(m_buffer, m_current, &written);
    m_filePosition += written;
    // Keep what could not be written: a later flush tries it again.
    std::memmove(m_buffer, m_buffer + written, m_current - written);
    m_current -= written;
    return ok;
}

std::uint64_t CFileReadWriter::Position() const {
    return m_filePosition + m_current;
}

// After a seek backwards the file can be longer than the position: size 100 at position 40 stays
// 100, while position 130 with unflushed bytes gives 130.
bool CFileReadWriter::Size(std::uint64_t* size) const {
    struct stat st;
    if (fstat(m_file, &st) != 0) return false;
    // Bytes still in the buffer of a write archive belong to the file too.
    *size = static_cast<std::uint64_t>(st.st_size);
    if (!IsReading()) *size = std::max(*size, Position());
    return true;
}

bool CFileReadWriter::Seek(std::uint64_t position) {
    // Pending bytes belong to the old offset, so they go out before m_filePosition changes; if
    // that fails the position is not moved.
    if (!IsReading() && !Flush()) return false;
    if (IsReading()) {
        m_current = m_end = 0;
        m_hasPending = false;
    }
    m_filePosition = position;
    return true;
}

// Flushing first empties the buffer, so no earlier bytes are written after the cut. A position
// beyond the end makes ftruncate extend the file with zeros.
bool CFileReadWriter::Truncate() {
    if (!Flush()) return false;
    if (ftruncate(m_file, static_cast<off_t>(Position())) != 0) {
        m_failure = Failure::kIoError;
        return false;
    }
    return true;
}
