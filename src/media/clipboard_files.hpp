#pragma once

// Files copied in the file manager, as the composer lists and attaches them. The list of
// paths comes from the window shell anew for every call.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace kiv {

inline constexpr std::uint64_t kMaxClipboardFileBytes = 26'214'400;

struct ClipboardFileEntry {
  std::string path;
  std::string name;
  std::uint64_t size = 0;  // 0 when the metadata cannot be read
  std::string mime_type;
};

Json clipboard_entry_json(const ClipboardFileEntry& entry);

std::expected<ClipboardFileEntry, std::string> describe_clipboard_path(const std::string& path);

// The bytes of a listed plain file of at most 25 MiB; nothing is read for an unlisted path.
std::expected<std::string, std::string> read_clipboard_file_bytes(const std::vector<std::string>& listed,
                                                                  std::string_view path);

}  // namespace kiv
