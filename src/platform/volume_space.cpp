/*
 * Finds the mount point of the file system that holds a path, then asks that file system for its
 * free bytes. The path is made canonical first, so climbing from parent to parent follows the real
 * folders instead of symbolic links.
 */
#include "platform/volume_space.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <optional>

#include "platform/private_files.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// The highest folder above the path that is still on the path's device.
std::optional<fs::path> mount_point_of(const fs::path& path, dev_t device) {
  // With a file system mounted at /data, /data/a/b climbs to /data and stops there, since / has
  // another device. The root itself has no relative path, which also ends the loop.
  fs::path current = path;
  while (current.has_relative_path()) {
    const fs::path parent = current.parent_path();
    struct stat info {};
    if (::stat(parent.c_str(), &info) != 0) return std::nullopt;
    if (info.st_dev != device) break;
    current = parent;
  }
  return current;
}

}  // namespace

std::string volume_query_failure(const std::string& place) {
  return "无法检查磁盘 " + place + " 的可用空间。 / Could not check free space on " + place + ".";
}

std::expected<VolumeSpace, std::string> query_volume_space(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::canonical(path, error);
  struct stat info {};
  if (error || ::stat(absolute.c_str(), &info) != 0) return std::unexpected(volume_query_failure(display_path(path)));
  const auto root = mount_point_of(absolute, info.st_dev);
  if (!root) return std::unexpected(volume_query_failure(display_path(path)));
  struct statvfs space {};
  if (::statvfs(root->c_str(), &space) != 0) return std::unexpected(volume_query_failure(display_path(*root)));
  // f_bavail counts units of f_frsize bytes: 1000 units of 4096 are 4096000 bytes free.
  return VolumeSpace{display_path(*root), std::to_string(static_cast<unsigned long long>(info.st_dev)),
                     static_cast<std::uint64_t>(space.f_bavail) * static_cast<std::uint64_t>(space.f_frsize)};
}

}  // namespace kiv
