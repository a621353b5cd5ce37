/*
 * Builds and sends requests about the user's account, installation, configuration, releases and
 * memory. Each sender first builds a client from the config it takes over, so a client error comes
 * before a complaint about the request's own fields. It then checks its input, fills in defaults
 * for absent values where it has them, and returns the backend's reply or the first error. The
 * path builders work without a client.
 */
#include "backend/account_requests.hpp"

#include <algorithm>

#include "backend/percent_encode.hpp"
#include "base/app_version.hpp"
#include "base/build_platform.hpp"
#include "base/unicode.hpp"

namespace kiv {
namespace {

constexpr std::string_view kMemoryObjectPrefix = "memory-";
constexpr std::size_t kMaxMemoryObjectDigits = 1024;

// Only an absent value gets the fallback; a present but empty string is sent as it is.
std::string text_or(const std::optional<std::string>& value, std::string_view fallback) {
  return value ? *value : std::string(fallback);
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The accepted kinds contain only letters, digits and "-", which is why memory_request_path can
// append them without encoding. "memory-0a" passes with two digits; "memory-" and "memory-abc"
// fail, having none and an odd number.
bool is_memory_kind(std::string_view kind) {
  if (kind == "profile" || kind == "dock") return true;
  if (!kind.starts_with(kMemoryObjectPrefix)) return false;
  const auto digits = kind.substr(kMemoryObjectPrefix.size());
  return !digits.empty() && digits.size() % 2 == 0 && digits.size() <= kMaxMemoryObjectDigits &&
         std::ranges::all_of(digits, is_hex_digit);
}

}  // namespace

BackendReply backend_patch_profile(BackendCommandConfig config, const ProfilePatchRequest& request,
                                   const BackendClientOptions& options) {
  auto client = build_backend_client(std::move(config), options);
  if (!client) return std::unexpected(std::move(client.error()));
  Json body = Json::object();
  // Absent fields are left out instead of being sent as null, and a present empty string still
  // counts as a field.
  if (request.displayName) body["displayName"] = *request.displayName;
  if (request.nickname) body["nickname"] = *request.nickname;
  if (request.avatarUrl) body["avatarUrl"] = *request.avatarUrl;
  if (body.empty()) return std::unexpected("profile patch did not include any fields");
  return backend_patch_json(*client, "/api/profile", body);
}

BackendReply backend_register_installation(BackendCommandConfig config,
                                           const BackendRegisterInstallationRequest& request,
                                           const BackendClientOptions& options) {
  // The body carries the id as the page passed it; the header carries it trimmed.
  const std::string installation_id = config.installationId;
  // The config is given away here, which is why the id had to be copied first.
  auto client = build_backend_client(std::move(config), options);
  if (!client) return std::unexpected(std::move(client.error()));
  const Json body = {{"installationId", installation_id},
                     {"deviceName", text_or(request.deviceName, kDefaultDeviceName)},
                     {"appVersion", text_or(request.appVersion, kAppVersion)},
                     {"platform", text_or(request.platform, kBuildPlatform)},
                     {"channel", text_or(request.channel, kDefaultChannel)},
                     {"metadata", request.metadata.value_or(Json::object())}};
  return backend_post_json(*client, "/api/identity/register-installation", body);
}

BackendReply backend_post_app_config_state(BackendCommandConfig config, const BackendAppConfigStateRequest& request,
                                           const BackendClientOptions& options) {
  auto client = build_backend_client(std::move(config), options);
  if (!client) return std::unexpected(std::move(client.error()));
  // The trimmed text is both checked and sent: " 1.2 " goes out as "1.2", and a value of white
  // space alone is refused before a request is made.
  const auto version = trim_white_space(request.configVersion);
  if (version.empty()) return std::unexpected("configVersion is required.");
  const Json body = {{"configVersion", version},
                     {"appVersion", text_or(request.appVersion, kAppVersion)},
                     {"channel", text_or(request.channel, kDefaultChannel)},
                     {"metadata", request.metadata.value_or(Json::object())}};
  return backend_post_json(*client, "/api/app/config-state", body);
}

// Values are encoded so that a "&" or "=" inside one cannot start another parameter. An empty
// request asks with channel=alpha, currentVersion=0.1.0 and currentBuild=1; the version default is
// this check's own constant, not kAppVersion.
std::string release_check_path(const BackendReleaseCheckRequest& request) {
  return "/api/app/releases/latest?platform=" + encode_query_value(text_or(request.platform, kBuildPlatform)) +
         "&arch=" + encode_query_value(text_or(request.arch, kBuildArch)) +
         "&channel=" + encode_query_value(text_or(request.channel, kDefaultChannel)) +
         "&currentVersion=" + encode_query_value(text_or(request.currentVersion, kReleaseCheckDefaultVersion)) +
         "&currentBuild=" + std::to_string(request.currentBuild.value_or(kReleaseCheckDefaultBuild));
}

BackendReply backend_get_latest_release(BackendCommandConfig config, const BackendReleaseCheckRequest& request,
                                        const BackendClientOptions& options) {
  auto client = build_backend_client(std::move(config), options);
  if (!client) return std::unexpected(std::move(client.error()));
  return backend_get(*client, release_check_path(request));
}

std::expected<std::string, std::string> memory_request_path(const std::optional<std::string>& kind) {
  if (!kind) return "/api/memory";
  if (!is_memory_kind(*kind)) return std::unexpected("Invalid memory kind");
  return "/api/memory/" + *kind;
}

// Checks go client, kind, method, so with several bad inputs the earliest of these is reported and
// nothing is sent.
BackendReply backend_memory_request(BackendCommandConfig config, const std::string& method,
                                    const std::optional<std::string>& kind, const std::optional<Json>& body,
                                    const BackendClientOptions& options) {
  auto client = build_backend_client(std::move(config), options);
  if (!client) return std::unexpected(std::move(client.error()));
  auto path = memory_request_path(kind);
  if (!path) return std::unexpected(std::move(path.error()));
  // The comparison is exact, so "get" is refused.
  if (method != "GET" && method != "PUT" && method != "DELETE") return std::unexpected("Invalid memory method");
  auto request = prepare_backend_request(*client, method, *path);
  // A body is attached whatever the method; without one the request goes on as prepared.
  if (body) attach_json_body(request, *body);
  return require_backend_login(*client, std::move(request));
}

}  // namespace kiv
