#pragma once

#include <filesystem>

#include "support/scoped_env.hpp"

namespace kiv::testing {

// A fresh temporary folder that stands in for the user's home for one test:
// HOME, XDG_*, APPDATA and USERPROFILE point inside it and the session bus points
// nowhere until the object dies, and the folder is removed afterwards.
class ScopedTempHome {
 public:
  ScopedTempHome();
  ~ScopedTempHome();
  ScopedTempHome(const ScopedTempHome&) = delete;
  ScopedTempHome& operator=(const ScopedTempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  ScopedEnv env_;
};

// A fresh temporary folder, removed when the object dies.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kiv::testing
