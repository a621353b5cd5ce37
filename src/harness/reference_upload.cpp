/*
 * Turns the reference paths of a tool call into backend attachment ids and stores them in the
 * media request. Each path is read on the worker pool, staged as a temporary local copy, uploaded
 * with the session's sign-in and reported as progress, one after the other. An SVG takes a detour:
 * the page draws it, and the returned PNG is checked before staging. The first failure ends the
 * whole call with its text. Staged copies are removed whether or not their upload succeeded.
 */
#include "harness/reference_upload.hpp"

#include <unistd.h>

#include <asio/this_coro.hpp>
#include <atomic>
#include <set>

#include "app/coroutine_spawn.hpp"
#include "backend/shared_helpers.hpp"
#include "base/json_members.hpp"
#include "harness/event_reader.hpp"
#include "harness/host_lock.hpp"
#include "harness/host_replies.hpp"
#include "harness/host_request_reply.hpp"
#include "harness/host_state.hpp"
#include "harness/run_project_cache.hpp"
#include "harness/session_backend_call.hpp"
#include "media/attachment_copy.hpp"
#include "media/attachment_import.hpp"
#include "media/image_reference.hpp"
#include "media/presigned_upload.hpp"
#include "media/raster.hpp"

namespace kiv {
namespace {

constexpr std::string_view kSvgMimeType = "image/svg+xml";
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kInvalidRasterized = "Invalid rasterized reference";

// Atomic because several tool calls may draw staging numbers at the same time.
std::atomic<std::uint64_t> next_staging_number{1};

// One reference ready for staging.
struct StagingFile {
  std::string name;
  std::string mime_type;
  std::vector<std::uint8_t> bytes;
};

// Owns a staged copy; its release deletes the copy in the background.
class StagedReferenceCopy {
 public:
  StagedReferenceCopy(AppHandle app, std::string local_path) : app_(std::move(app)), local_path_(std::move(local_path)) {}
  StagedReferenceCopy(const StagedReferenceCopy&) = delete;
  StagedReferenceCopy& operator=(const StagedReferenceCopy&) = delete;
  // A destructor cannot wait for a coroutine, so the deletion is spawned with its own copy of the
  // path. An exception from it can only be logged, as no caller is left to receive it.
  ~StagedReferenceCopy() {
    spawn_coroutine(app_.executor(), delete_attachment_copy(app_, DeleteAttachmentRequest{local_path_}),
                    log_escaped_exception("removing a staged reference copy"));
  }
  const std::string& local_path() const { return local_path_; }

 private:
  AppHandle app_;
  std::string local_path_;
};

// Strict conversion: one element that is not an unsigned number up to 255 rejects the whole array.
// For example [137, 80] gives two bytes, [137, 256] gives none, and an empty array gives an empty
// vector.
std::optional<std::vector<std::uint8_t>> byte_values(const Json& bytes) {
  if (!bytes.is_array()) return std::nullopt;
  std::vector<std::uint8_t> values;
  values.reserve(bytes.size());
  for (const Json& element : bytes) {
    const auto value = json_unsigned_value(element);
    if (!value || *value > 255) return std::nullopt;
    values.push_back(static_cast<std::uint8_t>(*value));
  }
  return values;
}

asio::awaitable<std::expected<Json, std::string>> read_reference(AppHandle app, std::string path,
                                                                  std::optional<std::string> project_folder) {
  // The lambda keeps its own copy of the project folder, because the caller may replace that value
  // later while handling the same reference.
  auto reading = run_backend_request_on_pool(app.blocking_pool(), [path = std::move(path), project_folder] {
    return load_media_roots(ReadThumbnailRequest{path, std::nullopt, project_folder, {}});
  });
  co_return co_await std::move(reading);
}

// The page's rasterisation of one SVG reference, waited for without a limit.
asio::awaitable<std::expected<Json, std::string>> rasterize_on_page(AppHandle app, const Json& host_request,
                                                                    Json arguments) {
  const std::string* session_id = json_text_member(host_request, "sessionId");
  if (!session_id) co_return std::unexpected(std::string("Missing session"));
  const std::string* request_id = json_text_member(json_member_ref(host_request, "payload"), "requestId");
  if (!request_id) co_return std::unexpected(std::string("Missing request"));
  const auto supervisor = harness_state(app);
  auto [waiter, receiver] = make_pending_ui_request(co_await asio::this_coro::executor);
  const PendingUiKey key{*session_id, *request_id};
  // The waiter is parked before the page is asked, otherwise a quick answer could arrive and find
  // no entry to settle.
  supervisor->pending_ui_requests.insert(key, std::move(waiter));
  // From here on, each way out removes the entry, including a failed request or a failed event.
  // The next SVG of the same call can then use the same key again.
  const PendingUiControlGuard guard(supervisor->pending_ui_requests, key);
  // The host is locked only while the event is prepared; showing it to the page and waiting for
  // the answer happen outside the lock.
  auto asked = with_host_locked(*supervisor, [&](HarnessHost& host) {
    return request_reference_rasterization(host, *session_id, *request_id, arguments);
  });
  if (!asked) co_return std::unexpected(std::move(asked.error()));
  if (auto shown = app.emit_app_event(kHarnessEventName, *asked); !shown) co_return std::unexpected(shown.error());
  auto receiving = receiver.receive();
  std::optional<Json> answer = co_await std::move(receiving);
  // No value means the sender was dropped, for instance because the entry was forgotten or
  // replaced by another waiter under the same key.
  if (!answer) co_return std::unexpected(std::string("Rasterization interrupted"));
  co_return std::move(*answer);
}

asio::awaitable<std::expected<StagingFile, std::string>> svg_as_png(AppHandle app, const Json& host_request,
                                                                    const std::string& path,
                                                                    const std::optional<std::string>& project_folder,
                                                                    const Json& read) {
  Json arguments = {{"aeProjectDirectory", project_folder ? Json(*project_folder) : Json(nullptr)}, {"path", path}};
  auto asking = rasterize_on_page(app, host_request, std::move(arguments));
  auto answer = co_await std::move(asking);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // The page's answer is not used as it comes: size, signature and decodability are checked before
  // it becomes a file.
  auto png = rasterized_reference_bytes(*answer);
  if (!png) co_return std::unexpected(std::move(png.error()));
  const std::string* name = json_text_member(read, "filename");
  // The name changes along with the content, so that extension and MIME type agree; without a
  // filename the result is "reference.png".
  co_return StagingFile{png_file_name(name ? *name : "reference.svg"), "image/png",
                        std::vector<std::uint8_t>(png->begin(), png->end())};
}

asio::awaitable<std::expected<std::string, std::string>> stage_copy(AppHandle app, StagingFile file,
                                                                     std::string staging_id) {
  auto importing = run_backend_request_on_pool(
      app.blocking_pool(), [file = std::move(file), staging_id = std::move(staging_id)]() -> std::expected<Json, std::string> {
        // The size is taken from the bytes themselves, so the import request cannot state a length
        // that differs from its content.
        const std::uint64_t size = file.bytes.size();
        return import_attachment_copies({AttachmentImportRequest{staging_id, file.name, file.mime_type, size, file.bytes}},
                                        utc_timestamp_now);
      });
  auto imported = co_await std::move(importing);
  if (!imported) co_return std::unexpected(std::move(imported.error()));
  // One file goes in, so only the first attachment of the answer matters. An answer without a
  // local path counts as a failure even when the import reported none.
  const Json& attachments = json_member_ref(*imported, "attachments");
  const std::string* local_path =
      attachments.is_array() && !attachments.empty() ? json_text_member(attachments.front(), "localPath") : nullptr;
  if (!local_path) co_return std::unexpected(std::string("Staging failed"));
  co_return *local_path;
}

// Uploads the staged copy; the attachment's id, or the failure's text.
asio::awaitable<std::expected<std::string, std::string>> upload_staged_copy(AppHandle app, const Json& host_request,
                                                                             const BackendCommandConfig& settings,
                                                                             const StagingFile& file,
                                                                             const std::string& local_path) {
  BackendAttachmentDirectUploadRequest upload{local_path, file.name, file.mime_type, "responses_input", "image"};
  // Captures are copies and each attempt brings its own settings, so the upload can be repeated
  // with a renewed token.
  SessionBackendOperation operation = [app, upload](BackendCommandConfig attempt) {
    return run_backend_request_on_pool(app.blocking_pool(), [app, upload, attempt = std::move(attempt)] {
      return upload_attachment_presigned(app, attempt, upload);
    });
  };
  auto uploading = call_backend_with_session_refresh(app, host_request, settings, std::move(operation));
  auto uploaded = co_await std::move(uploading);
  if (!uploaded) co_return std::unexpected(std::move(uploaded.error()));
  const Json* ok = json_member(*uploaded, "ok");
  const std::string* id = json_text_member(json_member_ref(*uploaded, "attachment"), "id");
  // A reply without an error is not enough: "ok" must be the boolean true, and the attachment must
  // have a text id. A text "true" is refused.
  if (!ok || *ok != Json(true) || !id) co_return std::unexpected(std::string("Reference upload failed"));
  co_return *id;
}

}  // namespace

// The process id keeps two running processes apart, the counter two copies within one. In process
// 4321 the first calls give "host-ref-4321-1" and "host-ref-4321-2".
std::string next_reference_staging_id() {
  return "host-ref-" + std::to_string(::getpid()) + "-" + std::to_string(next_staging_number.fetch_add(1));
}

// Only the last extension is replaced: "logo.min.svg" becomes "logo.min.png" and "logo" becomes
// "logo.png". A leading dot is not taken for an extension, so ".svg" becomes ".svg.png" and the
// stem is never empty.
std::string png_file_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + ".png";
  return std::string(name.substr(0, dot)) + ".png";
}

// The checks go from cheap to costly: element count before any copying, then byte values, then the
// PNG signature, and a full decode last.
std::expected<std::string, std::string> rasterized_reference_bytes(const Json& answer) {
  const Json& bytes = json_member_ref(answer, "bytes");
  if (!bytes.is_array() || bytes.size() > kMaxRasterizedReferenceBytes) {
    return std::unexpected(std::string(kInvalidRasterized));
  }
  const auto values = byte_values(bytes);
  if (!values) return std::unexpected(std::string("SVG rasterization failed"));
  std::string png(values->begin(), values->end());
  if (!png.starts_with(kPngSignature)) return std::unexpected(std::string(kInvalidRasterized));
  const DecodeLimits limits{kMaxReferencePngSide, kMaxReferencePngSide, kMaxReferencePngMemory};
  // The decoded picture is thrown away; decoding only proves that the data is a readable PNG
  // within the side and memory limits. The caller gets the original bytes.
  if (!decode_image(png, ImageFormat::png, limits)) return std::unexpected(std::string("Invalid reference PNG"));
  return png;
}

// The project folder and the media request are changed in place, so the caller must keep both
// alive until this ends. The media request is written only after every reference succeeded, while
// the folder may already be updated when a later step fails.
asio::awaitable<std::expected<void, std::string>> upload_reference_images(std::optional<std::string>& project_folder,
                                                                         AppHandle app, Json host_request,
                                                                         BackendCommandConfig settings,
                                                                         Json& media_request) {
  if (!media_request.is_null() && !media_request.is_object()) co_return std::unexpected(std::string("Invalid media request"));
  const Json& earlier = json_member_ref(media_request, "referenceAttachmentIds");
  // Ids already in the request are copied and kept in front; new ones are appended to the copy.
  Json ids = earlier.is_array() ? earlier : Json::array();
  const Json& paths = json_member_ref(json_member_ref(json_member_ref(host_request, "payload"), "arguments"), "referencePaths");
  std::set<std::string> seen;
  // A missing or non-array path list counts as empty, so the request still ends up with an id
  // list.
  for (const Json& element : paths.is_array() ? paths : Json::array()) {
    if (!element.is_string()) co_return std::unexpected(std::string("Invalid reference path"));
    const std::string path = element.get<std::string>();
    // Paths are compared as exact text: "a.png" listed twice is uploaded once, but "a.png" and
    // "./a.png" are handled as two references.
    if (!seen.insert(path).second) continue;

    auto reading = read_reference(app, path, project_folder);
    auto read = co_await std::move(reading);
    // Only this one failure is worth a second try, and it is recognised by the reader's wording,
    // so the two texts must stay in step. A second refusal falls through to the error return
    // below.
    if (!read && read.error().find("outside the allowed Kiv media folders") != std::string::npos) {
      // The project may have moved since it was read: read it again, then the file.
      const std::string* session_id = json_text_member(host_request, "sessionId");
      bump_project_counter(harness_state(app)->run_projects, session_id ? *session_id : std::string());
      auto resolving = resolve_run_project(app, host_request);
      auto resolved = co_await std::move(resolving);
      if (!resolved) co_return std::unexpected(std::move(resolved.error()));
      // The new folder stays in force for the remaining references and for the caller.
      project_folder = std::move(*resolved);
      auto rereading = read_reference(app, path, project_folder);
      read = co_await std::move(rereading);
    }
    if (!read) co_return std::unexpected(std::move(read.error()));

    // The empty error is only a placeholder: both branches below either store a file or return.
    std::expected<StagingFile, std::string> file = std::unexpected(std::string());
    std::string staging_id;
    if (text_member_or_empty(*read, "mimeType") == kSvgMimeType) {
      auto rasterizing = svg_as_png(app, host_request, path, project_folder, *read);
      file = co_await std::move(rasterizing);
      if (!file) co_return std::unexpected(std::move(file.error()));
      staging_id = next_reference_staging_id();
    } else {
      auto bytes = byte_values(json_member_ref(*read, "bytes"));
      if (!bytes) co_return std::unexpected(std::string("Invalid reference bytes"));
      staging_id = next_reference_staging_id();
      const std::string* name = json_text_member(*read, "filename");
      if (!name) co_return std::unexpected(std::string("Missing filename"));
      const std::string* mime_type = json_text_member(*read, "mimeType");
      if (!mime_type) co_return std::unexpected(std::string("Missing mime"));
      file = StagingFile{*name, *mime_type, std::move(*bytes)};
    }

    // The file is copied into the staging step because its name and MIME type are needed again for
    // the upload.
    auto staging = stage_copy(app, *file, std::move(staging_id));
    auto staged_path = co_await std::move(staging);
    if (!staged_path) co_return std::unexpected(std::move(staged_path.error()));
    // Declared inside the loop, so each copy outlives its own upload and is released at the end of
    // the pass, also when the upload or the progress report fails.
    const StagedReferenceCopy staged(app, std::move(*staged_path));
    auto uploading = upload_staged_copy(app, host_request, settings, *file, staged.local_path());
    auto uploaded = co_await std::move(uploading);
    if (!uploaded) co_return std::unexpected(std::move(uploaded.error()));
    // Different paths can lead to the same attachment. If the list holds "a" and the upload
    // answers "a", it stays at one entry.
    if (std::ranges::find(ids, Json(*uploaded)) == ids.end()) ids.push_back(*uploaded);
    // Each report carries the whole list so far, earlier ids included, not just the newest one.
    const Json progress = {{"attachmentIds", ids}, {"phase", "preparing"}, {"progress", 0.0}};
    if (auto shown = emit_media_request_progress(app, host_request, progress); !shown) {
      co_return std::unexpected(std::move(shown.error()));
    }
  }
  // A null request becomes an object only now, after the loop, so a failed call leaves it null.
  if (media_request.is_null()) media_request = Json::object();
  media_request["referenceAttachmentIds"] = std::move(ids);
  co_return std::expected<void, std::string>{};
}

}  // namespace kiv
