#include "skills/skill_commands.hpp"

#include "app/blocking_pool.hpp"
#include "backend/backend_command_frame.hpp"
#include "platform/default_opener.hpp"
#include "records/file_skill_records.hpp"
#include "skills/skill_enable.hpp"
#include "skills/skill_listing.hpp"
#include "skills/skill_open.hpp"

namespace kiv {
void register_skill_commands(CommandRegistry& registry) {
  registry.define_async("list_local_skills", [](AppHandle app, Json) -> asio::awaitable<CommandResult> {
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
    const auto skill_id = *request ? (*request)->skillId : std::nullopt;
    auto folder =
        co_await run_on_blocking_pool(app.blocking_pool(), [&] { return skill_folder_to_open(app, skill_id); });
    if (!folder) co_return command_error(std::move(folder.error()));
    if (!*folder) co_return command_error(std::move(folder->error()));
    co_return to_command_result(open_skill_folder(**folder, open_with_default_handler));
  });
}

}  // namespace kiv
