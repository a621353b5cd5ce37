#pragma once

// The billing operations that other feature folders call: the harness's host control
// "billing.register" registers a billing turn here, as the page's
// backend_register_session_turn does.
#include <string_view>

#include "backend/backend_client.hpp"
#include "backend/backend_request.hpp"

namespace kiv {

// POST "/api/sessions/<sessionId>/turn" with {turnId}. Both ids are checked first,
// untrimmed, by is_valid_turn_id ("invalid_argument" "Invalid session or turn ID.",
// nothing sent), then the settings. Blocking: run it on the blocking worker pool.
BackendReply register_billing_session_turn(BackendCommandConfig config, std::string_view session_id,
                                           std::string_view turn_id, const BackendClientOptions& options = {});

}  // namespace kiv
