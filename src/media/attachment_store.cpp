/*
 * Turns path texts into canonical paths inside the attachment folder, and deletes, tests or reads
 * the copies found there. Deletion, the existence test and require_attachment_copy all start from
 * resolve_attachment_copy, and reading starts from require_attachment_copy. A copy that isn't
 * there travels as an empty optional, apart from real errors: deletion and the existence test
 * answer it with false, the other two with an error.
 */
#include "media/attachment_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/unicode.hpp"
#include "media/file_chunks.hpp"
#include "platform/canonical_path.hpp"
#include "platform/known_folders.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Whether the path's metadata can be read with links followed.
bool entry_exists(const fs::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0;
}

bool is_regular_file_followed(const fs::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Removes the id folder that held a deleted copy when nothing else is left in it. Never
// the root itself, never anything outside it; every failure is ignored.
void remove_empty_id_folder(const fs::path& folder) {
  const auto root = app_attachments_dir();
  // The root check has to pass before anything is removed. No test for emptiness is needed, since
  // rmdir refuses a folder that still has entries.
  if (!root || !canonicalize_within_root(*root, folder, "attachment")) return;
  ::rmdir(folder.c_str());
}

}  // namespace

PoisonableMutex& attachment_store_lock() {
  // A function-local static is built once, on first use, even when threads race for it, so all
  // callers share the same mutex.
  static PoisonableMutex lock;
  return lock;
}

std::expected<fs::path, std::string> app_attachments_dir() {
  auto data = app_data_dir();
  if (!data) return std::unexpected(std::move(data.error()));
  return *data / "attachments";
}

std::expected<std::optional<fs::path>, std::string> resolve_attachment_copy(std::string_view local_path) {
  const std::string trimmed(trim_white_space(local_path));
  if (trimmed.empty()) return std::nullopt;
  const auto root = app_attachments_dir();
  if (!root) return std::unexpected(root.error());
  // Tested before canonicalizing, so that a missing store or file ends as none and not as an
  // error.
  if (!entry_exists(*root) || !entry_exists(trimmed)) return std::nullopt;
  auto canonical = canonicalize_within_root(*root, trimmed, "attachment");
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  return std::optional<fs::path>(std::move(*canonical));
}

std::expected<Json, std::string> remove_attachment_copy(std::string_view local_path) {
  const auto resolved = resolve_attachment_copy(local_path);
  if (!resolved) return std::unexpected(resolved.error());
  if (!*resolved) return Json{{"deleted", false}};
  const fs::path& copy = **resolved;
  // An id folder inside the store resolves as well, so the kind is tested before the unlink.
  if (!is_regular_file_followed(copy)) return std::unexpected(std::string(kAttachmentNotAFile));
  if (::unlink(copy.c_str()) != 0) {
    // Saved at once, because building the message could change errno.
    const int error = errno;
    // The file can vanish between the resolve and the unlink; that is reported as nothing deleted,
    // not as a failure.
    if (error == ENOENT) return Json{{"deleted", false}};
    return std::unexpected("failed to delete attachment " + display_path(copy) + ": " + os_error_text(error));
  }
  remove_empty_id_folder(copy.parent_path());
  return Json{{"deleted", true}};
}

std::expected<bool, std::string> attachment_copy_exists(std::string_view local_path) {
  const auto resolved = resolve_attachment_copy(local_path);
  if (!resolved) return std::unexpected(resolved.error());
  // The first test is on the optional inside the expected, so the path is only reached when there
  // is one. A folder in the store gives false.
  return *resolved && is_regular_file_followed(**resolved);
}

std::expected<fs::path, std::string> require_attachment_copy(std::string_view local_path) {
  auto resolved = resolve_attachment_copy(local_path);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  if (!*resolved) return std::unexpected(std::string(kAttachmentNotFound));
  return std::move(**resolved);
}

std::expected<std::string, std::string> read_attachment_copy(std::string_view local_path) {
  const auto copy = require_attachment_copy(local_path);
  if (!copy) return std::unexpected(copy.error());
  std::string content;
  const auto read = read_file_chunks(*copy, [&](std::string_view chunk) { content.append(chunk); });
  if (!read) {
    return std::unexpected("failed to read attachment " + display_path(*copy) + ": " + os_error_text(read.error().error));
  }
  return content;
}

}  // namespace kiv
