/*
 * Turns an avatar request into a one-part multipart POST. The client is built first, then file
 * name, bytes and MIME type are checked in that order, and the first failure is returned as text
 * without sending anything.
 */
#include "backend/profile_avatar.hpp"

#include "backend/mime_type.hpp"
#include "base/file_name.hpp"
#include "base/unicode.hpp"

namespace kiv {

BackendReply backend_upload_profile_avatar(BackendCommandConfig config, const ProfileAvatarUploadRequest& request,
                                           const BackendClientOptions& options) {
  auto client = build_backend_client(std::move(config), options);
  if (!client) return std::unexpected(std::move(client.error()));
  auto file_name = sanitize_file_name(request.filename);
  // Tests the sanitized name, since that is the one sent.
  if (file_name.empty()) return std::unexpected(std::string("avatar filename is empty"));
  if (request.bytes.empty()) return std::unexpected(std::string("avatar image is empty"));
  const auto mime_type = request.mimeType ? trim_white_space(*request.mimeType) : std::string_view();
  // The prefix test is case-sensitive, so "Image/png" is refused; a missing type gets the same
  // error.
  if (!request.mimeType || !mime_type.starts_with("image/")) {
    return std::unexpected(std::string("avatar upload requires an image mime type"));
  }
  // The prefix alone would let "image/" through; this check refuses it with a missing subtype at
  // position 6.
  if (auto readable = check_mime_type(mime_type); !readable) {
    return std::unexpected("invalid avatar mime type: " + readable.error());
  }
  auto upload = prepare_backend_request(*client, "POST", "/api/profile/avatar");
  upload.file_part = HttpFilePart{"file", std::move(file_name), std::string(mime_type),
                                  std::string(request.bytes.begin(), request.bytes.end())};
  // The login is checked only once the request is whole, so input faults come first.
  if (auto failure = backend_login_failure(*client)) return std::unexpected(std::move(*failure));
  return execute_backend_request(*client, std::move(upload), client->options.avatar_upload_timeout);
}

}  // namespace kiv
