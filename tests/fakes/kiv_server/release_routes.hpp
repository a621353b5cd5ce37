#pragma once

// Kiv-Server's release routes as the program's updater meets them: the release check of
// this build (platform linux, x86_64, version 0.10.0) and the download of a release archive.
#include <nlohmann/json.hpp>

#include <string>

#include "fakes/kiv_server/fake_kiv_server.hpp"

namespace kiv::testing {

inline constexpr const char* kReleaseCheckPath = "/api/app/releases/updater/linux/x86_64/0.10.0";
inline constexpr const char* kReleaseDownloadPath = "/releases/kiv-linux-x86_64.tar.gz";

// A manifest offering `version` for this build's platform, downloaded from the fake.
nlohmann::json release_manifest(const std::string& base_url, const std::string& version,
                                const std::string& signature_base64);

// The check answers `check`, the download `download`; any other path 404.
ReplyScript release_routes(ScriptedReply check, ScriptedReply download);

// A JSON reply of the manifest.
ScriptedReply manifest_reply(const nlohmann::json& manifest);

}  // namespace kiv::testing
