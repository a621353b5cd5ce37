#pragma once

// The one shared state of the per-user files and the lock every body takes.
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/dock_mirror_state.hpp"

namespace kiv {

inline constexpr std::string_view kFilesNotInitialized = "Kiv files are not initialized";
inline constexpr std::string_view kFilesLockPoisoned = "Kiv files lock poisoned";

// "unsaved-<pid>-<time since the epoch>", in milliseconds at start-up and nanoseconds later.
enum class KeyClock { milliseconds, nanoseconds };
std::string make_unsaved_project_key(KeyClock clock);

class KivFilesState {
 public:
  KivFilesState(DockMirrorState dock_mirror, std::filesystem::path system_root, std::filesystem::path app_data_dir);

  // Fields below are read and changed only inside with_lock.
  DockMirrorState dock_mirror;
  std::filesystem::path system_root;   // <profile>/.kiv-files
  std::filesystem::path app_data_dir;  // source of the one-time legacy copy
  std::string unsaved_project_key;
  std::optional<std::string> current_project_path;  // normalized

  // Runs body(*this) under the lock. A body that throws poisons the lock for the rest of
  // the process; later bodies answer "Kiv files lock poisoned". The body's result type
  // must accept std::unexpected(std::string).
  template <class Body>
  auto with_lock(Body&& body) -> std::invoke_result_t<Body&, KivFilesState&> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(std::string(kFilesLockPoisoned));
    try {
      return body(*this);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
};

// Runs body under the lock of a state that may be missing ("Kiv files are not initialized").
template <class Body>
auto with_files_state(const std::shared_ptr<KivFilesState>& state, Body&& body)
    -> std::invoke_result_t<Body&, KivFilesState&> {
  if (!state) return std::unexpected(std::string(kFilesNotInitialized));
  return state->with_lock(std::forward<Body>(body));
}

// Builds the state at start-up: resolves the profile and application data folders,
// removes the legacy knowledge folders of the application data folder and computes the
// bridge folder. Nothing is created.
std::expected<std::shared_ptr<KivFilesState>, std::string> create_kiv_files_state();

}  // namespace kiv
