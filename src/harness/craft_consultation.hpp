#pragma once

// "consult_craft": asks Kiv-Server for craft rules that fit a question about the current
// work, sending a compact summary of the active composition along under the harness
// session's sign-in token.
#include <asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "backend/backend_request.hpp"
#include "base/json.hpp"
#include "records/backend_sign_in_records.hpp"

namespace kiv {

inline constexpr std::string_view kInvalidCraftReply = "Kiv-Server returned an invalid craft reply";

// POST /api/craft/consult with the body; the reply's value or the error envelope. Blocking.
BackendReply consult_craft_server(BackendCommandConfig settings, const Json& body,
                                  std::chrono::milliseconds request_timeout);

// {"ok": true, "data": the reply with `aeState` set to the composition summary}, or an
// error text. `connection` holds serverUrl, sessionToken, installationId and model.
asio::awaitable<std::expected<Json, std::string>> run_craft_consultation(AppHandle app, Json event, Json arguments,
                                                                        Json craft, Json connection);

}  // namespace kiv
