#pragma once

// The file-safety primitives every writer of user data stands on.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kiv {

// Replaces the file's whole content through a 0600 temporary file ".tmpXXXXXX" in the
// same folder, fsync and one rename; missing folders are created 0700. A reader sees
// the old content or the new, never a part. Does not test for links: callers run
// refuse_linked_path first.
std::expected<void, std::string> write_private_file_atomically(const std::filesystem::path& target,
                                                               std::string_view content);

// Refuses a path when it, or any existing folder above it, is a symbolic link:
// "Refusing linked path: " + the lowest linked component. Missing components pass.
std::expected<void, std::string> refuse_linked_path(const std::filesystem::path& path);

// refuse_linked_path, then creates the folder and its missing ancestors (0700).
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

// Creates the folder and its missing ancestors, each new one 0700; an existing folder
// (links followed) is no error. Failure: the operating system's error text alone.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir);
// The same, failing with the operating system's error code.
std::expected<void, std::error_code> create_private_dirs_with_code(const std::filesystem::path& dir);

// A fresh temporary file name in the form ".tmp" plus 6 random ASCII letters or digits.
std::string random_temp_name();

// The text of a path in messages: UTF-8, invalid bytes shown as U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace kiv
