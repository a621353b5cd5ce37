#pragma once

// Keeps the shared index of the conversation database's write-ahead log alive between
// store operations. Each operation opens and closes a connection of its own; when the
// closing one is the process's only connection, SQLite drops the index, and the next
// opening rebuilds it by reading every frame of the log, which is most of the cost of a
// small save. An idle connection held here keeps the index valid. It reads nothing after
// it opens and never holds a statement or a transaction. Used under the store lock.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "store/sqlite_connection.hpp"

namespace kiv {

class LogIndexKeeper {
 public:
  // Before an operation opens its connection: lets go when the files at `database` are
  // no longer the ones held, or an interrupted restore is about to move them back.
  void release_if_stale(const std::filesystem::path& database);
  // After an operation's connection opened `database`: holds its index unless already
  // held. A failure only costs time, so it is not reported.
  void hold(const std::filesystem::path& database);
  // Before anything moves, replaces or removes the database files.
  void release();

  struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
  };

 private:
  std::optional<SqliteConnection> connection_;
  std::filesystem::path database_;
  std::optional<FileIdentity> database_identity_;
  std::optional<FileIdentity> log_identity_;
};

}  // namespace kiv
