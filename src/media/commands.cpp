#include "media/commands.hpp"

#include <string>
#include <vector>

#include "media/attachment_copy.hpp"
#include "backend/shared_helpers.hpp"
#include "media/attachment_cache.hpp"
#include "media/attachment_import.hpp"
#include "media/attachment_store.hpp"
#include "media/clipboard_commands.hpp"
#include "media/local_file_commands.hpp"
#include "records/decode.hpp"

namespace kiv {

void register_media_commands(CommandRegistry& registry) {
  registry.define_blocking("import_composer_attachments", [](AppHandle&, const Json& args) -> CommandResult {
    auto attachments = records::decode_argument<std::vector<AttachmentImportRequest>>(
        args, "import_composer_attachments", "attachments");
    if (!attachments) return command_error(std::move(attachments.error()));
    return to_command_result(import_attachment_copies(*attachments, utc_timestamp_now));
  });
  registry.define_async("delete_composer_attachment", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto request = records::decode_argument<DeleteAttachmentRequest>(args, "delete_composer_attachment", "request");
    if (!request) co_return command_error(std::move(request.error()));
    co_return to_command_result(co_await delete_attachment_copy(app, std::move(*request)));
  });
  registry.define_blocking("attachment_local_copy_exists", [](AppHandle&, const Json& args) -> CommandResult {
    auto local_path = records::decode_argument<std::string>(args, "attachment_local_copy_exists", "localPath");
    if (!local_path) return command_error(std::move(local_path.error()));
    return to_command_result(attachment_copy_exists(*local_path));
  });
  registry.define_blocking("attachment_cache_stats", [](AppHandle&, const Json&) -> CommandResult {
    auto stats = attachment_cache_stats();
    if (!stats) return command_error(std::move(stats.error()));
    return cache_stats_json(*stats);
  });
  registry.define_blocking("clear_attachment_cache", [](AppHandle&, const Json& args) -> CommandResult {
    auto keep_ids = records::decode_argument<std::vector<std::string>>(args, "clear_attachment_cache", "keepIds");
    if (!keep_ids) return command_error(std::move(keep_ids.error()));
    return to_command_result(clear_attachment_cache(*keep_ids));
  });
  register_local_file_commands(registry);
  register_clipboard_commands(registry);
}

}  // namespace kiv
