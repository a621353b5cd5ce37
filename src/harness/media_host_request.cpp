/*
 * Turns one create, poll or download of a media job into the matching backend operation, chosen by
 * the action text and the 3D flag. The JSON is decoded into a typed request before any backend
 * call, so a record that does not fit ends the step with the decoder's text. Creates and polls run
 * a blocking call on the worker pool, while downloads are coroutines of their own. An image
 * download's answer is filled in from the job record before it goes back.
 */
#include "harness/media_host_request.hpp"

#include <array>

#include "base/json_members.hpp"
#include "harness/session_backend_call.hpp"
#include "media/image_job_commands.hpp"
#include "media/model_jobs.hpp"
#include "records/decode.hpp"

namespace kiv {
namespace {

using MediaOutcome = std::expected<Json, std::string>;

// The first image of the job's result, or null.
Json first_image_of(const Json& job) {
  // A missing list, a value that is not an array and an empty array all end as null, so front() is
  // reached only with an element present.
  const Json* images = json_member(json_member_ref(job, "result"), "images");
  if (!images || !images->is_array() || images->empty()) return nullptr;
  return images->front();
}

// An absent key and an explicit null count alike, so a real value in the download's answer is the
// only thing that keeps the job record from filling it.
bool missing_or_null(const Json& object, std::string_view key) {
  const Json* value = json_member(object, key);
  return !value || value->is_null();
}

template <class Request, class Operation>
asio::awaitable<MediaOutcome> run_blocking(AppHandle app, BackendCommandConfig config, Request request,
                                           Operation operation) {
  // The lambda owns the settings and the request by move, so the worker does not depend on this
  // coroutine's parameters.
  auto running = run_backend_request_on_pool(
      app.blocking_pool(), [config = std::move(config), request = std::move(request), operation] {
        return operation(config, request, BackendClientOptions{});
      });
  co_return co_await std::move(running);
}

// The request is only borrowed: the caller holds it in its own coroutine frame until this one has
// finished.
asio::awaitable<MediaOutcome> create_job(AppHandle app, BackendCommandConfig config, const Json& request, bool is_3d) {
  if (is_3d) {
    auto decoded = records::decode<CreateRequest>(request);
    if (!decoded) co_return std::unexpected(std::move(decoded.error()));
    auto creating = run_blocking(std::move(app), std::move(config), std::move(*decoded), create_3d_job);
    co_return co_await std::move(creating);
  }
  auto decoded = records::decode<BackendCreateImageJobRequest>(request);
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  auto creating = run_blocking(std::move(app), std::move(config), std::move(*decoded), create_image_job);
  co_return co_await std::move(creating);
}

asio::awaitable<MediaOutcome> download_image(AppHandle app, BackendCommandConfig config, const Json& job,
                                             const Json& request, std::shared_ptr<RunCancelFlag> cancel,
                                             MediaDownloadOptions options) {
  const Json image = first_image_of(job);
  // The request is put together from two records: the job gives its own id, its first image the
  // rest. Whether a job lacking some of these can be downloaded is left to the decoder below.
  const Json download_request = {{"attachmentId", json_member_or_null(image, "attachmentId")},
                                 {"imageId", json_member_or_null(image, "id")},
                                 {"jobId", json_member_or_null(job, "id")},
                                 {"url", json_member_or_null(image, "url")}};
  auto decoded = records::decode<BackendDownloadImageJobResultRequest>(download_request);
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  auto downloading = download_image_job_result(std::move(app), std::move(config), std::move(*decoded),
                                               std::move(cancel), true, std::move(options));
  auto downloaded = co_await std::move(downloading);
  if (!downloaded) co_return downloaded;
  // Completion runs on success only; a failed download has already returned its error untouched.
  complete_image_download_result(*downloaded, job, request);
  co_return downloaded;
}

}  // namespace

std::expected<BackendGetImageJobRequest, std::string> job_request_of_record(const Json& job) {
  return records::decode<BackendGetImageJobRequest>(Json{{"jobId", json_member_or_null(job, "id")}});
}

void complete_image_download_result(Json& result, const Json& job, const Json& request) {
  const Json image = first_image_of(job);
  for (const std::string_view key : std::array<std::string_view, 4>{"width", "height", "quality", "hasAlpha"}) {
    // The download's own values win. With width 512 and a null height in the answer, and 512 by
    // 768 in the image record, width stays and height becomes 768.
    if (missing_or_null(result, key)) result[key] = json_member_or_null(image, key);
  }
  // The loop has already created the key, so this only turns an unknown alpha into a plain false.
  if (result["hasAlpha"].is_null()) result["hasAlpha"] = false;
  // Unlike the fields above, this one is overwritten even when the download carried a value.
  result["clientJobId"] = json_member_or_null(request, "clientJobId");
  if (missing_or_null(result, "credits")) {
    result["credits"] = json_member_or_null(json_member_ref(json_member_ref(job, "result"), "usage"), "credits");
  }
}

asio::awaitable<std::expected<Json, std::string>> execute_host_media_request(
    AppHandle app, BackendCommandConfig config, Json job, std::string action, Json request,
    std::shared_ptr<RunCancelFlag> cancel, bool is_3d, MediaDownloadOptions options) {
  if (action == "create") {
    auto creating = create_job(std::move(app), std::move(config), request, is_3d);
    co_return co_await std::move(creating);
  }
  if (action == "poll") {
    auto job_request = job_request_of_record(job);
    if (!job_request) co_return std::unexpected(std::move(job_request.error()));
    // Just one arm is evaluated, so the settings and the request are moved once.
    auto polling = is_3d ? run_blocking(std::move(app), std::move(config), std::move(*job_request), get_3d_job)
                         : run_blocking(std::move(app), std::move(config), std::move(*job_request), get_image_job);
    co_return co_await std::move(polling);
  }
  // The action is checked before the 3D flag is looked at, so an unknown one is refused for both
  // kinds of job without reaching the backend.
  if (action != "download") co_return std::unexpected(std::string(kInvalidMediaAction));
  if (is_3d) {
    auto job_request = job_request_of_record(job);
    if (!job_request) co_return std::unexpected(std::move(job_request.error()));
    auto downloading =
        download_3d_job_result(std::move(app), std::move(config), std::move(*job_request), std::move(cancel), std::move(options));
    co_return co_await std::move(downloading);
  }
  auto downloading = download_image(std::move(app), std::move(config), job, request, std::move(cancel), std::move(options));
  co_return co_await std::move(downloading);
}

}  // namespace kiv
