/*
 * Creates, reads and downloads the backend's 3D model jobs. Creating and reading are one request
 * each. A download first asks for a record with an address and a digest, then fetches the address,
 * checks the bytes against the digest, verifies the model and saves it. Its network and disk steps
 * run on the blocking pool, each awaited before the next starts. Whether a cancel flag is given
 * tells the harness from the page, and the two differ in redirects, in error texts and in the
 * project refresh.
 */
#include "media/model_jobs.hpp"

#include "app/blocking_pool.hpp"
#include "backend/backend_error.hpp"
#include "base/json_value_helpers.hpp"
#include "base/path_segment.hpp"
#include "base/sha256.hpp"
#include "base/unicode.hpp"
#include "files/app_services.hpp"
#include "media/glb_model.hpp"
#include "media/media_download.hpp"

namespace kiv {
namespace {

constexpr std::string_view kModelJobsPath = "/api/3d/jobs";
constexpr std::string_view kModelUnavailable = "Model download is unavailable.";
constexpr std::string_view kInvalidModelUrl = "Invalid model URL.";
constexpr std::string_view kModelDownloadFailed = "Model download failed.";
constexpr std::string_view kModelTooLarge = "Model is too large.";
constexpr std::string_view kModelIncomplete = "Model download is incomplete.";

// Address, fetch and digest failures share one error code; the message alone tells them apart.
std::string invalid_glb(std::string_view message) {
  return backend_command_error("invalid_glb", message, std::nullopt, false);
}

// Page road: the record's address must pass the rule itself; a redirect target that
// fails it ends the fetch like any other failed send.
std::expected<std::string, std::string> fetch_page_model(const std::string& url, const MediaFetchLimits& limits) {
  if (!is_allowed_media_url(url)) return std::unexpected(invalid_glb(kInvalidModelUrl));
  // The two strict switches stay off here: a reply outside 400 to 599 is taken as the file and
  // left to the digest test, and an over-long body is noticed while it is being read.
  const MediaFetchPolicy policy{.max_redirects = kMaxMediaRedirects, .max_bytes = kMaxGeneratedModelBytes};
  auto bytes = fetch_media(url, policy, limits);
  if (bytes) return std::move(*bytes);
  if (bytes.error().kind == MediaFetchFailure::too_large) return std::unexpected(invalid_glb(kModelTooLarge));
  return std::unexpected(invalid_glb(kModelDownloadFailed));
}

// The digest must be the record's text exactly, then the model must verify.
std::expected<Json, std::string> check_model(const Json& record, std::string_view bytes) {
  // A record that is no object also yields end(), so the one test below covers a wrong record, a
  // missing key, a value that is no text and a digest that differs.
  const auto announced = record.is_object() ? record.find("sha256") : record.end();
  if (announced == record.end() || !announced->is_string() || *announced != sha256_hex(bytes)) {
    return std::unexpected(invalid_glb(kModelIncomplete));
  }
  // Verified only after the digest matched, so a damaged transfer is reported as incomplete and
  // not as a malformed model.
  return verify_glb_model(bytes);
}

// A gap at either level gives null: {"usage": {"credits": 3}} gives 3, while {"usage": {}} and
// {"usage": 3} both give null. The credits value itself is passed on whatever its type.
Json credits_of(const Json& record) {
  const auto usage = record.find("usage");
  if (usage == record.end() || !usage->is_object()) return nullptr;
  const auto credits = usage->find("credits");
  return credits == usage->end() ? Json(nullptr) : *credits;
}

}  // namespace

// Absent texts are entered as null and taken out again at the end, while the last three fields get
// defaults and are sent each time. A request with just an id and the prompt "chair" sends
// clientJobId, prompt, maxFaces as kDefaultMaxFaces, textured true and purpose "asset".
Json model_job_request_body(const CreateRequest& request) {
  Json body = {{"clientJobId", request.clientJobId},
               {"prompt", request.prompt ? Json(*request.prompt) : Json(nullptr)},
               {"imageAttachmentId", request.imageAttachmentId ? Json(*request.imageAttachmentId) : Json(nullptr)},
               {"maxFaces", request.maxFaces.value_or(kDefaultMaxFaces)},
               {"textured", request.textured.value_or(true)},
               {"purpose", request.purpose.value_or("asset")}};
  remove_null_fields(body);
  return body;
}

BackendReply create_3d_job(const BackendCommandConfig& config, const CreateRequest& request,
                           const BackendClientOptions& options) {
  auto client = build_backend_client(config, options);
  if (!client) return std::unexpected(std::move(client.error()));
  return backend_post_json(*client, kModelJobsPath, model_job_request_body(request));
}

BackendReply get_3d_job(const BackendCommandConfig& config, const BackendGetImageJobRequest& request,
                        const BackendClientOptions& options) {
  auto client = build_backend_client(config, options);
  if (!client) return std::unexpected(std::move(client.error()));
  // The id becomes part of the request path, so it must pass as a single segment before it is
  // joined on; a refused id sends nothing.
  auto job_id = validate_path_segment(request.jobId, "jobId");
  if (!job_id) return std::unexpected(std::move(job_id.error()));
  return backend_get(*client, std::string(kModelJobsPath) + "/" + *job_id);
}

// The parameters are values because the coroutine suspends several times, and references could
// outlive what the caller passed.
asio::awaitable<std::expected<Json, std::string>> download_3d_job_result(AppHandle app, BackendCommandConfig config,
                                                                         BackendGetImageJobRequest request,
                                                                         std::shared_ptr<RunCancelFlag> cancel,
                                                                         MediaDownloadOptions options) {
  auto client = build_backend_client(config, options.backend);
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto job_id = validate_path_segment(request.jobId, "jobId");
  if (!job_id) co_return std::unexpected(std::move(job_id.error()));
  const std::string path = std::string(kModelJobsPath) + "/" + *job_id + "/download";
  // This lambda and the two below capture locals by reference while running on another thread.
  // That holds only as long as each is awaited before the frame ends or a captured local changes.
  auto read = [&] { return backend_get(*client, path); };
  auto reading = run_on_blocking_pool(app.blocking_pool(), read);
  auto record = flatten_pool_result(co_await std::move(reading));
  if (!record) co_return std::unexpected(std::move(record.error()));
  // url points into record, so record must stay unmoved and unchanged until the fetch is over. It
  // is also read once more for the final reply.
  const auto url = record->is_object() ? record->find("url") : record->end();
  if (url == record->end() || !url->is_string()) co_return std::unexpected(invalid_glb(kModelUnavailable));

  // The presence of the flag decides, not its state: a flag that is not cancelled still means the
  // harness.
  const bool from_harness = cancel != nullptr;
  auto fetch_and_check = [&]() -> std::expected<std::pair<std::string, Json>, std::string> {
    const auto& address = url->get_ref<const std::string&>();
    // The harness gets no redirects, 2xx replies only and the plain texts of download_media; the
    // page gets up to kMaxMediaRedirects hops and errors wrapped by invalid_glb.
    auto bytes = from_harness ? download_media(address, kMaxGeneratedModelBytes, options.fetch)
                              : fetch_page_model(address, options.fetch);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // Hashing and verifying stay on the pool as well, since up to 100 MiB would hold up the thread
    // that resumes the coroutine.
    auto summary = check_model(*record, *bytes);
    if (!summary) return std::unexpected(std::move(summary.error()));
    return std::pair{std::move(*bytes), std::move(*summary)};
  };
  auto fetching = run_on_blocking_pool(app.blocking_pool(), fetch_and_check);
  auto model = flatten_pool_result(co_await std::move(fetching));
  if (!model) co_return std::unexpected(std::move(model.error()));

  // Only the page's call refreshes the project, and it does so before saving; if that fails, the
  // fetched model is dropped and nothing is written.
  if (!from_harness) {
    auto refresh = refresh_active_ae_project(app);
    auto refreshed = co_await std::move(refresh);
    if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
  }
  auto save = [&]() -> std::expected<std::filesystem::path, std::string> {
    // The last point at which a cancel takes effect: one raised during the fetch lets the transfer
    // finish but leaves no file. The page's null flag skips the test.
    if (cancel && cancel->is_cancelled()) return std::unexpected(std::string(kMediaDownloadCancelled));
    return save_generated_model_asset(app, *job_id, model->first);
  };
  auto saving = run_on_blocking_pool(app.blocking_pool(), save);
  auto saved = flatten_pool_result(co_await std::move(saving));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  // record is known to be an object by now, since url was found in it. A missing attachmentId
  // becomes null in the reply.
  const auto attachment = record->find("attachmentId");
  // A native path may hold bytes that are not UTF-8, which JSON text cannot carry, hence the lossy
  // decoding. faces and bounds come from the verified model, not from the backend's record.
  co_return Json{{"path", decode_utf8_lossy(saved->native())},
                 {"jobId", *job_id},
                 {"attachmentId", attachment == record->end() ? Json(nullptr) : *attachment},
                 {"faces", model->second["faces"]},
                 {"bounds", model->second["bounds"]},
                 {"credits", credits_of(*record)}};
}

}  // namespace kiv
