#pragma once

// Per account, the page's short list of recently used references (its own objects).
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "files/files_state.hpp"

namespace kiv {

std::expected<std::filesystem::path, std::string> recent_references_path(const std::filesystem::path& root,
                                                                         std::string_view account_id);

// The stored array; an empty array when the file does not exist.
std::expected<Json, std::string> read_recent_references_file(const std::filesystem::path& root,
                                                             std::string_view account_id);

// At most 20 objects within 128 KiB as compact JSON; last writer wins.
std::expected<void, std::string> write_recent_references_file(const std::filesystem::path& root,
                                                              std::string_view account_id, const Json& references);

std::expected<Json, std::string> read_recent_references(const std::shared_ptr<KivFilesState>& state,
                                                        std::string_view account_id);
std::expected<Json, std::string> write_recent_references(const std::shared_ptr<KivFilesState>& state,
                                                         std::string_view account_id, const Json& references);

}  // namespace kiv
