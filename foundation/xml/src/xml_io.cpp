/*
 * Connects the parser and the writer to archives, streams and the file system. Reading pulls
 * decoded text from an archive in blocks and feeds it to the parser. Writing first checks that the
 * tree could be read back, then sends it through a sink to a stream. A save to a path goes to a
 * temporary file that is flushed, synced and then renamed over the target, so a failure before the
 * rename leaves the old file as it was.
 */
#include "xml_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "archive/cipher_binding.h"
#include "archive/file_archive.h"
#include "base/error_info.h"
#include "base/guid.h"
#include "os/last_error.h"
#include "os/path.h"
#include "xml_node.h"
#include "xml_writer.h"

namespace zvxml {
namespace {

// The decoded text of an archive, a large block at a time.
class ArchiveTextSource final : public XmlTextSource {
public:
    explicit ArchiveTextSource(IZVFileArchive* archive)
        : m_archive(archive), m_buffer(std::make_unique<char[]>(kBlockSize)) {}
    // The block points into a buffer that the next call overwrites, so it must be used up before
    // then.
    XmlResult NextBlock(std::string_view& block) override {
        unsigned length = kBlockSize;  // the archive ends the text with a NUL
        const HRESULT hr = m_archive->ReadText(m_buffer.get(), &length);
        if (Failed(hr)) return hr;
        // An empty read counts as the end, so a block given to the parser holds at least one
        // character.
        if (length == 0) return kXmlEndOfFile;
        block = {m_buffer.get(), length};
        return kXmlOk;
    }

private:
    static constexpr unsigned kBlockSize = 64 * 1024;
    IZVFileArchive* m_archive;
    std::unique_ptr<char[]> m_buffer;
};

class StreamSink final : public XmlTextSink {
public:
    explicit StreamSink(IStreamOut* stream) : stream_(stream) {}
    XmlResult WriteText(std::string_view text) override {
        line_.assign(text);  // the stream takes NUL-terminated texts
        return stream_->WriteText(line_.c_str());
    }

private:
    IStreamOut* stream_;
    // A member, so that its capacity is reused from one write to the next.
    std::string line_;
};

// The archive's encoder for a declaration code: the three Unicode forms, or
// plain ANSI bytes for every other code.
int ArchiveEncoding(int encoding) {
    // Code 3 stays 3, while 0 becomes 1. The writer still receives the unmapped code.
    return encoding == 2 || encoding == 3 || encoding == 5 ? encoding : 1;
}

// "cfg\a.xml" gives "cfg" and "a.xml" gives ".". For "/a.xml" the result is empty, and the
// separator added by the caller puts the root back.
std::string FolderOf(const std::string& stored) {
    const std::size_t cut = stored.find_last_of("\\/");
    return cut == std::string::npos ? std::string(".") : stored.substr(0, cut);
}

// Refuses, with a report, a tree the reader could not take back; checked once
// per write, before anything is written.
HRESULT RefuseUnreadable(const CXmlNode& tree) {
    const std::string problem = XmlWriter::UnreadableReason(tree);
    if (problem.empty()) return S_OK;
    ReportError(kXmlParserSource, "The XML tree cannot be written: %s.", problem.c_str());
    return InvalidArgument();
}

// Relies on RefuseUnreadable having accepted the tree; both routes to this function call it first.
HRESULT WriteReadableTree(const CXmlNode& tree, IStreamOut* stream, int encoding, bool declaration) {
    StreamSink sink(stream);
    return XmlWriter::WriteReadable(tree, sink, encoding, declaration);
}

// The steps must keep their order: the stream is released, the archive flushed and closed, and
// then the file is synced, so that the sync covers everything written.
HRESULT WriteTempFile(const CXmlNode& tree, const char* tempPath, int encoding, bool declaration) {
    IZVFileArchive* archive = nullptr;
    HRESULT hr = ZVX_CreateFileArchive(tempPath, ArchiveEncoding(encoding), &archive);
    if (Failed(hr)) return hr;
    IStreamOut* stream = nullptr;
    hr = archive->GetStreamOut(&stream);
    if (Succeeded(hr)) {
        hr = WriteReadableTree(tree, stream, encoding, declaration);
        stream->Release();
    }
    // An explicit flush reports what a silent close could not.
    if (Succeeded(hr)) hr = archive->Flush();
    archive->Release();
    if (Succeeded(hr)) {
        // The archive exposes no descriptor here, so the file is opened again by name; fsync acts
        // on the file's data, whichever descriptor wrote it.
        const int fd = ::open(os::ToOsPath(tempPath).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) hr = ZVX_E_NOT_MOVED;
        if (fd >= 0) ::close(fd);
    }
    return hr;
}

}  // namespace

XmlParseOutcome ParseFile(const char* path) {
    XmlParseOutcome outcome;
    IZVFileArchive* archive = ZVX_OpenFileArchive(path, 0, ZVX_FILE_XML, 0);
    if (!archive) {
        // Read at once, before another call can replace the last error.
        outcome.error.code = static_cast<HRESULT>(os::GetLastError());
        return outcome;
    }
    ArchiveTextSource source(archive);
    outcome = CXmlTagParser::ParseSource(source, path, /*isFile=*/true);
    // The source keeps a plain pointer to the archive, so the archive has to outlive the parsing.
    archive->Release();
    return outcome;
}

HRESULT WriteTreeToStream(const CXmlNode& tree, IStreamOut* stream, int encoding, bool declaration) {
    if (!stream) return InvalidArgument();
    if (HRESULT hr = RefuseUnreadable(tree); Failed(hr)) return hr;
    return WriteReadableTree(tree, stream, encoding, declaration);
}

// The refusals come before the temporary file is made, so a refused save leaves nothing on disk.
HRESULT SaveTreeToPath(const CXmlNode& tree, const char* path, int encoding, bool declaration) {
    if (tree.Name().empty() || path == nullptr || *path == '\0') return InvalidArgument();
    if (tree.Kind() != ZVXML_ELEMENT) {
        ReportError(kXmlParserSource,
                    "The XML tree cannot be written: the top of a document must be an element.");
        return InvalidArgument();
    }
    if (HRESULT hr = RefuseUnreadable(tree); Failed(hr)) return hr;
    // Clear text is never written over a file that was delivered enciphered.
    if (IsEncryptedFile(path)) {
        ReportError(kXmlParserSource, "The XML file '%s' is enciphered and is not saved over in the clear.",
                    path);
        return E_ACCESSDENIED;
    }
    GUID guid;
    char guidText[kGuidTextLength + 1];
    if (!ZVX_CreateGUID(&guid) || ZVX_GUIDToString(&guid, guidText, sizeof guidText) != kGuidTextLength)
        return E_OUTOFMEMORY;
    // The temporary file sits in the target's own folder because rename cannot move a file between
    // file systems. The GUID keeps simultaneous saves from sharing a name.
    const std::string tempPath = FolderOf(path) + "\\" + guidText + ".temp";
    const std::string osTemp = os::ToOsPath(tempPath);

    HRESULT hr = WriteTempFile(tree, tempPath.c_str(), encoding, declaration);
    if (Failed(hr)) {
        ::unlink(osTemp.c_str());
        return hr;
    }
    if (std::rename(osTemp.c_str(), os::ToOsPath(path).c_str()) != 0) {
        // Saved first, since reporting or unlinking may change errno.
        const int error = errno;
        ReportError(kXmlParserSource, "Failed to rename file from '%s' to '%s'! %s", tempPath.c_str(), path,
                    std::strerror(error));
        ::unlink(osTemp.c_str());
        return ZVX_E_NOT_MOVED;
    }
    return S_OK;
}

HRESULT CXmlNode::WriteToStream(IStreamOut* stream) {
    if (!stream) return InvalidArgument();
    return WriteTreeToStream(*this, stream, 0, /*declaration=*/false);
}

}  // namespace zvxml
