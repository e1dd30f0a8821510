// A read-only RIFF reader: the form type, then a flat list of the chunks a
// caller asks for, whose data stays in the file until a caller reads it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class I_RiffChunk {
public:
    virtual std::uint32_t Size() const = 0;
    // 1 when count bytes at offset into the data were copied, 0 when the
    // chunk holds fewer or the file cannot be read. Only those bytes are read.
    virtual int ReadData(void* out, std::uint32_t count, std::uint32_t offset) = 0;
    virtual int SetData(const void* data, std::uint32_t size) = 0;
    virtual ~I_RiffChunk() = default;
};

class C_RiffChunk final : public I_RiffChunk {
public:
    // descriptor: the open file, owned by the C_RiffFile that lists the chunk.
    C_RiffChunk(const char id[4], std::uint32_t size, std::uint64_t dataOffset, int descriptor);

    std::uint32_t Size() const override { return m_size; }
    int ReadData(void* out, std::uint32_t count, std::uint32_t offset) override;
    int SetData(const void* data, std::uint32_t size) override;

    const char* Id() const { return m_id; }
    std::uint64_t DataOffset() const { return m_dataOffset; }

private:
    char m_id[5];
    std::uint32_t m_size;
    std::uint64_t m_dataOffset;
    int m_descriptor;
    // Data given with SetData; until then the data is read from the file.
    std::vector<std::uint8_t> m_data;
    bool m_hasData = false;
};

class C_RiffChunkList {
public:
    std::size_t Count() const { return m_chunks.size(); }
    C_RiffChunk* GetAt(std::size_t index) const;
    void RemoveAt(std::size_t index);
    void RemoveAll() { m_chunks.clear(); }
    // The first chunk from start on with exactly this identifier; null when none.
    C_RiffChunk* Find(const char id[4], std::size_t start = 0) const;
    C_RiffChunk* Add(const char id[4], std::uint32_t size, std::uint64_t dataOffset = 0, int descriptor = -1);

private:
    std::vector<std::unique_ptr<C_RiffChunk>> m_chunks;
};

class C_RiffFile {
public:
    C_RiffFile() = default;
    ~C_RiffFile();
    C_RiffFile(const C_RiffFile&) = delete;
    C_RiffFile& operator=(const C_RiffFile&) = delete;

    // Opens an OS path, checks "RIFF" and the form (both without case) and
    // lists the first chunk of each identifier in wanted (4 characters each);
    // other chunks are skipped. False, with the file closed, on any failure.
    bool Open(const std::string& osPath, const char form[4], const std::vector<std::string>& wanted);
    void Close();

    const C_RiffChunkList& Chunks() const { return m_chunks; }
    int Descriptor() const { return m_descriptor; }
    std::uint64_t FileSize() const { return m_fileSize; }
    const std::string& ErrorText() const { return m_error; }

private:
    void ScanChunks(std::uint64_t remaining, const std::vector<std::string>& wanted);

    int m_descriptor = -1;
    std::uint64_t m_fileSize = 0;
    C_RiffChunkList m_chunks;
    std::string m_error;
};
