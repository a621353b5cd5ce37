/*
 * Registers the plugin commands, which decode their arguments, find the root folder and run a
 * plugin function on the worker pool. The handlers share one path: decode_argument where there are
 * arguments, then run_with_root, then run_plugin_body, which holds the plugin manager lock around
 * the body. A bad argument is answered before the root is read, so it costs no pool thread and
 * does not wait for the lock.
 */
#include "plugins/commands.hpp"

#include <optional>
#include <string>

#include "backend/session_store.hpp"
#include "files/app_services.hpp"
#include "plugins/plugin_command_body.hpp"
#include "plugins/plugin_details.hpp"
#include "plugins/plugin_install.hpp"
#include "plugins/plugin_registry.hpp"
#include "plugins/plugin_settings.hpp"
#include "records/decode.hpp"

namespace kiv {
namespace {

using records::decode_argument;

// Reads the root before the body is handed to the pool; its failure is the answer.
asio::awaitable<CommandResult> run_with_root(AppHandle& app, PluginBody body) {
  auto root = kiv_files_system_root(app);
  if (!root) co_return command_error(std::move(root.error()));
  // `app` is a reference into the calling handler's frame, which stays suspended until this
  // coroutine ends, so it still holds after the wait.
  co_return co_await run_plugin_body(app.blocking_pool(), std::move(*root), std::move(body));
}

// Shared by the commands that change a plugin and keep it: the failure text becomes a command
// error, a record becomes the plugin reply.
CommandResult record_result(std::expected<PluginRecord, std::string> record) {
  if (!record) return command_error(std::move(record.error()));
  return plugin_record_reply(*record);
}

}  // namespace

void register_plugins_commands(CommandRegistry& registry) {
  registry.define_async("plugin_list", [](AppHandle app, Json) -> asio::awaitable<CommandResult> {
    co_return co_await run_with_root(app, [](const std::filesystem::path& root) -> CommandResult {
      auto records = load_plugin_registry(root);
      if (!records) return command_error(std::move(records.error()));
      // The serializer returns text, which is parsed back so that the reply carries a JSON value
      // and not a string holding JSON.
      return Json::parse(serialize_plugin_records(*records, RecordForm::reply));
    });
  });

  registry.define_async("plugin_details", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto name = decode_argument<std::string>(args, "plugin_details", "name");
    if (!name) co_return command_error(std::move(name.error()));
    // The body runs on another thread but may capture by reference: `name` lives in this
    // coroutine's frame, which waits here until the body has ended. The other handlers rely on the
    // same rule, so a body must not be started without awaiting it.
    co_return co_await run_with_root(app, [&](const std::filesystem::path& root) {
      return to_command_result(resolve_plugin_components(root, *name));
    });
  });

  registry.define_async("plugin_install", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto source = decode_argument<std::string>(args, "plugin_install", "source");
    if (!source) co_return command_error(std::move(source.error()));
    // Two layers: the expected reports a decoding failure, and the optional inside it may be
    // empty, in which case a default PluginLocation is used below.
    auto location = decode_argument<std::optional<PluginLocation>>(args, "plugin_install", "location");
    if (!location) co_return command_error(std::move(location.error()));
    co_return co_await run_with_root(app, [&](const std::filesystem::path& root) {
      return record_result(install_plugin(root, *source, std::nullopt, location->value_or(PluginLocation{})));
    });
  });

  registry.define_async("plugin_update", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto name = decode_argument<std::string>(args, "plugin_update", "name");
    if (!name) co_return command_error(std::move(name.error()));
    co_return co_await run_with_root(app, [&](const std::filesystem::path& root) {
      return record_result(update_plugin(root, *name));
    });
  });

  registry.define_async("plugin_remove", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto name = decode_argument<std::string>(args, "plugin_remove", "name");
    if (!name) co_return command_error(std::move(name.error()));
    co_return co_await run_with_root(app, [&](const std::filesystem::path& root) {
      // The session store is asked for its protection inside the body, so on a pool thread with
      // the plugin lock held.
      return to_command_result(remove_plugin(root, native_session_store().protection(), *name));
    });
  });

  registry.define_async("plugin_set_enabled", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto name = decode_argument<std::string>(args, "plugin_set_enabled", "name");
    if (!name) co_return command_error(std::move(name.error()));
    auto enabled = decode_argument<bool>(args, "plugin_set_enabled", "enabled");
    // This tests the decoding and not the flag: a decoded false passes and reaches
    // set_plugin_enabled.
    if (!enabled) co_return command_error(std::move(enabled.error()));
    co_return co_await run_with_root(app, [&](const std::filesystem::path& root) {
      return record_result(set_plugin_enabled(root, *name, *enabled));
    });
  });

  registry.define_async("plugin_trust_set", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto name = decode_argument<std::string>(args, "plugin_trust_set", "name");
    if (!name) co_return command_error(std::move(name.error()));
    // Both flags stay optional all the way: `*mcp` below unwraps only the expected, so
    // set_plugin_trust can tell an unset flag from false.
    auto mcp = decode_argument<std::optional<bool>>(args, "plugin_trust_set", "mcp");
    if (!mcp) co_return command_error(std::move(mcp.error()));
    auto hooks = decode_argument<std::optional<bool>>(args, "plugin_trust_set", "hooks");
    if (!hooks) co_return command_error(std::move(hooks.error()));
    co_return co_await run_with_root(app, [&](const std::filesystem::path& root) {
      return record_result(set_plugin_trust(root, *name, *mcp, *hooks));
    });
  });

  registry.define_async("plugin_env_set", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto name = decode_argument<std::string>(args, "plugin_env_set", "name");
    if (!name) co_return command_error(std::move(name.error()));
    auto key = decode_argument<std::string>(args, "plugin_env_set", "key");
    if (!key) co_return command_error(std::move(key.error()));
    // An empty optional is handed on as it is, distinct from an empty string.
    auto value = decode_argument<std::optional<std::string>>(args, "plugin_env_set", "value");
    if (!value) co_return command_error(std::move(value.error()));
    co_return co_await run_with_root(app, [&](const std::filesystem::path& root) {
      return record_result(set_plugin_env(root, native_session_store().protection(), *name, *key, *value));
    });
  });
}

}  // namespace kiv
