/*
 * Registers the page commands for media: attachments, thumbnails, video information, storyboards,
 * local files and the clipboard. The handlers defined here share one pattern: decode the arguments
 * by name, return a command error at the first that doesn't decode, then call the function that
 * does the work and turn its result into a command result. They keep no state of their own; those
 * that need the window shell or the bundled tools take them from the app handle.
 */
#include "media/commands.hpp"

#include <string>
#include <vector>

#include "media/attachment_copy.hpp"
#include "backend/shared_helpers.hpp"
#include "media/attachment_cache.hpp"
#include "media/attachment_commands.hpp"
#include "media/attachment_import.hpp"
#include "media/attachment_store.hpp"
#include "media/clipboard_commands.hpp"
#include "media/image_reference.hpp"
#include "media/image_thumbnail.hpp"
#include "media/local_file_commands.hpp"
#include "media/local_files.hpp"
#include "media/media_job_commands.hpp"
#include "media/storyboard.hpp"
#include "platform/known_folders.hpp"
#include "media/video_probe.hpp"
#include "runtime/runtime_location.hpp"
#include "records/decode.hpp"

namespace kiv {

void register_media_commands(CommandRegistry& registry) {
  register_media_job_commands(registry);
  register_attachment_commands(registry);
  registry.define_blocking("import_composer_attachments", [](AppHandle&, const Json& args) -> CommandResult {
    auto attachments = records::decode_argument<std::vector<AttachmentImportRequest>>(
        args, "import_composer_attachments", "attachments");
    if (!attachments) return command_error(std::move(attachments.error()));
    // The clock is passed as a function, not as a finished time, so the import can ask for the
    // time itself while it runs.
    return to_command_result(import_attachment_copies(*attachments, utc_timestamp_now));
  });
  // Asynchronous because delete_attachment_copy is awaited. The handle and the arguments are taken
  // by value, so they live in the coroutine frame and stay valid across the suspension; references
  // could outlive what they refer to.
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
    // The stats arrive as a record, so they are converted to JSON here and the error is wrapped by
    // hand.
    return cache_stats_json(*stats);
  });
  registry.define_blocking("clear_attachment_cache", [](AppHandle&, const Json& args) -> CommandResult {
    // The list has to decode before anything is cleared, so a malformed keepIds ends the call with
    // the cache untouched.
    auto keep_ids = records::decode_argument<std::vector<std::string>>(args, "clear_attachment_cache", "keepIds");
    if (!keep_ids) return command_error(std::move(keep_ids.error()));
    return to_command_result(clear_attachment_cache(*keep_ids));
  });
  registry.define_blocking("read_local_video_info", [](AppHandle& app, const Json& args) -> CommandResult {
    auto path = records::decode_argument<std::string>(args, "read_local_video_info", "path");
    if (!path) return command_error(std::move(path.error()));
    auto attachments =
        records::decode_argument<std::vector<std::string>>(args, "read_local_video_info", "attachmentPaths");
    if (!attachments) return command_error(std::move(attachments.error()));
    // The path of ffprobe is worked out from the app handle and passed in, so the probing function
    // needs no access to the app.
    return to_command_result(read_local_video_info(*path, *attachments, bundled_media_tool_path(app, "ffprobe")));
  });
  registry.define_blocking("read_local_image_reference", [](AppHandle&, const Json& args) -> CommandResult {
    auto request = records::decode_argument<ReadThumbnailRequest>(args, "read_local_image_reference", "request");
    if (!request) return command_error(std::move(request.error()));
    // Takes the same request type as the thumbnail command below, but is answered by
    // load_media_roots.
    return to_command_result(load_media_roots(*request));
  });
  registry.define_blocking("read_local_image_thumbnail", [](AppHandle&, const Json& args) -> CommandResult {
    auto request = records::decode_argument<ReadThumbnailRequest>(args, "read_local_image_thumbnail", "request");
    if (!request) return command_error(std::move(request.error()));
    return to_command_result(read_local_image_thumbnail(*request));
  });
  registry.define_blocking("open_storyboard", [](AppHandle& app, const Json& args) -> CommandResult {
    auto directory = records::decode_argument<std::string>(args, "open_storyboard", "directory");
    if (!directory) return command_error(std::move(directory.error()));
    const auto home = user_profile_dir();
    if (!home) return command_error(home.error());
    // The page path is derived from the home folder and the given directory, and an error there
    // ends the call before the shell is asked to open anything.
    const auto page = storyboard_page_path(*home, *directory);
    if (!page) return command_error(page.error());
    // The shell pointer is null when the core runs without a window, so it must be tested before
    // the call below. Coming last, the test lets a bad directory be reported first.
    if (app.shell() == nullptr) return command_error(std::string(kNoWindowShell));
    return to_command_result(app.shell()->open_with_default_application(page->string()));
  });
  registry.define_blocking("read_storyboard", [](AppHandle&, const Json& args) -> CommandResult {
    auto directory = records::decode_argument<std::string>(args, "read_storyboard", "directory");
    if (!directory) return command_error(std::move(directory.error()));
    // Both arguments are decoded before the home folder is looked up, so a malformed call is
    // reported as such even when that lookup would fail.
    auto image_paths = records::decode_argument<std::vector<std::string>>(args, "read_storyboard", "imagePaths");
    if (!image_paths) return command_error(std::move(image_paths.error()));
    const auto home = user_profile_dir();
    if (!home) return command_error(home.error());
    return to_command_result(read_storyboard_page(*home, *directory, *image_paths));
  });
  register_local_file_commands(registry);
  register_clipboard_commands(registry);
}

}  // namespace kiv
