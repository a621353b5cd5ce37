#pragma once

// The harness's "billing.register" host control: registers a turn of the session with the
// backend's billing under the session's current sign-in token.
#include <asio/awaitable.hpp>

#include "app/app_handle.hpp"
#include "base/json.hpp"
#include "harness/host_request_executor.hpp"

namespace kiv {

// {"ok": true}, or the failure answer with "BILLING_REGISTRATION_FAILED"; failure texts
// only for settings that do not decode, "Missing session" and "Missing billing turn".
asio::awaitable<HostRequestOutcome> register_billing_turn_for_harness(AppHandle app, Json event, Json config);

}  // namespace kiv
