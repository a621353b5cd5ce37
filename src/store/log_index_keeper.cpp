#include "store/log_index_keeper.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include "store/store_paths.hpp"

namespace kiv {

namespace {

constexpr int kKeeperOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

std::optional<LogIndexKeeper::FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return LogIndexKeeper::FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

void LogIndexKeeper::release_if_stale(const std::filesystem::path& database) {
  if (!connection_) return;
  // Two connections of one process that reach one log index through different database
  // files would each lock and unmap it on their own, so the index is let go first.
  if (database != database_ || file_identity(database) != database_identity_ ||
      file_identity(with_suffix(database, "-wal")) != log_identity_ || path_exists(restore_marker_path(database))) {
    release();
  }
}

void LogIndexKeeper::hold(const std::filesystem::path& database) {
  if (connection_) return;
  auto connection = SqliteConnection::open(database, kKeeperOpenFlags);
  if (!connection) return;
  // Closing must leave the log to the next operation, as every operation's close does.
  if (sqlite3_db_config(connection->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK) return;
  // The first read maps the index; the read ends with the statement.
  if (!connection->query_integer("PRAGMA user_version")) return;
  auto database_identity = file_identity(database);
  auto log_identity = file_identity(with_suffix(database, "-wal"));
  if (!database_identity || !log_identity) return;
  connection_ = std::move(*connection);
  database_ = database;
  database_identity_ = database_identity;
  log_identity_ = log_identity;
}

void LogIndexKeeper::release() {
  connection_.reset();
  database_.clear();
  database_identity_.reset();
  log_identity_.reset();
}

}  // namespace kiv
