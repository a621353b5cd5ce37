#pragma once

// One step of an agent's media job on Kiv-Server ("create", "poll" or "download" of an
// image or 3D job), carried out with the very operations of the page's commands; the
// downloads run in their agent mode (byte caps, no project refresh, the run's cancel
// flag read before the save). Errors pass through unchanged.
#include <asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

#include "app/app_handle.hpp"
#include "base/json.hpp"
#include "media/image_job_download.hpp"
#include "records/backend_sign_in_records.hpp"
#include "records/media_job_records.hpp"
#include "runs/run_registry.hpp"

namespace kiv {

inline constexpr std::string_view kInvalidMediaAction = "Invalid media action";

// The job read of a record: {"jobId": <the record's id>} decoded, or the decoder's text.
std::expected<BackendGetImageJobRequest, std::string> job_request_of_record(const Json& job);

// The image download's answer completed from the job record: size, quality and alpha of
// the image record where the download has none, the create request's clientJobId, and
// the job's credits.
void complete_image_download_result(Json& result, const Json& job, const Json& request);

asio::awaitable<std::expected<Json, std::string>> execute_host_media_request(
    AppHandle app, BackendCommandConfig config, Json job, std::string action, Json request,
    std::shared_ptr<RunCancelFlag> cancel, bool is_3d, MediaDownloadOptions options = {});

}  // namespace kiv
