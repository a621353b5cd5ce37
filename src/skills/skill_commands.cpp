/*
 * Binds the page's command names to the functions that list, switch, open, install and delete
 * Skills and that query the Zindle catalogue. Two commands are coroutines that hand their folder
 * work to the blocking pool and await it; the others go through define_backend_request. There the
 * template types, the argument names and the handler's parameters after any AppHandle must stay in
 * the same order. The handlers keep no state and pass on what the called function returns.
 */
#include "skills/skill_commands.hpp"

#include "app/blocking_pool.hpp"
#include "backend/backend_command_frame.hpp"
#include "base/time.hpp"
#include "platform/default_opener.hpp"
#include "records/file_skill_records.hpp"
#include "skills/skill_enable.hpp"
#include "skills/skill_listing.hpp"
#include "skills/skill_local_install.hpp"
#include "skills/skill_open.hpp"
#include "skills/skill_trash.hpp"
#include "skills/zindle_catalog.hpp"
#include "skills/zindle_install.hpp"

namespace kiv {
void register_skill_commands(CommandRegistry& registry) {
  registry.define_async("list_local_skills", [](AppHandle app, Json) -> asio::awaitable<CommandResult> {
    // Capturing app by reference holds across the suspension because app is a by-value parameter
    // and so lives in the coroutine frame. The outer result tells whether the pool ran the work;
    // the listing's own result inside it goes to to_command_result.
    auto listed = co_await run_on_blocking_pool(app.blocking_pool(), [&] { return list_local_skills(app); });
    if (!listed) co_return command_error(std::move(listed.error()));
    co_return to_command_result(std::move(*listed));
  });

  define_backend_request<BackendCommandConfig, SkillEnableRequest>(
      registry, "set_local_skill_enabled", {"config", "request"},
      [](AppHandle& app, BackendCommandConfig config, const SkillEnableRequest& request) {
        return set_local_skill_enabled(app, std::move(config), request);
      });

  registry.define_async("open_local_skill_folder", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto request = records::decode_argument<std::optional<LocalSkillFolderRequest>>(args, "open_local_skill_folder",
                                                                                      "request");
    if (!request) co_return command_error(std::move(request.error()));
    // An empty request and a request without a skillId both end up as no id, and
    // skill_folder_to_open decides what that means.
    const auto skill_id = *request ? (*request)->skillId : std::nullopt;
    auto folder =
        co_await run_on_blocking_pool(app.blocking_pool(), [&] { return skill_folder_to_open(app, skill_id); });
    if (!folder) co_return command_error(std::move(folder.error()));
    // The pool's failure was handled above; this is the failure of skill_folder_to_open itself.
    // Both must be ruled out before the double dereference below.
    if (!*folder) co_return command_error(std::move(folder->error()));
    // Only the search for the folder runs inside the pool's callable. The opening is called from
    // the coroutine, with the opener handed in as an argument.
    co_return to_command_result(open_skill_folder(**folder, open_with_default_handler));
  });

  define_backend_request<SkillDeleteRequest>(registry, "delete_local_skill", {"request"},
                                             [](AppHandle& app, const SkillDeleteRequest& request) {
                                               // The clock is passed as a function and not as a
                                               // reading, so the time is not fixed here.
                                               return delete_local_skill(app, request.skillId, unix_millis_now);
                                             });
  define_backend_request<>(registry, "list_trashed_skills", {}, [](AppHandle& app) { return list_trashed_skills(app); });
  // Takes the same request type as delete_local_skill, but the id is looked for by the trash
  // function and the deletion needs no clock.
  define_backend_request<SkillDeleteRequest>(registry, "permanently_delete_trashed_skill", {"request"},
                                             [](AppHandle& app, const SkillDeleteRequest& request) {
                                               return permanently_delete_trashed_skill(app, request.skillId);
                                             });
  define_backend_request<>(registry, "empty_skill_trash", {}, [](AppHandle& app) { return empty_skill_trash(app); });

  define_backend_request<BackendCommandConfig, ZindleInstallRequest>(
      registry, "backend_install_zindle_skill", {"config", "request"},
      [](AppHandle& app, BackendCommandConfig config, const ZindleInstallRequest& request) {
        // The seams are obtained inside the handler, so each run of the command asks for them anew
        // instead of sharing one set made at registration.
        return backend_install_zindle_skill(app, std::move(config), request, default_zindle_install_seams());
      });

  using OptionalText = std::optional<std::string>;
  define_backend_request<std::string, OptionalText>(
      registry, "install_local_skill", {"sourceDir", "aeProjectDirectory"},
      [](AppHandle& app, const std::string& source_dir, const OptionalText& project_directory) {
        return install_local_skill(app, source_dir, project_directory, default_local_install_seams());
      });
  // This handler and those below take no AppHandle: they work from the config and the arguments
  // the page sends.
  define_backend_request<BackendCommandConfig, OptionalText>(
      registry, "backend_get_zindle_catalog", {"config", "channel"},
      [](BackendCommandConfig config, const OptionalText& channel) {
        return backend_get_zindle_catalog(std::move(config), channel);
      });
  define_backend_request<BackendCommandConfig, std::string>(
      registry, "backend_get_zindle_skill", {"config", "skillId"},
      [](BackendCommandConfig config, const std::string& skill_id) {
        return backend_get_zindle_skill(std::move(config), skill_id);
      });
  define_backend_request<BackendCommandConfig, std::string, OptionalText>(
      registry, "backend_zindle_versions", {"config", "skillId", "kivVersion"},
      [](BackendCommandConfig config, const std::string& skill_id, const OptionalText& kiv_version) {
        return backend_zindle_versions(std::move(config), skill_id, kiv_version);
      });
  define_backend_request<BackendCommandConfig, std::string, std::string>(
      registry, "backend_get_zindle_manifest", {"config", "skillId", "version"},
      [](BackendCommandConfig config, const std::string& skill_id, const std::string& version) {
        return backend_get_zindle_manifest(std::move(config), skill_id, version);
      });
  // The installed Skills arrive as raw JSON values from the page instead of being gathered here.
  // The list is taken by value so that it can be moved on without a copy.
  define_backend_request<BackendCommandConfig, ZindleSyncRequest, std::vector<Json>>(
      registry, "backend_sync_zindle", {"config", "request", "installed"},
      [](BackendCommandConfig config, const ZindleSyncRequest& request, std::vector<Json> installed) {
        return backend_sync_zindle(std::move(config), request, std::move(installed));
      });
}

}  // namespace kiv
