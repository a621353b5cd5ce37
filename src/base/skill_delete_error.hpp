#pragma once

#include <string>
#include <string_view>

namespace kiv {

// The message of a failed permanent deletion of a trashed skill; `error_text` is the
// operating system's text for the failure.
std::string skill_permanent_delete_error(std::string_view name, std::string_view error_text);

}  // namespace kiv
