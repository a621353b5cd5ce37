#include "platform/os_version.hpp"

#include <sys/utsname.h>

#include <fstream>

namespace kiv {

namespace {

// The value of an os-release line "PRETTY_NAME=...", its shell quoting removed.
std::optional<std::string> pretty_name(const std::filesystem::path& os_release) {
  std::ifstream file(os_release);
  std::string line;
  constexpr std::string_view key = "PRETTY_NAME=";
  while (std::getline(file, line)) {
    if (!line.starts_with(key)) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      const char quote = value.front();
      value = value.substr(1, value.size() - 2);
      if (quote == '"') {
        std::string unescaped;
        for (std::size_t i = 0; i < value.size(); ++i) {
          if (value[i] == '\\' && i + 1 < value.size()) ++i;
          unescaped.push_back(value[i]);
        }
        value = unescaped;
      }
    }
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_os_version(const std::filesystem::path& os_release) {
  if (auto name = pretty_name(os_release)) return name;
  utsname names{};
  if (::uname(&names) != 0) return std::nullopt;
  return std::string(names.sysname) + " " + names.release;
}

std::optional<std::string> probe_windows_version() {
  // Never destroyed: a caller on another thread may still read it while the process exits.
  static const auto* version = new std::optional<std::string>(read_os_version("/etc/os-release"));
  return *version;
}

}  // namespace kiv
