#pragma once

// A finished image job's picture saved into the assets folder of the active project's
// files folder. Page mode first makes After Effects' open project the active project and
// reports failures as backend envelopes; harness mode (the agent's media step) fetches
// through download_media under the 25 MiB cap, answers its plain texts and reads the
// run's cancel flag once before writing.
#include <asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

#include "app/app_handle.hpp"
#include "backend/backend_client.hpp"
#include "base/json.hpp"
#include "media/media_fetch.hpp"
#include "records/media_job_records.hpp"
#include "runs/run_registry.hpp"

namespace kiv {

// A page-mode image holds at most this much; a larger body is refused while it arrives.
inline constexpr std::uint64_t kMaxPageImageBytes = 104'857'600;

struct MediaDownloadOptions {
  BackendClientOptions backend{};
  MediaFetchLimits fetch{};
};

// The result object (13 keys) or an error text.
asio::awaitable<std::expected<Json, std::string>> download_image_job_result(
    AppHandle app, BackendCommandConfig config, BackendDownloadImageJobResultRequest request,
    std::shared_ptr<RunCancelFlag> cancel, bool from_harness, MediaDownloadOptions options = {});

}  // namespace kiv
