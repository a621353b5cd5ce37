#pragma once

// The short text the composer shows for a text-like attachment.
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

inline constexpr std::size_t kPreviewCharacterLimit = 12'000;
inline constexpr std::string_view kPreviewTruncatedMarker = "\n[Preview truncated by Kiv]";

// Decided on the type first (text/*, or one of the listed application types, compared in
// ASCII lower case and whole), then on the ending of the name as the user sent it.
bool is_text_like_attachment(std::string_view type, std::string_view name);

// The first 12,000 characters of UTF-8 content with CR LF made LF, the marker when more
// follows, White_Space trimmed; none for content with a zero byte, content that is not
// UTF-8 or content that trims to nothing.
std::optional<std::string> attachment_text_preview(std::string_view content);

}  // namespace kiv
