/*
 * Opens files as archives and carries out the operations on them. ZVX_OpenFileArchive resolves the
 * source, opens the descriptor, builds a CFileArchiveImpl and calls Prepare, which chooses the
 * encoder and deals with the byte order mark before the archive is handed out. An operation then
 * begins by clearing the old error state and, for reads and writes, checking the direction; it
 * passes the work to the CFileReadWriter or its encoder and ends in Done, which stores and reports
 * the result. Between calls m_endOfFile blocks further reads until a Seek, and m_lastResult helps
 * decide whether closing may shorten the file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "archive/archive_source.h"
#include "base/error_info.h"
#include "file_archive_impl.h"
#include "file_stream_impl.h"
#include "os/last_error.h"
#include "os/path.h"

namespace {
const char* Describe(HRESULT result) {
    switch (result) {
        case ZVX_E_SEEK_FAILED:
            return "Seek failed";
        case ZVX_E_END_OF_FILE:
            return "End of file";
        case ZVX_E_READ_WRITE_FAILED:
            return "Read or write failed";
        case ZVX_E_CANNOT_OPEN:
            return "The file cannot be opened";
        case ZVX_E_READ_ON_WRITE_ARCHIVE:
            return "Read operation on an archive opened for writing";
        case ZVX_E_WRITE_ON_READ_ARCHIVE:
            return "Write operation on an archive opened for reading";
        case E_INVALIDARG:
            return "Invalid argument";
        case E_ACCESSDENIED:
            return "Access denied";
        case E_OUTOFMEMORY:
            return "Out of memory";
        default:
            return "Archive operation failed";
    }
}

constexpr const char* kSource = "CFileArchiveImpl";

// An empty path means there is no temporary file, so callers need not check first.
void DeleteFile(const CXString& path) {
    if (!path.IsEmpty()) unlink(os::ToOsPath(path.GetString()).c_str());
}
}  // namespace

CFileArchiveImpl::CFileArchiveImpl(int file, const char* path, bool write, bool binary, const char* tempPath)
    : m_file(file), m_write(write), m_binary(binary), m_path(path), m_tempPath(tempPath) {
    // Reading text gives 1, reading binary 3, writing binary 2 and writing text 0.
    unsigned mode = (write ? 0u : CFileReadWriter::kReading) | (binary ? CFileReadWriter::kBinary : 0u);
    m_stream = std::make_unique<CFileReadWriter>(file, mode, 0);
}

CFileArchiveImpl::~CFileArchiveImpl() {
    // The flush comes first, because the buffered bytes must be in the file before its tail is
    // cut, and the descriptor is closed last, because both steps use it. The tail stays if the
    // flush or the latest operation failed, or if SetKeepLength asked for it. Only the latest
    // result counts: a later success replaces an earlier failure.
    bool flushed = m_stream->Flush();
    // A rewritten file loses the old tail behind what was written.
    if (m_write && flushed && !Failed(m_lastResult) && !m_keepLength) m_stream->Truncate();
    close(m_file);
    DeleteFile(m_tempPath);
}

// Must run once, before the first read or write. Encoding 0 means that the file's own mark
// decides; a nonzero encoding overrides the mark, except when an empty file is read.
HRESULT CFileArchiveImpl::Prepare(int encoding) {
    m_encoding = encoding;
    if (m_binary) return S_OK;  // no encoder; typed values big endian
    std::uint64_t size = 0;
    if (!m_stream->Size(&size))
        return m_lastResult = ZVX_E_CANNOT_OPEN;  // an error: closing must not cut the file
    if (size == 0 && !m_write) encoding = 0;      // an empty file read is ANSI whatever was asked
    const CCharEncoder* encoder = encoding != 0 ? FindEncoder(encoding) : nullptr;
    std::uint8_t head[3] = {};
    // Three bytes hold the longest mark in the table, EF BB BF, and pread leaves the file offset
    // alone. If it fails, headLength is -1 and no mark can match.
    ssize_t headLength = size > 0 ? pread(m_file, head, sizeof head, 0) : 0;
    auto startsWithMark = [&](const CCharEncoder* candidate) {
        int length = 0;
        const unsigned char* bom = candidate->GetBOM(&length);
        // The test for a positive length keeps an empty mark, such as that of ANSI, from matching
        // every file.
        return length > 0 && length <= headLength &&
               std::memcmp(head, bom, static_cast<std::size_t>(length)) == 0;
    };
    int kind = encoding;
    if (encoder == nullptr) {
        // Found from the mark; an empty file, and a file without a mark, is ANSI.
        kind = kEncodingAnsi;
        for (const EncoderEntry& entry : kEncoderTable) {
            // A file that starts with FF FE fails the UTF-8 and big endian marks and matches
            // UTF-16LE. A file with no known mark runs on to the ANSI entry.
            if (entry.kind == kEncodingAnsi || startsWithMark(entry.encoder)) {
                kind = entry.kind;
                break;
            }
        }
        encoder = FindEncoder(kind);
    }
    int bomLength = 0;
    const unsigned char* bom = encoder->GetBOM(&bomLength);
    m_stream->AttachEncoder(encoder, kind);
    m_encoding = kind;
    // Tests the encoding asked for, not the kind found: writing with encoding 0 leaves an existing
    // mark as it is and gives a new file none.
    bool writeMark = m_write && encoding != 0;
    if (!writeMark) {
        // Reading (or keeping a file's own mark): skip the mark only where the file has one.
        m_bomLength = startsWithMark(encoder) ? static_cast<std::uint64_t>(bomLength) : 0;
        m_stream->Seek(m_bomLength);
        return S_OK;
    }
    // Writing with an encoding: the mark goes to the file's start.
    m_stream->Seek(0);
    if (bomLength > 0 && !m_stream->WriteBlock(bom, static_cast<std::size_t>(bomLength)))
        return m_lastResult = ZVX_E_CANNOT_OPEN;
    // Seek uses this as the lowest position in a text archive, so later writes cannot land on the
    // mark.
    m_bomLength = static_cast<std::uint64_t>(bomLength);
    return S_OK;
}

HRESULT CFileArchiveImpl::QueryInterface(const GUID& iid, void** out) {
    if (out == nullptr) return E_INVALIDARG;
    if (iid == IID_IZVFileArchive || iid == IID_IUnknown) {
        *out = static_cast<IZVFileArchive*>(this);
        AddRef();
        return S_OK;
    }
    // Other interfaces are looked for on the error info object, so a caller can reach the error
    // details through the archive pointer. No reference to the archive itself is added here.
    return ZVX_GetErrorInfoObject()->QueryInterface(iid, out);
}

// Clears both the thread's error details and the stream's last failure, so that what StreamFailure
// reads later comes from this operation. The end-of-file flag is deliberately left alone, since
// only Seek may reset it.
HRESULT CFileArchiveImpl::Begin() {
    ZVX_ClearErrorContext();
    m_stream->ClearFailure();
    return S_OK;
}

// Every operation has to return through here. A path that skipped it would leave m_lastResult from
// an earlier call, and the destructor would decide about the file's tail on the wrong result.
HRESULT CFileArchiveImpl::Done(HRESULT result) {
    m_lastResult = result;
    if (Failed(result)) ReportErrorInfo(Describe(result), kSource, m_path, result, nullptr);
    return result;
}

// Once a read has met the end, later reads fail here without touching the stream. The code is only
// returned; the caller passes it to Done.
HRESULT CFileArchiveImpl::BeginRead() {
    Begin();
    if (m_write) return ZVX_E_READ_ON_WRITE_ARCHIVE;
    if (m_endOfFile) return ZVX_E_END_OF_FILE;
    return S_OK;
}

HRESULT CFileArchiveImpl::BeginWrite() {
    Begin();
    return m_write ? S_OK : ZVX_E_WRITE_ON_READ_ARCHIVE;
}

// To be called only after a stream operation fell short. It has a side effect: meeting the end
// sets m_endOfFile, even if the caller then reports success for partial data.
HRESULT CFileArchiveImpl::StreamFailure() {
    switch (m_stream->LastFailure()) {
        case CFileReadWriter::Failure::kEndOfFile:
            m_endOfFile = true;
            return ZVX_E_END_OF_FILE;
        case CFileReadWriter::Failure::kIoError:
        case CFileReadWriter::Failure::kInvalidData:
        case CFileReadWriter::Failure::kNone:
            break;
    }
    return ZVX_E_READ_WRITE_FAILED;  // a failed read or write, or bytes that are no character
}

HRESULT CFileArchiveImpl::GetFileSize(std::uint64_t* size) {
    Begin();
    if (size == nullptr) return Done(E_INVALIDARG);
    return Done(m_stream->Size(size) ? S_OK : ZVX_E_CANNOT_OPEN);
}

HRESULT CFileArchiveImpl::GetPosition(std::uint64_t* position) {
    Begin();
    if (position == nullptr) return Done(E_INVALIDARG);
    *position = m_stream->Position();
    return Done(S_OK);
}

HRESULT CFileArchiveImpl::GetOpenMode(int* mode) {
    Begin();
    if (mode == nullptr) return Done(E_INVALIDARG);
    *mode = m_binary ? ZVX_OPEN_BINARY : ZVX_OPEN_TEXT;
    return Done(S_OK);
}

// Prepare attaches no encoder to a binary archive, so the answer there is kEncodingNone.
HRESULT CFileArchiveImpl::GetTextEncoding(int* encoding) {
    Begin();
    if (encoding == nullptr) return Done(E_INVALIDARG);
    *encoding = m_stream->EncodingKind();
    return Done(S_OK);
}

// One class serves both directions, and Side only selects the interface that is handed out. The
// archive's direction is not checked here. When memory runs out the caller gets a null stream.
template <typename Side>
HRESULT CFileArchiveImpl::MakeStream(Side** stream) {
    Begin();
    if (stream == nullptr) return Done(E_INVALIDARG);
    auto* made = new (std::nothrow) CFileSteamImpl(this);
    *stream = made;
    return Done(made ? S_OK : E_OUTOFMEMORY);
}

HRESULT CFileArchiveImpl::GetStreamIn(IStreamIn** stream) {
    return MakeStream(stream);
}

HRESULT CFileArchiveImpl::GetStreamOut(IStreamOut** stream) {
    return MakeStream(stream);
}

// Takes effect only when the archive is destroyed: the old bytes behind the last position are then
// kept.
HRESULT CFileArchiveImpl::SetKeepLength(BOOL keep) {
    Begin();
    m_keepLength = keep != 0;
    return Done(S_OK);
}

HRESULT CFileArchiveImpl::GetKeepLength(BOOL* keep) {
    Begin();
    if (keep == nullptr) return Done(E_INVALIDARG);
    *keep = m_keepLength ? 1 : 0;
    return Done(S_OK);
}

HRESULT CFileArchiveImpl::Seek(std::uint32_t low, std::uint32_t high, int origin) {
    Begin();
    // The two halves form one signed number: high 0xFFFFFFFF with low 0xFFFFFFFE is -2, which from
    // the end of a 10-byte file leads to position 8.
    auto offset = static_cast<std::int64_t>(static_cast<std::uint64_t>(high) << 32 | low);
    std::uint64_t size = 0;
    if (!m_stream->Size(&size)) return Done(ZVX_E_SEEK_FAILED);
    auto fileSize = static_cast<std::int64_t>(size);
    std::int64_t target;
    switch (origin) {
        case 0:
            target = offset;
            break;
        case 1:
            target = static_cast<std::int64_t>(m_stream->Position()) + offset;
            break;
        case 2:
            // An offset beyond the end becomes -1, which the range check below refuses.
            target = offset > 0 ? -1 : fileSize + offset;
            break;
        default:
            return Done(E_INVALIDARG);
    }
    // The end itself is allowed: a 10-byte file accepts 0 to 10.
    if (target < 0 || target > fileSize) return Done(E_INVALIDARG);
    auto position = static_cast<std::uint64_t>(target);
    // In a UTF-8 file with a mark, position 0 becomes 3, so rewinding leads to the first character
    // and not to the mark.
    if (!m_binary && position < m_bomLength) position = m_bomLength;
    if (position != m_stream->Position() && !m_stream->Seek(position)) return Done(ZVX_E_SEEK_FAILED);
    // Cleared even when the position did not change, so reading can be tried again after more data
    // was added to the file.
    m_endOfFile = false;
    return Done(S_OK);
}

HRESULT CFileArchiveImpl::Truncate() {
    if (HRESULT hr = BeginWrite(); Failed(hr)) return Done(hr);
    return Done(m_stream->Truncate() ? S_OK : ZVX_E_READ_WRITE_FAILED);
}

HRESULT CFileArchiveImpl::Flush() {
    Begin();
    if (m_stream->Flush()) return Done(S_OK);
    // Flushing a reading archive drops its buffer and writes nothing, so a failure there is
    // reported as a failed seek.
    return Done(m_write ? ZVX_E_READ_WRITE_FAILED : ZVX_E_SEEK_FAILED);
}

// Tells whether a read has already run into the end, not whether the position is there. After
// reading exactly 10 bytes of a 10-byte file the answer is still 0; the next read fails and sets
// it.
HRESULT CFileArchiveImpl::IsEndOfFile(BOOL* endOfFile) {
    Begin();
    if (m_write) return Done(ZVX_E_READ_ON_WRITE_ARCHIVE);
    if (endOfFile == nullptr) return Done(E_INVALIDARG);
    *endOfFile = m_endOfFile ? 1 : 0;
    return Done(S_OK);
}

// On entry the length is the size of the buffer with its terminator, on return the number of bytes
// without it. With length 6 and only "abc" left, five bytes are wanted, three are returned with
// S_OK, and the next call gives ZVX_E_END_OF_FILE.
HRESULT CFileArchiveImpl::ReadText(char* buffer, unsigned* length) {
    if (buffer == nullptr || length == nullptr) {
        Begin();
        return Done(E_INVALIDARG);
    }
    if (HRESULT hr = BeginRead(); Failed(hr)) {
        // The buffer is a valid empty string even when the read is refused, provided it has room
        // for the terminator.
        if (*length > 0) buffer[0] = '\0';
        *length = 0;
        return Done(hr);
    }
    // With no room even for a terminator, the buffer is not touched.
    if (*length == 0) return Done(S_OK);
    std::size_t wanted = *length - 1;
    std::size_t count = m_stream->ReadAnsiText(buffer, wanted);
    buffer[count] = '\0';
    *length = static_cast<unsigned>(count);
    if (count == wanted) return Done(S_OK);
    HRESULT failure = StreamFailure();
    // Text read up to the end is handed over; the next read reports the end.
    return Done(failure == ZVX_E_END_OF_FILE && count > 0 ? S_OK : failure);
}

// Raw bytes in any kind of archive: the encoder is not used and no terminator is added. A short
// read that stopped at the end succeeds with the smaller length; an empty one reports the end.
HRESULT CFileArchiveImpl::Read(void* buffer, unsigned* length) {
    if (buffer == nullptr || length == nullptr) {
        Begin();
        return Done(E_INVALIDARG);
    }
    if (HRESULT hr = BeginRead(); Failed(hr)) {
        *length = 0;
        return Done(hr);
    }
    std::size_t wanted = *length;
    std::size_t count = m_stream->Read(buffer, wanted);
    *length = static_cast<unsigned>(count);
    if (count == wanted) return Done(S_OK);
    HRESULT failure = StreamFailure();
    return Done(failure == ZVX_E_END_OF_FILE && count > 0 ? S_OK : failure);
}

HRESULT CFileArchiveImpl::ReadValue(void* value, std::size_t size) {
    if (value == nullptr) {
        Begin();
        return Done(E_INVALIDARG);
    }
    // Cleared first so that a refused read gives 0, and again after a failed one, which may have
    // filled only some of the bytes.
    std::memset(value, 0, size);
    if (HRESULT hr = BeginRead(); Failed(hr)) return Done(hr);
    if (m_stream->ReadValue(value, size)) return Done(S_OK);
    std::memset(value, 0, size);
    return Done(StreamFailure());
}

HRESULT CFileArchiveImpl::ReadUInt64(std::uint64_t* value) {
    if (value == nullptr) {
        Begin();
        return Done(E_INVALIDARG);
    }
    *value = 0;
    if (HRESULT hr = BeginRead(); Failed(hr)) return Done(hr);
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    // Read as two words because the high word comes first in both byte orders; one eight-byte
    // value would be laid out differently in little endian. The locals keep the caller's value at
    // 0 if the second word is missing.
    if (!m_stream->ReadValue(&high, 4) || !m_stream->ReadValue(&low, 4)) return Done(StreamFailure());
    *value = static_cast<std::uint64_t>(high) << 32 | low;
    return Done(S_OK);
}

HRESULT CFileArchiveImpl::ReadAnsiChar(char* value) {
    if (value == nullptr) {
        Begin();
        return Done(E_INVALIDARG);
    }
    *value = 0;
    if (HRESULT hr = BeginRead(); Failed(hr)) return Done(hr);
    // A character whose ANSI form has two bytes arrives in two calls, the second byte coming from
    // the stream's pending slot.
    if (m_stream->ReadAnsiByte(value)) return Done(S_OK);
    *value = 0;
    return Done(StreamFailure());
}

HRESULT CFileArchiveImpl::ReadWideChar(char16_t* value) {
    if (value == nullptr) {
        Begin();
        return Done(E_INVALIDARG);
    }
    *value = 0;
    if (HRESULT hr = BeginRead(); Failed(hr)) return Done(hr);
    const CCharEncoder* encoder = m_stream->Encoder();
    // A binary archive has no encoder, so two raw bytes form the unit. With an encoder the number
    // of bytes taken varies, up to three in UTF-8.
    bool ok = encoder ? encoder->ReadChar(*m_stream, value) > 0 : m_stream->ReadUnit(value);
    if (ok) return Done(S_OK);
    *value = 0;
    return Done(StreamFailure());
}

HRESULT CFileArchiveImpl::WriteTextN(const char* text, int length) {
    if (HRESULT hr = BeginWrite(); Failed(hr)) return Done(hr);
    // Tested before the pointer, so a null text with length 0 succeeds.
    if (length == 0) return Done(S_OK);
    if (text == nullptr || length < -1) return Done(E_INVALIDARG);
    // -1 means the text is null-terminated. Any other length may include the terminator but
    // nothing after it: "abc" accepts 3 and 4, where 4 writes the terminator too, and 5 is refused
    // because 3 + 1 < 5. strnlen looks at no more than `length` bytes, so a text without a
    // terminator can be given by its length.
    if (length == -1) {
        length = static_cast<int>(std::strlen(text));
    } else if (strnlen(text, static_cast<std::size_t>(length)) + 1 < static_cast<std::size_t>(length)) {
        return Done(E_INVALIDARG);  // more than the text and its terminator
    }
    if (length == 0) return Done(S_OK);
    const CCharEncoder* encoder = m_stream->Encoder();
    bool ok = encoder ? encoder->WriteText(*m_stream, text, length) >= 0
                      : m_stream->WriteBlock(text, static_cast<std::size_t>(length));
    return Done(ok ? S_OK : ZVX_E_READ_WRITE_FAILED);
}

HRESULT CFileArchiveImpl::Write(const void* buffer, unsigned length) {
    if (HRESULT hr = BeginWrite(); Failed(hr)) return Done(hr);
    // A null buffer is accepted with length 0, and the stream is then not called.
    if (buffer == nullptr && length > 0) return Done(E_INVALIDARG);
    return Done(length == 0 || m_stream->WriteBlock(buffer, length) ? S_OK : ZVX_E_READ_WRITE_FAILED);
}

HRESULT CFileArchiveImpl::WriteValue(const void* value, std::size_t size) {
    if (HRESULT hr = BeginWrite(); Failed(hr)) return Done(hr);
    return Done(m_stream->WriteValue(value, size) ? S_OK : ZVX_E_READ_WRITE_FAILED);
}

HRESULT CFileArchiveImpl::WriteUInt64(std::uint64_t value) {
    if (HRESULT hr = BeginWrite(); Failed(hr)) return Done(hr);
    auto high = static_cast<std::uint32_t>(value >> 32);
    auto low = static_cast<std::uint32_t>(value);
    // The high word goes first in both byte orders. In a little endian archive 0x0000000100000002
    // is written as 01 00 00 00 02 00 00 00.
    bool ok = m_stream->WriteValue(&high, 4) && m_stream->WriteValue(&low, 4);
    return Done(ok ? S_OK : ZVX_E_READ_WRITE_FAILED);
}

HRESULT CFileArchiveImpl::WriteAnsiChar(char value) {
    if (HRESULT hr = BeginWrite(); Failed(hr)) return Done(hr);
    const CCharEncoder* encoder = m_stream->Encoder();
    bool ok = encoder ? encoder->WriteByte(*m_stream, value) > 0
                      : m_stream->WriteByte(static_cast<std::uint8_t>(value));
    return Done(ok ? S_OK : ZVX_E_READ_WRITE_FAILED);
}

HRESULT CFileArchiveImpl::WriteWideChar(char16_t value) {
    if (HRESULT hr = BeginWrite(); Failed(hr)) return Done(hr);
    const CCharEncoder* encoder = m_stream->Encoder();
    // The encoders count differently, UTF-16 in units and the others in bytes, so only the sign of
    // the result is tested.
    bool ok = encoder ? encoder->WriteChar(*m_stream, value) > 0 : m_stream->WriteUnit(value);
    return Done(ok ? S_OK : ZVX_E_READ_WRITE_FAILED);
}

namespace {
// The opener returns just a pointer, so the code travels in the thread's last error, where
// ZVX_CreateFileArchive picks it up. The path reported is the one the caller gave, not that of a
// temporary copy.
IZVFileArchive* FailOpen(HRESULT result, const char* path) {
    ReportErrorInfo("The file cannot be opened", kSource, path, result, nullptr);
    os::SetLastError(static_cast<std::uint32_t>(result));
    return nullptr;
}
}  // namespace

IZVFileArchive* ZVX_OpenFileArchive(const char* path, BOOL write, unsigned fileType, int encoding) {
    ZVX_ClearErrorContext();
    if (path == nullptr || *path == '\0') return FailOpen(E_INVALIDARG, path);
    // XML counts as text, so flags 5 become 4. Text needs no flag of its own below, where only the
    // binary bit is tested.
    if (fileType & ZVX_FILE_XML) fileType &= ~ZVX_FILE_TEXT;
    char tempPath[260];
    int source = ResolveArchiveSource(path, fileType, tempPath);
    if (source == kArchiveSourceRefused) return FailOpen(E_ACCESSDENIED, path);
    const char* openPath = source == kArchiveSourceTemporary ? tempPath : path;
    // Stays empty for a plain source, which makes each DeleteFile below do nothing in that case.
    CXString temporary(source == kArchiveSourceTemporary ? tempPath : nullptr);

    bool binary = (fileType & ZVX_FILE_BINARY) != 0;
    // Checked before opening, since O_CREAT would otherwise leave a new empty file behind for an
    // unknown encoding.
    if (!binary && encoding != 0 && FindEncoder(encoding) == nullptr) {
        DeleteFile(temporary);
        return FailOpen(E_INVALIDARG, path);
    }
    std::string osPath = os::ToOsPath(openPath);
    // Writing also needs read access, because Prepare looks for an existing mark. O_TRUNC is left
    // out so that old content survives until Truncate or the destructor cuts it, which
    // SetKeepLength relies on.
    int file = write ? open(osPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)
                     : open(osPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    // A directory can be opened for reading like a file, so it has to be turned away here.
    if (file >= 0 && (fstat(file, &st) != 0 || S_ISDIR(st.st_mode))) {
        close(file);
        file = -1;
    }
    if (file < 0) {
        DeleteFile(temporary);
        return FailOpen(ZVX_E_CANNOT_OPEN, path);
    }
    // A deciphered copy is unlinked as soon as it is open: its clear text then
    // lives only as long as this archive, and nothing is left on any failure.
    DeleteFile(temporary);
    // The name is free again once the file is unlinked, so it is forgotten; otherwise the
    // destructor could delete a new file that happened to get it.
    temporary = CXString();
    auto* archive = new (std::nothrow) CFileArchiveImpl(file, path, write != 0, binary, temporary);
    if (archive == nullptr) {
        // No archive owns the descriptor yet. After this point its destructor closes it.
        close(file);
        DeleteFile(temporary);
        return FailOpen(E_OUTOFMEMORY, path);
    }
    if (HRESULT hr = archive->Prepare(encoding); Failed(hr)) {
        // Prepare has stored its failure in m_lastResult, so closing the archive here does not
        // shorten the file.
        archive->Release();
        return FailOpen(hr, path);
    }
    // A successful open leaves no error details from the steps on the way.
    ZVX_ClearErrorContext();
    return archive;
}

HRESULT ZVX_CreateFileArchive(const char* path, int encoding, IZVFileArchive** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = ZVX_OpenFileArchive(path, 1, ZVX_FILE_TEXT, encoding);
    // FailOpen sets the last error on every failing path of the opener, so a null archive always
    // comes with its code.
    return *out ? S_OK : static_cast<HRESULT>(os::GetLastError());
}
