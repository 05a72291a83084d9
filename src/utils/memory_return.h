#pragma once
// Memory freed by a large call goes back to the system once the call is over.
// The allocator keeps what is freed (main.cpp sets its thresholds high, so a
// large call does not give pages back and fault them in again half-way), and
// without this a process that once read or wrote a big project stays that big:
// every later child start and every other program on the machine pays for it.
#include <cstddef>

namespace vantrel {

// A message or reply of at least this many bytes makes a call large.
constexpr size_t kLargeCallBytes = size_t(1) << 20;

// After a large call (or the write of a large reply) has freed what it held:
// once no other such note came for a moment, the free memory of every arena
// is given back (malloc_trim), on a thread of its own. Returns at once.
void return_memory_soon();

// return_memory_soon when `bytes` is at least kLargeCallBytes.
inline void return_memory_after(size_t bytes) {
    if (bytes >= kLargeCallBytes) return_memory_soon();
}

} // namespace vantrel
