#pragma once

// Bounded reads of the small text files a plugin declares (skill and command texts,
// server and hook configuration), refused when linked or larger than 1 MiB.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

inline constexpr std::size_t kMaxDetailFileBytes = 1024 * 1024;
inline constexpr std::string_view kDetailFileTooLarge = "Plugin detail file too large";

// The whole file as UTF-8 text; the size is tested before any byte is read.
std::expected<std::string, std::string> read_bounded_detail_file(const std::filesystem::path& path);

// The texts of the files in order; the first failure ends the reading.
std::expected<std::vector<std::string>, std::string> collect_plugin_detail_files(
    const std::vector<std::filesystem::path>& paths);

}  // namespace kiv
