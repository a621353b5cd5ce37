#pragma once

// The page's command for the agent's craft tools: suggest_craft records an observation in
// the account's store; consult_craft asks the backend for rules, within 6 seconds, and
// falls back to the unavailable answer.
#include <asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "app/app_handle.hpp"
#include "base/json.hpp"

namespace kiv {

// The consultation itself belongs to the agent's host requests, which register it as
// managed state; it reads the open composition and posts to the backend.
struct CraftConsultation {
  using Consult = std::function<asio::awaitable<std::expected<Json, std::string>>(
      AppHandle app, Json event, Json arguments, Json craft, Json context)>;
  Consult consult;
  std::chrono::milliseconds time_limit{6'000};
};

// {ok: true, data: {aeState: {}, rules: [], text, unavailable: true}}
Json unavailable_craft_consultation();

// The question check of consult_craft: a non-blank question of at most 2000 UTF-16 units,
// no key but question and scope, and a valid scope.
bool is_valid_craft_question(const Json& arguments);

asio::awaitable<std::expected<Json, std::string>> execute_craft_tool(AppHandle app, Json event, Json context);

}  // namespace kiv
