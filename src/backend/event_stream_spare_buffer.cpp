#include "backend/event_stream_spare_buffer.hpp"

#include <mutex>
#include <utility>

namespace kiv {
namespace {

struct SpareBuffer {
  std::mutex mutex;
  std::string buffer;
};

// Never destroyed: a stream on a detached thread may still give back at exit.
SpareBuffer& spare() {
  static auto* kept = new SpareBuffer();
  return *kept;
}

}  // namespace

std::string take_spare_event_buffer() {
  auto& kept = spare();
  const std::lock_guard lock(kept.mutex);
  return std::exchange(kept.buffer, {});
}

void give_back_event_buffer(std::string buffer, std::size_t max_bytes) {
  if (buffer.capacity() > max_bytes) return;
  buffer.clear();
  auto& kept = spare();
  const std::lock_guard lock(kept.mutex);
  if (buffer.capacity() > kept.buffer.capacity()) kept.buffer = std::move(buffer);
}

}  // namespace kiv
