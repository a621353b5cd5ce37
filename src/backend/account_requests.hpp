#pragma once

// Requests on the signed-in user's records at Kiv-Server: the profile, this installation,
// the app configuration state, the latest release and the server's memory objects. Each
// makes one request after its own checks and hands the reply back unchanged. Blocking calls.
#include <expected>
#include <optional>
#include <string>

#include "backend/backend_client.hpp"
#include "backend/backend_request.hpp"
#include "records/backend_account_records.hpp"
#include "records/backend_sign_in_records.hpp"

namespace kiv {

inline constexpr std::string_view kDefaultChannel = "alpha";
inline constexpr std::string_view kDefaultDeviceName = "Kiv Desktop";
// The release check's own defaults for the running version and build.
inline constexpr std::string_view kReleaseCheckDefaultVersion = "0.1.0";
inline constexpr std::uint64_t kReleaseCheckDefaultBuild = 1;

BackendReply backend_patch_profile(BackendCommandConfig config, const ProfilePatchRequest& request,
                                   const BackendClientOptions& options = {});
BackendReply backend_register_installation(BackendCommandConfig config,
                                           const BackendRegisterInstallationRequest& request,
                                           const BackendClientOptions& options = {});
BackendReply backend_post_app_config_state(BackendCommandConfig config, const BackendAppConfigStateRequest& request,
                                           const BackendClientOptions& options = {});

// "/api/app/releases/latest?platform=…&arch=…&channel=…&currentVersion=…&currentBuild=…".
std::string release_check_path(const BackendReleaseCheckRequest& request);
BackendReply backend_get_latest_release(BackendCommandConfig config, const BackendReleaseCheckRequest& request,
                                        const BackendClientOptions& options = {});

// "/api/memory", or "/api/memory/<kind>" for "profile", "dock" or "memory-" and an even
// number (2 to 1024) of hexadecimal digits; else "Invalid memory kind".
std::expected<std::string, std::string> memory_request_path(const std::optional<std::string>& kind);
BackendReply backend_memory_request(BackendCommandConfig config, const std::string& method,
                                    const std::optional<std::string>& kind, const std::optional<Json>& body,
                                    const BackendClientOptions& options = {});

}  // namespace kiv
