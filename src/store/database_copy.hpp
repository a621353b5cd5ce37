#pragma once

// Consistent, self-contained copies of the open database (the pre-migration copy and
// the numbered backups) and the test that a file is a usable copy.
#include <expected>
#include <filesystem>
#include <string>

#include "store/sqlite_connection.hpp"

namespace kiv {

enum class CopyVersion { one_or_two, one_only };

// Online backup of the source's "main" into a new file at target (100 pages per step),
// then switched to rollback-journal mode and checked.
std::expected<void, std::string> copy_database_to(SqliteConnection& source, const std::filesystem::path& target,
                                                  CopyVersion required);

// Reserves a staging path: refuses when a companion (-wal, -shm, -journal) is already
// there and creates the path as a new empty file.
std::expected<std::filesystem::path, std::string> ensure_no_stage_sidecars(const std::filesystem::path& stage);

// Deletes the staging file and its companions, ignoring every failure.
void remove_staged_copy(const std::filesystem::path& stage);

// Owns a staging path for one operation and removes whatever is left of it at the end.
class StagedCopy {
 public:
  explicit StagedCopy(std::filesystem::path stage) : stage_(std::move(stage)) {}
  StagedCopy(const StagedCopy&) = delete;
  StagedCopy& operator=(const StagedCopy&) = delete;
  ~StagedCopy() { remove_staged_copy(stage_); }
  const std::filesystem::path& path() const { return stage_; }

 private:
  std::filesystem::path stage_;
};

// A read-only look at a copy: integrity "ok" and user_version 1 or 2, else
// "invalid conversation backup" (or the database's own text).
std::expected<void, std::string> check_database_file(const std::filesystem::path& path);

inline constexpr std::string_view kInvalidConversationBackup = "invalid conversation backup";

}  // namespace kiv
