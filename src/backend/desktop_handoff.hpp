#pragma once

// The desktop sign-in hand-off through Brelo, carried by Kiv-Server: the page holds a
// secret verifier, starts with its S256 challenge, and proves the verifier on every later
// call in the x-kiv-handoff-verifier header. No state is kept here. Blocking calls.
#include <string_view>

#include "backend/backend_client.hpp"
#include "backend/backend_request.hpp"
#include "records/backend_account_records.hpp"
#include "records/backend_sign_in_records.hpp"

namespace kiv {

// The client identifier the backend expects in a hand-off start.
inline constexpr std::string_view kDesktopBreloClient = "kiv-desktop-brelo";

BackendReply backend_desktop_brelo_start(BackendCommandConfig config, const DesktopBreloStartRequest& request,
                                         const BackendClientOptions& options = {});
BackendReply backend_desktop_brelo_session(BackendCommandConfig config, std::string_view session_id,
                                           std::string_view handoff_verifier, const BackendClientOptions& options = {});
BackendReply backend_desktop_brelo_exchange(BackendCommandConfig config, const DesktopBreloExchangeRequest& request,
                                            std::string_view handoff_verifier,
                                            const BackendClientOptions& options = {});

}  // namespace kiv
