#pragma once

// The one road of every event to the page: the host sequence and session generation are
// stamped on it, and sanitized copies are kept in two bounded stores — the replay ring
// and the latest event per logical item — from which a late page rebuilds its view.
#include <cstddef>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "harness/host_state.hpp"

namespace kiv {

inline constexpr std::size_t kMaxStoredEvents = 500;
inline constexpr std::uint64_t kMaxStoredEventBytes = 4194304;

// Stamps the event, stores sanitized copies and returns the stamped event (unsanitized).
// With `page_text`, the stamped event's compact JSON text is left there when storing it
// wrote that text (the event needed no sanitizing and is valid UTF-8).
Json append_session_event(HarnessHostSession& session, Json event, std::optional<std::string>* page_text = nullptr);

// Inline images become "[image omitted]", credential members "[redacted]", recursively.
void sanitize_stored_event(Json& value);

// The coalescing key of an event, or nothing for an event kept only in the replay ring.
std::optional<std::string> coalescing_key(const Json& event);

// Length of the compact JSON text.
std::size_t compact_json_size(const Json& value);

}  // namespace kiv
