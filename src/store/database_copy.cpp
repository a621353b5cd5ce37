/*
 * Makes checked, self-contained copies of a SQLite database and tests existing files by the same
 * rules. A stage name is first reserved with ensure_no_stage_sidecars; copy_database_to then fills
 * that file through SQLite's online backup, switches it to a rollback journal and verifies
 * integrity and version. remove_staged_copy clears a stage together with its sidecars.
 */
#include "store/database_copy.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/os_error.hpp"
#include "store/store_paths.hpp"

namespace kiv {

namespace {

constexpr int kBackupPagesPerStep = 100;

bool equals_ignoring_ascii_case(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(left[i]) != lower(right[i])) return false;
  }
  return true;
}

std::expected<void, std::string> run_online_backup(SqliteConnection& source, SqliteConnection& target) {
  sqlite3_backup* backup = sqlite3_backup_init(target.handle(), "main", source.handle(), "main");
  if (backup == nullptr) return std::unexpected(sqlite_error_message(target.handle()));
  int rc = SQLITE_OK;
  do {
    // SQLITE_OK means that pages remain, SQLITE_DONE that the copy is complete. Any other code,
    // busy included, ends the loop and is reported without a retry.
    rc = sqlite3_backup_step(backup, kBackupPagesPerStep);
  } while (rc == SQLITE_OK);
  // Runs whatever the last step returned, because it frees the backup object.
  const int finish = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return std::unexpected(std::string(sqlite3_errstr(rc)));
  if (finish != SQLITE_OK) return std::unexpected(sqlite_error_message(target.handle()));
  return {};
}

// Integrity "ok" and an accepted version, read from an open copy.
std::expected<void, std::string> check_open_copy(SqliteConnection& copy, CopyVersion required) {
  auto integrity = copy.query_text("PRAGMA integrity_check");
  if (!integrity) return std::unexpected(integrity.error());
  auto version = copy.query_integer("PRAGMA user_version");
  if (!version) return std::unexpected(version.error());
  const bool version_ok = required == CopyVersion::one_only ? *version == 1 : (*version == 1 || *version == 2);
  if (*integrity != "ok" || !version_ok) return std::unexpected(std::string(kInvalidConversationBackup));
  return {};
}

}  // namespace

std::expected<void, std::string> copy_database_to(SqliteConnection& source, const std::filesystem::path& target,
                                                  CopyVersion required) {
  {
    auto copy = SqliteConnection::open(target, kStoreOpenFlags);
    if (!copy) return std::unexpected(copy.error());
    if (auto copied = run_online_backup(source, *copy); !copied) return copied;
    // Closed explicitly so that a failure is reported, and so that the checks below read the file
    // through a fresh connection.
    if (auto closed = copy->close(); !closed) return closed;
  }
  auto copy = SqliteConnection::open(target, kStoreOpenFlags);
  if (!copy) return std::unexpected(copy.error());
  // A source in write-ahead mode hands that mode on in the copied header; delete mode lets the
  // copy stand as a single file.
  auto mode = copy->query_text("PRAGMA journal_mode=DELETE");
  if (!mode) return std::unexpected(mode.error());
  // SQLite answers with the mode now in force, which is still the old one if the switch did not
  // happen.
  if (!equals_ignoring_ascii_case(*mode, "delete")) {
    return std::unexpected(std::string("backup journal mode could not be changed"));
  }
  if (auto checked = check_open_copy(*copy, required); !checked) return checked;
  return copy->close();
}

std::expected<std::filesystem::path, std::string> ensure_no_stage_sidecars(const std::filesystem::path& stage) {
  // SQLite pairs these files with a database by name, so a leftover could be applied to the new
  // stage.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(with_suffix(stage, suffix), error);
    // Tested before the error code, which may be set for a missing path as well.
    if (status.type() == std::filesystem::file_type::not_found) continue;
    if (error) return std::unexpected(os_error_text(error));
    return std::unexpected(std::string("backup stage sidecar already exists"));
  }
  // O_EXCL fails if the name exists, even as a link. SQLite takes the empty file as a new
  // database.
  const int fd = ::open(stage.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  ::close(fd);
  return stage;
}

void remove_staged_copy(const std::filesystem::path& stage) {
  std::error_code ignored;
  std::filesystem::remove(stage, ignored);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) std::filesystem::remove(with_suffix(stage, suffix), ignored);
}

std::expected<void, std::string> check_database_file(const std::filesystem::path& path) {
  auto file = SqliteConnection::open(path, kReadOnlyOpenFlags);
  if (!file) return std::unexpected(file.error());
  if (auto checked = check_open_copy(*file, CopyVersion::one_or_two); !checked) return checked;
  return file->close();
}

}  // namespace kiv
