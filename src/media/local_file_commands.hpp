#pragma once

// The page commands of delivered files that the media folder answers itself.
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/command_registry.hpp"

namespace kiv {

struct LocalFileArguments {
  std::vector<std::filesystem::path> roots;  // delivery_allowed_roots for aeProjectDirectory
};

// Decodes aeProjectDirectory and computes the allowed roots; an error is the command's reply.
std::expected<LocalFileArguments, Json> decode_local_file_arguments(const Json& args, std::string_view command,
                                                                   const AppHandle& app);

// open_local_delivery_file and read_local_delivery_expression.
void register_local_file_commands(CommandRegistry& registry);

}  // namespace kiv
