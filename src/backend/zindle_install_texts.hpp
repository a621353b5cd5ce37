#pragma once

// The texts of a failed step of a Zindle skill install; each passes success through.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace kiv {

std::expected<std::filesystem::path, std::string> zindle_missing_skill_md(std::optional<std::filesystem::path> found);

// Each takes the step's outcome (an empty error code for success) and the path to show.
std::expected<void, std::string> zindle_extract_dir_error(const std::error_code& outcome,
                                                          const std::filesystem::path& path);
std::expected<void, std::string> zindle_install_dir_error(const std::error_code& outcome,
                                                          const std::filesystem::path& path);
std::expected<void, std::string> zindle_preserve_error(const std::error_code& outcome,
                                                       const std::filesystem::path& path);
std::expected<void, std::string> zindle_backup_cleanup_error(const std::error_code& outcome,
                                                             const std::filesystem::path& path);

}  // namespace kiv
