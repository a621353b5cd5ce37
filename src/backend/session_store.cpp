/*
 * Reads, writes and removes the session file and keeps the in-process record in step with it.
 * Load, store and clear each run as one step under the store's lock, and the two that change the
 * file touch the record only after the file operation has succeeded. The record holds refresh
 * tokens as digests, which lets a store refuse a token that was already replaced. The generation
 * starts at 0 in each process and is kept out of the file by store; callers pass it back to prove
 * that the session they saw is still the current one.
 */
#include "backend/session_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "backend/session_protection_choice.hpp"
#include "backend/session_tokens.hpp"
#include "base/bounded_json.hpp"
#include "platform/known_folders.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"

namespace kiv {
namespace {

constexpr std::string_view kSessionFileName = "kiv-session.json";

// Returns the errno value on failure, so the caller can tell a missing file from one that cannot
// be read.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string bytes;
  char buffer[16 * 1024];
  while (true) {
    const auto count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      // A signal interrupted the read before any data arrived, so it is tried again.
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return std::unexpected(error);
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return bytes;
}

using SessionBytes = std::expected<std::optional<std::string>, std::string>;

// The file's bytes; none when it does not exist.
SessionBytes read_session_bytes(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  // A missing file is a success without bytes, which differs from an empty file: that one yields
  // an empty string and goes on to be parsed.
  if (bytes.error() == ENOENT) return std::optional<std::string>();
  return std::unexpected("failed to read Kiv session: " + os_error_text(bytes.error()));
}

SessionFileRead decode_session_bytes(SessionProtection& protection, const SessionBytes& bytes) {
  if (!bytes) return SessionFileFailed{bytes.error()};
  if (!*bytes) return SessionFileMissing{};
  const auto text = protection.unprotect(**bytes);
  if (!text) return SessionFileFailed{"failed to read Kiv session: " + text.error()};
  // When unprotect returns none, the raw bytes are parsed. With OwnerOnlyFileProtection this is
  // the normal path, as it returns none for any input.
  Json value = parse_bounded_json_or_discarded(*text ? **text : **bytes);
  if (value.is_discarded()) return SessionFileInvalid{};
  return value;
}

// The stored session of a read; a missing or unreadable file holds none.
std::expected<std::optional<Json>, std::string> stored_session(SessionFileRead read) {
  if (auto* failed = std::get_if<SessionFileFailed>(&read)) return std::unexpected(std::move(failed->message));
  if (auto* value = std::get_if<Json>(&read)) return std::optional<Json>(std::move(*value));
  // Invalid JSON counts as no session here, so a damaged file can still be replaced by a store or
  // removed by a clear. A failed read is passed on as an error instead.
  return std::optional<Json>();
}

// The digest of a stored session's refresh token, when it has a non-blank one.
std::optional<Sha256Digest> stored_token_digest(const std::optional<Json>& stored) {
  if (!stored) return std::nullopt;
  const auto token = session_refresh_token(*stored);
  if (!token) return std::nullopt;
  return refresh_token_digest(*token);
}

std::expected<void, std::string> check_expected_generation(const NativeSessionStore::Guarded& state,
                                                           std::optional<std::uint64_t> expected) {
  // A caller that passes no expected generation skips the check.
  if (expected && *expected != state.generation) return std::unexpected(std::string(kSessionChanged));
  return {};
}

}  // namespace

NativeSessionStore::NativeSessionStore(std::shared_ptr<SessionProtection> protection)
    : protection_(std::move(protection)) {}

NativeSessionStore& native_session_store() {
  // The static is initialised once even when several threads arrive together, so the keyring check
  // runs a single time and later calls keep its choice.
  static NativeSessionStore store(platform_session_protection());
  return store;
}

std::expected<std::filesystem::path, std::string> kiv_session_path() {
  auto dir = app_data_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  return *dir / "auth" / kSessionFileName;
}

SessionFileRead read_kiv_session_file(SessionProtection& protection, const std::filesystem::path& path) {
  return decode_session_bytes(protection, read_session_bytes(path));
}

std::expected<void, std::string> write_kiv_session_file(SessionProtection& protection,
                                                        const std::filesystem::path& path, const Json& session) {
  std::string text;
  try {
    text = session.dump(2);
  } catch (const Json::exception&) {
    return std::unexpected(std::string("failed to serialize Kiv session"));
  }
  // Read before the write replaces them, because forget needs the old bytes. If this read fails
  // the write still goes ahead, and nothing old is forgotten.
  const auto previous = read_session_bytes(path);
  auto bytes = protection.protect(text);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto written = write_private_file_atomically(path, *bytes); !written) {
    // No file holds the new bytes after a failed write, so what protect may have kept for them
    // outside the file is dropped.
    protection.forget(*bytes);
    return written;
  }
  // Equal bytes mean the file still depends on what they refer to, so forgetting them would lose
  // the session just written.
  if (previous && *previous && **previous != *bytes) protection.forget(**previous);
  return {};
}

// Call it with the lock held. Rotated digests move to the retired set: prepare_session_refresh no
// longer answers them with the newer session, but store_kiv_session goes on refusing them.
// Clearing the bound server lets the next refresh use another one.
void advance_session_generation(NativeSessionStore::Guarded& state) {
  state.retired_refresh_digests.insert(state.rotated_refresh_digests.begin(), state.rotated_refresh_digests.end());
  state.rotated_refresh_digests.clear();
  state.bound_server_url.reset();
  ++state.generation;
}

std::expected<LoadedSession, std::string> load_kiv_session_file(NativeSessionStore& store,
                                                                const std::filesystem::path& path) {
  // One lock covers the file and the generation, so the returned number belongs to the returned
  // session.
  return store.with_lock([&](NativeSessionStore::Guarded& state) -> std::expected<LoadedSession, std::string> {
    auto session = stored_session(read_kiv_session_file(store.protection(), path));
    if (!session) return std::unexpected(std::move(session.error()));
    return LoadedSession{std::move(*session), state.generation};
  });
}

std::expected<std::uint64_t, std::string> store_kiv_session(NativeSessionStore& store,
                                                            const std::filesystem::path& path, const Json& session,
                                                            bool new_login,
                                                            std::optional<std::uint64_t> expected_generation) {
  return store.with_lock([&](NativeSessionStore::Guarded& state) -> std::expected<std::uint64_t, std::string> {
    if (auto changed = check_expected_generation(state, expected_generation); !changed) {
      return std::unexpected(std::move(changed.error()));
    }
    if (auto tokens = check_session_tokens(session); !tokens) return std::unexpected(std::move(tokens.error()));
    Json to_write = session;
    to_write.erase("nativeSessionGeneration");
    const auto new_digest = refresh_token_digest(to_write["refreshToken"].get<std::string>());

    // The old session is needed for its digest and must be read before the write. If it cannot be
    // read, nothing is stored.
    auto stored = stored_session(read_kiv_session_file(store.protection(), path));
    if (!stored) return std::unexpected(std::move(stored.error()));
    // Stops a late caller from bringing back an old session: after a refresh from T1 to T2,
    // storing T1 fails here, even as a new login.
    if (state.rotated_refresh_digests.contains(new_digest) || state.retired_refresh_digests.contains(new_digest)) {
      return std::unexpected(std::string(kSessionSuperseded));
    }
    const auto old_digest = stored_token_digest(*stored);
    if (auto written = write_kiv_session_file(store.protection(), path, to_write); !written) {
      return std::unexpected(std::move(written.error()));
    }
    // The same token without a new login is an update of the same session, so generation 4 stays
    // 4. With new_login it becomes 5, as it does when no earlier token was stored.
    if (!new_login && old_digest == new_digest) return state.generation;
    // The token just stored must not be retired, or the next store of the current session would be
    // refused.
    if (old_digest && *old_digest != new_digest) state.retired_refresh_digests.insert(*old_digest);
    advance_session_generation(state);
    return state.generation;
  });
}

std::expected<ClearedSession, std::string> clear_kiv_session_file(NativeSessionStore& store,
                                                                  const std::filesystem::path& path,
                                                                  std::optional<std::uint64_t> expected_generation,
                                                                  bool for_logout) {
  return store.with_lock([&](NativeSessionStore::Guarded& state) -> std::expected<ClearedSession, std::string> {
    if (auto changed = check_expected_generation(state, expected_generation); !changed) {
      return std::unexpected(std::move(changed.error()));
    }
    // A sign-out must name the session it ends.
    if (!expected_generation && for_logout) return std::unexpected(std::string(kSessionChanged));
    // The raw bytes are kept apart from the decoded session because forget needs them after the
    // file is gone.
    const auto bytes = read_session_bytes(path);
    auto stored = stored_session(decode_session_bytes(store.protection(), bytes));
    if (!stored) return std::unexpected(std::move(stored.error()));
    const auto digest = stored_token_digest(*stored);
    std::optional<std::string> kept_token;
    // A digest exists only when the stored session has a usable refresh token, so both
    // dereferences hold here.
    if (digest && for_logout) kept_token = (**stored)["refreshToken"].get<std::string>();

    std::error_code error;
    // A file that does not exist is no error for remove, so clearing an absent session succeeds
    // and still advances the generation.
    std::filesystem::remove(path, error);
    if (error) return std::unexpected("failed to remove Kiv session: " + os_error_text(error));
    // Only once the file is gone, so a failed removal leaves the session readable.
    if (*bytes) store.protection().forget(**bytes);
    // Retiring the digest keeps a late store from bringing the cleared session back.
    if (digest) state.retired_refresh_digests.insert(*digest);
    advance_session_generation(state);
    return ClearedSession{state.generation, std::move(kept_token)};
  });
}

}  // namespace kiv
