/*
 * Lists, reads, writes and deletes the Markdown memory files of an account, each named by a path
 * relative to its memory folder. A name passes the text rules before the disk is touched, and the
 * resulting path is then checked for links. Writing and deleting take the content the caller last
 * saw and stop if the file differs by now. Deleting a normal file also notes it in a queue and
 * clears its conflict copies. The functions taking KivFilesState do this work inside
 * with_files_state and, after a successful change, emit a notification.
 */
#include "files/account_memory.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/sha256.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"
#include "files/account_paths.hpp"
#include "files/file_io.hpp"
#include "files/text_checks.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"

namespace kiv {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBadName = "Expected a relative Markdown memory path";
constexpr std::size_t kListingLimit = 1000;

// Refuses empty, . and .. pieces, white space at either end and a trailing dot, so a name cannot
// climb out of the memory folder.
bool valid_name_piece(std::string_view piece) {
  return !piece.empty() && piece != "." && piece != ".." && trim_white_space(piece) == piece && !piece.ends_with('.');
}

// Tests 1 to 4 of the memory file name rule; no disk access.
bool valid_memory_name(std::string_view name) {
  if (name.size() < 3 || !name.ends_with(".md")) return false;
  if (name.find_first_of(":\\") != std::string_view::npos) return false;
  if (has_control_character(name)) return false;
  std::size_t start = 0;
  // Every piece is tested, the last included: notes/a.md passes, while /a.md and notes//a.md fail
  // on an empty piece.
  while (true) {
    const std::size_t end = name.find('/', start);
    if (!valid_name_piece(name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start))) {
      return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// The extension taken the usual way: none for ".md", "md" for "x.md" and "a..md".
bool has_md_extension(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return file_name.substr(dot + 1) == "md";
}

// Puts MEMORY.md first and the rest in byte order; notes/MEMORY.md is an ordinary name here.
bool memory_list_before(const std::string& left, const std::string& right) {
  const bool left_main = left == "MEMORY.md";
  const bool right_main = right == "MEMORY.md";
  if (left_main != right_main) return left_main;
  return left < right;
}

std::expected<void, std::string> check_expected(std::string_view current, std::string_view expected,
                                                std::string_view conflict) {
  if (current != expected) return std::unexpected(std::string(conflict));
  return {};
}

// Stores the name with the current time in milliseconds in the account folder's queue file. The
// queue is one JSON object keyed by name, so deleting a name again replaces its time.
std::expected<void, std::string> record_deletion(const fs::path& account_dir, std::string_view name) {
  const fs::path queue_path = account_dir / "memory-deletions.json";
  if (auto refused = refuse_linked_path(queue_path); !refused) return refused;
  struct stat info {};
  // A failed stat is not an error here: a missing queue is handled by the read below, which then
  // starts from an empty object.
  if (::stat(queue_path.c_str(), &info) == 0 &&
      (!S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > kMemoryFileLimit)) {
    return std::unexpected("Invalid or oversized memory deletion queue");
  }
  const auto bytes = read_file_if_exists(queue_path);
  if (!bytes) return std::unexpected(bytes.error());
  auto queue = *bytes ? parse_json_document(**bytes) : std::expected<Json, std::string>(Json::object());
  if (!queue) return std::unexpected(queue.error());
  const auto now = unix_millis_now();
  // Indexing by name works only on an object or null; on an array or other value it would throw
  // instead of returning an error.
  if (!queue->is_object()) return std::unexpected("Invalid memory deletion queue");
  (*queue)[std::string(name)] = now;
  return write_private_file_atomically(queue_path, queue->dump());
}

}  // namespace

bool is_conflict_copy(std::string_view name) { return name.starts_with(kMemoryConflictsPrefix); }

// The hash turns a name that may contain slashes into one folder name of fixed length.
fs::path memory_conflict_dir(const fs::path& memory_dir, std::string_view object_name) {
  return memory_dir / "conflicts" / sha256_hex(object_name);
}

std::expected<fs::path, std::string> account_memory_dir(const fs::path& root, std::string_view account_id) {
  return account_path(root, account_id, "memory");
}

std::expected<fs::path, std::string> account_memory_file_path(const fs::path& root, std::string_view account_id,
                                                              std::string_view name) {
  if (!valid_memory_name(name)) return std::unexpected(std::string(kBadName));
  auto dir = account_memory_dir(root, account_id);
  if (!dir) return dir;
  // Joining an absolute path would replace the memory folder; valid_memory_name has ruled that
  // out, since a leading / makes an empty first piece.
  fs::path path = *dir / fs::path(std::string(name));
  if (auto refused = refuse_linked_path(path); !refused) return std::unexpected(refused.error());
  return path;
}

std::expected<std::vector<std::string>, std::string> list_account_memory_files(const fs::path& root,
                                                                               std::string_view account_id) {
  const auto memory_dir = account_memory_dir(root, account_id);
  if (!memory_dir) return std::unexpected(memory_dir.error());
  // Only a missing folder lists as empty: an unreadable one must not look like a memory
  // without files, which memory sync would turn into deletions.
  const auto exists = entry_exists(*memory_dir);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::vector<std::string>{};

  // Folders still to visit; new ones are pushed while walking, so nesting needs no recursion.
  std::vector<fs::path> folders{*memory_dir};
  std::vector<std::string> names;
  // One count for the whole tree, not per folder: entry 1000 still passes, entry 1001 fails the
  // listing.
  std::size_t entries = 0;
  const auto visit_entry = [&](const fs::path& folder, std::string_view file_name) -> std::expected<void, std::string> {
    // Every entry counts, folders and files of any kind, before it is looked at.
    if (++entries > kListingLimit) return std::unexpected("Memory directory exceeds 1000 entries");
    const fs::path path = folder / file_name;
    struct stat info {};
    // lstat looks at the link itself; stat would follow it and the test below could not see it.
    // One link fails the whole listing rather than being left out.
    if (::lstat(path.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
    if (S_ISLNK(info.st_mode)) return std::unexpected("Refusing linked memory entry");
    if (S_ISDIR(info.st_mode)) {
      folders.push_back(path);
      return {};
    }
    if (!has_md_extension(file_name)) return {};
    std::string name = path.lexically_relative(*memory_dir).generic_string();
    if (!is_valid_utf8(name)) return std::unexpected("Invalid memory filename");
    // Applies the rules of the other functions to what is on disk, so a listed name is one they
    // accept; a name that breaks them fails the listing.
    if (auto checked = account_memory_file_path(root, account_id, name); !checked) {
      return std::unexpected(checked.error());
    }
    names.push_back(std::move(name));
    return {};
  };
  while (!folders.empty()) {
    // Moved out before the pop, because visit_entry pushes to folders during the walk and a
    // reference into it could dangle.
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    const auto walked =
        visit_folder_entries(folder, [&](std::string_view file_name) { return visit_entry(folder, file_name); });
    if (!walked) return std::unexpected(walked.error());
  }
  std::stable_sort(names.begin(), names.end(), memory_list_before);
  return names;
}

std::expected<std::string, std::string> read_account_memory_file(const fs::path& root, std::string_view account_id,
                                                                 std::string_view name) {
  const auto path = account_memory_file_path(root, account_id, name);
  if (!path) return std::unexpected(path.error());
  auto bytes = read_regular_file_prefix(*path, kMemoryFileLimit, "Expected a memory file");
  if (!bytes) return bytes;
  // Tested before the text, so an oversized file reports its size and not a UTF-8 error.
  if (bytes->size() > kMemoryFileLimit) return std::unexpected("Memory file exceeds 1 MiB");
  if (auto invalid = utf8_error_text(*bytes)) return std::unexpected(std::move(*invalid));
  return bytes;
}

std::expected<void, std::string> write_account_memory_file(const fs::path& root, std::string_view account_id,
                                                           std::string_view name, std::string_view content,
                                                           std::string_view expected) {
  if (content.size() > kMemoryFileLimit) return std::unexpected("Memory file exceeds 1 MiB");
  const auto path = account_memory_file_path(root, account_id, name);
  if (!path) return std::unexpected(path.error());
  // A failed read ends the write, so a file that is oversized or not UTF-8 is not overwritten.
  const auto current = read_account_memory_file(root, account_id, name);
  if (!current) return std::unexpected(current.error());
  // Compares whole contents: if the file was A when the caller read it and is B now, saving is
  // refused and B stays.
  if (auto same = check_expected(*current, expected, "Memory changed; reload before saving"); !same) return same;
  return write_private_file_atomically(*path, content);
}

std::expected<void, std::string> delete_account_memory_file(const fs::path& root, std::string_view account_id,
                                                            std::string_view name, std::string_view expected) {
  const auto path = account_memory_file_path(root, account_id, name);
  if (!path) return std::unexpected(path.error());
  const auto current = read_account_memory_file(root, account_id, name);
  if (!current) return std::unexpected(current.error());
  if (auto same = check_expected(*current, expected, "Memory changed; reload before deleting"); !same) return same;
  if (is_conflict_copy(name)) return remove_file(*path);

  const auto memory_dir = account_memory_dir(root, account_id);
  if (!memory_dir) return std::unexpected(memory_dir.error());
  // Recorded before anything is removed: if the queue cannot be written, the file and its conflict
  // copies stay. The queue lies next to the memory folder, hence the parent path.
  if (auto recorded = record_deletion(memory_dir->parent_path(), name); !recorded) return recorded;
  // The hashed name carries the memory/ prefix, so notes/a.md is looked up as memory/notes/a.md.
  const fs::path conflicts = memory_conflict_dir(*memory_dir, "memory/" + std::string(name));
  if (auto refused = refuse_linked_path(conflicts); !refused) return refused;
  const auto has_conflicts = entry_exists(conflicts);
  if (!has_conflicts) return std::unexpected(has_conflicts.error());
  if (*has_conflicts) {
    if (auto removed = remove_tree(conflicts); !removed) return removed;
  }
  // The file goes last; if clearing the conflicts fails, it still holds the expected content and
  // the call can be repeated.
  return remove_file(*path);
}

// Gives the names as a JSON array; a missing memory folder gives an empty one.
std::expected<Json, std::string> list_account_memory(const std::shared_ptr<KivFilesState>& state,
                                                     std::string_view account_id) {
  return with_files_state(state, [&](KivFilesState& locked) -> std::expected<Json, std::string> {
    auto names = list_account_memory_files(locked.system_root, account_id);
    if (!names) return std::unexpected(names.error());
    return Json(*names);
  });
}

std::expected<Json, std::string> read_account_memory(const std::shared_ptr<KivFilesState>& state,
                                                     std::string_view account_id, std::string_view name) {
  return with_files_state(state, [&](KivFilesState& locked) -> std::expected<Json, std::string> {
    auto text = read_account_memory_file(locked.system_root, account_id, name);
    if (!text) return std::unexpected(text.error());
    return Json(std::move(*text));
  });
}

std::expected<Json, std::string> write_account_memory(const std::shared_ptr<KivFilesState>& state,
                                                      std::string_view account_id, std::string_view name,
                                                      std::string_view content, std::string_view expected,
                                                      const EmitMemoryChanged& emit) {
  // The read, the comparison and the write share one with_files_state call.
  auto written = with_files_state(state, [&](KivFilesState& locked) {
    return write_account_memory_file(locked.system_root, account_id, name, content, expected);
  });
  if (!written) return std::unexpected(written.error());
  // Emitted after with_files_state has returned, and only when the write succeeded.
  emit_memory_changed(emit, memory_changed_payload(account_id));
  return Json(nullptr);
}

std::expected<Json, std::string> delete_account_memory(const std::shared_ptr<KivFilesState>& state,
                                                       std::string_view account_id, std::string_view name,
                                                       std::string_view expected, const EmitMemoryChanged& emit) {
  auto deleted = with_files_state(state, [&](KivFilesState& locked) {
    return delete_account_memory_file(locked.system_root, account_id, name, expected);
  });
  if (!deleted) return std::unexpected(deleted.error());
  // Unlike after a write, the payload names the file.
  emit_memory_changed(emit, memory_changed_payload(account_id, name));
  return Json(nullptr);
}

}  // namespace kiv
