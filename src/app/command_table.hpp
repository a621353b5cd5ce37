#pragma once

// The table of the page's commands: each name with the way its body runs.
#include <span>
#include <string_view>

namespace kiv {

enum class CommandKind { sync, async, blocking };

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
};

std::span<const CommandSpec> command_table();

// The command of exactly this name, or null.
const CommandSpec* find_command(std::string_view name);

}  // namespace kiv
