#pragma once

// One receive buffer kept between event streams. A stream takes it when it starts and gives
// its own back when it ends, so a stream of large blocks after another appends into memory
// already mapped. Memory fresh from the system costs a page fault and a clearing per page,
// and the allocator hands blocks of many megabytes back to the system when they are freed:
// without the spare, a 16 MiB block spent more time on that than on being read.
//
// Only one buffer is kept, the largest given back, and none beyond `max_bytes`, so at most
// that much stays held while no stream runs. Streams on several threads may take and give
// back at once.
#include <cstddef>
#include <string>

namespace kiv {

// The kept buffer, empty but with its memory, or an empty one when none is kept.
std::string take_spare_event_buffer();

// Keeps `buffer`'s memory for the next stream unless the one kept is larger or it exceeds
// `max_bytes`.
void give_back_event_buffer(std::string buffer, std::size_t max_bytes);

}  // namespace kiv
