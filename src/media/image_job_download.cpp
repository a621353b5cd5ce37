/*
 * Finds where a generated image lies, downloads it, checks that the bytes are a known picture kind
 * and saves it under a safe name. The address comes either from the request or from a job record
 * read from the backend; both ways fill one ImageSource, which later names the file and fills the
 * result. Network and disk work runs on the blocking pool while the coroutine waits. A failed step
 * ends the run, so nothing is written unless the whole picture has arrived and been recognised.
 */
#include "media/image_job_download.hpp"

#include "app/blocking_pool.hpp"
#include "backend/backend_error.hpp"
#include "backend/backend_request.hpp"
#include "backend/percent_encode.hpp"
#include "base/path_segment.hpp"
#include "base/sha256.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"
#include "files/app_services.hpp"
#include "media/image_kind.hpp"
#include "media/media_download.hpp"

namespace kiv {
namespace {

constexpr std::string_view kImageDownloadFailedMessage = "generated image could not be downloaded";
// 16 hex digits are the first 64 bits of the digest.
constexpr std::size_t kDigestStemHexDigits = 16;

using Outcome = std::expected<Json, std::string>;

bool is_absent_or_blank(const std::optional<std::string>& text) { return !text || trim_white_space(*text).empty(); }

// The pointer leads into `record` and is good only while that record lives. A missing member, one
// that is not a string and a record that is not an object all answer null.
const std::string* text_member(const Json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  const auto found = record.find(key);
  return found != record.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

Json member_or_null(const Json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  const auto found = record.find(key);
  return found != record.end() ? *found : Json(nullptr);
}

// The first element of "/result/images", else `image` (any value, null included).
const Json* select_image_record(const Json& job) {
  // The answer points into `job`, so the job must outlive it.
  if (!job.is_object()) return nullptr;
  if (const auto result = job.find("result"); result != job.end() && result->is_object()) {
    // An empty array does not count as a result: {"result":{"images":[]},"image":{...}} still
    // answers `image`.
    if (const auto images = result->find("images"); images != result->end() && images->is_array() && !images->empty()) {
      return &(*images)[0];
    }
  }
  const auto image = job.find("image");
  // A member holding JSON null still gives a non-null pointer; source_from_job then refuses it for
  // its missing url, not for a missing record.
  return image != job.end() ? &*image : nullptr;
}

std::string envelope(std::string_view code, std::string_view message, bool retryable) {
  return backend_command_error(code, message, std::nullopt, retryable);
}

// What the later steps need to know of the picture, whichever way it was found.
struct ImageSource {
  std::string url;
  std::string image_id;
  // Tells file_stem that the id was made up here and must not name the file.
  bool image_id_from_clock = false;
  std::string attachment_id;
  std::optional<Json> record;  // none when the caller gave the address
};

std::string clock_image_id() { return "image-" + std::to_string(unix_millis_now()); }

// Needs a request whose url is present and not blank, because it is dereferenced unchecked; the
// caller tests this first.
std::expected<ImageSource, std::string> source_from_url(const BackendDownloadImageJobResultRequest& request) {
  ImageSource source;
  source.url = std::string(trim_white_space(*request.url));
  if (is_absent_or_blank(request.imageId)) {
    source.image_id = clock_image_id();
    source.image_id_from_clock = true;
  } else {
    source.image_id = *request.imageId;
  }
  // Without an attachment id the image id stands in, so both result fields are filled even for a
  // bare url.
  source.attachment_id = is_absent_or_blank(request.attachmentId) ? source.image_id : *request.attachmentId;
  return source;
}

// The image id is the record's "id", else its "attachmentId", else one from the clock. A record
// with a url and only "attachmentId":"a7" gives a7 for both ids.
std::expected<ImageSource, std::string> source_from_job(const Json& job) {
  ImageSource source;
  const Json* record = select_image_record(job);
  if (!record) return std::unexpected(envelope("invalid_response", "image job has no image record", false));
  const std::string* url = text_member(*record, "url");
  if (!url) return std::unexpected(envelope("invalid_response", "image record has no download url", false));
  source.url = *url;
  const std::string* attachment_id = text_member(*record, "attachmentId");
  if (const std::string* id = text_member(*record, "id")) {
    source.image_id = *id;
  } else if (attachment_id) {
    source.image_id = *attachment_id;
  } else {
    source.image_id = clock_image_id();
    source.image_id_from_clock = true;
  }
  source.attachment_id = attachment_id ? *attachment_id : source.image_id;
  // Copied, because the job reply is a local of the caller's branch and is gone by the time
  // result_object reads the record.
  source.record = *record;
  return source;
}

// Page mode: every hop checked, at most 10 redirects, failures as envelopes.
std::expected<std::string, std::string> fetch_page_image(const std::string& url, const MediaFetchLimits& limits) {
  const MediaFetchPolicy policy{.max_redirects = kMaxMediaRedirects, .max_bytes = kMaxPageImageBytes};
  auto bytes = fetch_media(url, policy, limits);
  if (bytes) return std::move(*bytes);
  switch (bytes.error().kind) {
    case MediaFetchFailure::transport:
      return std::unexpected(backend_transport_error(bytes.error().transport));
    // The page gets no separate word for a refused address or too many redirects; both look like a
    // network failure.
    case MediaFetchFailure::address_refused:
    case MediaFetchFailure::too_many_redirects:
      return std::unexpected(backend_transport_error(TransportFailure::network));
    case MediaFetchFailure::refused_status:
      // Retryable, since the server may answer otherwise next time; the too-large case below is
      // final.
      return std::unexpected(envelope("image_download_failed", kImageDownloadFailedMessage, true));
    case MediaFetchFailure::too_large:
      return std::unexpected(envelope("image_download_failed", kImageDownloadFailedMessage, false));
    case MediaFetchFailure::body_timeout:
      return std::unexpected(envelope("response_timeout", "Kiv-Server response body timed out.", true));
    case MediaFetchFailure::body_failed:
      // Leaves the switch for the return below, which also catches a kind not listed here.
      break;
  }
  return std::unexpected(envelope("response_read_failed", "Kiv-Server response could not be read.", true));
}

// The file stem: the id when it is a safe name of its own; otherwise (refused, or made
// from the clock, which two images of one millisecond share) one made from the bytes.
std::string file_stem(const ImageSource& source, std::string_view bytes) {
  if (!source.image_id_from_clock) {
    // A refused id is no error: the download goes on under the name made from the digest, and the
    // result still shows the original id.
    if (auto checked = validate_path_segment(source.image_id, "imageId")) return std::move(*checked);
  }
  // Equal bytes give an equal stem, "image-" and 16 digits, 22 characters in all.
  return "image-" + sha256_hex(bytes).substr(0, kDigestStemHexDigits);
}

// The seven picture details come from the job record. When the caller gave the url there is no
// record, and they are all present as null, so the set of keys stays the same.
Json result_object(const ImageSource& source, const std::string& path, const std::optional<std::string>& job_id) {
  const Json record = source.record.value_or(Json(nullptr));
  Json result = {{"ok", true},
                 {"attachmentId", source.attachment_id},
                 {"imageId", source.image_id},
                 {"path", path},
                 {"url", source.url},
                 {"jobId", job_id.value_or("")}};
  for (const char* key : {"width", "height", "contentType", "model", "quality", "hasAlpha", "credits"}) {
    result[key] = member_or_null(record, key);
  }
  return result;
}

}  // namespace

// The parameters are taken by value because the coroutine outlives the call expression that
// started it; references to the caller's objects could dangle after the first suspension.
asio::awaitable<std::expected<Json, std::string>> download_image_job_result(
    AppHandle app, BackendCommandConfig config, BackendDownloadImageJobResultRequest request,
    std::shared_ptr<RunCancelFlag> cancel, bool from_harness, MediaDownloadOptions options) {
  auto client = build_backend_client(config, options.backend);
  if (!client) co_return std::unexpected(std::move(client.error()));
  // Done before the address is looked up, so a failed refresh ends the run before anything is
  // downloaded.
  if (!from_harness) {
    auto refresh = refresh_active_ae_project(app);
    auto refreshed = co_await std::move(refresh);
    if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
  }

  // The empty error is a placeholder: each branch below either overwrites it or returns.
  std::expected<ImageSource, std::string> source = std::unexpected(std::string());
  // The url wins when both are given; the job is then not read and its id is only echoed in the
  // result.
  if (!is_absent_or_blank(request.url)) {
    source = source_from_url(request);
  } else if (!is_absent_or_blank(request.jobId)) {
    const std::string path = "/api/images/jobs/" + encode_path_segment(trim_white_space(*request.jobId));
    // The lambda refers to `client` and `path`, which live in the coroutine frame across the
    // co_await.
    auto read = [&] { return backend_get(*client, path); };
    auto reading = run_on_blocking_pool(app.blocking_pool(), read);
    auto job = flatten_pool_result(co_await std::move(reading));
    if (!job) co_return std::unexpected(std::move(job.error()));
    source = source_from_job(*job);
  } else {
    co_return std::unexpected(envelope("invalid_configuration", "jobId or url is required", false));
  }
  if (!source) co_return std::unexpected(std::move(source.error()));

  auto fetch = [&]() -> std::expected<std::string, std::string> {
    if (from_harness) return download_media(source->url, kMaxGeneratedImageBytes, options.fetch);
    return fetch_page_image(source->url, options.fetch);
  };
  auto fetching = run_on_blocking_pool(app.blocking_pool(), fetch);
  auto bytes = flatten_pool_result(co_await std::move(fetching));
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  // Only a picture of a known kind is stored, under that kind's extension.
  const auto kind = recognise_image_kind(*bytes);
  // An unrecognised body is final in page mode: the envelope says not to retry. Harness mode gets
  // its plain text instead.
  if (!kind) {
    if (from_harness) co_return std::unexpected(std::string(kMediaDownloadFailed));
    co_return std::unexpected(envelope("image_download_failed", kImageDownloadFailedMessage, false));
  }

  const std::string stem = file_stem(*source, *bytes);
  auto save = [&]() -> std::expected<std::filesystem::path, std::string> {
    // Read inside the pool task, directly before the write; a cancel that comes later no longer
    // stops the save. A null flag means the run cannot be cancelled.
    if (cancel && cancel->is_cancelled()) return std::unexpected(std::string(kMediaDownloadCancelled));
    return save_generated_image_asset(app, stem, image_kind_extension(*kind), *bytes);
  };
  auto saving = run_on_blocking_pool(app.blocking_pool(), save);
  auto saved = flatten_pool_result(co_await std::move(saving));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  // A native path may hold bytes that are not UTF-8, which JSON text cannot carry, hence the lossy
  // decoding.
  co_return result_object(*source, decode_utf8_lossy(saved->native()), request.jobId);
}

}  // namespace kiv
