// Counts for tests that check how a reader's cost grows with its input: the
// allocations made through operator new in the whole test program, and the
// read system calls of the process. Deterministic, unlike a clock.
#pragma once

#include <cstdint>

namespace testcounts {

struct Allocations {
    std::uint64_t calls = 0;
    std::uint64_t bytes = 0;
};

// Totals since the program started; subtract two readings for a span.
Allocations AllocationsSoFar();
struct Reads {
    std::uint64_t calls = 0;  // read system calls: read, pread and their kin
    std::uint64_t bytes = 0;  // bytes they returned
};

// Totals of the process so far, from /proc/self/io (zeros when it is missing).
Reads ReadsSoFar();

}  // namespace testcounts
