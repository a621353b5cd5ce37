/*
 * Stores a Skill's on/off switch in the local state and, for the zindle class alone, then reports
 * it to the server. The class derived from the request's source decides both which version is
 * stored and whether a report follows.
 */
#include "skills/skill_enable.hpp"

#include <optional>

#include "base/ascii_case.hpp"
#include "base/unicode.hpp"
#include "skills/skill_state.hpp"

namespace kiv {
namespace {

constexpr std::string_view kDefaultZindleVersion = "0.1.0";

enum class SkillClass { zindle, local, other };

// Only "zindle" is compared without regard to case and outer white space: " Zindle " is zindle,
// while "Local" falls under other.
SkillClass classify(const std::optional<std::string>& source) {
  if (!source) return SkillClass::other;
  if (equals_ignoring_ascii_case(trim_white_space(*source), "zindle")) return SkillClass::zindle;
  return *source == "local" ? SkillClass::local : SkillClass::other;
}

}  // namespace

BackendReply report_skill_install_state(const BackendClient& client, const std::string& skill_id,
                                        const std::string& version, bool enabled) {
  return backend_post_json(client, "/api/zindle/install-state",
                           Json{{"skillId", skill_id}, {"version", version}, {"status", enabled ? "enabled" : "disabled"}});
}

std::expected<Json, std::string> set_local_skill_enabled(AppHandle& app, BackendCommandConfig config,
                                                         const SkillEnableRequest& request,
                                                         const BackendClientOptions& options) {
  const std::string version = request.version.value_or(std::string(kDefaultZindleVersion));
  const SkillClass skill_class = classify(request.source);
  auto written = skill_state_store(app).update([&](Json& state) -> std::expected<void, std::string> {
    // The local class stores no version. The other class reads the version already in the state
    // and hands it back with the new switch, so the default version is never written for it.
    std::optional<std::string> entry_version;
    if (skill_class == SkillClass::zindle) entry_version = version;
    if (skill_class == SkillClass::other) entry_version = read_version_field(request.skillId, state);
    set_skill_state_entry(state, request.skillId, request.enabled, entry_version);
    return {};
  });
  if (!written) return std::unexpected(std::move(written.error()));
  // These values stand for "not reported". They are the final answer for classes other than zindle
  // and change only after the server has replied successfully.
  Json result{{"ok", true}, {"skillId", request.skillId}, {"enabled", request.enabled},
              {"installState", nullptr}, {"serverSynced", false}};
  if (skill_class != SkillClass::zindle) return result;
  auto client = build_backend_client(std::move(config), options);
  if (!client) return std::unexpected(std::move(client.error()));
  auto reply = report_skill_install_state(*client, request.skillId, version, request.enabled);
  if (!reply) return std::unexpected(std::move(reply.error()));
  result["installState"] = std::move(*reply);
  result["serverSynced"] = true;
  return result;
}

}  // namespace kiv
