#include "platform/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "base/unicode.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

namespace kiv {
namespace {

constexpr std::string_view kTempPrefix = ".tmp";
constexpr std::size_t kTempRandomChars = 6;
constexpr int kMaxTempNameAttempts = 65536;
constexpr std::string_view kLinkedPathRefusal = "Refusing linked path: ";

// A path in double quotes with each backslash doubled, as the temporary-file
// failures name the file concerned.
std::string quoted_path(const std::filesystem::path& path) {
  std::string quoted = "\"";
  for (const char c : display_path(path)) {
    if (c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

// Writes every byte, repeating interrupted writes, then flushes the file to the disk.
std::expected<void, std::string> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (written == 0) return std::unexpected("failed to write whole buffer");
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fsync(fd) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

// Makes the rename itself durable. The file is already in place when this runs, so a
// folder that cannot be synced (some file systems refuse it) does not fail the write.
void sync_folder(const std::filesystem::path& dir) {
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

std::filesystem::path parent_folder(const std::filesystem::path& target) {
  const std::filesystem::path parent = target.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

std::string random_temp_name() {
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string name(kTempPrefix);
  for (std::size_t i = 0; i < kTempRandomChars; ++i) name.push_back(kChars[pick(generator)]);
  return name;
}

std::expected<void, std::error_code> create_private_dirs_with_code(const std::filesystem::path& dir) {
  if (dir.empty() || ::mkdir(dir.c_str(), 0700) == 0) return {};
  int error = errno;
  if (error == ENOENT) {
    const std::filesystem::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) {
      if (auto created = create_private_dirs_with_code(parent); !created) return created;
      if (::mkdir(dir.c_str(), 0700) == 0) return {};
      error = errno;
    }
  }
  struct stat info {};
  if (error == EEXIST && ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return std::unexpected(std::error_code(error, std::generic_category()));
}

std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir) {
  if (auto created = create_private_dirs_with_code(dir); !created) return std::unexpected(os_error_text(created.error()));
  return {};
}

std::expected<void, std::string> write_private_file_atomically(const std::filesystem::path& target,
                                                               std::string_view content) {
  if (!target.has_relative_path()) {
    return std::unexpected("cannot atomically write path without parent: " + display_path(target));
  }
  const std::filesystem::path parent = parent_folder(target);
  if (auto created = create_private_dirs(parent); !created) {
    return std::unexpected("failed to create private data directory " + display_path(parent) + ": " +
                           created.error());
  }

  const std::string temp_failure = "failed to create private temp file in " + display_path(parent) + ": ";
  std::filesystem::path temp;
  UniqueFd fd;
  for (int attempt = 0; attempt < kMaxTempNameAttempts && !fd.valid(); ++attempt) {
    temp = parent / random_temp_name();
    // O_EXCL never opens an existing file or follows a planted link; 0600 keeps the
    // content (and, after the rename, the target) readable by the owner alone.
    fd = UniqueFd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid() && errno != EEXIST) {
      return std::unexpected(temp_failure + os_error_text(errno) + " at path " + quoted_path(temp));
    }
  }
  if (!fd.valid()) {
    return std::unexpected(temp_failure + "too many temporary files exist at path " + quoted_path(parent));
  }

  if (auto written = write_all(fd.get(), content); !written) {
    ::unlink(temp.c_str());
    return std::unexpected("failed to write private temp file " + display_path(temp) + ": " + written.error());
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected("failed to move private temp file into place " + display_path(target) + ": " +
                           os_error_text(error));
  }
  sync_folder(parent);
  return {};
}

std::expected<void, std::string> refuse_linked_path(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  while (true) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) == 0) {
      if (S_ISLNK(info.st_mode)) return std::unexpected(std::string(kLinkedPathRefusal) + display_path(current));
    } else if (errno != ENOENT && errno != ENOTDIR) {
      // A missing component (or one below a plain file) is no link; anything else,
      // such as a folder we may not search, is reported as it is.
      return std::unexpected(os_error_text(errno));
    }
    std::filesystem::path parent = current.parent_path();
    if (parent.empty() || parent == current) return {};
    current = std::move(parent);
  }
}

std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
  if (auto refused = refuse_linked_path(dir); !refused) return refused;
  return create_private_dirs(dir);
}

std::string display_path(const std::filesystem::path& path) { return decode_utf8_lossy(path.native()); }

}  // namespace kiv
