#pragma once

// A streamed Kiv-Server reply read piece by piece. The exchange runs on a thread of its
// own, so a stream that waits minutes for its next piece holds neither a runtime thread
// nor a blocking worker; the calling task waits for its end or for a cancel, and a cancel
// wakes the exchange at once and closes its connection.
#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <string_view>

#include "backend/backend_client.hpp"
#include "backend/backend_request.hpp"
#include "backend/response_event_ingest.hpp"

namespace kiv {

inline constexpr std::chrono::milliseconds kStreamOpenDeadline{120'000};
inline constexpr std::chrono::milliseconds kStreamBodyDeadline{15'000};
inline constexpr std::chrono::milliseconds kStreamIdleDeadline{300'000};

struct ResponseStreamLimits {
  std::chrono::milliseconds open = kStreamOpenDeadline;  // until the status and headers
  std::chrono::milliseconds body = kStreamBodyDeadline;  // a whole body that is not a stream
  std::chrono::milliseconds idle = kStreamIdleDeadline;  // each wait for the next piece
  EventIngestLimits ingest{};
};

// Completes when the caller's run is cancelled.
using StreamCancelWait = std::function<asio::awaitable<void>()>;

// Arguments are taken by value: the task may start after the caller's temporaries are gone.
// POSTs `body` as JSON to the client's base URL and `path`, asking for an event stream.
// A streamed reply hands each event to `on_event` as soon as its block is complete (from
// the stream's thread, in arrival order) and ends with the summary of all events; any
// other reply is decoded whole and emits nothing. A cancel counts while the reply opens
// and while the stream waits for a piece ("stream_cancelled"); every failure is the error
// envelope, and events handed on before it stay handed on.
asio::awaitable<BackendReply> post_backend_event_stream(BackendClient client, std::string path, Json body,
                                                        ResponseEventIngest::EventSink on_event,
                                                        StreamCancelWait wait_for_cancel,
                                                        ResponseStreamLimits limits = {});

}  // namespace kiv
