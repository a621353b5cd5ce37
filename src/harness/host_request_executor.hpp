#pragma once

// The executor of the host requests the sidecar sends (tools run by the core, the server
// or the runtime; host controls). The agent tool execution installs its executor as
// managed state; without one every request fails "not implemented: execute_host_request".
#include <asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "base/json.hpp"

namespace kiv {

inline constexpr std::string_view kHostExecutorNotImplemented = "not implemented: execute_host_request";

// The output of one host request (the reply's `output`), or an error text.
using HostRequestOutcome = std::expected<Json, std::string>;

// Runs one host request event with the session's start config (null for an unknown session).
struct HostRequestExecutor {
  std::function<asio::awaitable<HostRequestOutcome>(AppHandle app, Json event, Json config)> run;
};

// Runs the installed executor.
asio::awaitable<HostRequestOutcome> execute_host_request(AppHandle app, Json event, Json config);

}  // namespace kiv
