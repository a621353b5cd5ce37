#pragma once

// The stored sign-in session: the file kiv-session.json and the process-wide record that
// orders every change to it (the generation, the server of the last refresh and the
// refresh tokens that may never be stored again).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <variant>

#include "backend/async_gate.hpp"
#include "backend/session_protection.hpp"
#include "base/json.hpp"
#include "base/sha256.hpp"

namespace kiv {

inline constexpr std::string_view kSessionLockFailed = "Kiv session lock failed";
inline constexpr std::string_view kSessionChanged = "Kiv session has changed";
inline constexpr std::string_view kSessionSuperseded = "Kiv session has been superseded";

struct SessionFileMissing {};
struct SessionFileInvalid {};
struct SessionFileFailed {
  std::string message;
};
using SessionFileRead = std::variant<Json, SessionFileMissing, SessionFileInvalid, SessionFileFailed>;

class NativeSessionStore {
 public:
  explicit NativeSessionStore(std::shared_ptr<SessionProtection> protection);

  // The members below are guarded by the lock that with_lock takes.
  struct Guarded {
    std::uint64_t generation = 0;
    std::optional<std::string> bound_server_url;
    std::set<Sha256Digest> rotated_refresh_digests;
    std::set<Sha256Digest> retired_refresh_digests;
  };

  // Runs the step under the lock. A step that throws leaves the lock unusable: every later
  // step fails with "Kiv session lock failed", since the record may be half changed.
  template <class Step>
  auto with_lock(Step&& step) -> std::invoke_result_t<Step&, Guarded&> {
    using Result = std::invoke_result_t<Step&, Guarded&>;
    std::lock_guard lock(mutex_);
    if (poisoned_) return Result(std::unexpect, std::string(kSessionLockFailed));
    try {
      return step(guarded_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  SessionProtection& protection() { return *protection_; }

  // Lets one session refresh run at a time; waited for without holding a thread.
  AsyncGate& refresh_gate() { return refresh_gate_; }

 private:
  std::shared_ptr<SessionProtection> protection_;
  std::mutex mutex_;
  bool poisoned_ = false;
  Guarded guarded_;
  AsyncGate refresh_gate_;
};

// The one store of the process, created on first use.
NativeSessionStore& native_session_store();

// <app data>/auth/kiv-session.json; nothing is created.
std::expected<std::filesystem::path, std::string> kiv_session_path();

SessionFileRead read_kiv_session_file(SessionProtection& protection, const std::filesystem::path& path);
std::expected<void, std::string> write_kiv_session_file(SessionProtection& protection,
                                                        const std::filesystem::path& path, const Json& session);

// The generation step after a store that replaced the session or a clear.
void advance_session_generation(NativeSessionStore::Guarded& state);

struct LoadedSession {
  std::optional<Json> session;
  std::uint64_t generation = 0;
};

struct ClearedSession {
  std::uint64_t generation = 0;
  std::optional<std::string> refresh_token;  // only for a sign-out
};

std::expected<LoadedSession, std::string> load_kiv_session_file(NativeSessionStore& store,
                                                                const std::filesystem::path& path);
std::expected<std::uint64_t, std::string> store_kiv_session(NativeSessionStore& store,
                                                            const std::filesystem::path& path, const Json& session,
                                                            bool new_login,
                                                            std::optional<std::uint64_t> expected_generation);
std::expected<ClearedSession, std::string> clear_kiv_session_file(NativeSessionStore& store,
                                                                  const std::filesystem::path& path,
                                                                  std::optional<std::uint64_t> expected_generation,
                                                                  bool for_logout);

}  // namespace kiv
