/*
 * Collects output in a temporary file that Close moves onto the wanted path, replacing a file
 * already there. Write needs a successful Open first. Open and the destructor both call Close, so
 * a file still open is put in place rather than lost.
 */
#include "output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

bool C_OutputFile::Open(const std::string& osPath) {
    Close();
    // Unique per process and call; O_EXCL makes sure nobody else's file is reused.
    static std::atomic<unsigned> counter{0};
    std::string temporary = osPath + ".part" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    const int descriptor =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) return false;
    m_descriptor = descriptor;
    m_path = osPath;
    m_temporary = std::move(temporary);
    return true;
}

bool C_OutputFile::Write(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(m_descriptor, bytes, size);
        // A signal before any byte was written is no failure, so the same bytes are tried again.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool C_OutputFile::Close() {
    if (m_descriptor < 0) return true;
    const bool closed = ::close(m_descriptor) == 0;
    // Cleared even when close fails, so a second Close does nothing.
    m_descriptor = -1;
    const bool renamed = std::rename(m_temporary.c_str(), m_path.c_str()) == 0;
    // Without this, a failed rename would leave the temporary file in the folder.
    if (!renamed) std::remove(m_temporary.c_str());
    return closed && renamed;
}
