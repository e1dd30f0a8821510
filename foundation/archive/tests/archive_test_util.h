/*
 * Moves whole files to and from byte vectors, and holds an archive for one scope so that it is
 * released before a test reads its file back.
 */
#pragma once
// Files and archives for the archive tests.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/file_archive.h"
#include "test_folder.h"

using Bytes = std::vector<std::uint8_t>;

inline void WriteFileBytes(const std::string& path, const Bytes& bytes) {
    // The temporary stream is closed when the statement ends, so the bytes are in the file on
    // return. Old content is dropped.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Releases the archive at the end of the scope.
struct ArchivePtr {
    IZVFileArchive* p = nullptr;
    explicit ArchivePtr(IZVFileArchive* archive) : p(archive) {}
    ~ArchivePtr() { Reset(); }
    ArchivePtr(const ArchivePtr&) = delete;
    ArchivePtr& operator=(const ArchivePtr&) = delete;
    // Nulling the pointer keeps the destructor from releasing again.
    void Reset() {
        if (p) p->Release();
        p = nullptr;
    }
    IZVFileArchive* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};
