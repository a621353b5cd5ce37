#pragma once

// Admission of one sidecar event into the host state: stale, repeated and foreign events
// are dropped; the rest update the session mirror, open requests and controls, are traced
// and stored, and come back stamped for the page.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "harness/host_state.hpp"

namespace kiv {

inline constexpr std::size_t kMaxSeenControlIds = 500;
inline constexpr std::size_t kMaxRequestOrder = 500;
// A request without its own deadline: the page's client requests get two minutes; the
// host's own executors ("core", "server", "runtime") get the longest a runtime call can
// take (readiness, the call, and the cancel graces) so a late reply is still heard.
inline constexpr std::uint64_t kClientRequestDeadlineMs = 120000;
inline constexpr std::uint64_t kHostRequestDeadlineMs = 630000;
inline constexpr std::uint64_t kUserAnswerDeadlineMs = 86400000;

// The stamped event to emit, or nothing when the event is dropped. With `page_text`, the
// event's compact JSON text is left there when storing it already wrote it.
std::optional<Json> ingest_sidecar_event(HarnessHost& host, Json event, std::uint64_t reader_epoch,
                                         std::optional<std::string>* page_text = nullptr);

}  // namespace kiv
