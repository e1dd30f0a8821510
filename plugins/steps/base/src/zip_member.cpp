/*
 * Unpacks the first member of a zip archive with libzip, either from memory into a vector or from
 * a stretch of an open file into another descriptor. Both entry points wrap their input in a zip
 * source and give it to ReadMember0, which checks the declared size and opens the member;
 * ReadDeclared then pulls the data and hands it piece by piece to the caller's sink. Failures
 * return false with a text. Pieces may have reached the sink by then: the memory variant clears
 * them, the file variant leaves them written.
 */
#include "stepbase/zip_member.h"

#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <functional>
#include <limits>

#include "stepbase/file_io.h"

namespace {

using Sink = std::function<bool(const std::uint8_t*, std::size_t)>;

// Returns a copy, because the text belongs to the error object and is gone after zip_error_fini.
std::string ZipErrorText(zip_error_t* error) {
    return zip_error_strerror(error);
}

// Passes the member's data to sink, asking for at most one byte more than
// the declared size remains, so that a member longer than it declares is
// found without unpacking the rest.
bool ReadDeclared(zip_file_t* member, std::uint64_t declared, const Sink& sink, std::string* error) {
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::uint64_t total = 0;
    for (;;) {
        // Cannot wrap, since a total above the declared size has already returned below.
        std::uint64_t left = declared - total;
        // With 100 bytes declared, the first request is for 101. If 100 arrive, the next asks for
        // 1 byte: getting none confirms the end, getting one proves the member too long.
        std::size_t ask = left < buffer.size() ? static_cast<std::size_t>(left) + 1 : buffer.size();
        zip_int64_t got = zip_fread(member, buffer.data(), ask);
        if (got < 0) {
            *error = std::string("cannot unpack the zip member: ") + zip_file_strerror(member);
            return false;
        }
        if (got == 0) break;
        total += static_cast<std::uint64_t>(got);
        // Tested before the sink is called, so a piece that goes past the declared size is not
        // passed on.
        if (total > declared) {
            *error = "the zip member holds more than its declared " + std::to_string(declared) + " bytes";
            return false;
        }
        if (!sink(buffer.data(), static_cast<std::size_t>(got))) {
            *error = "cannot write the unpacked data";
            return false;
        }
    }
    if (total < declared) {
        *error = "the zip member holds less than its declared " + std::to_string(declared) + " bytes";
        return false;
    }
    return true;
}

// Reads member 0 to its declared size, which must lie in [minSize, maxSize],
// passing it to sink in pieces; data beyond the declared size, or short of
// it, is an error. Takes ownership of source.
bool ReadMember0(zip_source_t* source, const std::string& password, std::uint64_t minSize,
                 std::uint64_t maxSize, const Sink& sink, std::string* error) {
    zip_error_t openError;
    zip_error_init(&openError);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &openError);
    if (archive == nullptr) {
        *error = "not a zip archive: " + ZipErrorText(&openError);
        zip_error_fini(&openError);
        // A failed open leaves the source with the caller, so it is freed here; after a successful
        // open the archive owns it and zip_discard frees it.
        zip_source_free(source);
        return false;
    }
    zip_error_fini(&openError);
    bool ok = false;
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The order matters: the size is compared only after libzip has marked it as valid, and the
    // member is opened only once its size is accepted.
    if (zip_get_num_entries(archive, 0) < 1) {
        *error = "the zip archive is empty";
    } else if (zip_stat_index(archive, 0, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
        *error = std::string("cannot read the zip member's size: ") + zip_strerror(archive);
    } else if (stat.size < minSize) {
        *error = "the zip member is empty";
    } else if (stat.size > maxSize) {
        *error = "the zip member is larger than " + std::to_string(maxSize) + " bytes";
    } else if (zip_file_t* member = zip_fopen_index_encrypted(archive, 0, 0, password.c_str())) {
        ok = ReadDeclared(member, stat.size, sink, error);
        zip_fclose(member);
    } else {
        *error = std::string("cannot open the zip member: ") + zip_strerror(archive);
    }
    // Closes the archive without writing anything back.
    zip_discard(archive);
    return ok;
}

}  // namespace

// maxSize limits the declared size, while keepLimit limits only what is kept: a longer member is
// still read to its end, and the result is true with the first keepLimit bytes in out. A member of
// size 0 is refused.
bool C_BufferEncrypter::Unpack(const std::uint8_t* data, std::size_t size, const std::string& password,
                               std::size_t keepLimit, std::size_t maxSize, std::vector<std::uint8_t>* out) {
    out->clear();
    m_error.clear();
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free data, which stays the caller's and must last until the
    // reading below is done.
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    if (source == nullptr) {
        m_error = "cannot read the zip data: " + ZipErrorText(&error);
        zip_error_fini(&error);
        return false;
    }
    zip_error_fini(&error);
    auto keep = [&](const std::uint8_t* piece, std::size_t count) {
        // out never grows past keepLimit, so this cannot wrap. With a limit of 10 and two pieces
        // of 8 bytes, 8 are kept and then 2.
        std::size_t room = keepLimit - out->size();
        out->insert(out->end(), piece, piece + (count < room ? count : room));
        return true;
    };
    if (ReadMember0(source, password, 1, maxSize, keep, &m_error)) return true;
    out->clear();
    return false;
}

bool ExtractZipMemberFromFile(int sourceDescriptor, std::uint64_t offset, std::uint64_t size,
                              const std::string& password, int targetDescriptor, std::string* error) {
    // libzip closes the stream it is given; it reads through its own descriptor.
    int copy = dup(sourceDescriptor);
    FILE* stream = copy >= 0 ? fdopen(copy, "rb") : nullptr;
    if (stream == nullptr) {
        // A failed fdopen does not close the descriptor.
        if (copy >= 0) close(copy);
        *error = "cannot read the archive";
        return false;
    }
    zip_error_t zipError;
    zip_error_init(&zipError);
    zip_source_t* source = zip_source_filep_create(stream, offset, static_cast<zip_int64_t>(size), &zipError);
    if (source == nullptr) {
        *error = "cannot read the archive: " + ZipErrorText(&zipError);
        zip_error_fini(&zipError);
        // Only a source that was made takes over the stream; here it has to be closed by hand.
        fclose(stream);
        return false;
    }
    zip_error_fini(&zipError);
    auto write = [&](const std::uint8_t* piece, std::size_t count) {
        return WriteAll(targetDescriptor, piece, count);
    };
    // Unlike Unpack, this accepts an empty member and sets no upper limit on the size.
    return ReadMember0(source, password, 0, std::numeric_limits<std::uint64_t>::max(), write, error);
}
