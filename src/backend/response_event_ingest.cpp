/*
 * Cuts body pieces into blocks, parses each block and passes its event to the sink before keeping
 * it. Both feed and finish send their blocks through take, whose first failure stops the cutter
 * and becomes their result. Call finish once, after the last feed, because it moves the kept
 * events out.
 */
#include "backend/response_event_ingest.hpp"

#include "backend/backend_error.hpp"
#include "backend/event_stream_spare_buffer.hpp"

namespace kiv {
namespace {

std::string invalid_event_stream() {
  return backend_command_error("invalid_response", "Kiv-Server returned an invalid event-stream response.",
                               std::nullopt, false);
}

}  // namespace

ResponseEventIngest::ResponseEventIngest(EventSink on_event, EventIngestLimits limits)
    : on_event_(std::move(on_event)), limits_(limits), cutter_(take_spare_event_buffer()) {}

ResponseEventIngest::~ResponseEventIngest() {
  // The buffer grows by doubling: twice the largest incomplete block a stream may keep
  // bounds what a stream within its limits leaves.
  give_back_event_buffer(cutter_.take_rest(), 2 * limits_.max_pending_block_bytes);
}

std::expected<void, std::string> ResponseEventIngest::feed(std::string_view piece) {
  std::expected<void, std::string> taken;
  cutter_.feed(piece, false, taking_into(taken));
  if (!taken) return taken;
  // Checked after the cutter has taken the complete blocks, so only the unfinished remainder
  // counts against this limit, however large the piece was.
  if (cutter_.pending_bytes() > limits_.max_pending_block_bytes) return std::unexpected(invalid_event_stream());
  return {};
}

std::expected<Json, std::string> ResponseEventIngest::finish() {
  std::expected<void, std::string> taken;
  cutter_.finish(taking_into(taken));
  if (!taken) return std::unexpected(std::move(taken.error()));
  return summarize_backend_events(std::move(events_));
}

EventBlockCutter::BlockSink ResponseEventIngest::taking_into(std::expected<void, std::string>& taken) {
  // Holds a reference to the caller's local result, so the sink must not outlive that feed or
  // finish call.
  return [this, &taken](std::string_view block) { return (taken = take(block)).has_value(); };
}

std::expected<void, std::string> ResponseEventIngest::take(std::string_view block) {
  auto event = parse_backend_event(block);
  if (!event) return std::unexpected(std::move(event.error()));
  // A block can parse without yielding an event; it is skipped and adds nothing to the kept total.
  if (!*event) return {};
  kept_bytes_ += block.size();
  // The total counts block text, not the size of the parsed JSON, and already includes this block:
  // an event that crosses the limit is neither handed on nor kept.
  if (kept_bytes_ > limits_.max_kept_event_bytes) return std::unexpected(invalid_event_stream());
  if (on_event_) on_event_(**event);
  events_.push_back(std::move(**event));
  return {};
}

}  // namespace kiv
