/*
 * Decides where a project's files live and keeps the choice in settings.json. A path is first
 * normalized to one spelling, then build_kiv_files_paths reads the settings and picks either a
 * .kiv-files folder beside the project or a cache folder named by a hash. Unsaved projects have no
 * path, so the state's unsaved key takes its place in the hash. The current path and that key are
 * shared state: set_current_project replaces the key when a saved project is closed. The paths are
 * computed afresh from the settings file on each build, which creates no folders.
 */
#include "files/project_paths.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/sha256.hpp"
#include "base/unicode.hpp"
#include "files/file_io.hpp"
#include "platform/private_files.hpp"

namespace kiv {
namespace fs = std::filesystem;

namespace {

// substr shortens to what is there, so a text shorter than the prefix compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Changes only A to Z, leaving the bytes of multi-byte UTF-8 characters alone.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The root locale makes the result independent of the user's language: "I" becomes "i" even under
// Turkish rules. Cache folder names depend on this staying stable.
std::string full_lowercase(std::string_view text) {
  std::string lowered;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lowered);
  return lowered;
}

// Length in bytes of the UTF-8 sequence that starts with this byte.
std::size_t sequence_length(unsigned char lead) {
  // Thresholds are tested from the top down, so 0xE3 fails the first of them and gives 3. The lead
  // byte is assumed to start a valid sequence.
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

// Drive paths ("C:...") and network paths ("//...") are compared without regard to case.
bool compares_without_case(std::string_view key) {
  if (starts_with(key, "//")) return true;
  if (key.empty()) return false;
  // The colon is looked for after the first whole character, not the first byte: in "é:/x" the é
  // takes two bytes, so index 2 is tested.
  const std::size_t second = sequence_length(static_cast<unsigned char>(key[0]));
  return second < key.size() && key[second] == ':';
}

std::string path_text(const fs::path& path) { return path.string(); }

}  // namespace

std::expected<std::string, std::string> normalize_project_path(std::string_view path) {
  const auto refused = std::unexpected(std::string(kInvalidProjectPath));
  std::string text(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  // The longer prefix must be tested first. \\?\UNC\server\share\a.aep becomes
  // //server/share/a.aep; with only the short prefix removed it would start with UNC/ and be
  // refused as not absolute.
  if (starts_with(text, "//?/UNC/")) {
    text = "//" + text.substr(8);
  } else if (starts_with(text, "//?/")) {
    text = text.substr(4);
  }
  if (text.empty()) return refused;
  const bool rooted = text[0] == '/';
  // A bare "C:a.aep" is relative to the drive's current folder, so the slash after the colon is
  // required.
  const bool drive = text.size() >= 4 && is_ascii_letter(text[0]) && text[1] == ':' && text[2] == '/';
  if (!rooted && !drive) return refused;
  // System calls that take C strings would stop at an embedded NUL and see a different path from
  // the one checked.
  if (text.find('\0') != std::string::npos) return refused;
  std::size_t start = 0;
  // Only whole pieces are refused, so "a..b" passes. In "/a/.." the pieces are "", "a" and "..";
  // the last has no slash after it, so its end is the text's size and the next start passes the
  // loop's limit.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    const std::string_view piece = std::string_view(text).substr(start, end - start);
    if (piece == "." || piece == "..") return refused;
    start = end + 1;
  }
  // The lower-cased copy serves the extension test only; the returned path keeps its letter case.
  const std::string lowered = ascii_lower(text);
  const bool project_file = lowered.ends_with(".aep") || lowered.ends_with(".aepx");
  if (!project_file) return refused;
  return text;
}

std::expected<std::optional<std::string>, std::string> normalize_optional_project_path(
    const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  auto normalized = normalize_project_path(*path);
  if (!normalized) return std::unexpected(normalized.error());
  return std::optional<std::string>(std::move(*normalized));
}

fs::path project_cache_dir(const KivFilesState& state, const std::optional<std::string>& project_path) {
  // The unsaved key stands in for a missing path, giving an unsaved project a cache folder of its
  // own.
  std::string key = project_path.value_or(state.unsaved_project_key);
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  // C:/Work/A.aep and c:/work/a.aep share one folder, while /Work/A.aep and /work/a.aep get two.
  // Changing this step would give existing projects different cache folders.
  if (compares_without_case(key)) key = full_lowercase(key);
  return state.system_root / "cache/projects" / sha256_hex(key);
}

std::expected<Json, std::string> read_kiv_settings(const KivFilesState& state) {
  const fs::path path = state.system_root / "settings.json";
  if (auto refused = refuse_linked_path(path); !refused) return std::unexpected(refused.error());
  const auto bytes = read_file_if_exists(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return Json{{"projectFilesEnabled", true}};
  auto settings = parse_json_document(**bytes);
  if (!settings) return settings;
  if (!settings->is_object()) return std::unexpected("Invalid Kiv settings.json");
  const auto enabled = settings->find("projectFilesEnabled");
  // An absent member is accepted and later read as true. Refusing other types here keeps the typed
  // read in build_kiv_files_paths from throwing.
  if (enabled != settings->end() && !enabled->is_boolean()) return std::unexpected("Invalid Kiv settings.json");
  return settings;
}

// A bad path or unreadable settings fail before any root is chosen.
std::expected<KivFilesPaths, std::string> build_kiv_files_paths(const KivFilesState& state,
                                                                const std::optional<std::string>& project_path) {
  const auto normalized = normalize_optional_project_path(project_path);
  if (!normalized) return std::unexpected(normalized.error());
  const auto settings = read_kiv_settings(state);
  if (!settings) return std::unexpected(settings.error());

  KivFilesPaths paths;
  paths.project_files_enabled = settings->value("projectFilesEnabled", true);
  // With project files enabled, C:/work/a.aep gets C:/work/.kiv-files, which it shares with other
  // projects in that folder. Disabled or unsaved projects use the cache.
  if (!paths.project_files_enabled || !*normalized) {
    paths.project_root = project_cache_dir(state, *normalized);
    paths.project_is_cached = true;
  } else {
    const fs::path folder = fs::path(**normalized).parent_path();
    if (folder.empty()) return std::unexpected("Missing project directory");
    paths.project_root = folder / ".kiv-files";
    paths.project_is_cached = false;
  }
  paths.system_root = state.system_root;
  paths.settings = state.system_root / "settings.json";
  paths.skills = state.system_root / "skills";
  paths.builtin = state.system_root / "builtin";
  paths.accounts = state.system_root / "accounts";
  paths.cache = state.system_root / "cache";
  return paths;
}

void set_current_project(KivFilesState& state, std::optional<std::string> project_path) {
  // Tests the old path, so it must run before the assignment below. Going from no project to no
  // project keeps the key, and with it the unsaved project's cache folder.
  if (state.current_project_path && !project_path) {
    state.unsaved_project_key = make_unsaved_project_key(KeyClock::nanoseconds);
  }
  state.current_project_path = std::move(project_path);
}

std::expected<std::optional<std::string>, std::string> project_path_from_info(const Json& project_info) {
  const auto missing = std::unexpected(std::string("Runtime project info is missing projectPath"));
  if (!project_info.is_object()) return missing;
  const auto found = project_info.find("projectPath");
  // An absent member is an error, but null is a valid answer meaning that the project is unsaved.
  if (found == project_info.end() || !(found->is_string() || found->is_null())) return missing;
  if (found->is_null() || found->get_ref<const std::string&>().empty()) return std::nullopt;
  auto normalized = normalize_project_path(found->get_ref<const std::string&>());
  if (!normalized) return std::unexpected(normalized.error());
  return std::optional<std::string>(std::move(*normalized));
}

std::expected<void, std::string> track_active_project_path(const std::shared_ptr<KivFilesState>& state,
                                                           const Json& project_info) {
  // Parsed before the lock is taken, so bad information leaves the current project unchanged.
  auto project_path = project_path_from_info(project_info);
  if (!project_path) return std::unexpected(project_path.error());
  return with_files_state(state, [&](KivFilesState& locked) -> std::expected<void, std::string> {
    set_current_project(locked, std::move(*project_path));
    return {};
  });
}

std::expected<Json, std::string> serialize_kiv_files_paths_value(const KivFilesPaths& paths) {
  Json value = Json::object();
  const std::pair<const char*, const fs::path*> folders[] = {
      {"systemRoot", &paths.system_root},  {"settings", &paths.settings}, {"skills", &paths.skills},
      {"builtin", &paths.builtin},         {"accounts", &paths.accounts}, {"cache", &paths.cache},
      {"projectRoot", &paths.project_root}};
  for (const auto& [key, path] : folders) {
    const std::string text = path_text(*path);
    // The JSON library throws when it dumps invalid UTF-8, so such a path becomes an ordinary
    // error here.
    if (!is_valid_utf8(text)) return std::unexpected("path contains invalid UTF-8 characters");
    value[key] = text;
  }
  value["projectFilesEnabled"] = paths.project_files_enabled;
  value["projectIsCached"] = paths.project_is_cached;
  return value;
}

std::expected<std::string, std::string> serialize_kiv_files_paths_json(const KivFilesPaths& paths) {
  auto value = serialize_kiv_files_paths_value(paths);
  if (!value) return std::unexpected(value.error());
  // The reply keeps the record's field order rather than sorted keys.
  nlohmann::ordered_json ordered;
  // These are exactly the members set by the value function; a new one must be added in both
  // places to reach the text reply.
  for (const char* key : {"systemRoot", "settings", "skills", "builtin", "accounts", "cache", "projectRoot",
                          "projectFilesEnabled", "projectIsCached"}) {
    ordered[key] = (*value)[key];
  }
  return ordered.dump();
}

std::expected<KivFilesPaths, std::string> kiv_files_paths(KivFilesState& state,
                                                          const std::optional<std::string>& aep_path) {
  // An explicit path is only looked up and does not become the current project.
  return build_kiv_files_paths(state, aep_path ? aep_path : state.current_project_path);
}

std::expected<KivFilesPaths, std::string> set_project_files_enabled(KivFilesState& state, bool enabled) {
  // Starting from the stored object keeps its other members. If it cannot be read or parsed,
  // nothing is written over it.
  auto settings = read_kiv_settings(state);
  if (!settings) return std::unexpected(settings.error());
  (*settings)["projectFilesEnabled"] = enabled;
  if (auto written = write_private_file_atomically(state.system_root / "settings.json", settings->dump(2)); !written) {
    return std::unexpected(written.error());
  }
  // Reads the settings just written, so the returned root reflects the new choice. No files are
  // moved between the two roots here.
  return build_kiv_files_paths(state, state.current_project_path);
}

}  // namespace kiv
