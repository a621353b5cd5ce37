#pragma once

// File moves and copies of the store's database files that reach the disk before the
// next step depends on them.
#include <expected>
#include <filesystem>
#include <string>

namespace kiv {

// Flushes a file or folder to disk.
std::expected<void, std::string> sync_path(const std::filesystem::path& path);

// Copies source over target (replacing it), keeps the source's last-modified time and
// flushes the copy.
std::expected<void, std::string> copy_file_durably(const std::filesystem::path& source,
                                                   const std::filesystem::path& target);

// Renames source onto target, replacing it.
std::expected<void, std::string> rename_replacing(const std::filesystem::path& source,
                                                  const std::filesystem::path& target);

// Deletes a file; a missing file is no error.
std::expected<void, std::string> remove_if_present(const std::filesystem::path& path);

}  // namespace kiv
