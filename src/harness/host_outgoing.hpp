#pragma once

// Bookkeeping of every command before it is written to the sidecar: the host's mirror
// already reflects the command when the sidecar reads it, and commands that no longer fit
// the session are refused unwritten.
#include <expected>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "harness/host_state.hpp"

namespace kiv {

// A reply to a live background request moves onto the session's current generation.
void rebase_background_command(HarnessHost& host, Json& command);

// "Unknown harness session" / "Stale harness generation" for a command carrying an
// unsigned generation that does not fit; session.start always passes.
std::optional<std::string> check_command_session(const HarnessHost& host, const Json& command);

// Records the command's effect and stamps its generation. True: write the command as it
// now reads; false: write nothing and report success; an error refuses it.
std::expected<bool, std::string> apply_outgoing_command(HarnessHost& host, Json& command);

}  // namespace kiv
