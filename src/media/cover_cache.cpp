/*
 * Stores a skill's cover image in its folder under a name that follows the image kind found in the
 * bytes, and leaves one kind behind. Despite its name, sniff_image_bytes writes and removes files.
 */
#include "media/cover_cache.hpp"

#include <cerrno>
#include <system_error>

#include "media/image_kind.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"

namespace kiv {
namespace fs = std::filesystem;
namespace {

fs::path cover_file(const fs::path& folder, ImageKind kind) {
  return folder / (std::string(kCoverBaseName) + "." + std::string(image_kind_extension(kind)));
}

std::string cover_failure(const fs::path& file, const std::string& cause) {
  return "failed to cache Zindle cover " + display_path(file) + ": " + cause;
}

}  // namespace

std::expected<bool, std::string> sniff_image_bytes(const fs::path& folder, std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxCoverBytes) return false;
  const auto kind = recognise_image_kind(bytes);
  if (!kind) return false;
  const fs::path target = cover_file(folder, *kind);
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    // When the path exists but is no folder, the error code stays clear, so a cause is supplied
    // for the message.
    return std::unexpected(cover_failure(target, os_error_text(error ? error : std::make_error_code(std::errc::no_such_file_or_directory))));
  }
  if (auto written = write_private_file_atomically(target, bytes); !written) {
    return std::unexpected(cover_failure(target, written.error()));
  }
  for (const auto other : {ImageKind::png, ImageKind::jpeg, ImageKind::gif, ImageKind::webp}) {
    // Failures are ignored: the new cover is already in place, and usually there is no file of
    // another kind to remove.
    if (other != *kind) fs::remove(cover_file(folder, other), error);
  }
  return true;
}

}  // namespace kiv
