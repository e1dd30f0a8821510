// Caller memory on the host. The records of a device node carry 32-bit
// caller addresses; on the board they are the caller's pointers, here they
// are addresses handed out for buffers a caller maps for one request or for
// as long as it needs them. copy_from_user and copy_to_user reach only mapped
// buffers, so a range outside every one fails as a bad user address does.
// Thread-safe: several caller threads may map while the layer copies.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kshim {

// The 32-bit address of [data, data + size), never 0. Mapping the same
// buffer again gives the same address and counts one more use; throws
// std::length_error when no range of that size is left.
std::uint32_t user_map(const void* data, std::size_t size);
// Drops one use of a mapped address; its range is free again with the last.
// Unknown addresses are ignored.
void user_unmap(std::uint32_t addr);

// Copies n bytes from or to caller address `addr`; false (nothing copied)
// unless the whole range lies in one mapped buffer.
bool user_copy_in(void* to, std::uint32_t addr, std::size_t n);
bool user_copy_out(std::uint32_t addr, const void* from, std::size_t n);
bool user_range_ok(std::uint32_t addr, std::size_t n);

// Buffers mapped now, and forgetting them all (a new session).
std::size_t user_mapped();
void user_clear();

}  // namespace kshim
