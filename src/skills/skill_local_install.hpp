#pragma once

// Installing a Skill from a folder the user picked: copied into the user skills folder
// under its own folder name, an installed copy of that name kept aside until the copy has
// succeeded and put back when it fails; the state entries of the old and new ids go.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "app/app_handle.hpp"
#include "skills/skill_state.hpp"
#include "skills/skill_trash.hpp"

namespace kiv {

// The clock of the backup name and the backup removal; tests replace them.
struct LocalInstallSeams {
  UnixMillisClock clock;
  std::function<std::error_code(const std::filesystem::path&)> remove_backup;
};
LocalInstallSeams default_local_install_seams();

std::expected<void, std::string> install_skill_folder(const std::filesystem::path& source,
                                                      const std::filesystem::path& skills,
                                                      const std::filesystem::path& state_file, SkillStateStore& store,
                                                      const LocalInstallSeams& seams);

// The body of install_local_skill: null on success.
std::expected<Json, std::string> install_local_skill(AppHandle& app, const std::string& source_dir,
                                                     const std::optional<std::string>& project_directory,
                                                     const LocalInstallSeams& seams);

}  // namespace kiv
