#pragma once

// The Zindle catalogue of Kiv-Server as the page browses it: the catalogue of a channel,
// one Skill, its versions, one version's manifest, and the sync check of the installed
// Skills. Each reply goes to the page unchanged; nothing is kept locally.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "backend/backend_client.hpp"
#include "base/json.hpp"
#include "records/file_skill_records.hpp"

namespace kiv {

// "alpha" for an absent or blank channel.
std::expected<Json, std::string> backend_get_zindle_catalog(BackendCommandConfig config,
                                                            const std::optional<std::string>& channel);
std::expected<Json, std::string> backend_get_zindle_skill(BackendCommandConfig config, const std::string& skill_id);
// "0.1.0" for an absent app version; a blank one is sent empty.
std::expected<Json, std::string> backend_zindle_versions(BackendCommandConfig config, const std::string& skill_id,
                                                         const std::optional<std::string>& kiv_version);
std::expected<Json, std::string> backend_get_zindle_manifest(BackendCommandConfig config, const std::string& skill_id,
                                                             const std::string& version);
// POST {installed, kivVersion}; the installed list is forwarded as the page sent it.
std::expected<Json, std::string> backend_sync_zindle(BackendCommandConfig config, const ZindleSyncRequest& request,
                                                     std::vector<Json> installed);

}  // namespace kiv
