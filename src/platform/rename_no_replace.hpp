#pragma once

// Moving a file or folder to a name that must still be free. A plain rename replaces an
// empty folder at the target; this one fails with EEXIST instead.
#include <expected>
#include <filesystem>
#include <system_error>

namespace kiv {

// renameat2(RENAME_NOREPLACE); failure: the operating system's error.
std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kiv
