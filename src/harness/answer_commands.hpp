#pragma once

// Bodies of the page's answers to the agent: tool results (or the start of a plan
// approval wait), results of claimed client requests, the release of an unconfirmed
// client commit, and answers to host controls. Each writes at most one line.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/app_handle.hpp"
#include "base/json.hpp"
#include "harness/sidecar_supervisor.hpp"

namespace kiv {

struct ToolResultInput {
  std::string session_id;
  std::string request_id;
  Json output;
  std::optional<Json> tools;
  std::optional<std::uint64_t> generation;
  std::optional<Json> pending_question;
};
std::expected<void, std::string> send_tool_result(SidecarSupervisor& state, const ToolResultInput& input);

std::expected<void, std::string> send_answer(SidecarSupervisor& state, const std::string& session_id,
                                             const std::string& request_id, const std::string& answer,
                                             std::optional<std::uint64_t> generation);

struct ClientToolResultInput {
  std::string session_id;
  std::uint64_t generation = 0;
  std::string request_id;
  std::uint64_t claim_epoch = 0;
  std::string phase;
  Json output;
};
asio::awaitable<std::expected<void, std::string>> send_client_tool_result(AppHandle app, SidecarSupervisor& state,
                                                                          ClientToolResultInput input);

std::expected<void, std::string> abandon_client_tool(SidecarSupervisor& state, const std::string& session_id,
                                                     std::uint64_t generation, const std::string& request_id);

// "Invalid host control ID" for a control id that is not a harness id.
std::expected<void, std::string> check_control_id(const std::string& control_id);
// Writes the control result, then answers the control's waiter with the output when the
// session now carries the output's token, else with null.
std::expected<void, std::string> send_control_result(SidecarSupervisor& state, const std::string& session_id,
                                                     std::uint64_t generation, const std::string& control_id,
                                                     const Json& output);

}  // namespace kiv
