#pragma once

// 3D model jobs on Kiv-Server: create one, read one, and download a finished model,
// proving it is the announced file (SHA-256) and a sound binary glTF model before it is
// saved as <jobId>.glb into the active project's assets folder.
#include <asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

#include "app/app_handle.hpp"
#include "backend/backend_client.hpp"
#include "backend/backend_request.hpp"
#include "media/image_job_download.hpp"
#include "records/media_job_records.hpp"
#include "runs/run_registry.hpp"

namespace kiv {

inline constexpr std::uint32_t kDefaultMaxFaces = 50'000;

Json model_job_request_body(const CreateRequest& request);

// Blocking requests.
BackendReply create_3d_job(const BackendCommandConfig& config, const CreateRequest& request,
                           const BackendClientOptions& options = {});
BackendReply get_3d_job(const BackendCommandConfig& config, const BackendGetImageJobRequest& request,
                        const BackendClientOptions& options = {});

// The download result {path, jobId, attachmentId, faces, bounds, credits} or an error
// text. Without a cancel flag (the page): every hop of the fetch checked, the active
// project refreshed before the save. With one (the agent): fetched through
// download_media, no refresh, and a set flag stops the call before the save.
asio::awaitable<std::expected<Json, std::string>> download_3d_job_result(AppHandle app, BackendCommandConfig config,
                                                                         BackendGetImageJobRequest request,
                                                                         std::shared_ptr<RunCancelFlag> cancel,
                                                                         MediaDownloadOptions options = {});

}  // namespace kiv
