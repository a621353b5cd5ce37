/*
 * Finds the user's folders by trying environment variables in order and falling back to paths
 * below the home folder, which itself falls back to the password database. Failures travel upward
 * as text, with app_data_dir adding its own prefix, and the log and exports folders build on its
 * result. Only the exports function creates a directory; the others just compute paths.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "base/app_version.hpp"
#include "platform/private_files.hpp"

namespace kiv {
namespace {

constexpr std::string_view kUnresolvedPath = "unknown path";
constexpr std::string_view kAppDataFailure = "failed to resolve Kiv app data directory: ";

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset; an empty HOME taken as is would turn ~/.config into the
  // relative path .config.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

// The XDG base folders count only when absolute, as the XDG rules require.
std::optional<std::filesystem::path> xdg_path(const char* name) {
  auto path = env_path(name);
  if (path && path->is_absolute()) return path;
  return std::nullopt;
}

std::expected<std::filesystem::path, std::string> home_dir() {
  if (auto home = env_path("HOME")) return *home;
  long size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit to report, and 16384 bytes are used then. The strings
  // that entry points to live in this buffer, so pw_dir must be copied before it goes.
  std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, leaving found null, so both are tested.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::unexpected(std::string(kUnresolvedPath));
}

std::expected<std::filesystem::path, std::string> below_home(const std::filesystem::path& relative) {
  auto home = home_dir();
  if (!home) return home;
  return *home / relative;
}

}  // namespace

std::expected<std::filesystem::path, std::string> user_profile_dir() {
  if (auto profile = env_path("USERPROFILE")) return *profile;
  return home_dir();
}

std::expected<std::filesystem::path, std::string> roaming_app_data_base() {
  // APPDATA is accepted even when relative; only the XDG value has to be absolute.
  if (auto app_data = env_path("APPDATA")) return *app_data;
  if (auto config = xdg_path("XDG_CONFIG_HOME")) return *config;
  return below_home(".config");
}

std::expected<std::filesystem::path, std::string> app_data_dir() {
  const auto data = xdg_path("XDG_DATA_HOME");
  const auto base = data ? std::expected<std::filesystem::path, std::string>(*data) : below_home(".local/share");
  if (!base) return std::unexpected(std::string(kAppDataFailure) + base.error());
  return *base / kAppIdentifier;
}

std::expected<std::filesystem::path, std::string> app_log_dir() {
  auto data = app_data_dir();
  if (!data) return data;
  return *data / "logs";
}

std::expected<std::filesystem::path, std::string> app_exports_dir() {
  auto data = app_data_dir();
  if (!data) return data;
  std::filesystem::path exports = *data / "exports";
  if (auto created = create_private_dirs(exports); !created) {
    return std::unexpected("failed to create exports directory " + display_path(exports) + ": " + created.error());
  }
  return exports;
}

}  // namespace kiv
