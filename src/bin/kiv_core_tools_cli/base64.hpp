#pragma once

#include <string>
#include <string_view>

namespace kiv::tools_cli {

// Standard-alphabet Base64 with "=" padding and no line breaks.
std::string base64_encode(std::string_view bytes);

}  // namespace kiv::tools_cli
