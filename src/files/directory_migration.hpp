#pragma once

// Copies a file or folder tree into a new place without ever deleting the source or
// overwriting a differing file; a rerun continues where a stopped run ended.
#include <expected>
#include <filesystem>
#include <string>

#include "base/sha256.hpp"

namespace kiv {

inline constexpr std::string_view kMigrationConflict = "Migration conflict; both copies retained: ";

std::expected<void, std::string> migrate_directory_tree(const std::filesystem::path& source,
                                                        const std::filesystem::path& target);

// SHA-256 of a file's content, read in pieces of 64 KiB.
std::expected<Sha256Digest, std::string> file_sha256_digest(const std::filesystem::path& path);

}  // namespace kiv
