// Heap accounting for a whole program: linking heap_count.cpp replaces the
// global allocation functions, so every allocation of the process is seen.
// Counting is off except inside MeasureHeap, and costs nothing then.
#pragma once

#include <cstddef>

namespace heap_count {

struct HeapUse {
    long long allocations = 0;
    long long peakBytes = 0;  // beyond what was live when the measure began
};

// The allocation functions the replacements use, for libraries that take
// their own (their use is counted the same way).
void* Allocate(std::size_t size);
void Free(void* p);

void Begin();
HeapUse End();

// The heap use of one call.
template <typename F>
HeapUse MeasureHeap(F&& work) {
    Begin();
    work();
    return End();
}

}  // namespace heap_count
