#include "stepbase/riff_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "stepbase/file_io.h"

namespace {

// Reads a file forward a block at a time, so that zero padding and the
// headers of small chunks do not cost a system call each.
class BlockReader {
public:
    BlockReader(int descriptor, std::uint64_t fileSize) : m_descriptor(descriptor), m_fileSize(fileSize) {}

    // The count bytes (at most a block) at offset, valid until the next call;
    // null when the file cannot be read there.
    const std::uint8_t* At(std::uint64_t offset, std::size_t count) {
        if (offset < m_start || offset + count > m_start + m_length) {
            if (!Fill(offset) || count > m_length) return nullptr;
        }
        return m_block.data() + (offset - m_start);
    }

    // The offset of the first nonzero byte in [offset, end), or end when all
    // are zero or the file cannot be read.
    std::uint64_t SkipZeros(std::uint64_t offset, std::uint64_t end) {
        while (offset < end) {
            if ((offset < m_start || offset >= m_start + m_length) && !Fill(offset)) return end;
            const std::uint8_t* first = m_block.data() + (offset - m_start);
            const std::uint8_t* last = m_block.data() + (std::min(end, m_start + m_length) - m_start);
            const std::uint8_t* nonzero = std::find_if(first, last, [](std::uint8_t b) { return b != 0; });
            offset += static_cast<std::uint64_t>(nonzero - first);
            if (nonzero != last) return offset;
        }
        return end;
    }

private:
    // Reads the block that starts at offset (shorter at the end of the file).
    bool Fill(std::uint64_t offset) {
        m_start = offset;
        m_length = 0;
        if (offset >= m_fileSize) return false;
        std::uint64_t rest = m_fileSize - offset;
        std::size_t length = rest < m_block.size() ? static_cast<std::size_t>(rest) : m_block.size();
        if (!ReadFileAt(m_descriptor, m_block.data(), length, offset)) return false;
        m_length = length;
        return true;
    }

    int m_descriptor;
    std::uint64_t m_fileSize;
    std::vector<std::uint8_t> m_block = std::vector<std::uint8_t>(64 * 1024);
    std::uint64_t m_start = 0;
    std::size_t m_length = 0;
};

bool IsWanted(const std::uint8_t id[4], const std::vector<std::string>& wanted) {
    for (const std::string& name : wanted)
        if (name.size() == 4 && std::memcmp(name.data(), id, 4) == 0) return true;
    return false;
}

}  // namespace

C_RiffChunk::C_RiffChunk(const char id[4], std::uint32_t size, std::uint64_t dataOffset, int descriptor)
    : m_size(size), m_dataOffset(dataOffset), m_descriptor(descriptor) {
    std::memcpy(m_id, id, 4);
    m_id[4] = '\0';
}

int C_RiffChunk::ReadData(void* out, std::uint32_t count, std::uint32_t offset) {
    if (std::uint64_t{offset} + count > m_size) return 0;
    if (count == 0) return 1;
    if (m_hasData) {
        std::memcpy(out, m_data.data() + offset, count);
        return 1;
    }
    if (m_descriptor < 0) return 0;
    return ReadFileAt(m_descriptor, out, count, m_dataOffset + offset) ? 1 : 0;
}

int C_RiffChunk::SetData(const void* data, std::uint32_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    m_data.assign(bytes, bytes + size);
    m_size = size;
    m_hasData = true;
    return 1;
}

C_RiffChunk* C_RiffChunkList::GetAt(std::size_t index) const {
    return index < m_chunks.size() ? m_chunks[index].get() : nullptr;
}

void C_RiffChunkList::RemoveAt(std::size_t index) {
    if (index < m_chunks.size()) m_chunks.erase(m_chunks.begin() + static_cast<std::ptrdiff_t>(index));
}

C_RiffChunk* C_RiffChunkList::Find(const char id[4], std::size_t start) const {
    for (std::size_t i = start; i < m_chunks.size(); ++i)
        if (std::memcmp(m_chunks[i]->Id(), id, 4) == 0) return m_chunks[i].get();
    return nullptr;
}

C_RiffChunk* C_RiffChunkList::Add(const char id[4], std::uint32_t size, std::uint64_t dataOffset,
                                  int descriptor) {
    m_chunks.push_back(std::make_unique<C_RiffChunk>(id, size, dataOffset, descriptor));
    return m_chunks.back().get();
}

C_RiffFile::~C_RiffFile() {
    Close();
}

void C_RiffFile::Close() {
    m_chunks.RemoveAll();
    if (m_descriptor >= 0) close(m_descriptor);
    m_descriptor = -1;
    m_fileSize = 0;
}

bool C_RiffFile::Open(const std::string& osPath, const char form[4], const std::vector<std::string>& wanted) {
    Close();
    m_error.clear();
    m_descriptor = open(osPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_descriptor < 0) {
        m_error = "cannot open the file";
        return false;
    }
    struct stat info;
    std::uint8_t head[12];
    if (fstat(m_descriptor, &info) != 0 || !S_ISREG(info.st_mode) ||
        !ReadFileAt(m_descriptor, head, sizeof head, 0)) {
        m_error = "not a RIFF file";
        Close();
        return false;
    }
    if (strncasecmp(reinterpret_cast<const char*>(head), "RIFF", 4) != 0 ||
        strncasecmp(reinterpret_cast<const char*>(head + 8), form, 4) != 0) {
        m_error = "not a RIFF file of the expected form";
        Close();
        return false;
    }
    m_fileSize = static_cast<std::uint64_t>(info.st_size);
    std::uint64_t riffSize = ReadLe32(head + 4);
    // The stated size cannot reach past the end of the file.
    std::uint64_t remaining = riffSize >= 4 ? riffSize - 4 : 0;
    if (remaining > m_fileSize - 12) remaining = m_fileSize - 12;
    ScanChunks(remaining, wanted);
    return true;
}

void C_RiffFile::ScanChunks(std::uint64_t remaining, const std::vector<std::string>& wanted) {
    BlockReader reader(m_descriptor, m_fileSize);
    std::uint64_t position = 12;
    const std::uint64_t end = position + remaining;
    while (end - position >= 8) {
        position = reader.SkipZeros(position, end);
        if (end - position < 8) return;
        const std::uint8_t* header = reader.At(position, 8);
        if (header == nullptr) return;
        std::uint64_t size = ReadLe32(header + 4);
        std::uint64_t dataOffset = position + 8;
        // Data that runs past the end of the file ends the scan.
        if (dataOffset + size > m_fileSize) return;
        // A lookup takes the first chunk of an identifier: later ones are not kept.
        const char* id = reinterpret_cast<const char*>(header);
        if (IsWanted(header, wanted) && m_chunks.Find(id) == nullptr)
            m_chunks.Add(id, static_cast<std::uint32_t>(size), dataOffset, m_descriptor);
        if (end - position < size + 8) return;
        position = dataOffset + size;
    }
}
