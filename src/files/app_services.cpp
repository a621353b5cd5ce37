/*
 * Ties the per-user file functions to the application handle. Start-up creates one shared
 * KivFilesState, registers it and starts the Dock watcher; the later functions fetch that state
 * from the handle, so start-up has to come first. The coroutines here hand blocking work to the
 * blocking pool and resume with its result, while the plain functions work on the calling thread.
 */
#include "files/app_services.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

#include "app/blocking_pool.hpp"
#include "app/coroutine_spawn.hpp"
#include "base/app_version.hpp"
#include "files/ae_project.hpp"
#include "files/dock_reconcile.hpp"
#include "files/file_io.hpp"
#include "files/files_state.hpp"

namespace kiv {
namespace fs = std::filesystem;

namespace {

constexpr auto kDockWatchPeriod = std::chrono::milliseconds(500);

// Every 500 ms after the previous pass ended, reconciles the recorded Dock owner and
// tells the pages when the panel's copy came in. Failures wait for the next pass. The
// task holds no application handle: it lives inside the handle's own runtime.
asio::awaitable<void> emit_memory_changed_and_reconcile_dock(std::shared_ptr<KivFilesState> state,
                                                             asio::thread_pool& pool, ShellPort* shell) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    // Armed again only once the previous pass has returned, so passes never overlap and a slow one
    // pushes the next back.
    timer.expires_after(kDockWatchPeriod);
    co_await timer.async_wait(asio::use_awaitable);
    const auto pass = co_await run_on_blocking_pool(pool, [&] { return dock_watcher_pass(state); });
    // Unwraps three layers in order: the worker finished, the pass succeeded, and its flag is
    // true. A failure at either of the first two is dropped here and the loop goes on.
    if (pass && *pass && **pass && shell != nullptr) {
      shell->emit_to_all_pages(std::string(kMemoryChangedEvent), Json(nullptr).dump());
    }
  }
}

}  // namespace

std::expected<void, std::string> init_kiv_files_state(AppHandle& app) {
  auto state = create_kiv_files_state();
  if (!state) return std::unexpected(state.error());
  // A false answer returns success without spawning, so the watcher runs only on a state that
  // manage accepted.
  if (!app.manage<KivFilesState>(*state)) return {};
  // The coroutine shares ownership of the state but holds the pool by reference and the shell as a
  // bare pointer, so those two must outlive it.
  spawn_coroutine(app.executor(), emit_memory_changed_and_reconcile_dock(*state, app.blocking_pool(), app.shell()),
                  log_escaped_exception("the first memory and Dock reconcile"));
  return {};
}

std::expected<fs::path, std::string> kiv_skills_resource_dir(const AppHandle& app) {
  for (const char* candidate : {"KivSkills", "resources/KivSkills"}) {
    const fs::path path = app.resolve_resource(candidate);
    const auto info = stat_if_exists(path);
    // A failed stat counts like a missing entry, so the second candidate is still tried.
    if (info && *info) return path;
  }
  return std::unexpected(
      "Could not find bundled KivSkills resources. Expected KivSkills or resources/KivSkills under the app resource "
      "directory.");
}

std::expected<KivFilesPaths, std::string> ensure_kiv_files_layout(const AppHandle& app,
                                                                  const std::optional<std::string>& account_id) {
  // The folder lookup goes in as a result, error included, so missing resources do not end the
  // call here; the layout code receives the error.
  const LayoutSources sources{kiv_skills_resource_dir(app), std::string(kAppVersion)};
  return ensure_kiv_files_layout(app.state<KivFilesState>(), sources, account_id);
}

std::expected<fs::path, std::string> kiv_files_system_root(const AppHandle& app) {
  // The lambda's return type makes a copy of the path under the lock, so the caller holds no
  // reference into the shared state.
  return with_files_state(
      app.state<KivFilesState>(),
      [](KivFilesState& locked) -> std::expected<fs::path, std::string> { return locked.system_root; });
}

std::expected<fs::path, std::string> kiv_user_skills_dir(const AppHandle& app) {
  // Asking for this folder also runs the layout step, here without an account.
  auto paths = ensure_kiv_files_layout(app, std::nullopt);
  if (!paths) return std::unexpected(paths.error());
  return paths->skills;
}

std::expected<fs::path, std::string> current_project_root(const AppHandle& app) {
  return with_files_state(app.state<KivFilesState>(),
                          [](KivFilesState& locked) -> std::expected<fs::path, std::string> {
                            // Worked out afresh from the current project on each call, so a
                            // project switch shows up in the next answer.
                            auto paths = build_kiv_files_paths(locked, locked.current_project_path);
                            if (!paths) return std::unexpected(paths.error());
                            return paths->project_root;
                          });
}

asio::awaitable<Json> remember_memory(AppHandle app, RememberRequest request) {
  const auto source = app.state<AeProjectSource>();
  auto reply = co_await run_on_blocking_pool(app.blocking_pool(), [&] {
    // The lambda borrows `request`, `app` and `source` from the coroutine frame, which lives on
    // while the await is suspended.
    return remember_memory(app.state<KivFilesState>(), source.get(), request, memory_changed_emitter(app));
  });
  // Reached when the worker itself failed; its own error text is left out of the reply.
  if (!reply) {
    co_return Json{
        {"ok", false},
        {"error", {{"code", "MEMORY_WRITE_FAILED"}, {"message", "Memory write failed; reload before retrying."}}}};
  }
  co_return std::move(*reply);
}

asio::awaitable<std::expected<void, std::string>> track_active_project_path(AppHandle app, Json project_info) {
  // Parsed before any pool work, so information that cannot be read returns an error and leaves
  // the current project unchanged.
  auto project_path = project_path_from_info(project_info);
  if (!project_path) co_return std::unexpected(project_path.error());
  const auto state = app.state<KivFilesState>();
  // The lock is taken on the pool thread, so waiting for it does not hold up the executor.
  // Flattening merges a worker failure and the body's own result into one.
  co_return flatten_pool_result(co_await run_on_blocking_pool(app.blocking_pool(), [&] {
    return with_files_state(state, [&](KivFilesState& locked) -> std::expected<void, std::string> {
      set_current_project(locked, *project_path);
      return {};
    });
  }));
}

std::optional<Json> project_value_for_tracking(const AppHandle& app) {
  const auto source = app.state<AeProjectSource>();
  return source ? source->project_value_for_tracking() : Json{{"projectPath", nullptr}};
}

asio::awaitable<std::expected<void, std::string>> refresh_active_ae_project(AppHandle app) {
  // Runs as a pool job of its own, before the job that takes the files lock, so a slow runtime
  // does not keep that lock held.
  const auto read = [&] { return project_value_for_tracking(app); };
  auto info = co_await run_on_blocking_pool(app.blocking_pool(), read);
  if (!info) co_return std::unexpected(std::move(info.error()));
  // No answer from the runtime leaves the current project as it is.
  if (!*info) co_return std::expected<void, std::string>{};
  // The first dereference opens the pool result, the second the optional, so both checks above
  // must come first. {"projectPath": null} also passes through here.
  co_return co_await track_active_project_path(app, std::move(**info));
}

std::expected<fs::path, std::string> save_generated_image_asset(const AppHandle& app, std::string_view name,
                                                                std::string_view extension,
                                                                std::string_view image_bytes) {
  // Holding the lock across the save keeps the current project from changing between choosing the
  // folder and writing the file.
  return with_files_state(app.state<KivFilesState>(), [&](KivFilesState& locked) {
    return save_project_asset(locked, name, image_bytes, extension);
  });
}

std::expected<fs::path, std::string> save_generated_model_asset(const AppHandle& app, std::string_view name,
                                                                std::string_view glb_bytes) {
  return with_files_state(app.state<KivFilesState>(),
                          [&](KivFilesState& locked) { return save_project_asset(locked, name, glb_bytes, "glb"); });
}

std::expected<KivFilesPaths, std::string> migrate_saved_project_files(
    const AppHandle& app, const std::expected<std::optional<SavedProjectPaths>, std::string>& saved) {
  // A failed read in `saved` is passed on unopened, for the called function to judge.
  return migrate_saved_project_files(app.state<KivFilesState>(), saved);
}

EmitMemoryChanged memory_changed_emitter(const AppHandle& app) {
  // Captures the handle by value, so the emitter may outlive the caller's `app`.
  return [app](const Json& payload) { (void)app.emit_app_event(kMemoryChangedEvent, payload); };
}

}  // namespace kiv
