#pragma once

#include <optional>
#include <string>

#include "records/backend_sign_in_records.hpp"

namespace kiv::testing {

// Settings of a signed-in page against the given server.
inline BackendCommandConfig signed_in_config(std::string base_url, std::optional<std::string> token = "access-1") {
  BackendCommandConfig config;
  config.baseUrl = std::move(base_url);
  config.installationId = "install-1";
  config.modelId = "model-1";
  config.authorizationToken = std::move(token);
  return config;
}

}  // namespace kiv::testing
