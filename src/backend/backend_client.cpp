/*
 * Turns raw settings into a ready client, or into an error envelope at the first setting that
 * fails. The base URL is checked first, then the token and installation id are trimmed, and each
 * configured value that becomes a header is tested before it is added.
 */
#include "backend/backend_client.hpp"

#include <algorithm>

#include "backend/backend_error.hpp"
#include "backend/header_value.hpp"
#include "backend/server_url.hpp"
#include "base/unicode.hpp"

namespace kiv {
namespace {

std::string invalid_configuration(std::string_view message) {
  return backend_command_error("invalid_configuration", message, std::nullopt, false);
}

std::expected<std::string, std::string> client_base_url(std::string_view text) {
  std::string_view url = trim_white_space(text);
  while (url.ends_with('/')) url.remove_suffix(1);
  if (url.empty() || !is_acceptable_base_url(url)) {
    return std::unexpected(invalid_configuration("Kiv-Server configuration is invalid."));
  }
  if (url.ends_with("/v1")) url.remove_suffix(3);
  return std::string(url);
}

}  // namespace

bool is_valid_turn_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxTurnIdBytes) return false;
  for (const char c : id) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::expected<BackendClient, std::string> build_backend_client(BackendCommandConfig config,
                                                               const BackendClientOptions& options) {
  auto base_url = client_base_url(config.baseUrl);
  if (!base_url) return std::unexpected(std::move(base_url.error()));

  if (config.authorizationToken) {
    // The view points into the string being replaced. The new optional is built as a separate
    // string first, so the assignment does not read text it has overwritten. A blank token becomes
    // absent, which the login check later reads as not logged in.
    const auto token = trim_white_space(*config.authorizationToken);
    config.authorizationToken = token.empty() ? std::nullopt : std::optional<std::string>(token);
  }
  config.installationId = std::string(trim_white_space(config.installationId));
  if (config.installationId.empty()) {
    return std::unexpected(invalid_configuration("Kiv installation id is required before calling Kiv-Server APIs."));
  }

  HttpClientSettings http;
  if (has_header_control_character(config.installationId)) {
    return std::unexpected(invalid_configuration("Kiv installation id is invalid."));
  }
  http.default_headers.emplace_back("x-kiv-installation-id", config.installationId);
  // Unlike the token and the installation id, the turn id is not trimmed, so " abc" fails on its
  // space.
  if (config.billingTurnId) {
    if (!is_valid_turn_id(*config.billingTurnId)) {
      return std::unexpected(invalid_configuration("Kiv billing turn id is invalid."));
    }
    http.default_headers.emplace_back("x-kiv-turn-id", *config.billingTurnId);
  }
  http.default_headers.emplace_back("x-kiv-app-version", std::string(kAppVersion));
  if (config.authorizationToken) {
    std::string authorization = "Bearer " + *config.authorizationToken;
    if (has_header_control_character(authorization)) {
      return std::unexpected(invalid_configuration("Kiv authorization token is invalid."));
    }
    http.default_headers.emplace_back("Authorization", std::move(authorization));
  }
  http.connect_timeout = options.connect_timeout;
  http.ca_file = options.ca_file;
  // Tested last, so a configuration error is reported ahead of a library that is not ready.
  if (!http_library_ready()) {
    return std::unexpected(backend_command_error("client_initialization_failed",
                                                 "Kiv-Server client could not be initialized.", std::nullopt, false));
  }
  // The headers above hold their own copies, so the settings can be moved out here.
  return BackendClient{std::move(config), std::move(*base_url), std::move(http), options};
}

}  // namespace kiv
