#pragma once

// The events of one streamed Kiv-Server reply as its pieces arrive: complete blocks are
// parsed at once, each event is handed on and then kept for the summary. The incomplete
// block and the kept events are bounded, so a server cannot exhaust memory.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/event_stream.hpp"
#include "base/json.hpp"

namespace kiv {

inline constexpr std::size_t kMaxPendingEventBlockBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxKeptEventBytes = std::size_t{64} << 20;

struct EventIngestLimits {
  std::size_t max_pending_block_bytes = kMaxPendingEventBlockBytes;
  std::size_t max_kept_event_bytes = kMaxKeptEventBytes;
};

class ResponseEventIngest {
 public:
  using EventSink = std::function<void(const Json& event)>;

  // The receive buffer is the one kept between streams (backend/event_stream_spare_buffer.hpp),
  // given back when the ingest ends.
  explicit ResponseEventIngest(EventSink on_event, EventIngestLimits limits = {});
  ~ResponseEventIngest();
  ResponseEventIngest(const ResponseEventIngest&) = delete;
  ResponseEventIngest& operator=(const ResponseEventIngest&) = delete;

  // Takes one piece of the body. A block whose data is not JSON, an incomplete block over
  // its limit or kept events over theirs end the stream with the "invalid_response"
  // envelope; the events handed on before stay handed on.
  std::expected<void, std::string> feed(std::string_view piece);

  // The end of the body: the last blocks are taken, and the summary of every event is the
  // result.
  std::expected<Json, std::string> finish();

  const std::vector<Json>& events() const { return events_; }

 private:
  // A sink that takes each block and stops at the first that fails, its failure in `taken`.
  EventBlockCutter::BlockSink taking_into(std::expected<void, std::string>& taken);
  std::expected<void, std::string> take(std::string_view block);

  EventSink on_event_;
  EventIngestLimits limits_;
  EventBlockCutter cutter_;
  std::vector<Json> events_;
  std::size_t kept_bytes_ = 0;
};

}  // namespace kiv
