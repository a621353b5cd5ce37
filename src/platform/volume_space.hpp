#pragma once

// Free room on the file system that holds a path.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace kiv {

struct VolumeSpace {
  std::string root;         // the mount point of the file system holding the path
  std::string volume_name;  // the file system's device id; equal names are one volume
  std::uint64_t free_bytes = 0;  // free to the calling user
};

// "无法检查磁盘 {} 的可用空间。 / Could not check free space on {}." with the path (or, once
// the mount point is known, the mount point) in both places when a query fails.
std::expected<VolumeSpace, std::string> query_volume_space(const std::filesystem::path& path);

// The failure text of a volume query about `place`.
std::string volume_query_failure(const std::string& place);

}  // namespace kiv
