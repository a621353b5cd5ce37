#pragma once

// The one road of a command to the sidecar: validation, the host's bookkeeping and the
// line written to the sidecar's input, all under the writer lock, with the host settled
// after every write attempt.
#include <expected>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "harness/harness_state.hpp"

namespace kiv {

inline constexpr std::size_t kMaxCommandLineBytes = 33554432;

std::expected<void, std::string> validate_harness_command(const Json& command);

// Blocks on the pipe: callers run it on the blocking pool and never hold the host lock.
std::expected<void, std::string> send_harness_command(HarnessState& state, Json command);

// Ends the session's turn in the host (reason cancelled), cancels its runs and its live
// run, then writes "turn.cancel". The turn stays ended when the write fails.
std::expected<void, std::string> send_turn_cancel(HarnessState& state, const std::string& session_id);

// A command built beforehand, written unchanged.
std::expected<void, std::string> send_prepared_harness_command(HarnessState& state, Json command);

// The page-run answer of a claimed request.
std::expected<void, std::string> send_claimed_answer(HarnessState& state, const std::string& session_id,
                                                     std::uint64_t generation, const std::string& request_id,
                                                     std::uint64_t claim_epoch, const std::string& answer);

}  // namespace kiv
