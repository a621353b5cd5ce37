#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kiv {

// <root>/accounts/<account id>/<relative>: the id passes validate_path_segment
// ("accountId") and is used trimmed; the path passes refuse_linked_path. It need not exist.
std::expected<std::filesystem::path, std::string> account_path(const std::filesystem::path& root,
                                                               std::string_view account_id, std::string_view relative);

}  // namespace kiv
