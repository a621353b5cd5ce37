/*
 * Makes uniquely named folders below the system's temporary folder and deletes them with the
 * objects that own them. ScopedTempHome also points the home and XDG variables into its folder
 * through its ScopedEnv member.
 */
#include "support/temp_home.hpp"

#include <map>
#include <stdexcept>
#include <system_error>

namespace kiv::testing {
namespace {

std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kiv-test-XXXXXX").string();
  // mkdtemp replaces the X characters in the string itself, so `pattern` names the created folder
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void remove_tree(const std::filesystem::path& path) {
  // The error_code overload reports failures without throwing a filesystem error, which matters
  // because both destructors call this.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace

ScopedTempDir::ScopedTempDir() : path_(make_temp_dir()) {}
ScopedTempDir::~ScopedTempDir() { remove_tree(path_); }

ScopedTempHome::ScopedTempHome() : root_(make_temp_dir()) {
  const std::map<std::string, std::filesystem::path> vars = {
      {"HOME", root_ / "home"},
      {"USERPROFILE", root_ / "home"},
      {"APPDATA", root_ / "home/AppData/Roaming"},
      {"XDG_DATA_HOME", root_ / "home/.local/share"},
      {"XDG_CONFIG_HOME", root_ / "home/.config"},
      {"XDG_CACHE_HOME", root_ / "home/.cache"},
      {"XDG_STATE_HOME", root_ / "home/.local/state"},
      {"XDG_RUNTIME_DIR", root_ / "run"},
  };
  for (const auto& [name, value] : vars) {
    // The folders exist before their variable is set, so code under test can use them right away.
    std::filesystem::create_directories(value);
    env_.set(name, value.string());
  }
  // The session bus leads to the user's real keyring: point it nowhere.
  env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kiv-test-bus");
}

// The folder goes first, while the variables still point into it; env_ is destroyed after this
// body and puts the old values back.
ScopedTempHome::~ScopedTempHome() { remove_tree(root_); }

}  // namespace kiv::testing
