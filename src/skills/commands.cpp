/*
 * Registers one blocking command that answers the page's list of paths with a JSON array of
 * descriptions, in the order the paths were sent. Every failure on the way becomes the command's
 * error.
 */
#include "skills/commands.hpp"

#include <algorithm>
#include <iterator>

#include "files/app_services.hpp"
#include "media/local_file_commands.hpp"
#include "records/decode.hpp"
#include "skills/skill_folder_description.hpp"

namespace kiv {

void register_skills_commands(CommandRegistry& registry) {
  registry.define_blocking("describe_local_files", [](AppHandle& app, const Json& args) -> CommandResult {
    // The paths are decoded separately because describe_delivery_files needs the texts as sent;
    // from the second decoding only the roots are used.
    auto paths = records::decode_argument<std::vector<std::string>>(args, "describe_local_files", "paths");
    if (!paths) return command_error(std::move(paths.error()));
    auto decoded = decode_local_file_arguments(args, "describe_local_files", app);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    const auto skills = kiv_user_skills_dir(app);
    if (!skills) return command_error(skills.error());
    const auto descriptions = describe_delivery_files(decoded->roots, *paths, *skills);
    if (!descriptions) return command_error(descriptions.error());
    Json reply = Json::array();
    std::ranges::transform(*descriptions, std::back_inserter(reply), delivery_description_json);
    return reply;
  });
}

}  // namespace kiv
