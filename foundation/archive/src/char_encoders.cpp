/*
 * Converts between the bytes of a text file and characters, either ANSI bytes or UTF-16 units, for
 * ANSI, UTF-8 and both orders of UTF-16. The encoders hold no state: the buffer, the position and
 * a pending second ANSI byte belong to the CFileReadWriter passed to each call. Conversions
 * between ANSI and UTF-8 go through UTF-16 units. The single-character methods work through the
 * stream, while DecodeText works purely in memory and can decode a block in place. FindEncoder
 * maps an encoding kind to its shared encoder object through kEncoderTable.
 */
#include <cstring>
#include <string>
#include <string_view>

#include "archive/char_encoder.h"
#include "archive/file_read_writer.h"
#include "os/code_page.h"

namespace {
// Negative, so that 0 stays free as the valid result of writing an empty text. Callers therefore
// test a text for >= 0 and a single character for > 0.
constexpr int kFailed = -1;

// ANSI bytes to UTF-16, not strict: what the write operations use.
bool AnsiToUtf16(const char* text, int length, std::u16string* out) {
    // An empty result counts as a failure, so callers can use units[0] without a further check.
    return os::MultiByteToUtf16(os::kCodePageAnsi, std::string_view(text, static_cast<std::size_t>(length)),
                                out, false) &&
           !out->empty();
}

// One unit to at most two ANSI bytes; a unit without an ANSI form becomes the
// default character. Returns the number of bytes.
int UnitToAnsi(char16_t unit, char out[2]) {
    // ASCII is the same in every ANSI page, so these units skip the converter: U+0041 is simply
    // the byte 0x41.
    if (unit < 0x80) {
        out[0] = static_cast<char>(unit);
        return 1;
    }
    std::string bytes = os::Utf16ToMultiByte(os::kCodePageAnsi, std::u16string_view(&unit, 1));
    // The caller's array has room for two bytes, so a longer form is replaced just like a missing
    // one.
    if (bytes.empty() || bytes.size() > 2) {
        out[0] = os::kDefaultChar;
        return 1;
    }
    std::memcpy(out, bytes.data(), bytes.size());
    return static_cast<int>(bytes.size());
}

// Strict: one or two ANSI bytes to exactly one unit.
bool AnsiToUnit(const char* bytes, std::size_t length, char16_t* out) {
    // A failure is an expected answer here: CAnsiEncoder::ReadChar tries a single byte first and
    // learns from it that a second may be needed. The output is left unchanged then.
    std::u16string units;
    if (!os::MultiByteToUtf16(os::kCodePageAnsi, std::string_view(bytes, length), &units, true) ||
        units.size() != 1)
        return false;
    *out = units[0];
    return true;
}

// Reads a unit and hands back its ANSI form: the first byte out, a second one
// pending in the stream. Returns the number of ANSI bytes.
int UnitToAnsiByte(CFileReadWriter& stream, char16_t unit, char* out) {
    char bytes[2];
    int count = UnitToAnsi(unit, bytes);
    *out = bytes[0];
    // The stream can hold only one pending byte, so it must be handed out before the next
    // character is decoded.
    if (count == 2) stream.SetPendingByte(bytes[1]);
    return count;
}

// How many bytes at the start of `bytes` are ASCII, eight at a time.
std::size_t AsciiLength(const std::uint8_t* bytes, std::size_t length) {
    // An ASCII byte has its top bit clear, so a word that shares no bit with this mask is eight
    // ASCII bytes. With ten ASCII bytes before a 0xC3, the first word passes, the second (if there
    // are enough bytes for one) stops the loop at 8, and the byte loop below ends at 10.
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    std::size_t n = 0;
    for (std::uint64_t word; length - n >= 8; n += 8) {
        std::memcpy(&word, bytes + n, 8);
        if ((word & kHighBits) != 0) break;
    }
    while (n < length && bytes[n] < 0x80) ++n;
    return n;
}

// A UTF-8 sequence of one unit, strictly.
bool Utf8ToUnit(const std::uint8_t* bytes, int length, char16_t* out) {
    std::u16string units;
    if (!os::MultiByteToUtf16(
            os::kCodePageUtf8,
            std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)), &units,
            true) ||
        units.size() != 1)
        return false;
    *out = units[0];
    return true;
}

// The result counts bytes, not characters; callers that report units return their own count
// instead.
int WriteAnsiBytes(CFileReadWriter& stream, const char* bytes, int count) {
    return stream.WriteBlock(bytes, static_cast<std::size_t>(count)) ? count : kFailed;
}

// A negative length means the text is null-terminated. A null text measures 0 whatever length is
// given, so WriteText then writes nothing and succeeds.
int MeasureText(const char* text, int length) {
    if (text == nullptr) return 0;
    return length < 0 ? static_cast<int>(std::strlen(text)) : length;
}

// The file already holds ANSI bytes, so bytes and whole texts are copied unchanged and only the
// UTF-16 methods ReadChar and WriteChar convert. It has no byte order mark, so it can only be
// chosen by name or as the fallback.
class CAnsiEncoder final : public CCharEncoder {
public:
    int IsBigEndian() const override { return 0; }
    const unsigned char* GetBOM(int* length) const override {
        *length = 0;
        return nullptr;
    }
    int ReadByte(CFileReadWriter& stream, char* out) const override {
        std::uint8_t byte;
        if (!stream.ReadByte(&byte)) return kFailed;
        *out = static_cast<char>(byte);
        return 1;
    }
    int ReadChar(CFileReadWriter& stream, char16_t* out) const override {
        char bytes[2];
        std::uint8_t byte;
        if (!stream.ReadByte(&byte)) return kFailed;
        bytes[0] = static_cast<char>(byte);
        if (byte < 0x80) {
            *out = byte;
            return 1;
        }
        // The single byte is tried before a second one is read, so a one-byte character never
        // takes a byte from the character after it. Only a lead byte that is no character by
        // itself goes on to the two-byte form.
        if (AnsiToUnit(bytes, 1, out)) return 1;
        if (!os::IsLeadByte(os::kCodePageAnsi, byte) || !stream.ReadByte(&byte)) return kFailed;
        bytes[1] = static_cast<char>(byte);
        return AnsiToUnit(bytes, 2, out) ? 1 : kFailed;
    }
    int WriteByte(CFileReadWriter& stream, char c) const override {
        return stream.WriteByte(static_cast<std::uint8_t>(c)) ? 1 : kFailed;
    }
    int WriteChar(CFileReadWriter& stream, char16_t unit) const override {
        char bytes[2];
        // UnitToAnsi fills the array while the arguments are evaluated, before WriteAnsiBytes
        // looks at it. The result is 1 or 2, the bytes written.
        return WriteAnsiBytes(stream, bytes, UnitToAnsi(unit, bytes));
    }
    int WriteText(CFileReadWriter& stream, const char* text, int length) const override {
        length = MeasureText(text, length);
        return length == 0 ? 0 : WriteAnsiBytes(stream, text, length);
    }
    std::size_t DecodeText(const std::uint8_t* bytes, std::size_t length, char* out,
                           std::size_t* used) const override {
        // The source and the output may overlap, because a block can be decoded in the memory it
        // was read into; memcpy would not allow that. Every byte is used, even a lead byte at the
        // end whose second byte is in the next block.
        std::memmove(out, bytes, length);
        *used = length;
        return length;
    }
};

// Holds all of UTF-16 except the order and the mark, which the derived classes supply. Single
// units take their byte order from the stream's mode, whereas WriteText and DecodeText ask
// IsBigEndian; the two agree only if this encoder was attached to the stream with AttachEncoder.
class CUtf16EncoderBase : public CCharEncoder {
public:
    int ReadByte(CFileReadWriter& stream, char* out) const override {
        char16_t unit;
        if (!stream.ReadUnit(&unit)) return kFailed;
        // The count is ignored: one byte is delivered now, and a second one waits in the stream.
        UnitToAnsiByte(stream, unit, out);
        return 1;
    }
    int ReadChar(CFileReadWriter& stream, char16_t* out) const override {
        return stream.ReadUnit(out) ? 1 : kFailed;
    }
    int WriteByte(CFileReadWriter& stream, char c) const override {
        std::u16string units;
        if (!AnsiToUtf16(&c, 1, &units)) return kFailed;
        return stream.WriteUnit(units[0]) ? 1 : kFailed;
    }
    int WriteChar(CFileReadWriter& stream, char16_t unit) const override {
        return stream.WriteUnit(unit) ? 1 : kFailed;
    }
    int WriteText(CFileReadWriter& stream, const char* text, int length) const override {
        length = MeasureText(text, length);
        if (length == 0) return 0;
        std::u16string units;
        if (!AnsiToUtf16(text, length, &units)) return kFailed;
        // Ordered into one block: the same bytes as unit by unit, written at once.
        std::string bytes(units.size() * 2, '\0');
        const bool big = IsBigEndian() != 0;
        // U+0041 becomes 00 41 in big endian and 41 00 in little endian.
        for (std::size_t i = 0; i < units.size(); ++i) {
            bytes[2 * i + (big ? 0 : 1)] = static_cast<char>(units[i] >> 8);
            bytes[2 * i + (big ? 1 : 0)] = static_cast<char>(units[i] & 0xFF);
        }
        if (WriteAnsiBytes(stream, bytes.data(), static_cast<int>(bytes.size())) < 0) return kFailed;
        // Reports units, not bytes: two units written as four bytes give 2.
        return static_cast<int>(units.size());
    }
    // Every unit is a character, so only an odd last byte is left over.
    std::size_t DecodeText(const std::uint8_t* bytes, std::size_t length, char* out,
                           std::size_t* used) const override {
        // The place of the high byte within a pair; the low byte is at 1 - high.
        const std::size_t high = IsBigEndian() ? 0 : 1;
        std::size_t in = 0;
        std::size_t done = 0;
        // Alternates between a fast run of ASCII units and one converted unit. When decoding in
        // place the output cannot overtake the input, since each two-byte unit gives at most two
        // ANSI bytes and is read before they are written.
        while (length - in >= 2) {
            const std::size_t run = CopyAsciiUnits(bytes + in, length - in, high, out + done);
            in += run;
            done += run / 2;
            if (length - in < 2) break;
            const auto unit = static_cast<char16_t>(bytes[in + high] << 8 | bytes[in + 1 - high]);
            in += 2;
            done += static_cast<std::size_t>(UnitToAnsi(unit, out + done));
        }
        *used = in;
        return done;
    }

private:
    // Copies the low bytes of ASCII units, eight at a time, until a unit that
    // is not ASCII; returns the bytes decoded. Each group is read whole before
    // it is written: `out` may lie inside it.
    static std::size_t CopyAsciiUnits(const std::uint8_t* bytes, std::size_t length, std::size_t high,
                                      char* out) {
        // Over eight units: every bit of the high byte, the top bit of the low one.
        std::uint8_t notAscii[16];
        // For little endian the mask bytes run 80 FF 80 FF, for big endian FF 80 FF 80. They are
        // built and loaded as bytes, so the test does not depend on the byte order of the machine.
        for (std::size_t i = 0; i < 16; ++i) notAscii[i] = i % 2 == high ? 0xFF : 0x80;
        std::uint64_t mask[2];
        std::memcpy(mask, notAscii, 16);
        std::size_t in = 0;
        for (std::uint64_t group[2]; length - in >= 16; in += 16) {
            std::memcpy(group, bytes + in, 16);
            if (((group[0] & mask[0]) | (group[1] & mask[1])) != 0) break;
            std::uint8_t units[16];
            std::memcpy(units, group, 16);
            for (std::size_t k = 0; k < 8; ++k) out[in / 2 + k] = static_cast<char>(units[2 * k + 1 - high]);
        }
        // Finishes the units that did not fill a group of eight, and the ASCII units at the start
        // of a group that failed the mask test. The returned count is even, as it advances by
        // whole units.
        for (; length - in >= 2 && bytes[in + high] == 0 && bytes[in + 1 - high] < 0x80; in += 2)
            out[in / 2] = static_cast<char>(bytes[in + 1 - high]);
        return in;
    }
};

class CUtf16Encoder final : public CUtf16EncoderBase {
public:
    int IsBigEndian() const override { return 0; }
    const unsigned char* GetBOM(int* length) const override {
        static constexpr unsigned char kBom[] = {0xFF, 0xFE};
        *length = 2;
        return kBom;
    }
};

class CUtf16BigEncoder final : public CUtf16EncoderBase {
public:
    // Attaching this encoder also makes the stream's typed values big endian.
    int IsBigEndian() const override { return 1; }
    const unsigned char* GetBOM(int* length) const override {
        static constexpr unsigned char kBom[] = {0xFE, 0xFF};
        *length = 2;
        return kBom;
    }
};

// Handles the characters that fit in one UTF-16 unit. ReadChar and DecodeText apply the same tests
// to a sequence, so text comes out the same whether it is read by character or by block; a change
// to one needs the same change in the other.
class CUtf8Encoder final : public CCharEncoder {
public:
    int IsBigEndian() const override { return 0; }
    const unsigned char* GetBOM(int* length) const override {
        static constexpr unsigned char kBom[] = {0xEF, 0xBB, 0xBF};
        *length = 3;
        return kBom;
    }
    int ReadByte(CFileReadWriter& stream, char* out) const override {
        *out = 0;
        char16_t unit;
        int result = ReadChar(stream, &unit);
        if (result <= 0) return result;
        return UnitToAnsiByte(stream, unit, out);
    }
    // Sequences of one to three bytes (one UTF-16 unit); a four-byte sequence
    // is still incomplete after three bytes and fails.
    int ReadChar(CFileReadWriter& stream, char16_t* out) const override {
        *out = 0;
        std::uint8_t bytes[3];
        if (!stream.ReadByte(&bytes[0])) return kFailed;
        if (bytes[0] < 0x80) {
            *out = bytes[0];
            return 1;
        }
        int length = os::CharLength(os::kCodePageUtf8, bytes[0]);
        if (length < 2) return kFailed;
        int have = 1;
        while (have < length && have < 3) {
            if (!stream.ReadByte(&bytes[have])) return kFailed;
            // Continuation bytes have the form 10xxxxxx: 0x82 & 0xC0 is 0x80 and passes, 0x41 &
            // 0xC0 is 0x40 and fails. The bytes E2 82 AC pass and become U+20AC.
            if ((bytes[have] & 0xC0) != 0x80) return kFailed;
            ++have;
        }
        if (have < length) return kFailed;
        return Utf8ToUnit(bytes, have, out) ? 1 : kFailed;
    }
    int WriteByte(CFileReadWriter& stream, char c) const override {
        std::u16string units;
        if (!AnsiToUtf16(&c, 1, &units)) return kFailed;
        return WriteChar(stream, units[0]);
    }
    int WriteChar(CFileReadWriter& stream, char16_t unit) const override {
        if (unit < 0x80) return stream.WriteByte(static_cast<std::uint8_t>(unit)) ? 1 : kFailed;
        // A lone surrogate half becomes U+FFFD.
        std::string bytes = os::Utf16ToMultiByte(os::kCodePageUtf8, std::u16string_view(&unit, 1));
        // The result is the number of bytes, so U+20AC gives 3.
        return WriteAnsiBytes(stream, bytes.data(), static_cast<int>(bytes.size()));
    }
    // The same bytes as writing unit by unit: ANSI pages have no surrogates.
    int WriteText(CFileReadWriter& stream, const char* text, int length) const override {
        length = MeasureText(text, length);
        if (length == 0) return 0;
        std::u16string units;
        if (!AnsiToUtf16(text, length, &units)) return kFailed;
        std::string bytes = os::Utf16ToMultiByte(os::kCodePageUtf8, units);
        if (WriteAnsiBytes(stream, bytes.data(), static_cast<int>(bytes.size())) < 0) return kFailed;
        return static_cast<int>(units.size());
    }
    std::size_t DecodeText(const std::uint8_t* bytes, std::size_t length, char* out,
                           std::size_t* used) const override {
        std::size_t in = 0;
        std::size_t done = 0;
        while (in < length) {
            const std::size_t run = AsciiLength(bytes + in, length - in);
            // Until a character has shrunk, text decoded in place is already where it belongs and
            // the move is skipped.
            if (out + done != reinterpret_cast<const char*>(bytes + in))
                std::memmove(out + done, bytes + in, run);
            in += run;
            done += run;
            const int sequence = in < length ? SequenceLength(bytes + in, length - in) : 0;
            char16_t unit;
            // Stops at the first byte of an incomplete, invalid or four-byte sequence, and `used`
            // then tells the caller where to go on.
            if (sequence == 0 || !Utf8ToUnit(bytes + in, sequence, &unit)) break;
            in += static_cast<std::size_t>(sequence);
            // Two or three bytes become at most two, so the output stays behind the input when
            // decoding in place.
            done += static_cast<std::size_t>(UnitToAnsi(unit, out + done));
        }
        *used = in;
        return done;
    }

private:
    // The length of the sequence of two or three bytes at the start of
    // `bytes`; 0 when it is not one whole such sequence.
    static int SequenceLength(const std::uint8_t* bytes, std::size_t length) {
        const int sequence = os::CharLength(os::kCodePageUtf8, bytes[0]);
        // The length is checked before the continuation bytes are looked at, so nothing beyond the
        // block is read.
        if (sequence < 2 || sequence > 3 || length < static_cast<std::size_t>(sequence)) return 0;
        for (int i = 1; i < sequence; ++i)
            if ((bytes[i] & 0xC0) != 0x80) return 0;
        return sequence;
    }
};

const CUtf8Encoder g_utf8;
const CUtf16BigEncoder g_utf16Big;
const CUtf16Encoder g_utf16;
const CAnsiEncoder g_ansi;
}  // namespace

// The order matters: CFileArchiveImpl::Prepare takes the first entry whose mark matches and
// accepts ANSI without a mark. ANSI must stay last, or the entries after it would never be
// detected.
const EncoderEntry kEncoderTable[4] = {
    {kEncodingUtf8, &g_utf8},
    {kEncodingUtf16BE, &g_utf16Big},
    {kEncodingUtf16LE, &g_utf16},
    {kEncodingAnsi, &g_ansi},
};

// Null for a kind that is not in the table; ZVX_OpenFileArchive uses this to refuse an encoding
// before it creates a file.
const CCharEncoder* FindEncoder(int kind) {
    for (const EncoderEntry& entry : kEncoderTable)
        if (entry.kind == kind) return entry.encoder;
    return nullptr;
}
