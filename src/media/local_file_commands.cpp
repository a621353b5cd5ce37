/*
 * Binds two page commands to the delivery functions: one opens a file through the window shell,
 * the other returns the text of an expression file. Both decode `path` before the project folder,
 * so a bad path argument is reported before a folder is looked at. The roots are computed anew for
 * each call and handed on together with the path as sent, which the delivery function itself holds
 * against them.
 */
#include "media/local_file_commands.hpp"

#include "media/local_files.hpp"
#include "records/decode.hpp"

namespace kiv {

std::expected<LocalFileArguments, Json> decode_local_file_arguments(const Json& args, std::string_view command,
                                                                   const AppHandle& app) {
  auto project = records::decode_argument<std::optional<std::string>>(args, command, "aeProjectDirectory");
  if (!project) return std::unexpected(Json(std::move(project.error())));
  auto roots = delivery_allowed_roots(app, *project);
  if (!roots) return std::unexpected(Json(std::move(roots.error())));
  return LocalFileArguments{std::move(*roots)};
}

void register_local_file_commands(CommandRegistry& registry) {
  registry.define_blocking("open_local_delivery_file", [](AppHandle& app, const Json& args) -> CommandResult {
    auto path = records::decode_argument<std::string>(args, "open_local_delivery_file", "path");
    if (!path) return command_error(std::move(path.error()));
    auto decoded = decode_local_file_arguments(args, "open_local_delivery_file", app);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    // Tested after decoding, so a bad argument gets its own error even in a core without a shell.
    // The dereference below relies on it.
    if (app.shell() == nullptr) return command_error(std::string(kNoWindowShell));
    return to_command_result(open_delivery_file(*app.shell(), decoded->roots, *path));
  });
  registry.define_blocking("read_local_delivery_expression", [](AppHandle& app, const Json& args) -> CommandResult {
    auto path = records::decode_argument<std::string>(args, "read_local_delivery_expression", "path");
    if (!path) return command_error(std::move(path.error()));
    auto decoded = decode_local_file_arguments(args, "read_local_delivery_expression", app);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return to_command_result(read_delivery_expression(decoded->roots, *path));
  });
}

}  // namespace kiv
