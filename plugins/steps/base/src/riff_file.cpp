#include "stepbase/riff_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "stepbase/file_io.h"

C_RiffChunk::C_RiffChunk(const char id[4], std::uint32_t size, std::uint64_t dataOffset, int descriptor)
    : m_size(size), m_dataOffset(dataOffset), m_descriptor(descriptor) {
    std::memcpy(m_id, id, 4);
    m_id[4] = '\0';
}

int C_RiffChunk::ReadData(void* out, std::uint32_t count, std::uint32_t offset) {
    if (std::uint64_t{offset} + count > m_size) return 0;
    if (!m_loaded) {
        if (m_descriptor < 0) return 0;
        std::vector<std::uint8_t> data(m_size);
        if (!ReadFileAt(m_descriptor, data.data(), data.size(), m_dataOffset)) return 0;
        m_data = std::move(data);
        m_loaded = true;
    }
    if (count > 0) std::memcpy(out, m_data.data() + offset, count);
    return 1;
}

int C_RiffChunk::SetData(const void* data, std::uint32_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    m_data.assign(bytes, bytes + size);
    m_size = size;
    m_loaded = true;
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

bool C_RiffFile::Open(const std::string& osPath, const char form[4]) {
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
    ScanChunks(remaining);
    return true;
}

void C_RiffFile::ScanChunks(std::uint64_t remaining) {
    std::uint64_t position = 12;
    while (remaining >= 8) {
        std::uint8_t byte = 0;
        while (remaining > 0 && ReadFileAt(m_descriptor, &byte, 1, position) && byte == 0) {
            ++position;
            --remaining;
        }
        if (remaining < 8) return;
        std::uint8_t header[8];
        if (!ReadFileAt(m_descriptor, header, sizeof header, position)) return;
        std::uint64_t size = ReadLe32(header + 4);
        std::uint64_t dataOffset = position + 8;
        // Data that runs past the end of the file ends the scan.
        if (dataOffset + size > m_fileSize) return;
        m_chunks.Add(reinterpret_cast<const char*>(header), static_cast<std::uint32_t>(size), dataOffset,
                     m_descriptor);
        if (remaining < size + 8) return;
        remaining -= size + 8;
        position = dataOffset + size;
    }
}
