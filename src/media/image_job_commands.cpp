/*
 * Sends the image job requests to the backend: builds a client from the config, checks the request
 * locally and only then does the GET or POST. A failure at one of these steps returns at once as
 * the error side of BackendReply, so a refused request costs no network call. The commands share
 * no state; each builds a client of its own and drops it on return.
 */
#include "media/image_job_commands.hpp"

#include "backend/backend_error.hpp"
#include "backend/percent_encode.hpp"
#include "base/path_segment.hpp"
#include "base/unicode.hpp"
#include "media/image_job_request.hpp"

namespace kiv {
namespace {

constexpr std::string_view kImageJobsPath = "/api/images/jobs";
constexpr std::string_view kLibrarySettingsPath = "/api/images/library/settings";

std::string invalid(std::string_view message) {
  // Marked as not retryable, since the same request would be refused again.
  return backend_command_error("invalid_configuration", message, std::nullopt, false);
}

}  // namespace

BackendReply create_image_job(const BackendCommandConfig& config, const BackendCreateImageJobRequest& request,
                              const BackendClientOptions& options) {
  auto client = build_backend_client(config, options);
  if (!client) return std::unexpected(std::move(client.error()));
  // The check answers a value only on refusal, so here a filled optional means stop.
  if (auto refused = check_image_job_request(request)) return std::unexpected(std::move(*refused));
  return backend_post_json(*client, kImageJobsPath, image_job_request_body(request));
}

BackendReply get_image_job(const BackendCommandConfig& config, const BackendGetImageJobRequest& request,
                           const BackendClientOptions& options) {
  auto client = build_backend_client(config, options);
  if (!client) return std::unexpected(std::move(client.error()));
  // Trimmed before it is encoded, so blanks around the id do not end up in the address.
  const auto job_id = trim_white_space(request.jobId);
  if (job_id.empty()) return std::unexpected(invalid("jobId is required"));
  return backend_get(*client, std::string(kImageJobsPath) + "/" + encode_path_segment(job_id));
}

BackendReply reject_image_reuse(const BackendCommandConfig& config, const RejectImageReuseRequest& request,
                                const BackendClientOptions& options) {
  // The item id is checked before the settings, so its refusal wins over a bad config.
  auto item_id = validate_path_segment(request.itemId, "itemId");
  if (!item_id) return std::unexpected(std::move(item_id.error()));
  // Both limits count bytes, not characters: a clientJobId of 33 two-byte letters is 66 bytes and
  // is refused, while 64 ASCII letters pass. Trimming serves the blank test only; the id is
  // measured and sent as given.
  if (item_id->size() > kMaxRejectedItemIdBytes || trim_white_space(request.clientJobId).empty() ||
      request.clientJobId.size() > kMaxRejectClientJobIdBytes) {
    return std::unexpected(invalid("invalid image reuse rejection"));
  }
  auto client = build_backend_client(config, options);
  if (!client) return std::unexpected(std::move(client.error()));
  const Json body = {{"clientJobId", request.clientJobId}, {"itemId", *item_id}};
  return backend_post_json(*client, "/api/images/reuse/reject", body);
}

BackendReply image_library_settings(const BackendCommandConfig& config,
                                    const std::optional<WorkspaceImageLibrarySettings>& settings,
                                    const BackendClientOptions& options) {
  auto client = build_backend_client(config, options);
  if (!client) return std::unexpected(std::move(client.error()));
  // Absent settings mean a read and present ones a write, both on the same path.
  if (!settings) return backend_get(*client, kLibrarySettingsPath);
  Json body = {{"contribute", settings->contribute}};
  serialize_image_library_scope_field(body, settings->scope);
  return backend_post_json(*client, kLibrarySettingsPath, body);
}

}  // namespace kiv
