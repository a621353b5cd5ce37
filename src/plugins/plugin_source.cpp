/*
 * Sorts a plugin source text into a local folder or a git repository, and tests the optional
 * fields of a plugin location. Both judge the text alone: no folder is opened and no repository
 * contacted, so an accepted source may still not exist. The character tests share one scan that
 * counts invalid UTF-8 as a hit, so broken text is refused too.
 */
#include "plugins/plugin_source.hpp"

#include "base/absolute_url.hpp"
#include "base/unicode.hpp"
#include "plugins/plugin_registry.hpp"

namespace kiv {
namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// True when some character of the text satisfies the test; invalid UTF-8 counts as one.
template <class Test>
bool any_char(std::string_view text, Test&& test) {
  while (!text.empty()) {
    const auto ch = decode_utf8_char(text);
    if (!ch.valid || test(ch.code_point)) return true;
    text.remove_prefix(ch.length);
  }
  return false;
}

// Takes relative paths with forward slashes: "a/b" passes, while "/a", "a//b" and "a/" each hold
// an empty segment and fail. With ".." refused, no segment can climb to a parent folder.
bool valid_plugin_path(std::string_view path) {
  if (path.empty() || path.find_first_of(":\\") != std::string_view::npos || any_char(path, is_control)) return false;
  for (std::size_t start = 0;;) {
    const auto slash = path.find('/', start);
    const auto segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool valid_git_ref(std::string_view ref) {
  // The empty test comes first because ref[0] needs a character. A leading "-" could be read as an
  // option on a git command line.
  return !ref.empty() && ref[0] != '-' &&
         !any_char(ref, [](char32_t c) { return is_control(c) || is_white_space(c); });
}

bool valid_git_sha(std::string_view sha) {
  return sha.size() == 40 && std::ranges::all_of(sha, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

std::expected<PluginSourceKind, std::string> classify_plugin_source(std::string_view source) {
  if (source.starts_with('/')) return PluginSourceKind::local;
  if (const auto url = parse_absolute_url(source)) {
    const bool scheme_ok = url->scheme == "https" || url->scheme == "ssh" || url->scheme == "file";
    if (scheme_ok && url->password.empty() && !url->query && !url->fragment &&
        !(url->scheme == "https" && !url->username.empty())) {
      return PluginSourceKind::git;
    }
    return std::unexpected(std::string(kUnsupportedGitUrl));
  }
  if (source.starts_with("git@") && source.find(':') != std::string_view::npos && !any_char(source, is_white_space)) {
    return PluginSourceKind::git;
  }
  return std::unexpected(std::string(kExpectedSource));
}

std::string_view plugin_source_kind_name(PluginSourceKind kind) {
  return kind == PluginSourceKind::local ? "local" : "git";
}

std::expected<void, std::string> check_plugin_location(const PluginLocation& location) {
  if (location.pluginPath && !valid_plugin_path(*location.pluginPath)) {
    return std::unexpected(std::string("Invalid marketplace plugin path"));
  }
  if (location.gitRef && !valid_git_ref(*location.gitRef)) {
    return std::unexpected(std::string("Invalid marketplace git ref"));
  }
  if (location.gitSha && !valid_git_sha(*location.gitSha)) {
    return std::unexpected(std::string("Invalid marketplace git sha"));
  }
  // Reached only when the fields above are absent or valid, so the first failure decides the
  // message.
  if (location.expectedName) return validate_plugin_name(*location.expectedName);
  return {};
}

}  // namespace kiv
