#pragma once

// The reads of Kiv-Server that take nothing but the settings: one GET of a fixed path,
// the reply handed back unchanged. Blocking calls.
#include <string_view>

#include "backend/backend_client.hpp"
#include "backend/backend_request.hpp"

namespace kiv {

// Whether a request needs a signed-in user (the "auth_required" check before sending).
enum class BackendLogin { required, not_required };

struct PlainRead {
  std::string_view command;
  std::string_view path;
  BackendLogin login;
};

inline constexpr PlainRead kPlainReads[] = {
    {"backend_get_ready", "/ready", BackendLogin::not_required},
    {"backend_get_plugin_marketplace", "/api/plugins/marketplace", BackendLogin::not_required},
    {"backend_get_profile", "/api/profile", BackendLogin::required},
    {"backend_get_app_config", "/api/app/config", BackendLogin::required},
    {"backend_get_models", "/api/models", BackendLogin::required},
};

BackendReply backend_plain_read(BackendCommandConfig config, std::string_view path, BackendLogin login,
                                const BackendClientOptions& options = {});

}  // namespace kiv
