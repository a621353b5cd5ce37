/*
 * Decides whether an attachment counts as text and cuts text content down to a short preview. The
 * two entry points don't depend on each other: one looks only at type and name, the other only at
 * the content. A preview is validated first, then has its line endings converted, is cut and is
 * trimmed last. The cut relies on the validation, because it steps through the text by decoded
 * characters.
 */
#include "media/attachment_preview.hpp"

#include <algorithm>
#include <array>

#include "base/unicode.hpp"

namespace kiv {
namespace {

constexpr std::array<std::string_view, 6> kTextApplicationTypes = {
    "application/json",     "application/x-sh",       "application/xml",
    "application/x-subrip", "application/javascript", "application/x-javascript"};

constexpr std::array<std::string_view, 22> kTextNameEndings = {
    ".txt", ".md",  ".markdown", ".json", ".js",  ".jsx", ".jsxbin", ".ts",   ".tsx", ".css",  ".scss",
    ".csv", ".tsv", ".srt",      ".ass",  ".vtt", ".xml", ".html",   ".htm",  ".yaml", ".yml", ".log"};

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // Bytes outside A to Z pass unchanged, so multi-byte characters in a name stay intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string crlf_to_lf(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped: "a\r\r\nb" becomes "a\r\nb", and a lone CR
    // stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    result.push_back(text[i]);
  }
  return result;
}

// The byte length of the first `limit` characters of valid UTF-8 text, or none when the
// text has no more than that.
std::optional<std::size_t> prefix_beyond(std::string_view text, std::size_t limit) {
  std::size_t offset = 0;
  for (std::size_t count = 0; count < limit; ++count) {
    if (offset >= text.size()) return std::nullopt;
    offset += decode_utf8_char(text.substr(offset)).length;
  }
  // For "aéb" (4 bytes) and a limit of 2 the offset goes 1, 3 and is returned, as "b" is still
  // left; a limit of 3 reaches 4 and gives none.
  if (offset >= text.size()) return std::nullopt;
  return offset;
}

}  // namespace

bool is_text_like_attachment(std::string_view type, std::string_view name) {
  const std::string lower_type = ascii_lower(type);
  if (lower_type.starts_with("text/")) return true;
  if (std::ranges::find(kTextApplicationTypes, lower_type) != kTextApplicationTypes.end()) return true;
  const std::string lower_name = ascii_lower(name);
  return std::ranges::any_of(kTextNameEndings,
                             [&](std::string_view ending) { return lower_name.ends_with(ending); });
}

std::optional<std::string> attachment_text_preview(std::string_view content) {
  if (content.find('\0') != std::string_view::npos || !is_valid_utf8(content)) return std::nullopt;
  std::string text = crlf_to_lf(content);
  if (const auto cut = prefix_beyond(text, kPreviewCharacterLimit)) {
    text.resize(*cut);
    text.append(kPreviewTruncatedMarker);
  }
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace kiv
