#pragma once

// Paths handed to child processes never carry the Windows extended-length prefix.
#include <filesystem>

namespace kiv {

// A path without the Windows extended-length prefix: "\\?\UNC\server\share" becomes
// "\\server\share" and "\\?\C:\x" becomes "C:\x"; any other path comes back unchanged.
std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path);

}  // namespace kiv
