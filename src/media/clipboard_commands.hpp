#pragma once

#include "app/command_registry.hpp"

namespace kiv {

// clipboard_files and read_clipboard_file over the shell's clipboard list.
void register_clipboard_commands(CommandRegistry& registry);

// A byte string as the JSON list of its byte values.
Json byte_list_json(std::string_view bytes);

}  // namespace kiv
