#pragma once

// The builtin folder's texts as this program version carries them.
#include <array>
#include <string>
#include <string_view>

namespace kiv {

struct BuiltinAgentFile {
  std::string_view file_name;  // inside builtin/agents
  std::string text;
};

// builtin/KIV.md, the base system prompt.
std::string_view builtin_base_prompt();

// The five agent definitions in their fixed order: general, reader, editor, maker, learner.
const std::array<BuiltinAgentFile, 5>& builtin_agent_files();

}  // namespace kiv
