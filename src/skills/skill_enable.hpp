#pragma once

// Switching one Skill on or off: the entry in skill-state.json and, for a Zindle Skill,
// the install-state report to Kiv-Server.
#include <expected>
#include <string>

#include "app/app_handle.hpp"
#include "backend/backend_client.hpp"
#include "backend/backend_request.hpp"
#include "records/file_skill_records.hpp"

namespace kiv {

// POST /api/zindle/install-state {skillId, version, status "enabled"|"disabled"}.
BackendReply report_skill_install_state(const BackendClient& client, const std::string& skill_id,
                                        const std::string& version, bool enabled);

// The body of set_local_skill_enabled: {ok, skillId, enabled, installState, serverSynced}.
// The local entry is written before the report and stays when the report fails.
std::expected<Json, std::string> set_local_skill_enabled(AppHandle& app, BackendCommandConfig config,
                                                         const SkillEnableRequest& request,
                                                         const BackendClientOptions& options = {});

}  // namespace kiv
