// Writes an output file in blocks on a thread of its own, one block behind
// its user: while the user receives block n into one buffer, block n - 1 is
// written from the other. Never more than one block behind, and the user asks
// whether block n - 1 was written before handing over block n, so a failed
// write stops the user at the same block as a plain write in turn would have.
#pragma once

#include <stepbase/block_relay.h>

#include <cstddef>
#include <cstdint>

#include "output_file.h"

class C_WriteBehind {
public:
    // Blocks of at most blockSize bytes go to file, which stays the caller's:
    // it must be open, and it may be closed once Written() has returned.
    C_WriteBehind(C_OutputFile* file, std::size_t blockSize);
    // Waits for the blocks handed over to be written.
    ~C_WriteBehind();
    C_WriteBehind(const C_WriteBehind&) = delete;
    C_WriteBehind& operator=(const C_WriteBehind&) = delete;

    // Room for the next block, blockSize bytes.
    std::uint8_t* Buffer();
    // Hands the first size bytes of the buffer over to be written.
    void Write(std::size_t size);
    // Waits until every block handed over is written: false once a write
    // failed (nothing after the failed block is written).
    bool Written();

private:
    void WriteBlocks();

    C_OutputFile* m_file;
    std::uint64_t m_handed = 0;  // blocks handed over
    bool m_failed = false;       // set by the writer before it passes the failed block's buffer back
    C_BlockRelay m_relay;        // the user fills, the writer empties
};
