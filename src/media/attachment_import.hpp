#pragma once

// Keeps a private copy of each file the user attaches in the composer.
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "records/file_skill_records.hpp"

namespace kiv {

inline constexpr std::size_t kMaxAttachmentsPerImport = 8;
inline constexpr std::uint64_t kMaxAttachmentBytes = 26'214'400;

inline constexpr std::string_view kTooManyAttachments = "Kiv can attach up to 8 files at once.";
inline constexpr std::string_view kEmptyAttachmentFileName = "Attachment file name is empty.";

// Writes each attachment to {root}/{trimmed id}/{file name}, in order, under the store
// lock, and replies {"attachments": [ImportedAttachment...]}. The first failing entry ends
// the call; copies already written stay. `now` stamps each record's importedAt.
std::expected<Json, std::string> import_attachment_copies(const std::vector<AttachmentImportRequest>& attachments,
                                                          const std::function<std::string()>& now);

}  // namespace kiv
