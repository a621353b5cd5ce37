/*
 * Builds the read and write folder lists for one tool call and passes them to
 * resolve_workspace_folder, whose policy is the result. core_path_roots starts with the workspace
 * under the app data folder, and the helpers append further read folders. Only the workspace, the
 * current project and an accepted After Effects project folder also enter the write list. Optional
 * folders that can't be used are left out, while trouble with the data folder, the workspace or
 * the current project ends the call with an error.
 */
#include "tools/core_path_roots.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "base/path_components.hpp"
#include "base/unicode.hpp"
#include "files/app_services.hpp"
#include "files/files_state.hpp"
#include "platform/known_folders.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

CoreToolError internal_error(std::string message) { return core_tool_error("TOOL_INTERNAL_ERROR", std::move(message)); }

// A home folder that is a real folder, neither linked nor redirected elsewhere.
bool is_real_home_folder(const fs::path& joined) {
  struct stat info {};
  // lstat looks at the entry itself, so a symbolic link fails the directory test even when it
  // points to a folder.
  if (::lstat(joined.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  std::error_code error;
  const fs::path canonical = fs::canonical(joined, error);
  return !error && path_components(canonical) == path_components(joined);
}

void add_home_folders(std::vector<fs::path>& read) {
  const auto home = user_profile_dir();
  if (!home) return;
  std::error_code error;
  // The home path is resolved first because is_real_home_folder compares each child with its own
  // canonical form. With a home reached through a link, all four folders would otherwise be
  // refused.
  const fs::path canonical = fs::canonical(*home, error);
  if (error) return;
  for (const char* name : {"Downloads", "Desktop", "Movies", "Pictures"}) {
    if (is_real_home_folder(canonical / name)) read.push_back(canonical / name);
  }
}

void add_files_state_folders(const AppHandle& app, std::vector<fs::path>& read) {
  // The result of with_files_state is dropped, so an error there does not fail the whole call.
  const auto state = app.state<KivFilesState>();
  (void)with_files_state(state, [&](KivFilesState& files) -> std::expected<void, std::string> {
    read.push_back(files.system_root / "cache");
    read.push_back(files.app_data_dir / "generated");
    read.push_back(files.app_data_dir / "KivSkills");
    return {};
  });
}

std::optional<fs::path> usable_project_folder(const std::string& text) {
  const std::string_view trimmed = trim_white_space(text);
  // A relative text is refused because it would be resolved against the process's working
  // directory.
  if (trimmed.empty() || !fs::path(trimmed).is_absolute()) return std::nullopt;
  std::error_code error;
  const fs::path canonical = fs::canonical(fs::path(trimmed), error);
  if (error || !fs::is_directory(canonical, error)) return std::nullopt;
  std::optional<fs::path> home;
  if (const char* profile = std::getenv("USERPROFILE")) home = fs::path(profile);
  // The check sees the resolved folder, so a link is judged by its target, and that same resolved
  // path is returned.
  if (path_component_check(canonical, home)) return std::nullopt;
  return canonical;
}

}  // namespace

CoreToolError path_policy_tool_error(ToolPathError error) {
  auto tool_error = core_tool_error(error.code, std::move(error.message));
  tool_error.hint = std::string(kPathPolicyHint);
  return tool_error;
}

std::expected<PathPolicy, CoreToolError> core_path_roots(const AppHandle& app,
                                                         const std::optional<std::string>& ae_project_directory) {
  const auto data = app_data_dir();
  if (!data) return std::unexpected(internal_error(data.error()));
  const fs::path workspace = *data / "workspace-files";
  std::error_code error;
  // A folder that already exists is no error here, so repeating this on every call is fine.
  fs::create_directories(workspace, error);
  if (error) return std::unexpected(internal_error("failed to create " + display_path(workspace) + ": " + os_error_text(error)));
  std::vector<fs::path> read{workspace, *data / "attachments"};
  add_home_folders(read);
  add_files_state_folders(app, read);
  if (auto skills = kiv_user_skills_dir(app)) read.push_back(*skills);
  if (auto layout = ensure_kiv_files_layout(app, std::nullopt)) read.push_back(layout->builtin / "skills");
  std::vector<fs::path> write{workspace};
  auto project = current_project_root(app);
  if (!project) return std::unexpected(internal_error(project.error()));
  fs::create_directories(*project, error);
  if (error) return std::unexpected(internal_error(os_error_text(error)));
  read.push_back(*project);
  write.push_back(*project);
  if (ae_project_directory) {
    // An unusable After Effects folder is skipped without an error; the call goes on with the
    // other roots.
    if (auto folder = usable_project_folder(*ae_project_directory)) {
      read.push_back(*folder);
      write.push_back(*folder);
    }
  }
  auto roots = resolve_workspace_folder(read, write, workspace);
  if (!roots) return std::unexpected(path_policy_tool_error(std::move(roots.error())));
  return std::move(*roots);
}

Json path_roots_json(const PathPolicy& roots) {
  Json read = Json::array();
  Json write = Json::array();
  // No sorting happens here: the order is the one the policy's roots already have.
  for (const auto& root : roots.read_roots) read.push_back(display_path(root));
  for (const auto& root : roots.write_roots) write.push_back(display_path(root));
  return Json{{"readRoots", std::move(read)}, {"writeRoots", std::move(write)}};
}

}  // namespace kiv
