#pragma once

// A temporary folder seen through its real path (so no link above it disturbs the
// link checks), with small helpers to lay out files, folders and links in it.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "support/temp_home.hpp"

namespace kiv::testing {

class TempTree {
 public:
  TempTree() : root_(std::filesystem::canonical(dir_.path())) {}

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return root_ / relative; }

  std::filesystem::path dir(const std::filesystem::path& relative) const {
    std::filesystem::create_directories(root_ / relative);
    return root_ / relative;
  }

  std::filesystem::path file(const std::filesystem::path& relative, const std::string& content = "") const {
    std::filesystem::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << content;
    return root_ / relative;
  }

  std::filesystem::path link(const std::filesystem::path& relative, const std::filesystem::path& target) const {
    std::filesystem::create_symlink(target, root_ / relative);
    return root_ / relative;
  }

 private:
  ScopedTempDir dir_;
  std::filesystem::path root_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Permission bits of a file or folder, links not followed.
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

inline std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

}  // namespace kiv::testing
