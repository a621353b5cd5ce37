#pragma once

// Endings of turns and requests: the deadline pass every host operation runs first, the
// end of a turn for a cancel, a close or a sidecar exit, and the settling of the host
// state after every attempt to write a command.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"
#include "harness/host_state.hpp"

namespace kiv {

inline constexpr std::string_view kSidecarExitedMessage =
    "SDK sidecar exited. Resume in a new turn; unfinished edits were not retried.";

// Removes every control whose payload.deadlineAt is not an unsigned integer above now.
void prune_expired_controls(std::unordered_map<std::string, Json>& controls, std::uint64_t now);

// Prunes controls and cancels every open request whose deadline is at or before now.
void expire_overdue_requests(HarnessHostSession& session, std::uint64_t now);

// Ends the active turn ("closed" or "cancelled"), cancels open requests (background ones
// survive unless closed), removes every control, and returns the distinct non-empty run
// ids to cancel.
std::vector<std::string> end_active_turn(HarnessHostSession& session, bool closed);
// The same for a session by id; closing it forgets the oldest closed session beyond
// kClosedSessionsKept that is still closed.
std::vector<std::string> close_session_turn(HarnessHost& host, std::string_view session_id, bool closed);

// Marks the session failed and appends the "error" event the page is sent.
std::optional<Json> fail_turns_on_sidecar_exit(HarnessHost& host, std::string_view session_id,
                                               const Json& run_id);

// Settles the host after a write attempt of the command.
void record_send_result(HarnessHost& host, const Json& command, bool written);

}  // namespace kiv
