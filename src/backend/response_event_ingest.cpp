#include "backend/response_event_ingest.hpp"

#include "backend/backend_error.hpp"

namespace kiv {
namespace {

std::string invalid_event_stream() {
  return backend_command_error("invalid_response", "Kiv-Server returned an invalid event-stream response.",
                               std::nullopt, false);
}

}  // namespace

ResponseEventIngest::ResponseEventIngest(EventSink on_event, EventIngestLimits limits)
    : on_event_(std::move(on_event)), limits_(limits) {}

std::expected<void, std::string> ResponseEventIngest::feed(std::string_view piece) {
  if (auto taken = take(cutter_.feed(piece)); !taken) return taken;
  if (cutter_.pending_bytes() > limits_.max_pending_block_bytes) return std::unexpected(invalid_event_stream());
  return {};
}

std::expected<Json, std::string> ResponseEventIngest::finish() {
  if (auto taken = take(cutter_.finish()); !taken) return std::unexpected(std::move(taken.error()));
  return summarize_backend_events(std::move(events_));
}

std::expected<void, std::string> ResponseEventIngest::take(const std::vector<std::string>& blocks) {
  for (const auto& block : blocks) {
    auto event = parse_backend_event(block);
    if (!event) return std::unexpected(std::move(event.error()));
    if (!*event) continue;
    kept_bytes_ += block.size();
    if (kept_bytes_ > limits_.max_kept_event_bytes) return std::unexpected(invalid_event_stream());
    if (on_event_) on_event_(**event);
    events_.push_back(std::move(**event));
  }
  return {};
}

}  // namespace kiv
