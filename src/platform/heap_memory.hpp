#pragma once

// Giving freed heap memory back to the operating system.
#include <cstddef>

namespace kiv {

// Calls whose request or answer is at least this large leave tens of megabytes of freed
// JSON tree behind (a large conversation loaded or saved).
inline constexpr std::size_t kLargeCallBytes = std::size_t{1} << 20;

// Returns the free pages of every heap arena to the system. The allocator keeps freed
// memory per thread arena, so large answers built on different worker threads would
// otherwise each keep their own peak for the rest of the process.
void release_free_heap_memory();

}  // namespace kiv
