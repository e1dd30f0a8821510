// Where a virtual operation sits in its class's table. Modules built apart
// (the program, the engine's parts, the plug-ins, the USB library) call each
// other's interfaces by slot, so a reordered or inserted declaration would
// call the wrong operation.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>

namespace testslots {

// A pointer to a member function as the Itanium C++ ABI lays it out.
struct MemberPointer {
    std::ptrdiff_t ptr;  // 1 + byte offset in the table for a virtual member
    std::ptrdiff_t adjust;
};

// The slot of a virtual member. A virtual destructor takes two slots (the
// complete and the deleting destructor), where another ABI gives it one.
template <class F>
std::ptrdiff_t Slot(F member) {
    static_assert(sizeof(F) == sizeof(MemberPointer));
    const auto raw = std::bit_cast<MemberPointer>(member);
    EXPECT_EQ(raw.ptr % static_cast<std::ptrdiff_t>(sizeof(void*)), 1) << "not a virtual member";
    return (raw.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// The number of slots of an interface: a virtual operation declared in a
// class derived from it takes the first slot behind the interface's own.
template <class Interface>
struct SlotsOf : Interface {
    virtual void NextSlot() = 0;
};
template <class Interface>
std::ptrdiff_t SlotCount() {
    return Slot(&SlotsOf<Interface>::NextSlot);
}

struct SlotCase {
    const char* operation;
    std::ptrdiff_t slot;  // Slot(&Interface::Operation)
    std::ptrdiff_t expected;
};

inline void ExpectSlots(std::initializer_list<SlotCase> cases) {
    for (const SlotCase& c : cases) EXPECT_EQ(c.slot, c.expected) << c.operation;
}

}  // namespace testslots
