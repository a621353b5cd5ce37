#pragma once

// Reading settings that the environment overrides.
#include <optional>
#include <string>

namespace kiv {

// A variable's value trimmed of white space when it is set, valid UTF-8 and not blank;
// none otherwise.
std::optional<std::string> usable_env(const char* name);

}  // namespace kiv
