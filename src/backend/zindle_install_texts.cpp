/*
 * Turns the outcome of single install steps into either success or a message that can be shown.
 * Four of the functions differ only in their wording and hand the work to one shared builder,
 * while the check for SKILL.md turns an absent path into an error. Nothing here touches the file
 * system; the caller runs the step and passes in its error code.
 */
#include "backend/zindle_install_texts.hpp"

#include "platform/os_error.hpp"
#include "platform/private_files.hpp"

namespace kiv {
namespace {

// Joins before, the path, after and the system's error text with nothing in between, so the spaces
// and the closing ": " have to be part of the wording passed in.
std::expected<void, std::string> step_text(const std::error_code& outcome, std::string_view before,
                                           const std::filesystem::path& path, std::string_view after) {
  if (!outcome) return {};
  return std::unexpected(std::string(before) + display_path(path) + std::string(after) + os_error_text(outcome));
}

}  // namespace

std::expected<std::filesystem::path, std::string> zindle_missing_skill_md(std::optional<std::filesystem::path> found) {
  if (!found) return std::unexpected(std::string("Zindle archive did not contain SKILL.md."));
  // The optional is this function's own parameter, so its path can be moved out.
  return std::move(*found);
}

std::expected<void, std::string> zindle_extract_dir_error(const std::error_code& outcome,
                                                          const std::filesystem::path& path) {
  return step_text(outcome, "failed to create Zindle extract directory ", path, ": ");
}

std::expected<void, std::string> zindle_install_dir_error(const std::error_code& outcome,
                                                          const std::filesystem::path& path) {
  return step_text(outcome, "failed to create Zindle install directory ", path, ": ");
}

std::expected<void, std::string> zindle_preserve_error(const std::error_code& outcome,
                                                       const std::filesystem::path& path) {
  // Here the sentence continues after the path, which is why step_text takes a text for each side
  // of it.
  return step_text(outcome, "failed to preserve installed Skill ", path, " before replacement: ");
}

std::expected<void, std::string> zindle_backup_cleanup_error(const std::error_code& outcome,
                                                             const std::filesystem::path& path) {
  // This is an error value although its wording says the replacement is done, so receiving it does
  // not mean that the Skill was left uninstalled.
  return step_text(outcome, "installed Skill replaced but backup cleanup failed ", path, ": ");
}

}  // namespace kiv
