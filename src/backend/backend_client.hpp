#pragma once

// The per-operation client of Kiv-Server: checked settings, the normalised base URL and
// the default headers every request carries. Built for one operation and dropped with it.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "backend/http_exchange.hpp"
#include "base/app_version.hpp"
#include "records/backend_sign_in_records.hpp"

namespace kiv {

inline constexpr std::chrono::milliseconds kBackendConnectTimeout{5'000};
inline constexpr std::chrono::milliseconds kBackendRequestTimeout{15'000};
inline constexpr std::chrono::milliseconds kAvatarUploadTimeout{90'000};

// The time limits and trust settings of the client; the defaults are the product's, and
// tests shorten the limits or add their own certificate authority.
struct BackendClientOptions {
  std::chrono::milliseconds connect_timeout = kBackendConnectTimeout;
  std::chrono::milliseconds request_timeout = kBackendRequestTimeout;
  std::chrono::milliseconds avatar_upload_timeout = kAvatarUploadTimeout;
  std::optional<std::filesystem::path> ca_file{};
};

struct BackendClient {
  // As received, but with the installation id trimmed and the token trimmed (absent when blank).
  BackendCommandConfig config;
  std::string base_url;  // begins with "http://" or "https://", no trailing "/" or "/v1"
  HttpClientSettings http_client;
  BackendClientOptions options;
};

// Checks the settings and fixes the default headers; a failure is the error envelope
// ("invalid_configuration" or "client_initialization_failed"), and nothing is sent.
inline constexpr std::size_t kMaxTurnIdBytes = 200;

// A billing turn or session id: 1 to 200 bytes of ASCII letters, digits, "-" and "_".
bool is_valid_turn_id(std::string_view id);

std::expected<BackendClient, std::string> build_backend_client(BackendCommandConfig config,
                                                               const BackendClientOptions& options = {});

}  // namespace kiv
