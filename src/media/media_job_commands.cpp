/*
 * Registers the page's image and 3D job commands in two forms. Commands that hand their decoded
 * arguments to one plain function go through define_backend_request, which gets the argument
 * types, their names and the function to call. The two result downloads are coroutines that decode
 * for themselves, then await a longer chain of work and turn its outcome into the reply.
 */
#include "media/media_job_commands.hpp"

#include <optional>

#include "backend/backend_command_frame.hpp"
#include "media/image_job_commands.hpp"
#include "media/image_job_download.hpp"
#include "media/image_prompt_design.hpp"
#include "media/model_jobs.hpp"

namespace kiv {

void register_media_job_commands(CommandRegistry& registry) {
  // Types and names belong together by position: BackendCommandConfig is read from "config", the
  // request record from "request". A change to one list needs the same change in the other and in
  // the lambda's parameters.
  define_backend_request<BackendCommandConfig, BackendCreateImageJobRequest>(
      registry, "backend_create_image_job", {"config", "request"},
      [](const BackendCommandConfig& config, const BackendCreateImageJobRequest& request) {
        return create_image_job(config, request);
      });
  define_backend_request<BackendCommandConfig, BackendGetImageJobRequest>(
      registry, "backend_get_image_job", {"config", "request"},
      [](const BackendCommandConfig& config, const BackendGetImageJobRequest& request) {
        return get_image_job(config, request);
      });
  define_backend_request<BackendCommandConfig, RejectImageReuseRequest>(
      registry, "backend_reject_image_reuse", {"config", "request"},
      [](const BackendCommandConfig& config, const RejectImageReuseRequest& request) {
        return reject_image_reuse(config, request);
      });
  // The second argument is called "settings" here, not "request", and is optional; an empty value
  // is passed on for image_library_settings to interpret.
  define_backend_request<BackendCommandConfig, std::optional<WorkspaceImageLibrarySettings>>(
      registry, "backend_image_library_settings", {"config", "settings"},
      [](const BackendCommandConfig& config, const std::optional<WorkspaceImageLibrarySettings>& settings) {
        return image_library_settings(config, settings);
      });
  define_backend_request<BackendCommandConfig, BackendDesignImagePromptRequest>(
      registry, "backend_design_image_prompt", {"config", "request"},
      [](const BackendCommandConfig& config, const BackendDesignImagePromptRequest& request) {
        return design_image_prompt_request(config, request);
      });
  // The lambda is needed because create_3d_job also has a parameter for client options, which the
  // two-argument call leaves at its default.
  define_backend_request<BackendCommandConfig, CreateRequest>(
      registry, "backend_create_3d_job", {"config", "request"},
      [](const BackendCommandConfig& config, const CreateRequest& request) { return create_3d_job(config, request); });
  // The 3D read and the 3D download share the image job's request type; jobId is the field they
  // use from it.
  define_backend_request<BackendCommandConfig, BackendGetImageJobRequest>(
      registry, "backend_get_3d_job", {"config", "request"},
      [](const BackendCommandConfig& config, const BackendGetImageJobRequest& request) {
        return get_3d_job(config, request);
      });

  // app and args are taken by value, because the coroutine may still be suspended after the
  // caller's own objects are gone.
  registry.define_async("backend_download_image_job_result", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto decoded = decode_arguments<BackendCommandConfig, BackendDownloadImageJobResultRequest>(
        args, "backend_download_image_job_result", {"config", "request"});
    if (!decoded) co_return command_error(std::move(decoded.error()));
    // Both names refer into decoded, which lives in the coroutine frame. They are moved from in
    // the next statement and must not be used after it.
    auto& [config, request] = *decoded;
    auto download = download_image_job_result(app, std::move(config), std::move(request), nullptr, false);
    co_return to_command_result(co_await std::move(download));
  });
  registry.define_async("backend_download_3d_job_result", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto decoded = decode_arguments<BackendCommandConfig, BackendGetImageJobRequest>(
        args, "backend_download_3d_job_result", {"config", "request"});
    if (!decoded) co_return command_error(std::move(decoded.error()));
    auto& [config, request] = *decoded;
    // The null cancel flag marks the call as the page's: redirects are then followed, and the
    // active project is refreshed before the model is saved.
    auto download = download_3d_job_result(app, std::move(config), std::move(request), nullptr);
    co_return to_command_result(co_await std::move(download));
  });
}

}  // namespace kiv
