#include "skills/front_matter.hpp"

#include "base/unicode.hpp"

namespace kiv {
namespace {

constexpr std::string_view kFrontMatterMarker = "---";
constexpr std::string_view kKivFence = "```kiv";
constexpr std::string_view kFence = "```";

std::string_view between_markers(std::string_view text, std::string_view opening, std::string_view closing) {
  const auto open = text.find(opening);
  if (open == std::string_view::npos) return {};
  const auto start = open + opening.size();
  const auto close = text.find(closing, start);
  if (close == std::string_view::npos) return {};
  return text.substr(start, close - start);
}

std::string_view strip_double_quotes(std::string_view text) {
  while (text.starts_with('"')) text.remove_prefix(1);
  while (text.ends_with('"')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string_view skill_front_matter_block(std::string_view text) {
  return between_markers(text, kFrontMatterMarker, kFrontMatterMarker);
}

std::string_view skill_kiv_block(std::string_view text) { return between_markers(text, kKivFence, kFence); }

std::optional<std::string> front_matter_scalar(std::string_view block, std::string_view key) {
  std::size_t start = 0;
  while (start <= block.size()) {
    auto end = block.find('\n', start);
    if (end == std::string_view::npos) end = block.size();
    const auto line = trim_white_space(block.substr(start, end - start));
    start = end + 1;
    if (!line.starts_with(key) || line.substr(key.size()).substr(0, 1) != ":") continue;
    const auto value = strip_double_quotes(trim_white_space(line.substr(key.size() + 1)));
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace kiv
