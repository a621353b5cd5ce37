#pragma once

// The composer's local attachment store: {app data}/attachments/{id}/{file name}. The
// folders are the store; there is no index. Every operation here blocks on the file
// system, so callers run it on the blocking worker pool.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/poisonable_mutex.hpp"

namespace kiv {

inline constexpr std::string_view kAttachmentNotFound = "attachment was not found in the Kiv attachments folder";
inline constexpr std::string_view kAttachmentNotAFile = "refusing to delete an attachment path that is not a file.";
inline constexpr std::string_view kAttachmentIdLabel = "Attachment id";

// Held by the import, stats and clear bodies from their first step to their last, so a
// clear never runs while an import writes. A body that unwinds through it poisons it.
PoisonableMutex& attachment_store_lock();

// {app data}/attachments; not created here.
std::expected<std::filesystem::path, std::string> app_attachments_dir();

// The canonical path of an existing entry strictly inside the store; none for a blank
// text, a missing store or a missing entry; an error for an entry outside the store.
std::expected<std::optional<std::filesystem::path>, std::string> resolve_attachment_copy(std::string_view local_path);

// Deletes one copy and, when its id folder is then empty, the folder: {"deleted": bool}.
std::expected<Json, std::string> remove_attachment_copy(std::string_view local_path);

// True when the path resolves to a regular file inside the store.
std::expected<bool, std::string> attachment_copy_exists(std::string_view local_path);

// The canonical path of an existing copy, for callers that stream it themselves.
std::expected<std::filesystem::path, std::string> require_attachment_copy(std::string_view local_path);

// The whole content of a copy.
std::expected<std::string, std::string> read_attachment_copy(std::string_view local_path);

}  // namespace kiv
