#pragma once

// The cover image of an installed catalogue skill, kept in the skill's folder as
// ".kiv-zindle-cover.<png|jpg|gif|webp>" after the kind its bytes show.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kiv {

inline constexpr std::string_view kCoverBaseName = ".kiv-zindle-cover";
inline constexpr std::uint64_t kMaxCoverBytes = 8'388'608;  // 8 MiB

// True when the cover was written; false when the size (1 to 8 MiB) or the kind rules it
// out, touching nothing; a failure text when the write failed. The new cover replaces the
// old one atomically, and only then are covers of the other kinds removed, so a failed
// write keeps the earlier cover. The folder is not created.
std::expected<bool, std::string> sniff_image_bytes(const std::filesystem::path& folder, std::string_view bytes);

}  // namespace kiv
