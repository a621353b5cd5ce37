#pragma once

// Small file reads and removals of the per-user tree, with the system's error texts.
// Only a missing object ("not found") counts as absent; every other failure is an error.
#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace kiv {

// The metadata of a path (following a final link when `follow`), none when it does not exist.
std::expected<std::optional<struct stat>, std::string> stat_if_exists(const std::filesystem::path& path,
                                                                      bool follow = true);

// True when the object exists; false only when it is missing.
std::expected<bool, std::string> entry_exists(const std::filesystem::path& path);

// The whole file, none when it does not exist; a pipe, socket or device is kNotARegularFile
// (never waited on or read), a folder the system's "Is a directory".
inline constexpr std::string_view kNotARegularFile = "not a regular file";
std::expected<std::optional<std::string>, std::string> read_file_if_exists(const std::filesystem::path& path);

// Opens a regular file (following links, unless `follow_links` is false: a link at the
// path is then `not_regular` too) and reads at most `limit + 1` bytes, so callers can tell
// a file over the limit. `not_regular` is the text for a folder or other object.
std::expected<std::string, std::string> read_regular_file_prefix(const std::filesystem::path& path, std::size_t limit,
                                                                 std::string_view not_regular, bool follow_links = true);

// The decoder's description of the first invalid UTF-8 sequence, none for valid text:
// "invalid utf-8 sequence of 1 bytes from index 3", "incomplete utf-8 byte sequence from index 5".
std::optional<std::string> utf8_error_text(std::string_view bytes);

// Reads a whole file as UTF-8 text: missing gives none, invalid UTF-8 gives
// "stream did not contain valid UTF-8".
std::expected<std::optional<std::string>, std::string> read_text_if_exists(const std::filesystem::path& path);

// Calls visit with each entry name of a folder ("." and ".." left out) in the order the
// system lists them; stops at the first failure, the visitor's or the listing's.
std::expected<void, std::string> visit_folder_entries(
    const std::filesystem::path& folder,
    const std::function<std::expected<void, std::string>(std::string_view)>& visit);

// Removes a file, or a folder with everything in it; the system's text on failure.
std::expected<void, std::string> remove_file(const std::filesystem::path& path);
std::expected<void, std::string> remove_tree(const std::filesystem::path& path);

// The JSON reader's description of a syntax error, or the parsed value.
std::expected<Json, std::string> parse_json_document(std::string_view text);

}  // namespace kiv
