/*
 * Picks the folder to show, either one Skill's or the user Skills folder, and passes it as text to
 * an opener supplied by the caller.
 */
#include "skills/skill_open.hpp"

#include "base/unicode.hpp"
#include "files/app_services.hpp"
#include "platform/private_files.hpp"
#include "skills/skill_listing.hpp"

namespace kiv {

std::expected<std::filesystem::path, std::string> skill_folder_to_open(const AppHandle& app,
                                                                       const std::optional<std::string>& skill_id) {
  // An id of only white space counts as no id and leads to the user Skills folder.
  const std::string id = skill_id ? std::string(trim_white_space(*skill_id)) : std::string();
  if (!id.empty()) return find_skill_folder(app, id);
  auto root = kiv_user_skills_dir(app);
  if (!root) return std::unexpected(std::move(root.error()));
  std::error_code error;
  // An existing folder is no error here, so repeated calls are fine.
  std::filesystem::create_directories(*root, error);
  if (error) return std::unexpected("failed to create Skill folder " + display_path(*root) + ": " + error.message());
  return std::move(*root);
}

std::expected<Json, std::string> open_skill_folder(const std::filesystem::path& folder, const FolderOpener& opener) {
  // The opener, the error and the reply all carry this same text.
  const std::string path = display_path(folder);
  if (auto opened = opener(path); !opened) {
    return std::unexpected("failed to open Skill folder " + path + ": " + opened.error());
  }
  return Json{{"ok", true}, {"path", path}};
}

}  // namespace kiv
