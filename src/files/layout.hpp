#pragma once

// Makes the per-user .kiv-files tree complete and current: fixed folders, default files,
// an account's folder, the one-time legacy copy and the builtin folder.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "files/files_state.hpp"
#include "files/project_paths.hpp"

namespace kiv {

struct LayoutSources {
  // The Skills folder shipped with the program, or the text of its failed lookup.
  std::expected<std::filesystem::path, std::string> shipped_skills;
  std::string app_version;
};

// Idempotent: a second call on a complete, current tree writes nothing. Takes the lock.
std::expected<KivFilesPaths, std::string> ensure_kiv_files_layout(const std::shared_ptr<KivFilesState>& state,
                                                                  const LayoutSources& sources,
                                                                  const std::optional<std::string>& account_id);

}  // namespace kiv
