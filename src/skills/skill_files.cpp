/*
 * Answers file questions through stat, where any failure, a dangling link included, reads as
 * false, and removes folder trees.
 */
#include "skills/skill_files.hpp"

#include <sys/stat.h>

namespace kiv {

bool has_followed_metadata(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool is_followed_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_followed_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::error_code remove_folder_tree(const std::filesystem::path& folder) {
  std::error_code error;
  // A folder that does not exist is no error here, and remove_all deletes links themselves, not
  // their targets.
  std::filesystem::remove_all(folder, error);
  return error;
}

}  // namespace kiv
