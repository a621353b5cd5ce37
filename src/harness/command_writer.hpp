#pragma once

// The desktop-to-sidecar half of the line protocol: every command line goes through
// send_harness_command, which checks it, records its effect in the host state and
// writes it whole.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "harness/sidecar_supervisor.hpp"

namespace kiv {

inline constexpr std::size_t kHarnessCommandLimit = 33'554'432;
inline constexpr std::string_view kSidecarUnavailable = "Harness sidecar is unavailable";
inline constexpr std::string_view kCommandTooLong = "Harness command exceeds line limit";

// The first rule the command breaks, or none.
std::optional<std::string> validate_harness_command(const Json& command);

// Writes one command; blocking (locks and the pipe write).
std::expected<void, std::string> send_harness_command(SidecarSupervisor& supervisor, Json command);

// Ends the session's turn on the desktop side, cancels its runs, then writes "turn.cancel".
std::expected<void, std::string> send_turn_cancel(SidecarSupervisor& supervisor, std::string_view session_id);

}  // namespace kiv
