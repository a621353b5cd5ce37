/*
 * Trims glibc's heap, asking for no extra padding at its top.
 */
#include "platform/heap_memory.hpp"

#include <malloc.h>

namespace kiv {

void release_free_heap_memory() { malloc_trim(0); }

}  // namespace kiv
