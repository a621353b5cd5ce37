/*
 * Sends one stored attachment to the backend as a multipart form, and deletes a backend attachment
 * by its id. An upload is a chain that stops at the first failure: build the client, resolve the
 * path inside the store, read the file, settle its name and type, prepare the request, check the
 * login, send. The file is held in memory as a whole and moved into the request. Deletion touches
 * no local file and leaves the login check to require_backend_login.
 */
#include "media/attachment_upload.hpp"

#include "backend/attachment_upload_bodies.hpp"
#include "backend/mime_type.hpp"
#include "base/file_name.hpp"
#include "base/path_segment.hpp"
#include "base/unicode.hpp"
#include "media/attachment_store.hpp"
#include "media/file_chunks.hpp"
#include "platform/os_error.hpp"

namespace kiv {
namespace {

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  std::string bytes;
  const auto read = read_file_chunks(path, [&](std::string_view chunk) { bytes.append(chunk); });
  if (!read) return std::unexpected("failed to read attachment " + path.string() + ": " + os_error_text(read.error().error));
  return bytes;
}

}  // namespace

BackendReply upload_attachment_multipart(BackendCommandConfig config, const BackendAttachmentUploadRequest& request,
                                         const AttachmentUploadOptions& options) {
  auto client = build_backend_client(std::move(config), options.backend);
  if (!client) return std::unexpected(std::move(client.error()));
  auto resolved = resolve_attachment_copy(request.localPath);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  if (!*resolved) return std::unexpected(std::string(kAttachmentNotFound));
  auto bytes = read_whole_file(**resolved);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::string file_name = sanitize_file_name(request.filename);
  // Tested after sanitizing, not before, so a name of which nothing remains is refused too.
  if (file_name.empty()) return std::unexpected(std::string("attachment filename is empty"));
  std::string content_type;
  if (request.mimeType) {
    const auto trimmed = trim_white_space(*request.mimeType);
    // A blank type and the bare word "file" both count as no type given, and content_type stays
    // empty. Any other type is checked and sent trimmed, so " image/png " goes out as "image/png".
    if (!trimmed.empty() && trimmed != "file") {
      if (auto readable = check_mime_type(trimmed); !readable) {
        return std::unexpected("invalid attachment mime type: " + readable.error());
      }
      content_type = trimmed;
    }
  }
  auto upload = prepare_backend_request(*client, "POST", "/api/attachments");
  upload.form_fields.emplace_back("purpose", request.purpose.value_or(std::string(kDefaultAttachmentPurpose)));
  upload.file_part = HttpFilePart{"file", std::move(file_name), std::move(content_type), std::move(*bytes)};
  // The login is checked once the file has been read, so a missing file is told first.
  if (auto failure = backend_login_failure(*client)) return std::unexpected(std::move(*failure));
  return execute_backend_request(*client, std::move(upload), options.upload_timeout);
}

BackendReply delete_backend_attachment(BackendCommandConfig config, const BackendAttachmentDeleteRequest& request,
                                       const BackendClientOptions& options) {
  auto client = build_backend_client(std::move(config), options);
  if (!client) return std::unexpected(std::move(client.error()));
  // The id becomes part of the request path, so it is validated before being joined to it, and the
  // validated value is the one used.
  auto id = validate_path_segment(request.attachmentId, "attachmentId");
  if (!id) return std::unexpected(std::move(id.error()));
  return require_backend_login(*client, prepare_backend_request(*client, "DELETE", "/api/attachments/" + *id));
}

}  // namespace kiv
