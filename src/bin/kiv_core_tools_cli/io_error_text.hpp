#pragma once

#include <string>

namespace kiv::tools_cli {

// The system's description of an error number followed by " (os error N)".
std::string os_error_text(int error_number);

// An embedded NUL cannot be handed to the system; such a path names nothing.
inline constexpr const char* kNulInPathText = "file name contained an unexpected NUL byte";

inline constexpr const char* kInvalidUtf8Text = "stream did not contain valid UTF-8";

}  // namespace kiv::tools_cli
