#pragma once

// Backend calls made for a harness session: they carry the session's current sign-in
// token, and a token the backend refuses with 401 is renewed once (from a newer session
// configuration, else by asking the page) before the call is tried again.
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <functional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "backend/backend_request.hpp"
#include "base/json.hpp"
#include "records/backend_sign_in_records.hpp"

namespace kiv {

// "auth_required", "登录已失效，请重新登录后再试。", 401, not retryable.
std::string session_relogin_error();

using SessionBackendOperation = std::function<asio::awaitable<BackendReply>(BackendCommandConfig settings)>;

asio::awaitable<BackendReply> call_backend_with_session_refresh(AppHandle app, Json event,
                                                                 BackendCommandConfig settings,
                                                                 SessionBackendOperation operation);

// Runs a blocking backend request on the pool. The waiting task may be dropped at any
// time; the request then finishes on the pool by its own time-out, unobserved.
asio::awaitable<BackendReply> run_backend_request_on_pool(asio::thread_pool& pool, std::function<BackendReply()> body);

}  // namespace kiv
