#pragma once

// Shared pieces of the store tests: a temporary workspace folder with its own store
// state, and Debian's sqlite3 program as an independent reader and writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "store/conversation_store.hpp"
#include "support/temp_home.hpp"

namespace kiv::testing {

// Runs `sqlite3 -batch <database>` with the script on its standard input and answers
// its standard output; a failing run fails the test.
std::string sqlite3_cli(const std::filesystem::path& database, std::string_view script);

// A sqlite3 process that holds the database's write lock (BEGIN IMMEDIATE) from the
// moment the constructor returns for `hold_seconds`, then commits.
class WriteLockHolder {
 public:
  WriteLockHolder(const std::filesystem::path& database, double hold_seconds);
  ~WriteLockHolder();
  WriteLockHolder(const WriteLockHolder&) = delete;
  WriteLockHolder& operator=(const WriteLockHolder&) = delete;
  // Waits for the process to end; true when it exited with status 0.
  bool wait();

 private:
  int pid_ = -1;
  int output_fd_ = -1;
};

// SHA-256 as lower-case hex, straight from the crypto library, for names and ids the
// tests work out on their own.
std::string independent_sha256_hex(std::string_view bytes);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

class StoreTest : public ::testing::Test {
 protected:
  const std::filesystem::path& workspace() const { return workspace_; }
  std::filesystem::path database() const { return workspace_ / "conversations.sqlite"; }
  std::filesystem::path snapshot_path() const { return workspace_ / "workspace-snapshot.json"; }
  std::filesystem::path sibling(std::string_view name) const { return workspace_ / std::string(name); }

  ScopedTempDir temp_;
  std::filesystem::path workspace_ = temp_.path() / "workspace";
  ConversationStore store_;
};

inline const Json kSignedOut = nullptr;
inline Json signed_in(std::string_view id) { return Json{{"kivUserId", std::string(id)}}; }

}  // namespace kiv::testing
