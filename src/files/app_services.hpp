#pragma once

// The per-user files as the rest of the application reaches them through the
// application handle: start-up, the layout, the shared folders and the watcher.
#include <asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "base/json.hpp"
#include "files/layout.hpp"
#include "files/memory_event.hpp"
#include "files/memory_tool.hpp"
#include "files/project_files.hpp"

namespace kiv {

// Builds and registers KivFilesState, then starts the Dock mirror watcher. The setup
// hook calls it once; a failure ends start-up.
std::expected<void, std::string> init_kiv_files_state(AppHandle& app);

// The Skills folder shipped with the program: KivSkills or resources/KivSkills under
// the resource folder.
std::expected<std::filesystem::path, std::string> kiv_skills_resource_dir(const AppHandle& app);

// ensure_kiv_files_layout with the application's shipped Skills and version.
std::expected<KivFilesPaths, std::string> ensure_kiv_files_layout(const AppHandle& app,
                                                                  const std::optional<std::string>& account_id);

std::expected<std::filesystem::path, std::string> kiv_files_system_root(const AppHandle& app);
std::expected<std::filesystem::path, std::string> kiv_user_skills_dir(const AppHandle& app);
std::expected<std::filesystem::path, std::string> current_project_root(const AppHandle& app);

// Makes the project that runtime project information names the current project.
asio::awaitable<std::expected<void, std::string>> track_active_project_path(AppHandle app, Json project_info);

// What the runtime says the current project should become: the project information, no
// project ({"projectPath": null}, also with no runtime registered), or none to leave it.
// Blocking: runs on a blocking-pool thread.
std::optional<Json> project_value_for_tracking(const AppHandle& app);

// Asks the runtime for the open After Effects project and makes it the current project;
// no project open (or no runtime registered) clears it, a failed read leaves it alone.
asio::awaitable<std::expected<void, std::string>> refresh_active_ae_project(AppHandle app);

// Generated media saved into the current project's assets folder, an image under the
// extension of its kind ("png", "jpg", "gif" or "webp").
std::expected<std::filesystem::path, std::string> save_generated_image_asset(const AppHandle& app,
                                                                             std::string_view name,
                                                                             std::string_view extension,
                                                                             std::string_view image_bytes);
std::expected<std::filesystem::path, std::string> save_generated_model_asset(const AppHandle& app,
                                                                             std::string_view name,
                                                                             std::string_view glb_bytes);

std::expected<KivFilesPaths, std::string> migrate_saved_project_files(
    const AppHandle& app, const std::expected<std::optional<SavedProjectPaths>, std::string>& saved);

// The body of remember_memory and of the agent's remember tool: always a reply, a failed
// worker included ("MEMORY_WRITE_FAILED").
asio::awaitable<Json> remember_memory(AppHandle app, RememberRequest request);

// Sends "kiv-memory-changed" to every page; a failed sending is ignored.
EmitMemoryChanged memory_changed_emitter(const AppHandle& app);

}  // namespace kiv
