/*
 * Repeats pread or write until the whole count has moved, since either call may move less than
 * asked or be interrupted by a signal.
 */
#include "stepbase/file_io.h"

#include <unistd.h>

#include <cerrno>

bool ReadFileAt(int descriptor, void* out, std::size_t count, std::uint64_t offset) {
    auto* bytes = static_cast<std::uint8_t*>(out);
    while (count > 0) {
        ssize_t got = pread(descriptor, bytes, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // The end of the file (0) is a failure too, so true means that every byte asked for was
        // read.
        if (got <= 0) return false;
        bytes += got;
        count -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool WriteAll(int descriptor, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        ssize_t written = write(descriptor, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}
