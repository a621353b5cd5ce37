/*
 * Keeps an account's Dock file and the bridge's in step by copying whole texts, not by merging
 * buttons. reconcile_dock_mirror finds the bridge's owner in the mirror record, stops early when
 * nothing moved since its last success, and on a change of owner saves the previous owner's newer
 * bridge Dock and empties the bridge. update_account_dock then chooses the direction by time.
 * Writes go through write_dock_mirror_file, which compares the target with the text read earlier,
 * so a file changed in between ends the run. The caller's state carries the stamps from one call
 * to the next.
 */
#include "runtime/dock_mirror.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/bounded_json.hpp"
#include "base/json.hpp"
#include "base/path_segment.hpp"
#include "base/sha256.hpp"
#include "base/unicode.hpp"
#include "platform/environment.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"
#include "platform/unique_fd.hpp"
#include "runtime/dock_document.hpp"
#include "base/json_strict_equal.hpp"

namespace kiv {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInvalidFile = "Invalid or oversized Dock file";
constexpr std::string_view kChanged = "Dock changed; retry";
constexpr std::string_view kEmptyDock = "{}";

// Joins one component after a separator without normalising it.
fs::path join_text(const fs::path& base, std::string_view part) {
  // The exact text matters because dock_mirror_record_path hashes the folder built here: "/a/" and
  // "b" give "/a//b", not "/a/b".
  return fs::path(base.string() + "/" + std::string(part));
}

// A directory, device or pipe is refused whatever its size; a regular file of exactly 1,048,576
// bytes still passes.
bool oversized_or_special(const struct stat& info) {
  return !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kDockFileLimit;
}

fs::path bridge_dock_path(const fs::path& bridge_dir) { return bridge_dir / "dock.json"; }

// Without a record the bridge belongs to the local account. A record that exists but names no
// account is an error, so a damaged record cannot hand the bridge to the local account.
std::expected<std::string, std::string> read_owner(const std::optional<std::string>& record) {
  if (!record) return std::string(kLocalAccountId);
  const Json parsed = parse_bounded_json_or_discarded(*record);
  if (parsed.is_object()) {
    const auto found = parsed.find("accountId");
    if (found != parsed.end() && found->is_string()) return found->get<std::string>();
  }
  return std::unexpected("Invalid Dock mirror owner");
}

// Re-reads a file and fails unless it still holds `seen` (none: still absent).
std::expected<void, std::string> expect_unchanged(const fs::path& path, const std::optional<std::string>& seen) {
  auto current = read_dock_file(path);
  if (!current) return std::unexpected(current.error());
  // Compares contents, not stamps: a file rewritten with the same bytes counts as unchanged, while
  // an empty file differs from an absent one.
  if (*current != seen) return std::unexpected(std::string(kChanged));
  return {};
}

}  // namespace

// observed and owner start empty, so the first reconcile cannot take the shortcut for unchanged
// stamps. An explicit folder is used as given, without the Kiv/Dorvane_Bridge suffix.
DockMirrorState ae_bridge_dir(const fs::path& profile_dir) {
  DockMirrorState state;
  if (auto explicit_dir = usable_env("KIV_AE_BRIDGE_DIR")) {
    state.bridge_dir = fs::path(*explicit_dir);
  } else {
    const fs::path base = usable_env("APPDATA")
                              .transform([](std::string value) { return fs::path(std::move(value)); })
                              .value_or(join_text(profile_dir, "AppData/Roaming"));
    state.bridge_dir = join_text(base, "Kiv/Dorvane_Bridge");
  }
  return state;
}

std::expected<fs::path, std::string> dock_file_path(const fs::path& root, std::string_view account_id) {
  auto id = validate_path_segment(account_id, "accountId");
  if (!id) return std::unexpected(id.error());
  return root / "accounts" / *id / "dock.json";
}

// The name depends on the folder's text, so two spellings of one folder have separate records.
// Lossy decoding gives the hash valid UTF-8 even when the path is not.
fs::path dock_mirror_record_path(const fs::path& root, const fs::path& bridge_dir) {
  return root / "dock-mirrors" / (sha256_hex(decode_utf8_lossy(bridge_dir.string())) + ".json");
}

std::expected<std::optional<std::string>, std::string> read_dock_file(const fs::path& path) {
  if (auto refused = refuse_linked_path(path); !refused) return std::unexpected(refused.error());
  // O_NOFOLLOW turns a link in the last component into ELOOP. O_NONBLOCK keeps the open of a pipe
  // without a writer from hanging, so that fstat can refuse it. The check uses the open descriptor
  // and therefore describes the very file that is read.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    if (errno == ELOOP) return std::unexpected(std::string(kInvalidFile));
    return std::unexpected(os_error_text(errno));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (oversized_or_special(info)) return std::unexpected(std::string(kInvalidFile));

  // The buffer has one byte more than the limit because the file can grow after fstat. Filling all
  // 1,048,577 bytes proves it too long; stopping at 1,048,576 is still accepted.
  std::string text(kDockFileLimit + 1, '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t count = ::read(file.get(), text.data() + filled, text.size() - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(os_error_text(errno));
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  if (filled > kDockFileLimit) return std::unexpected("Dock exceeds 1 MiB");
  text.resize(filled);
  if (!is_valid_utf8(text)) return std::unexpected("stream did not contain valid UTF-8");
  return text;
}

std::expected<std::optional<DockFileStamp>, std::string> read_dock_file_stamp(const fs::path& path) {
  if (auto refused = refuse_linked_path(path); !refused) return std::unexpected(refused.error());
  struct stat info {};
  // lstat describes a link itself rather than its target, and a link is not a regular file, so it
  // is refused below.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(os_error_text(errno));
  }
  if (oversized_or_special(info)) return std::unexpected(std::string(kInvalidFile));
  return DockFileStamp{info.st_mtim.tv_sec, info.st_mtim.tv_nsec, static_cast<std::uint64_t>(info.st_size)};
}

// Pass as `expected` the text the decision to write was based on, not a fresh read; otherwise the
// comparison cannot notice a change made since then.
std::expected<void, std::string> write_dock_mirror_file(const fs::path& path,
                                                        const std::optional<std::string>& expected,
                                                        std::string_view new_text) {
  if (auto unchanged = expect_unchanged(path, expected); !unchanged) return unchanged;
  if (auto refused = refuse_linked_path(path); !refused) return refused;
  return write_private_file_atomically(path, new_text);
}

// Answers true only when the bridge's text replaced the account's; a push, or nothing to do,
// answers false. Both texts are parsed before the first write, so an invalid Dock on either side
// stops the run and is not copied.
std::expected<bool, std::string> update_account_dock(const fs::path& bridge_dir, const fs::path& root,
                                                     std::string_view account_id, bool push) {
  const auto account_path = dock_file_path(root, account_id);
  if (!account_path) return std::unexpected(account_path.error());
  const fs::path bridge_path = bridge_dock_path(bridge_dir);

  const auto account_text = read_dock_file(*account_path);
  if (!account_text) return std::unexpected(account_text.error());
  const auto bridge_text = read_dock_file(bridge_path);
  if (!bridge_text) return std::unexpected(bridge_text.error());

  const auto account_dock = parse_dock(account_text->value_or(std::string(kEmptyDock)));
  if (!account_dock) return std::unexpected(account_dock.error());

  std::optional<ParsedDock> bridge_dock;
  if (*bridge_text) {
    auto parsed = parse_dock(**bridge_text);
    if (!parsed) return std::unexpected(parsed.error());
    bridge_dock = std::move(*parsed);
    // Only a strictly newer bridge is pulled. With the account at 10:00 and the bridge at 10:05
    // the bridge wins; with both at 10:00 the account's Dock stands and, with `push`, replaces a
    // differing one.
    if (account_dock->time < bridge_dock->time) {
      // The write below checks only its target, so the source is re-read here to make sure the
      // copied text is still current.
      if (auto unchanged = expect_unchanged(bridge_path, *bridge_text); !unchanged) {
        return std::unexpected(unchanged.error());
      }
      if (auto written = write_dock_mirror_file(*account_path, *account_text, **bridge_text); !written) {
        return std::unexpected(written.error());
      }
      return true;
    }
  }

  // A missing bridge file counts as different. Parsed documents are compared, so a difference in
  // whitespace alone causes no write.
  if (push && (!bridge_dock || !json_strict_equal(account_dock->document, bridge_dock->document))) {
    if (auto unchanged = expect_unchanged(*account_path, *account_text); !unchanged) {
      return std::unexpected(unchanged.error());
    }
    // The account's own text is sent, not a new dump of the parsed document, so its formatting
    // survives.
    const std::string outgoing = account_text->value_or(std::string(kEmptyDock));
    if (auto written = write_dock_mirror_file(bridge_path, *bridge_text, outgoing); !written) {
      return std::unexpected(written.error());
    }
  }

  // Gives an account without a file an empty Dock, with or without `push`. Expecting none makes
  // the write fail if a file has appeared in the meantime.
  if (!*account_text) {
    if (auto written = write_dock_mirror_file(*account_path, std::nullopt, kEmptyDock); !written) {
      return std::unexpected(written.error());
    }
  }
  return false;
}

bool dock_mirror_state_eq(const DockMirrorStamps& left, const DockMirrorStamps& right) {
  return left.owner == right.owner && left.account == right.account && left.bridge == right.bridge;
}

std::expected<bool, std::string> reconcile_dock_mirror(DockMirrorState& state, const fs::path& root,
                                                       std::string_view account_id, bool make_current) {
  const auto account_path = dock_file_path(root, account_id);
  if (!account_path) return std::unexpected(account_path.error());
  // The record and every comparison use the validated (trimmed) id.
  const std::string account = *validate_path_segment(account_id, "accountId");
  // Set before the files are read, so the named account is remembered even when the rest of the
  // reconcile fails.
  if (make_current) state.owner = std::string(account_id);

  const fs::path record_path = dock_mirror_record_path(root, state.bridge_dir);
  const auto record_text = read_dock_file(record_path);
  if (!record_text) return std::unexpected(record_text.error());
  const auto owner = read_owner(*record_text);
  if (!owner) return std::unexpected(owner.error());
  // Past this line, an owner other than the account means that the account is taking the bridge
  // over.
  if (!make_current && *owner != account) return false;

  const fs::path bridge_path = bridge_dock_path(state.bridge_dir);
  const auto account_stamp = read_dock_file_stamp(*account_path);
  if (!account_stamp) return std::unexpected(account_stamp.error());
  const auto bridge_stamp = read_dock_file_stamp(bridge_path);
  if (!bridge_stamp) return std::unexpected(bridge_stamp.error());
  // Stamps taken before the texts are read: a change that lands later makes the next call's stamps
  // differ, and it is looked at then.
  DockMirrorStamps seen{*account_stamp, account, *bridge_stamp};

  if (*owner == account && state.observed && dock_mirror_state_eq(*state.observed, seen)) return false;
  // Cleared before the work starts, so that after a failure halfway the next call cannot take the
  // shortcut above.
  state.observed.reset();

  bool previous_owner_pulled = false;
  if (*owner != account) {
    // The new account's Dock is checked before the bridge is touched, so an invalid one stops the
    // takeover with the previous owner's Dock still in place.
    const auto account_text = read_dock_file(*account_path);
    if (!account_text) return std::unexpected(account_text.error());
    if (auto parsed = parse_dock(account_text->value_or(std::string(kEmptyDock))); !parsed) {
      return std::unexpected(parsed.error());
    }
    // Read before the pull, so that a panel edit made during the pull makes the emptying below
    // fail instead of being wiped.
    const auto bridge_text = read_dock_file(bridge_path);
    if (!bridge_text) return std::unexpected(bridge_text.error());
    const auto pulled = update_account_dock(state.bridge_dir, root, *owner, false);
    if (!pulled) return std::unexpected(pulled.error());
    previous_owner_pulled = *pulled;
    // The empty Dock carries the epoch time, so the final update sends the new account's Dock out.
    // Left in place, a newer Dock of the previous owner would be pulled into the new account.
    if (auto emptied = write_dock_mirror_file(bridge_path, *bridge_text, kEmptyDock); !emptied) {
      return std::unexpected(emptied.error());
    }
  }

  // The record changes hands only after the bridge is emptied. If the run stops in between, it
  // still names the previous owner, and a retry finds no old buttons to mix up.
  if (!*record_text || *owner != account) {
    const std::string record = Json{{"accountId", account}}.dump();
    if (auto written = write_dock_mirror_file(record_path, *record_text, record); !written) {
      return std::unexpected(written.error());
    }
  }

  const auto pushed = update_account_dock(state.bridge_dir, root, account, true);
  if (!pushed) return std::unexpected(pushed.error());
  // These stamps predate this call's own writes. After a push the next call therefore sees a new
  // bridge stamp, compares once more, finds the Docks equal and stores stamps that let later calls
  // return early.
  state.observed = std::move(seen);
  return previous_owner_pulled || *pushed;
}

}  // namespace kiv
