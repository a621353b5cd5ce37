#pragma once

// The JSON bodies of the presigned attachment upload: the request for an upload target
// and the digest record of the completion.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "records/file_skill_records.hpp"

namespace kiv {

inline constexpr std::string_view kDefaultAttachmentPurpose = "responses_input";

Json attachment_presign_body(const BackendAttachmentDirectUploadRequest& request, std::string_view file_name,
                             const std::optional<std::string>& mime_type, std::uint64_t size_bytes,
                             std::string_view sha256);

Json attachment_digest_record(std::uint64_t size_bytes, std::string_view sha256,
                              const std::optional<std::string>& mime_type);

}  // namespace kiv
