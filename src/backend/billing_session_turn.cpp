/*
 * Registers a billing turn with one POST; the first step that fails, be it id check, client build
 * or request, decides the reply.
 */
#include "backend/backend_error.hpp"
#include "backend/billing_services.hpp"

namespace kiv {

BackendReply register_billing_session_turn(BackendCommandConfig config, std::string_view session_id,
                                           std::string_view turn_id, const BackendClientOptions& options) {
  if (!is_valid_turn_id(session_id) || !is_valid_turn_id(turn_id)) {
    return std::unexpected(backend_command_error("invalid_argument", "Invalid session or turn ID.", std::nullopt, false));
  }
  auto client = build_backend_client(std::move(config), options);
  if (!client) return std::unexpected(std::move(client.error()));
  // The session id enters the path without percent-encoding, so the id check must stay ahead of
  // this line.
  const auto path = "/api/sessions/" + std::string(session_id) + "/turn";
  return backend_post_json(*client, path, Json{{"turnId", turn_id}});
}

}  // namespace kiv
