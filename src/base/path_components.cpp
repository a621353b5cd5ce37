/*
 * Breaks paths into components with the standard path iterator and answers questions about them
 * from the text alone. Except for the search for "..", each query first goes through
 * path_components, so spellings such as "/a//b/" and "/a/b" count as the same; ".." stays a
 * component and is not resolved.
 */
#include "base/path_components.hpp"

#include <algorithm>

#include "base/unicode.hpp"

namespace kiv {

std::vector<std::string> path_components(const std::filesystem::path& path) {
  std::vector<std::string> components;
  for (const auto& part : path) {
    const std::string& text = part.native();
    // A trailing separator shows up in the iteration as an empty part.
    if (text.empty() || text == ".") continue;
    components.push_back(text);
  }
  return components;
}

bool path_has_prefix(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  const auto whole = path_components(path);
  const auto head = path_components(prefix);
  // The size test must come first, as std::equal reads as many elements from whole as head has.
  // "/a/bc" does not lie below "/a/b".
  return head.size() <= whole.size() && std::equal(head.begin(), head.end(), whole.begin());
}

std::optional<std::string> parent_folder_text(const std::filesystem::path& path) {
  const auto components = path_components(path);
  if (components.empty() || components.back() == "/") return std::nullopt;
  std::filesystem::path parent;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) parent /= components[i];
  return decode_utf8_lossy(parent.native());
}

bool has_parent_component(const std::filesystem::path& path) {
  return std::ranges::any_of(path, [](const std::filesystem::path& part) { return part.native() == ".."; });
}

std::string lower_extension(const std::filesystem::path& path) {
  const auto components = path_components(path);
  if (components.empty() || components.back() == "/" || components.back() == "..") return {};
  const std::string& name = components.back();
  const auto dot = name.rfind('.');
  // ".profile" has no extension, "a.tar.GZ" gives "gz".
  if (dot == std::string::npos || dot == 0) return {};
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

}  // namespace kiv
