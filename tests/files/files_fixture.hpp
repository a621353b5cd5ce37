/*
 * Gives file tests a private per-user state in a temporary home, with helpers that read, write and
 * compare real files byte by byte. The constructor first points the environment at a bridge folder
 * inside that home and then creates the state, from which tests derive their paths.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "files/files_state.hpp"
#include "files/memory_event.hpp"
#include "support/temp_home.hpp"

namespace kiv::testing {

// A file that cannot be opened reads as an empty string, so absence has to be tested with
// exists().
inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The count is of units, not bytes, so a multi-byte character can be repeated to test character
// limits.
inline std::string repeat(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t index = 0; index < count; ++index) text += unit;
  return text;
}

// The digest as the sha256sum program computes it.
inline std::string sha256sum(const std::string& text) {
  // The text stands between single quotes in the shell, so it must not contain one itself.
  const std::string command = "printf '%s' '" + text + "' | sha256sum";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  // 64 hex digits plus a zero that the initialisation leaves as terminator.
  char digest[65] = {};
  EXPECT_EQ(std::fread(digest, 1, 64, pipe.get()), 64u);
  return digest;
}

// Every entry below a folder with its modification time, to show that a run wrote nothing.
inline std::map<std::string, std::filesystem::file_time_type> tree_times(const std::filesystem::path& root) {
  std::map<std::string, std::filesystem::file_time_type> times;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    times[entry.path().lexically_relative(root).string()] = std::filesystem::last_write_time(entry.path());
  }
  return times;
}

// A per-user files state in a temporary home, with its own After Effects bridge folder.
class FilesTest : public ::testing::Test {
 protected:
  FilesTest() {
    setenv("KIV_AE_BRIDGE_DIR", (home_.root() / "bridge").c_str(), 1);
    auto created = create_kiv_files_state();
    // Throws because GoogleTest's ASSERT macros cannot be used in a constructor.
    if (!created) throw std::runtime_error(created.error());
    state_ = *created;
  }
  // The variable belongs to the process and would otherwise reach later tests.
  ~FilesTest() override { unsetenv("KIV_AE_BRIDGE_DIR"); }

  // Records the payloads of "kiv-memory-changed".
  EmitMemoryChanged recorder() {
    // The callback holds this fixture's address, so it must not outlive the test.
    return [this](const Json& payload) { events_.push_back(payload); };
  }

  const std::filesystem::path& root() const { return state_->system_root; }
  std::filesystem::path bridge() const { return home_.root() / "bridge"; }
  std::filesystem::path account_dir(std::string_view id) const { return root() / "accounts" / std::string(id); }

  // Declared first so that it exists before the state is created and is removed after the state is
  // released.
  ScopedTempHome home_;
  std::shared_ptr<KivFilesState> state_;
  std::vector<Json> events_;
};

}  // namespace kiv::testing
