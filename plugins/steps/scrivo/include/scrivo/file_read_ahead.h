// Reads a file in consecutive blocks on a thread of its own, one block ahead
// of its user: while the user sends or compares one block, the next one is
// read. Never more than one block ahead, so that what the user sees of a file
// that changes meanwhile is what plain reads in turn would have seen, give or
// take the one block.
#pragma once

#include <stepbase/block_relay.h>

#include <cstddef>
#include <cstdint>
#include <string>

class C_FileReadAhead {
public:
    C_FileReadAhead() = default;
    ~C_FileReadAhead();
    C_FileReadAhead(const C_FileReadAhead&) = delete;
    C_FileReadAhead& operator=(const C_FileReadAhead&) = delete;

    // Opens the file and starts reading its first `length` bytes in blocks of
    // blockSize bytes (the last one shorter). False when it cannot be opened.
    bool Open(const std::string& osPath, std::size_t blockSize, std::uint64_t length);

    struct Block {
        std::uint8_t* data;  // room for blockSize bytes, the user's until the next call
        std::size_t size;    // bytes read: less than the block's share only at an early end or an error
    };
    // The next block; size 0 once every block is taken or after a short one.
    Block Next();

private:
    void ReadBlocks();
    void Stop();

    int m_descriptor = -1;
    std::size_t m_blockSize = 0;
    std::uint64_t m_length = 0;
    std::uint64_t m_blockCount = 0;
    std::uint64_t m_taken = 0;  // blocks handed to the user
    C_BlockRelay m_relay;       // the reader fills, the user empties
};
