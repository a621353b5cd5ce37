#pragma once

// The page's commit of a Dock change for a "dock_button" request: a compare-and-swap of
// the account's Dock file, read back, announced to the pages, and answered to the agent
// with the page's output or, when the write is not confirmed, an unknown-outcome result.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/app_handle.hpp"
#include "base/json.hpp"
#include "harness/sidecar_supervisor.hpp"

namespace kiv {

struct DockCommitInput {
  std::string session_id;
  std::uint64_t generation = 0;
  std::string request_id;
  std::uint64_t claim_epoch = 0;
  std::string account_id;
  std::string content;
  std::optional<std::string> expected;
  Json output;
};

// The written content, or the error text.
asio::awaitable<std::expected<std::string, std::string>> commit_dock_and_reply(AppHandle app, SidecarSupervisor& state,
                                                                              DockCommitInput input);

}  // namespace kiv
