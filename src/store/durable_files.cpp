/*
 * Wraps flushing, copying, renaming and deleting so that a failure comes back as text and not as a
 * file system exception. Only the copy flushes by itself; after a rename or a deletion the caller
 * has to call sync_path on the parent folder when later steps rely on it.
 */
#include "store/durable_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/os_error.hpp"

namespace kiv {

// Opening read-only is enough for fsync and also works for folders.
std::expected<void, std::string> sync_path(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  const int rc = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  const int sync_errno = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(os_error_text(sync_errno));
  return {};
}

std::expected<void, std::string> copy_file_durably(const std::filesystem::path& source,
                                                   const std::filesystem::path& target) {
  std::error_code error;
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return std::unexpected(os_error_text(error));
  const auto modified = std::filesystem::last_write_time(source, error);
  // The time is set before the flush so that the flush covers it too.
  if (!error) std::filesystem::last_write_time(target, modified, error);
  if (error) return std::unexpected(os_error_text(error));
  return sync_path(target);
}

std::expected<void, std::string> rename_replacing(const std::filesystem::path& source,
                                                  const std::filesystem::path& target) {
  std::error_code error;
  std::filesystem::rename(source, target, error);
  if (error) return std::unexpected(os_error_text(error));
  return {};
}

std::expected<void, std::string> remove_if_present(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error) return std::unexpected(os_error_text(error));
  return {};
}

}  // namespace kiv
