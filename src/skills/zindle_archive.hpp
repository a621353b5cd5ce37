#pragma once

// A downloaded Zindle archive (gzip-compressed tar) turned into a folder tree. The archive
// is untrusted: only regular files and folders are taken, every path must stay inside the
// destination, and the entry count and declared sizes are limited before any data of an
// entry is written. The first refused or unreadable entry ends the extraction.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace kiv {

inline constexpr std::uint64_t kZindleMaxEntries = 4096;
inline constexpr std::uint64_t kZindleMaxFileBytes = 16ull * 1024 * 1024;
inline constexpr std::uint64_t kZindleMaxExtractedBytes = 64ull * 1024 * 1024;

// Extracts into the existing, empty destination; the number of entries taken.
std::expected<std::uint64_t, std::string> extract_zindle_archive(const std::filesystem::path& archive,
                                                                 const std::filesystem::path& destination);

// The folder holding SKILL.md: the extracted root itself, else the first first-level
// folder (in listing order) that holds one; none otherwise.
std::optional<std::filesystem::path> verify_skill_package(const std::filesystem::path& extracted);

}  // namespace kiv
