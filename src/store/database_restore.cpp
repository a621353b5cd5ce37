/*
 * Swaps a backup slot in for the live database and undoes a swap that stopped halfway. A restore
 * copies the backup into a new recovery folder beside the database, writes a marker holding that
 * folder's name, moves the live files into the folder and renames the copy to the live name.
 * Deleting the marker completes the restore. A marker found at the next start therefore means an
 * unfinished restore, and the rollback copies the displaced files back from the folder it names.
 * The marker has to exist before the first move and has to go last.
 */
#include "store/database_restore.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/private_files.hpp"
#include "store/crash_points.hpp"
#include "store/database_copy.hpp"
#include "store/durable_files.hpp"
#include "store/store_paths.hpp"

namespace kiv {

namespace {

// Names new recovery folders and is also what the rollback demands of a marker's text, so both
// uses must keep the same prefix.
constexpr std::string_view kRecoveryPrefix = "conversation-recovery-";
// A restore moves the companions first and the database file last, so a displaced
// database file means that every live file of the old database was moved with it.
constexpr std::array<std::string_view, 3> kMoveOrder = {"-shm", "-wal", ""};
constexpr std::array<std::string_view, 3> kPutBackOrder = {"", "-wal", "-shm"};

// Drops the suffix's leading dash: "rollback:" with "-wal" gives "rollback:wal", and the empty
// suffix gives "rollback:main".
std::string point_name(std::string_view step, std::string_view suffix) {
  return std::string(step) + (suffix.empty() ? "main" : std::string(suffix.substr(1)));
}

std::expected<std::string, std::string> read_marker(const std::filesystem::path& marker) {
  std::ifstream in(marker, std::ios::binary);
  if (!in) return std::unexpected(os_error_text(errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(os_error_text(errno));
  return text;
}

// Copies one displaced file back over its live name through a flushed temporary copy in
// the recovery folder, so the displaced file itself stays where it is.
std::expected<void, std::string> put_back(const std::filesystem::path& displaced, const std::filesystem::path& live,
                                          const std::filesystem::path& recovery) {
  // The copy is completed and flushed under a random name first, so the live name is replaced by
  // one rename and does not show a half-written file.
  const auto temporary = recovery / ("rollback-" + random_uuid_v4());
  auto copied = copy_file_durably(displaced, temporary);
  if (copied) copied = rename_replacing(temporary, live);
  if (!copied) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
  }
  return copied;
}

struct MovedFile {
  std::filesystem::path live;
  std::filesystem::path displaced;
};

// Goes newest first, so the database file returns before its companions. Failures are ignored
// because the caller already has an error to report, and the marker still names the folder for a
// later rollback of whatever stayed displaced.
void undo_moves(const std::vector<MovedFile>& moves) {
  for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
    std::error_code ignored;
    std::filesystem::rename(move->displaced, move->live, ignored);
  }
}

}  // namespace

// Can be repeated after a failure: put_back leaves the displaced files where they are and the
// marker is deleted last, so the next call takes the same decisions again.
std::expected<void, std::string> roll_back_interrupted_restore(const std::filesystem::path& database) {
  const auto marker = restore_marker_path(database);
  if (!path_exists(marker)) return {};
  auto text = read_marker(marker);
  if (!text) return std::unexpected(text.error());
  // The text becomes one path component below the database's folder, so a separator or a foreign
  // prefix is refused before any file is touched.
  if (!text->starts_with(kRecoveryPrefix) || text->find_first_of("/\\") != std::string::npos) {
    return std::unexpected(std::string("invalid conversation recovery marker"));
  }
  if (!database.has_parent_path()) return std::unexpected(std::string("missing database directory"));
  if (!database.has_filename()) return std::unexpected(std::string("invalid database path"));
  const auto recovery = database.parent_path() / *text;
  // The old database's files go back as one unit. Once its database file was displaced,
  // a live companion without a displaced counterpart belongs to the restored file and
  // must not stay beside the old one.
  const bool whole_unit_displaced = path_exists(recovery / database.filename());
  bool anything_put_back = false;
  for (const auto suffix : kPutBackOrder) {
    const auto live = with_suffix(database, suffix);
    const auto displaced = recovery / live.filename();
    if (path_exists(displaced)) {
      if (auto step = put_back(displaced, live, recovery); !step) return step;
      anything_put_back = true;
    } else if (whole_unit_displaced) {
      if (auto step = remove_if_present(live); !step) return step;
    } else {
      // The old database file was not displaced, so a live file without a displaced counterpart
      // was not moved and stays. If a restore stopped after moving "-shm" and "-wal", the database
      // file is skipped here and the two companions are copied back.
      continue;
    }
    crash_point(point_name("rollback:", suffix));
  }
  // The renames must be on disk before the marker goes. Otherwise a power loss could keep the
  // deletion but lose a rename, with nothing left to trigger another rollback.
  if (anything_put_back) {
    if (auto synced = sync_path(database.parent_path()); !synced) return synced;
  }
  if (auto removed = remove_if_present(marker); !removed) return removed;
  return sync_path(database.parent_path());
}

std::expected<std::string, std::string> stage_backup_restore(ConversationStore& store,
                                                             const std::filesystem::path& database,
                                                             std::uint64_t slot) {
  auto guard = store.store_lock.lock();
  if (!guard) return std::unexpected(guard.error());
  if (slot > 2) return std::unexpected(std::string("invalid backup index"));
  store.log_index_keeper.release();
  const auto backup = database_sibling(database, ".backup." + std::to_string(slot));
  if (auto usable = check_database_file(backup); !usable) return std::unexpected(usable.error());
  if (!database.has_parent_path()) return std::unexpected(std::string("missing database directory"));
  const auto recovery = database.parent_path() / (std::string(kRecoveryPrefix) + random_uuid_v4());
  // mkdir fails on an existing path, so the folder is known to be new; mode 0700 limits it to the
  // owner.
  if (::mkdir(recovery.c_str(), 0700) != 0) return std::unexpected(os_error_text(errno));
  crash_point("restore:folder-created");

  const auto restored = recovery / "restored.sqlite";
  // A copy is what later takes the live name, so the backup stays in its slot. The copy is checked
  // again because it, and not the backup, becomes the database.
  if (auto copied = copy_file_durably(backup, restored); !copied) return std::unexpected(copied.error());
  if (auto usable = check_database_file(restored); !usable) return std::unexpected(usable.error());
  crash_point("restore:copied");

  const auto marker = restore_marker_path(database);
  // From here on an error return leaves the marker behind, so the next rollback can finish the
  // clean-up. Only the folder's name is stored, which is the form the rollback accepts.
  if (auto written = write_private_file_atomically(marker, recovery.filename().native()); !written) {
    return std::unexpected(written.error());
  }
  crash_point("restore:marker-written");

  if (!database.has_filename()) return std::unexpected(std::string("invalid database path"));
  std::vector<MovedFile> moves;
  for (const auto suffix : kMoveOrder) {
    const auto live = with_suffix(database, suffix);
    if (!path_exists(live)) continue;
    const auto displaced = recovery / live.filename();
    if (auto moved = rename_replacing(live, displaced); !moved) {
      undo_moves(moves);
      return std::unexpected(moved.error());
    }
    moves.push_back({live, displaced});
    crash_point(point_name("restore:moved-", suffix));
  }

  // The restored file and the folder entries that name it reach the disk before it
  // takes the live name.
  auto placed = sync_path(restored);
  if (placed) placed = sync_path(recovery);
  if (placed) placed = rename_replacing(restored, database);
  if (!placed) {
    undo_moves(moves);
    return std::unexpected(placed.error());
  }
  // If this fails, the marker is still there and the next rollback brings the old database back.
  if (auto synced = sync_path(database.parent_path()); !synced) return std::unexpected(synced.error());
  crash_point("restore:in-place");

  // This is the point of no return: with the marker gone, the displaced files are only kept in the
  // folder and are no longer put back.
  if (auto removed = remove_if_present(marker); !removed) return std::unexpected(removed.error());
  crash_point("restore:marker-deleted");
  return recovery.native();
}

}  // namespace kiv
