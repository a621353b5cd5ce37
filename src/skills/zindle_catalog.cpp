/*
 * Turns catalogue requests into Kiv-Server paths and sends them through the backend client. The
 * four reads share get_with_path, which receives the path as a callback so that it is shaped only
 * once the client exists. The sync check is a POST with a fixed path and builds its client
 * directly.
 */
#include "skills/zindle_catalog.hpp"

#include <functional>

#include "backend/backend_request.hpp"
#include "backend/percent_encode.hpp"
#include "base/path_segment.hpp"
#include "base/unicode.hpp"

namespace kiv {
namespace {

// Stands in for an absent app version in both the versions query and the sync body.
constexpr std::string_view kDefaultKivVersion = "0.1.0";

// The client first, so settings errors win over every later check.
std::expected<Json, std::string> get_with_path(BackendCommandConfig config,
                                               const std::function<std::expected<std::string, std::string>()>& path) {
  auto client = build_backend_client(std::move(config));
  if (!client) return std::unexpected(std::move(client.error()));
  // The callback runs before this function returns, which is why the callers' lambdas may capture
  // their arguments by reference.
  auto shaped = path();
  if (!shaped) return std::unexpected(std::move(shaped.error()));
  return backend_get(*client, *shaped);
}

// The validated segment goes into the path, not the raw id. The versions and manifest requests
// append to this result, so an id refused here stops them before anything is sent.
std::expected<std::string, std::string> skill_path(const std::string& skill_id) {
  auto segment = validate_path_segment(skill_id, "skillId");
  if (!segment) return std::unexpected(std::move(segment.error()));
  return "/api/zindle/skills/" + *segment;
}

}  // namespace

std::expected<Json, std::string> backend_get_zindle_catalog(BackendCommandConfig config,
                                                            const std::optional<std::string>& channel) {
  return get_with_path(std::move(config), [&]() -> std::expected<std::string, std::string> {
    // " beta " is sent as channel=beta, while an absent channel and "  " both end as alpha.
    std::string trimmed = channel ? std::string(trim_white_space(*channel)) : std::string();
    if (trimmed.empty()) trimmed = "alpha";
    return "/api/zindle/catalog?channel=" + encode_query_value(trimmed);
  });
}

std::expected<Json, std::string> backend_get_zindle_skill(BackendCommandConfig config, const std::string& skill_id) {
  return get_with_path(std::move(config), [&] { return skill_path(skill_id); });
}

std::expected<Json, std::string> backend_zindle_versions(BackendCommandConfig config, const std::string& skill_id,
                                                         const std::optional<std::string>& kiv_version) {
  return get_with_path(std::move(config), [&]() -> std::expected<std::string, std::string> {
    auto path = skill_path(skill_id);
    if (!path) return path;
    // The default is applied before trimming, so it replaces only an absent version: "  " becomes
    // an empty value, not 0.1.0. The result is copied at once because value_or yields a temporary.
    const std::string version(trim_white_space(kiv_version.value_or(std::string(kDefaultKivVersion))));
    return *path + "/versions?kivVersion=" + encode_query_value(version);
  });
}

std::expected<Json, std::string> backend_get_zindle_manifest(BackendCommandConfig config, const std::string& skill_id,
                                                             const std::string& version) {
  return get_with_path(std::move(config), [&]() -> std::expected<std::string, std::string> {
    auto path = skill_path(skill_id);
    if (!path) return path;
    // Checked after the id, so when both are bad the caller gets the id's error.
    auto segment = validate_path_segment(version, "version");
    if (!segment) return std::unexpected(std::move(segment.error()));
    return *path + "/versions/" + *segment + "/manifest";
  });
}

std::expected<Json, std::string> backend_sync_zindle(BackendCommandConfig config, const ZindleSyncRequest& request,
                                                     std::vector<Json> installed) {
  auto client = build_backend_client(std::move(config));
  if (!client) return std::unexpected(std::move(client.error()));
  // Two pairs that each start with a text make the JSON library build an object, not an array.
  // Unlike in the versions query, the version is not trimmed.
  const Json body{{"installed", std::move(installed)},
                  {"kivVersion", request.kivVersion.value_or(std::string(kDefaultKivVersion))}};
  return backend_post_json(*client, "/api/zindle/sync-check", body);
}

}  // namespace kiv
