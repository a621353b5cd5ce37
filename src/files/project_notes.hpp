#pragma once

// The project notes (KIV.md in the project root) for the settings page, and the two
// texts that feed the agent's system prompt.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "files/files_state.hpp"

namespace kiv {

struct ProjectNotesEdit {
  std::string project_root;
  std::string project_name;
  Json project_path;
  std::string expected;
  std::string text;
};

// {projectName, projectPath, projectRoot, text} for the project information; creates nothing.
std::expected<Json, std::string> read_project_notes(const KivFilesState& state, const Json& project_info);

// Writes the notes only while the project and its text are still those the page read.
std::expected<void, std::string> write_project_notes(const KivFilesState& state, const Json& project_info,
                                                     const ProjectNotesEdit& edit);

// {builtin, project}: builtin/KIV.md and the current project's KIV.md ("" when missing).
std::expected<Json, std::string> system_prompt_source_files(const KivFilesState& state);

// Command bodies after the project query: the query's result is passed in.
std::expected<Json, std::string> read_settings_project_memory(const std::shared_ptr<KivFilesState>& state,
                                                              const std::expected<Json, std::string>& project_info);
std::expected<Json, std::string> write_settings_project_memory(const std::shared_ptr<KivFilesState>& state,
                                                               const std::expected<Json, std::string>& project_info,
                                                               const ProjectNotesEdit& edit);

}  // namespace kiv
