#pragma once

// The backend's responses smoke as a run: registered in the run registry as a backend
// stream from just before it is sent until it ends, so cancel_agent_run with its local
// run id stops it.
#include <asio/awaitable.hpp>

#include "app/app_handle.hpp"
#include "backend/backend_client.hpp"
#include "backend/response_stream.hpp"
#include "runs/run_registry.hpp"

namespace kiv {

// Settings that do not make a client end the call with nothing registered.
asio::awaitable<BackendReply> backend_responses_smoke(AppHandle app, BackendCommandConfig config, RunRegistry& runs,
                                                      ResponseStreamLimits limits = {},
                                                      BackendClientOptions options = {});

}  // namespace kiv
