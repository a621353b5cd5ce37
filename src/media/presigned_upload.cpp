/*
 * Carries out one upload as a fixed chain: clean the name, find and hash the stored copy, presign,
 * stream the bytes, complete. The size and hash are taken once and reused in the presign body, the
 * Content-Length, the stream and the completion record, so they must all describe the same bytes.
 * Small helpers turn the presign reply into a target with defaults and build the storage headers
 * from it. The first failing step ends the call, and nothing is undone.
 */
#include "media/presigned_upload.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>

#include "backend/attachment_upload_bodies.hpp"
#include "backend/backend_error.hpp"
#include "backend/backend_request.hpp"
#include "backend/header_value.hpp"
#include "backend/percent_encode.hpp"
#include "base/file_name.hpp"
#include "base/json_members.hpp"
#include "base/unicode.hpp"
#include "media/attachment_hash.hpp"
#include "media/attachment_store.hpp"
#include "media/upload_progress_stream.hpp"
#include "platform/os_error.hpp"

namespace kiv {
namespace {

constexpr std::string_view kPresignPath = "/api/attachments/presign";
// Decides only the retry hint in the error: 503 is reported as retryable, 403 is not. Nothing here
// sends the upload again.
constexpr std::array<std::uint16_t, 7> kRetryableStorageStatuses = {408, 425, 429, 500, 502, 503, 504};

// Where the presign reply says the file goes. Each field is read from its first place
// when that place exists, whatever its type, else from its second.
struct PresignedUploadTarget {
  std::optional<std::string> url;
  std::string method = "PUT";
  // Stays an object whatever the reply holds, so storage_headers can walk its members without a
  // check.
  Json headers = Json::object();
  std::optional<std::string> attachment_id;
};

const Json* first_place(const Json& reply, const Json* first, std::string_view second_key) {
  return first ? first : json_member(reply, second_key);
}

// Null and non-string values both become "no value", so callers need just one test for a missing
// or mistyped field.
std::optional<std::string> text_of(const Json* value) {
  return value && value->is_string() ? std::optional<std::string>(value->get<std::string>()) : std::nullopt;
}

PresignedUploadTarget read_upload_target(const Json& reply) {
  const Json* upload = json_member(reply, "upload");
  PresignedUploadTarget target;
  // Presence decides the place, not type: {"upload":{"url":5},"uploadUrl":"x"} yields no url,
  // because the number is found first and the fallback is not consulted.
  target.url = text_of(first_place(reply, upload ? json_member(*upload, "url") : nullptr, "uploadUrl"));
  if (auto method = text_of(first_place(reply, upload ? json_member(*upload, "method") : nullptr, "method"))) {
    target.method = std::move(*method);
  }
  // Headers have no second place; without an object under "upload" the empty default stays.
  if (const Json* headers = upload ? json_member(*upload, "headers") : nullptr; headers && headers->is_object()) {
    target.headers = *headers;
  }
  const Json* attachment = json_member(reply, "attachment");
  // The order is reversed for the id: the top-level member wins over the one nested in
  // "attachment".
  const Json* top_id = json_member(reply, "attachmentId");
  target.attachment_id = text_of(top_id ? top_id : (attachment ? json_member(*attachment, "id") : nullptr));
  return target;
}

// A presign failure that only says the backend has no presigned uploads.
bool presign_not_offered(std::string_view error) {
  // The failure arrives as text, so it is searched rather than parsed; the status form matches
  // only when written without a space after the colon.
  return error.find("\"status\":501") != std::string_view::npos ||
         error.find("not_implemented") != std::string_view::npos;
}

// " image/png " becomes "image/png"; a blank text or the bare word "file" counts as no type, and
// then no Content-Type is added from it.
std::optional<std::string> cleaned_mime_type(const std::optional<std::string>& mime_type) {
  if (!mime_type) return std::nullopt;
  const auto trimmed = trim_white_space(*mime_type);
  if (trimmed.empty() || trimmed == "file") return std::nullopt;
  return std::string(trimmed);
}

HttpHeaders storage_headers(const std::optional<std::string>& mime_type, const Json& presigned,
                            std::uint64_t size) {
  HttpHeaders headers;
  if (mime_type) headers.emplace_back("Content-Type", *mime_type);
  // Members come in ascending byte order of their names; unusable ones are skipped.
  for (const auto& [name, value] : presigned.items()) {
    // The type test must come first, since get_ref below needs a string.
    if (!value.is_string() || !is_header_name(name)) continue;
    const auto& text = value.get_ref<const std::string&>();
    if (has_header_control_character(text)) continue;
    headers.emplace_back(name, text);
  }
  headers.emplace_back("Content-Length", std::to_string(size));
  return headers;
}

std::string storage_rejected(std::uint16_t status) {
  const bool retryable =
      std::ranges::find(kRetryableStorageStatuses, status) != kRetryableStorageStatuses.end();
  return backend_command_error("upload_failed", "object storage rejected the upload (" + std::to_string(status) + ").",
                               status, retryable);
}

// A normal value, not an error, so the caller can tell this case from a failed upload.
Json not_offered_result() { return Json{{"ok", false}, {"presignSupported", false}}; }

}  // namespace

std::expected<Json, std::string> upload_attachment_presigned(const AppHandle& app, BackendCommandConfig config,
                                                             const BackendAttachmentDirectUploadRequest& request,
                                                             const PresignedUploadOptions& options) {
  // Built before the file is touched, so a bad configuration is reported without hashing anything.
  auto client = build_backend_client(std::move(config), options.backend);
  if (!client) return std::unexpected(std::move(client.error()));
  const std::string file_name = sanitize_file_name(request.filename);
  if (file_name.empty()) {
    return std::unexpected(
        backend_command_error("invalid_configuration", "attachment filename is empty", std::nullopt, false));
  }
  // Two layers of result: the outer one holds a lookup failure, the inner one is empty when no
  // stored copy exists.
  auto resolved = resolve_attachment_copy(request.localPath);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  if (!*resolved) return std::unexpected(std::string(kAttachmentNotFound));
  const std::filesystem::path path = std::move(**resolved);
  auto digest = hash_attachment_file(path);
  if (!digest) return std::unexpected(std::move(digest.error()));
  const auto mime_type = cleaned_mime_type(request.mimeType);

  auto presigned =
      backend_post_json(*client, kPresignPath, attachment_presign_body(request, file_name, mime_type, digest->size,
                                                                       digest->sha256_hex));
  if (!presigned) {
    if (presign_not_offered(presigned.error())) return not_offered_result();
    return std::unexpected(std::move(presigned.error()));
  }
  PresignedUploadTarget target = read_upload_target(*presigned);
  if (!target.url) {
    return std::unexpected(
        backend_command_error("invalid_response", "presign response has no upload url", std::nullopt, false));
  }

  // The descriptor closes itself on an early return until it is moved into the stream below.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::unexpected("failed to open attachment for upload: " + os_error_text(errno));
  // A MIME type that cannot be a header value is refused as the send would be.
  if (mime_type && has_header_control_character(*mime_type)) {
    return std::unexpected(backend_transport_error(TransportFailure::network));
  }
  HttpClientSettings storage_client{{}, options.storage_connect_timeout, std::nullopt};
  HttpRequest upload;
  // Only the exact text "POST" selects POST; everything else, "post" or "DELETE" included, is sent
  // as PUT.
  upload.method = target.method == "POST" ? "POST" : "PUT";
  upload.url = std::move(*target.url);
  upload.headers = storage_headers(mime_type, target.headers, digest->size);
  upload.timeout = options.storage_timeout;
  // A redirect therefore reaches the status test below as it is: a 307 is reported as a rejected
  // upload.
  upload.follow_redirects = false;
  auto stream = std::make_shared<UploadProgressStream>(std::move(file), digest->size, target.attachment_id,
                                                       request.localPath, app);
  // The callback shares ownership of the stream, which keeps it and its open file alive for as
  // long as the body may still be read.
  upload.streamed_body = HttpStreamedBody{[stream] { return stream->next(); }, digest->size};
  auto stored = HttpExchange::send(storage_client, std::move(upload));
  if (!stored) return std::unexpected(backend_transport_error(stored.error()));
  // Copied first, because the reset on the next line releases the exchange that holds it.
  const std::uint16_t status = (*stored)->status();
  stored->reset();
  if (status < 200 || status > 299) return std::unexpected(storage_rejected(status));
  // The id is needed to build the completion address, so without it the call ends here with the
  // attachment not completed.
  if (!target.attachment_id) {
    return std::unexpected(
        backend_command_error("invalid_response", "presign response has no attachment id", std::nullopt, false));
  }

  // The id is encoded as a single path segment, so a slash inside it cannot change which endpoint
  // is called.
  auto completed =
      backend_post_json(*client, "/api/attachments/" + encode_path_segment(*target.attachment_id) + "/complete",
                        attachment_digest_record(digest->size, digest->sha256_hex, mime_type));
  if (!completed) return std::unexpected(std::move(completed.error()));
  return Json{{"attachment", std::move(*completed)}, {"ok", true}, {"presignSupported", true}};
}

}  // namespace kiv
