/*
 * Registers the page commands for the per-user files and translates between JSON arguments and the
 * functions that do the work. A handler that takes arguments decodes them first, so a bad argument
 * ends as a command error before any state or file is touched. Most handlers then fetch the shared
 * KivFilesState from the app handle, call one function and turn its std::expected into a
 * CommandResult. Quick work runs in blocking handlers; the coroutine handlers either await another
 * coroutine or move their file work to the blocking pool.
 */
#include "files/commands.hpp"

#include <optional>
#include <string>

#include "app/blocking_pool.hpp"
#include "files/account_memory.hpp"
#include "files/ae_project.hpp"
#include "files/app_services.hpp"
#include "files/dock_reconcile.hpp"
#include "files/memory_sync.hpp"
#include "files/memory_tool.hpp"
#include "files/project_files.hpp"
#include "files/project_notes.hpp"
#include "files/recent_references.hpp"
#include "files/user_profile.hpp"
#include "records/decode.hpp"
#include "records/decode_arguments.hpp"

namespace kiv {
namespace {

using records::decode_argument;
using Text = std::string;
using OptionalText = std::optional<std::string>;

// Decodes the named arguments; the first failure, in key order, is the command's error.
template <class... Ts, class... Keys>
std::expected<std::tuple<Ts...>, std::string> arguments(const Json& args, std::string_view command, Keys... keys) {
  // Ts is spelled out by the caller and Keys is deduced, so types and key names pair up by
  // position: the second type decodes the second key.
  return records::decode_arguments<Ts...>(args, command, keys...);
}

// Returns shared ownership, so the state stays alive for the whole call that received it.
std::shared_ptr<KivFilesState> files_state(const AppHandle& app) { return app.state<KivFilesState>(); }

CommandResult paths_reply(const std::expected<KivFilesPaths, std::string>& paths) {
  if (!paths) return command_error(paths.error());
  return to_command_result(serialize_kiv_files_paths_value(*paths));
}

// A blocking command whose body locks the files state.
template <class Body>
CommandResult locked_paths(const AppHandle& app, Body body) {
  // The reply is built after with_files_state has returned, so serializing the paths takes no time
  // under the lock.
  return paths_reply(with_files_state(files_state(app), body));
}

// The open project as After Effects reports it; no runtime registered reads as unreachable.
std::expected<Json, std::string> query_project_info(const AppHandle& app) {
  // A failure is returned as a value and not as a command error, because the notes functions take
  // the whole result and decide themselves what an unreachable project means.
  const auto source = app.state<AeProjectSource>();
  if (!source) return std::unexpected(std::string(kAeConnectionUnavailable));
  return source->read_project_info();
}

// Work run on the pool comes back wrapped twice: the outer error belongs to running it there, the
// inner one to the work itself. The outer layer has to be tested first, since the inner result
// exists only when the outer one holds a value. Both kinds of error reach the page as plain
// command errors.
template <class T>
CommandResult flattened(std::expected<std::expected<T, std::string>, std::string> nested) {
  if (!nested) return command_error(std::move(nested.error()));
  return to_command_result(std::move(*nested));
}

// Every command in this group answers with the resulting set of paths, also those that change
// something, so the page needs no second call to learn the new state.
void register_paths_commands(CommandRegistry& registry) {
  registry.define_blocking("kiv_files_paths", [](AppHandle& app, const Json& args) -> CommandResult {
    // Two layers again: the test below catches only a failed decode, while *aep may still be an
    // empty optional, meaning that no project path was given.
    auto aep = decode_argument<OptionalText>(args, "kiv_files_paths", "aepPath");
    if (!aep) return command_error(aep.error());
    return locked_paths(app, [&](KivFilesState& state) { return kiv_files_paths(state, *aep); });
  });
  registry.define_blocking("set_project_files_enabled", [](AppHandle& app, const Json& args) -> CommandResult {
    auto enabled = decode_argument<bool>(args, "set_project_files_enabled", "enabled");
    if (!enabled) return command_error(enabled.error());
    return locked_paths(app, [&](KivFilesState& state) { return set_project_files_enabled(state, *enabled); });
  });
  // Coroutine handlers take the handle and the arguments by value, because references to the
  // caller's objects could dangle once the coroutine is suspended.
  registry.define_async("ensure_system_dirs", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto account = decode_argument<OptionalText>(args, "ensure_system_dirs", "accountId");
    if (!account) co_return command_error(account.error());
    // The lambda may capture by reference because app and account live in the coroutine frame,
    // which is kept while this await is pending. The layout function gets the app handle and not a
    // locked state, so locked_paths does not fit here.
    auto paths =
        co_await run_on_blocking_pool(app.blocking_pool(), [&] { return ensure_kiv_files_layout(app, *account); });
    // Only a failure to run on the pool ends here; an error of the layout itself is handled by
    // paths_reply.
    if (!paths) co_return command_error(paths.error());
    co_return paths_reply(*paths);
  });
  registry.define_blocking("ensure_project_dirs", [](AppHandle& app, const Json& args) -> CommandResult {
    auto aep = decode_argument<OptionalText>(args, "ensure_project_dirs", "aepPath");
    if (!aep) return command_error(aep.error());
    return locked_paths(app, [&](KivFilesState& state) { return ensure_project_dirs(state, *aep); });
  });
  registry.define_blocking("migrate_project_cache", [](AppHandle& app, const Json& args) -> CommandResult {
    // Plain Text, unlike the optional path of ensure_project_dirs: there is no cache to migrate
    // without a project, so a path must decode before anything runs.
    auto aep = decode_argument<Text>(args, "migrate_project_cache", "aepPath");
    if (!aep) return command_error(aep.error());
    return locked_paths(app, [&](KivFilesState& state) { return migrate_project_cache_files(state, *aep); });
  });
}

// These functions receive the shared state itself, and no lock is held here when they are called.
// Those that change memory also get an emitter for the change, or the app handle in the case of
// remember_memory; listing and reading get neither.
void register_memory_commands(CommandRegistry& registry) {
  registry.define_blocking("list_account_memory", [](AppHandle& app, const Json& args) -> CommandResult {
    auto a = arguments<Text>(args, "list_account_memory", "accountId");
    if (!a) return command_error(a.error());
    return to_command_result(list_account_memory(files_state(app), std::get<0>(*a)));
  });
  registry.define_blocking("read_account_memory", [](AppHandle& app, const Json& args) -> CommandResult {
    auto a = arguments<Text, Text>(args, "read_account_memory", "accountId", "name");
    if (!a) return command_error(a.error());
    const auto& [account, name] = *a;
    return to_command_result(read_account_memory(files_state(app), account, name));
  });
  registry.define_blocking("write_account_memory", [](AppHandle& app, const Json& args) -> CommandResult {
    // All four texts are required. The expected text is passed on untouched next to the new
    // content; nothing is compared at this level.
    auto a =
        arguments<Text, Text, Text, Text>(args, "write_account_memory", "accountId", "name", "content", "expected");
    if (!a) return command_error(a.error());
    const auto& [account, name, content, expected] = *a;
    return to_command_result(
        write_account_memory(files_state(app), account, name, content, expected, memory_changed_emitter(app)));
  });
  registry.define_blocking("delete_account_memory", [](AppHandle& app, const Json& args) -> CommandResult {
    auto a = arguments<Text, Text, Text>(args, "delete_account_memory", "accountId", "name", "expected");
    if (!a) return command_error(a.error());
    const auto& [account, name, expected] = *a;
    return to_command_result(
        delete_account_memory(files_state(app), account, name, expected, memory_changed_emitter(app)));
  });
  registry.define_async("remember_memory", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto a = arguments<Text, OptionalText, OptionalText, OptionalText>(args, "remember_memory", "accountId", "text",
                                                                       "scope", "replaces");
    if (!a) co_return command_error(a.error());
    // Bound without const, unlike in the neighbouring handlers, so that the strings can be moved
    // into the request. They must not be read from the tuple afterwards.
    auto& [account, text, scope, replaces] = *a;
    RememberRequest request{std::move(account), std::move(text), std::move(scope), std::move(replaces)};
    // The awaitable sits in a named local, so it has to be moved into co_await. Its result is
    // already a CommandResult and is returned without conversion.
    auto remembering = remember_memory(std::move(app), std::move(request));
    co_return co_await std::move(remembering);
  });
  registry.define_blocking("remember_account_memory", [](AppHandle& app, const Json& args) -> CommandResult {
    auto a = arguments<Text, Text>(args, "remember_account_memory", "accountId", "text");
    if (!a) return command_error(a.error());
    const auto& [account, text] = *a;
    return to_command_result(remember_account_memory(files_state(app), account, text, memory_changed_emitter(app)));
  });
}

void register_account_file_commands(CommandRegistry& registry) {
  registry.define_blocking("read_recent_references", [](AppHandle& app, const Json& args) -> CommandResult {
    auto a = arguments<Text>(args, "read_recent_references", "accountId");
    if (!a) return command_error(a.error());
    return to_command_result(read_recent_references(files_state(app), std::get<0>(*a)));
  });
  registry.define_blocking("write_recent_references", [](AppHandle& app, const Json& args) -> CommandResult {
    // Decoding to a vector makes sure that the references form a list before anything is written;
    // the entries themselves stay unchecked JSON here. The list is turned back into one JSON array
    // for the write.
    auto a = arguments<Text, std::vector<Json>>(args, "write_recent_references", "accountId", "references");
    if (!a) return command_error(a.error());
    const auto& [account, references] = *a;
    return to_command_result(write_recent_references(files_state(app), account, Json(references)));
  });
  registry.define_blocking("read_user_profile", [](AppHandle& app, const Json& args) -> CommandResult {
    auto a = arguments<Text>(args, "read_user_profile", "accountId");
    if (!a) return command_error(a.error());
    return to_command_result(read_user_profile(files_state(app), std::get<0>(*a)));
  });
  registry.define_blocking("write_user_profile", [](AppHandle& app, const Json& args) -> CommandResult {
    // The expected text is optional here, while write_account_memory requires it, so a caller can
    // write a profile without stating what was there before.
    auto a = arguments<Text, Text, OptionalText>(args, "write_user_profile", "accountId", "text", "expected");
    if (!a) return command_error(a.error());
    const auto& [account, text, expected] = *a;
    return to_command_result(
        write_user_profile(files_state(app), account, text, expected, memory_changed_emitter(app)));
  });
  registry.define_async("memory_sync_snapshot", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto a = arguments<Text>(args, "memory_sync_snapshot", "accountId");
    if (!a) co_return command_error(a.error());
    co_return flattened(co_await run_on_blocking_pool(app.blocking_pool(), [&] {
      // The state lookup and the creation of the emitter also happen on the pool thread, not only
      // the snapshot.
      return memory_sync_snapshot(files_state(app), std::get<0>(*a), memory_changed_emitter(app));
    }));
  });
  registry.define_async("memory_sync_commit", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    // The request is decoded as raw JSON, so its shape is left for memory_sync_commit to judge.
    auto a = arguments<Text, Json>(args, "memory_sync_commit", "accountId", "request");
    if (!a) co_return command_error(a.error());
    co_return flattened(co_await run_on_blocking_pool(app.blocking_pool(), [&] {
      return memory_sync_commit(files_state(app), std::get<0>(*a), std::get<1>(*a), memory_changed_emitter(app));
    }));
  });
  registry.define_blocking("dock_mirror_reconcile", [](AppHandle& app, const Json& args) -> CommandResult {
    auto a = arguments<Text>(args, "dock_mirror_reconcile", "accountId");
    if (!a) return command_error(a.error());
    return to_command_result(dock_mirror_reconcile(files_state(app), std::get<0>(*a)));
  });
}

void register_notes_commands(CommandRegistry& registry) {
  registry.define_blocking("read_settings_project_memory", [](AppHandle& app, const Json&) -> CommandResult {
    // The project query is an argument and therefore finishes before the notes function starts, so
    // no lock taken in there is held while After Effects is asked.
    return to_command_result(read_settings_project_memory(files_state(app), query_project_info(app)));
  });
  registry.define_blocking("write_settings_project_memory", [](AppHandle& app, const Json& args) -> CommandResult {
    // projectPath is taken as raw JSON and not as text, so a value that is not a string is passed
    // on instead of failing the decode.
    auto a = arguments<Text, Text, Json, Text, Text>(args, "write_settings_project_memory", "projectRoot",
                                                     "projectName", "projectPath", "expected", "text");
    if (!a) return command_error(a.error());
    auto& [root, name, path, expected, text] = *a;
    // The fields are filled by position. Several share the same type, so swapping two of them,
    // such as expected and text, would still compile.
    const ProjectNotesEdit edit{std::move(root), std::move(name), std::move(path), std::move(expected),
                                std::move(text)};
    return to_command_result(write_settings_project_memory(files_state(app), query_project_info(app), edit));
  });
  registry.define_blocking("system_prompt_sources", [](AppHandle& app, const Json&) -> CommandResult {
    // Tracking comes first so that the sources read at the end belong to the project open now.
    // Without a project value the step is skipped and the command goes on; a failed tracking ends
    // it.
    if (const auto value = project_value_for_tracking(app)) {
      if (auto tracked = track_active_project_path(files_state(app), *value); !tracked) {
        return command_error(tracked.error());
      }
    }
    // The layout is ensured before the sources are read from it, and no account is named because
    // this command receives none.
    if (auto layout = ensure_kiv_files_layout(app, std::nullopt); !layout) return command_error(layout.error());
    return to_command_result(
        with_files_state(files_state(app), [](KivFilesState& state) { return system_prompt_source_files(state); }));
  });
}

}  // namespace

// The groups share no command name, so their order carries no meaning. A new command belongs in
// one of them.
void register_files_commands(CommandRegistry& registry) {
  register_paths_commands(registry);
  register_memory_commands(registry);
  register_account_file_commands(registry);
  register_notes_commands(registry);
}

}  // namespace kiv
