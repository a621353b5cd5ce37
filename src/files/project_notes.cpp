/*
 * Reads and writes a project's KIV.md, and gathers the texts for the system prompt. A read returns
 * the notes together with the project's name, path and root; an edit sends these back with the
 * text it started from. The write reads everything again and goes ahead only if all of it still
 * matches, so a switched project or a changed file is refused instead of overwritten. The settings
 * functions wrap both steps in the state lock.
 */
#include "files/project_notes.hpp"

#include <cerrno>

#include "files/file_io.hpp"
#include "files/project_paths.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"
#include "base/json_members.hpp"
#include "base/json_strict_equal.hpp"

namespace kiv {
namespace fs = std::filesystem;

namespace {

// Counted in bytes, not characters; a text of exactly this size is still accepted.
constexpr std::size_t kNotesLimit = 1'048'576;
constexpr std::string_view kNotesTooLarge = "Project notes exceed 1 MiB";

// A member of the project information copied unchanged; null when absent.
Json info_member(const Json& project_info, std::string_view key) {
  const Json* value = json_member(project_info, key);
  return value ? *value : Json(nullptr);
}

// Turns a missing file, which the reader reports as an empty optional, into the system's "no such
// file" error text.
std::expected<std::string, std::string> required_text(const fs::path& path) {
  auto text = read_text_if_exists(path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::unexpected(os_error_text(ENOENT));
  return std::move(**text);
}

}  // namespace

std::expected<Json, std::string> read_project_notes(const KivFilesState& state, const Json& project_info) {
  const Json project_path = info_member(project_info, "projectPath");
  std::optional<std::string> path;
  // A missing, non-string or empty projectPath leaves path unset, so the notes come from the
  // unsaved project's cache folder.
  if (project_path.is_string() && !project_path.get_ref<const std::string&>().empty()) {
    auto normalized = normalize_project_path(project_path.get_ref<const std::string&>());
    if (!normalized) return std::unexpected(normalized.error());
    path = std::move(*normalized);
  }
  const auto paths = build_kiv_files_paths(state, path);
  if (!paths) return std::unexpected(paths.error());
  const fs::path notes = paths->project_root / "KIV.md";
  if (auto refused = refuse_linked_path(notes); !refused) return std::unexpected(refused.error());
  const auto bytes = read_file_if_exists(notes);
  if (!bytes) return std::unexpected(bytes.error());
  // A missing notes file reads as empty text, so a first edit must expect "".
  std::string text = bytes->value_or(std::string());
  if (text.size() > kNotesLimit) return std::unexpected(std::string(kNotesTooLarge));
  if (auto invalid = utf8_error_text(text)) return std::unexpected(std::move(*invalid));
  // projectPath goes back exactly as it was received, not normalized, because write_project_notes
  // later compares it strictly with the value in the edit. projectRoot is derived from the
  // normalized path.
  return Json{{"projectName", info_member(project_info, "projectName")},
              {"projectPath", project_path},
              {"projectRoot", display_path(paths->project_root)},
              {"text", std::move(text)}};
}

std::expected<void, std::string> write_project_notes(const KivFilesState& state, const Json& project_info,
                                                     const ProjectNotesEdit& edit) {
  if (edit.text.size() > kNotesLimit) return std::unexpected(std::string(kNotesTooLarge));
  // Reading again also applies the size, link and UTF-8 checks to the file on disk, so notes that
  // cannot be read are not replaced either.
  const auto current = read_project_notes(state, project_info);
  if (!current) return std::unexpected(current.error());
  const Json& root = (*current)["projectRoot"];
  const Json& name = (*current)["projectName"];
  // Root and name must be strings to match. Project information without a name yields null here,
  // and the write is refused.
  const bool same_project = root.is_string() && root.get_ref<const std::string&>() == edit.project_root &&
                            name.is_string() && name.get_ref<const std::string&>() == edit.project_name &&
                            json_strict_equal((*current)["projectPath"], edit.project_path);
  if (!same_project) return std::unexpected("Project changed; reopen its notes");
  // If the page loaded "a" and the file now holds "b", the edit still expects "a" and is turned
  // away, keeping "b".
  if ((*current)["text"].get_ref<const std::string&>() != edit.expected) {
    return std::unexpected("Project notes changed; reload before saving");
  }
  // The root in the edit was just found equal to the one derived from the project, so the target
  // is the file that was compared.
  const fs::path target = fs::path(edit.project_root) / "KIV.md";
  if (auto refused = refuse_linked_path(target); !refused) return refused;
  // Reading creates no folders, so the project root may not exist before the first save.
  if (auto ensured = ensure_private_dir(target.parent_path()); !ensured) return ensured;
  return write_private_file_atomically(target, edit.text);
}

std::expected<Json, std::string> system_prompt_source_files(const KivFilesState& state) {
  const auto paths = build_kiv_files_paths(state, state.current_project_path);
  if (!paths) return std::unexpected(paths.error());
  const fs::path builtin = paths->builtin / "KIV.md";
  const fs::path project = paths->project_root / "KIV.md";
  if (auto refused = refuse_linked_path(builtin); !refused) return std::unexpected(refused.error());
  if (auto refused = refuse_linked_path(project); !refused) return std::unexpected(refused.error());
  const auto project_text = read_text_if_exists(project);
  if (!project_text) return std::unexpected(project_text.error());
  // The two files differ in what absence means: the built-in text must exist, while a project
  // without notes contributes an empty string.
  const auto builtin_text = required_text(builtin);
  if (!builtin_text) return std::unexpected(builtin_text.error());
  return Json{{"builtin", *builtin_text}, {"project", project_text->value_or(std::string())}};
}

std::expected<Json, std::string> read_settings_project_memory(const std::shared_ptr<KivFilesState>& state,
                                                              const std::expected<Json, std::string>& project_info) {
  if (!project_info) return std::unexpected(project_info.error());
  // The project query has finished before the lock is taken; its error returns above without
  // touching the state.
  return with_files_state(state, [&](KivFilesState& locked) { return read_project_notes(locked, *project_info); });
}

std::expected<Json, std::string> write_settings_project_memory(const std::shared_ptr<KivFilesState>& state,
                                                               const std::expected<Json, std::string>& project_info,
                                                               const ProjectNotesEdit& edit) {
  if (!project_info) return std::unexpected(project_info.error());
  return with_files_state(state, [&](KivFilesState& locked) -> std::expected<Json, std::string> {
    // Comparison and write share one locked call, so no other holder of the lock can act between
    // them.
    if (auto written = write_project_notes(locked, *project_info, edit); !written) {
      return std::unexpected(written.error());
    }
    // Success carries no data, so the reply is JSON null.
    return Json(nullptr);
  });
}

}  // namespace kiv
