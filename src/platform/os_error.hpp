#pragma once

#include <string>
#include <system_error>

namespace kiv {

// The operating system's text for an error, as the system's messages show it:
// "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& error);
std::string os_error_text(int errno_value);

}  // namespace kiv
