// Member 0 of a password zip archive, read through libzip from memory or
// from a range of an open file. The member's stored name is never used, and
// it is unpacked up to the size the archive declares for it and no further.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Unpacks member 0 of an archive held in memory into out. Objects are made
// per call, so no state is shared between the threads of different devices.
class C_BufferEncrypter {
public:
    // Keeps at most keepLimit bytes of the member; the member is still read to
    // its end so that its CRC is checked. An empty member, or one declared
    // larger than maxSize, is refused before it is unpacked. False with
    // ErrorText() on failure.
    bool Unpack(const std::uint8_t* data, std::size_t size, const std::string& password,
                std::size_t keepLimit, std::size_t maxSize, std::vector<std::uint8_t>* out);
    const std::string& ErrorText() const { return m_error; }

private:
    std::string m_error;
};

// Writes member 0 of the archive at [offset, offset + size) of the open file
// into the open target. False with the reason in *error.
bool ExtractZipMemberFromFile(int sourceDescriptor, std::uint64_t offset, std::uint64_t size,
                              const std::string& password, int targetDescriptor, std::string* error);
