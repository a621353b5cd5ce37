/*
 * Builds the two JSON objects of an attachment upload from values the caller has already worked
 * out; nothing here opens, measures or hashes a file.
 */
#include "backend/attachment_upload_bodies.hpp"

#include "backend/optional_json.hpp"

namespace kiv {
Json attachment_presign_body(const BackendAttachmentDirectUploadRequest& request, std::string_view file_name,
                             const std::optional<std::string>& mime_type, std::uint64_t size_bytes,
                             std::string_view sha256) {
  // The default purpose applies only when the request has none; a purpose that is present but
  // empty is sent as it stands.
  return {{"filename", file_name},
          {"mimeType", text_or_null(mime_type)},
          {"sizeBytes", size_bytes},
          {"sha256", sha256},
          {"purpose", request.purpose.value_or(std::string(kDefaultAttachmentPurpose))},
          {"kind", text_or_null(request.kind)}};
}

Json attachment_digest_record(std::uint64_t size_bytes, std::string_view sha256,
                              const std::optional<std::string>& mime_type) {
  return {{"sha256", sha256}, {"sizeBytes", size_bytes}, {"mimeType", text_or_null(mime_type)}};
}

}  // namespace kiv
