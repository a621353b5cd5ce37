#pragma once

// Each account's free-text profile, accounts/<id>/profile.json.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "files/files_state.hpp"
#include "files/memory_event.hpp"

namespace kiv {

inline constexpr std::size_t kProfileFileLimit = 65'536;

std::expected<std::filesystem::path, std::string> account_profile_path(const std::filesystem::path& root,
                                                                       std::string_view account_id);

// The stored profile as {"text": ...}; a missing file is the empty profile.
std::expected<Json, std::string> read_user_profile_file(const std::filesystem::path& root, std::string_view account_id);

// Writes {"text": new_text} indented, then answers the profile read back.
std::expected<Json, std::string> write_user_profile_file(const std::filesystem::path& root, std::string_view account_id,
                                                         std::string_view new_text);

std::expected<Json, std::string> read_user_profile(const std::shared_ptr<KivFilesState>& state,
                                                   std::string_view account_id);

// With `expected`, the stored text must still equal it ("Profile changed; reload before saving").
std::expected<Json, std::string> write_user_profile(const std::shared_ptr<KivFilesState>& state,
                                                    std::string_view account_id, std::string_view text,
                                                    const std::optional<std::string>& expected,
                                                    const EmitMemoryChanged& emit);

}  // namespace kiv
