/*
 * Locates the shipped panel and the CEP extensions folder, and reads what a panel folder holds.
 * File contents come through read_regular_file, which gives none on failure; the readers above it
 * turn that into none, "unknown" or "missing", so an incomplete panel still yields a result. Only
 * the two folder lookups return error texts. Nothing here writes to disk or keeps state between
 * calls.
 */
#include "runtime/cep_panel_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/sha256.hpp"
#include "base/unicode.hpp"
#include "platform/known_folders.hpp"
#include "platform/unique_fd.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBundleIdAttribute = "ExtensionBundleId";
constexpr std::string_view kVersionMarker = "CEP_BRIDGE_VERSION";
constexpr std::string_view kUnknownVersion = "unknown";
// Cannot equal a SHA-256 hex text, so a file absent from one of two compared panels shows up as a
// difference.
constexpr std::string_view kMissingHash = "missing";

// The whole content of a regular file. Anything else (a folder, a pipe, a device) counts
// as unreadable, so a stray pipe in a panel folder can never block the status.
std::optional<std::string> read_regular_file(const fs::path& path) {
  // Without O_NONBLOCK, opening a pipe that has no writer would wait here, before the type check
  // below could reject it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  struct stat info{};
  // The type is taken from the open descriptor, not the path, so the file checked is the file
  // read.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string bytes;
  char chunk[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof(chunk));
    if (n == 0) return bytes;
    // Bytes read so far are dropped, so a partly read file is not hashed as if it were whole.
    if (n < 0) return std::nullopt;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> read_utf8_file(const fs::path& path) {
  auto bytes = read_regular_file(path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

std::string file_hash(const fs::path& path) {
  const auto bytes = read_regular_file(path);
  return bytes ? sha256_hex(*bytes) : std::string(kMissingHash);
}

bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Returns text.size() when only blanks are left, so callers test the bound before they index.
std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && is_ascii_blank(text[at])) ++at;
  return at;
}

// A variable that is set but empty counts as unset. An empty APPDATA therefore leads to the
// profile folder instead of a path relative to the working directory.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::expected<fs::path, std::string> bundled_cep_panel_dir(const AppHandle& app) {
  fs::path panel = app.resolve_resource(fs::path(std::string(kShippedPanelResource)));
  if (!check_cep_panel_files(panel)) return std::unexpected(std::string(kShippedPanelMissing));
  return panel;
}

std::expected<fs::path, std::string> cep_extensions_dir() {
  fs::path roaming;
  if (auto app_data = env_value("APPDATA")) {
    roaming = *app_data;
  } else {
    auto profile = user_profile_dir();
    if (!profile) return std::unexpected(std::string(kExtensionsDirUnresolved));
    roaming = *profile / "AppData" / "Roaming";
  }
  return roaming / "Adobe" / "CEP" / "extensions";
}

bool check_cep_panel_files(const fs::path& panel) {
  // status follows links, so a dangling link sets the error and counts as absent. What kind of
  // entry the path names is not looked at.
  return std::ranges::all_of(kPanelFiles, [&](std::string_view file) {
    std::error_code error;
    (void)fs::status(panel / file, error);
    return !error;
  });
}

// Scans the text instead of parsing XML. ExtensionBundleId = ' com.example ' gives "com.example":
// blanks around the equals sign are skipped and the value is trimmed. If the first occurrence is
// malformed the result is none; later ones are not tried.
std::optional<std::string> read_extension_bundle_id(const fs::path& panel) {
  const auto manifest = read_utf8_file(panel / "CSXS" / "manifest.xml");
  if (!manifest) return std::nullopt;
  const std::string_view text = *manifest;
  const std::size_t found = text.find(kBundleIdAttribute);
  if (found == std::string_view::npos) return std::nullopt;
  std::size_t at = skip_blanks(text, found + kBundleIdAttribute.size());
  if (at >= text.size() || text[at] != '=') return std::nullopt;
  at = skip_blanks(text, at + 1);
  if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return std::nullopt;
  // The closing quote must be the same character as the opening one, so the other kind may occur
  // inside the value.
  const std::size_t close = text.find(text[at], at + 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view value = trim_white_space(text.substr(at + 1, close - at - 1));
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

// A line such as var CEP_BRIDGE_VERSION = "1.4.2"; gives 1.4.2. Only double quotes after the
// marker count, and both must be on the marker's line; otherwise the scan moves on to the next
// line. An empty pair of quotes gives an empty string, not "unknown".
std::string read_cep_bridge_version(const fs::path& panel) {
  const auto script = read_utf8_file(panel / "main.js");
  if (!script) return std::string(kUnknownVersion);
  std::string_view rest = *script;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The last line may lack a newline. npos + 1 would wrap to 0 and leave rest unchanged, so the
    // loop would not end; an empty rest stops it.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t marker = line.find(kVersionMarker);
    if (marker == std::string_view::npos) continue;
    const std::size_t open = line.find('"', marker + kVersionMarker.size());
    if (open == std::string_view::npos) continue;
    const std::size_t close = line.find('"', open + 1);
    if (close == std::string_view::npos) continue;
    return std::string(line.substr(open + 1, close - open - 1));
  }
  return std::string(kUnknownVersion);
}

void collect_panel_files(const fs::path& folder, const std::string& prefix, std::vector<std::string>& keys) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return;
    const std::string key = prefix + "/" + it->path().filename().string();
    std::error_code kind_error;
    // symlink_status does not follow links, so a link back to a parent folder cannot make the
    // recursion endless.
    const fs::file_status kind = it->symlink_status(kind_error);
    if (kind_error || fs::is_symlink(kind)) continue;
    if (fs::is_directory(kind)) {
      // A folder adds no key of its own, so an empty folder leaves no trace in the hashes.
      collect_panel_files(it->path(), key, keys);
    } else {
      keys.push_back(key);
    }
  }
}

Json hash_cep_panel_files(const fs::path& panel) {
  Json hashes = Json::object();
  for (const std::string_view file : kPanelFiles) hashes[std::string(file)] = file_hash(panel / file);
  std::vector<std::string> host_files;
  collect_panel_files(panel / "host", "host", host_files);
  // Directory order is unspecified; sorting makes the order of hashing repeatable. The keys start
  // with "host/", so they also serve as paths relative to the panel.
  std::ranges::sort(host_files);
  for (const auto& key : host_files) hashes[key] = file_hash(panel / key);
  return hashes;
}

}  // namespace kiv
