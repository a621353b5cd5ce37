/*
 * Turns text from the page into a normalised web link and has the shell open it. The shell
 * receives the serialised URL, not the original text, and is not called unless each check has
 * passed.
 */
#include "app/external_url.hpp"

#include "base/absolute_url.hpp"
#include "base/unicode.hpp"

namespace kiv {
namespace {

// Tests decoded characters, not bytes: "À" is stored as C3 80, and its second byte alone would
// look like a C1 control.
bool has_control_character(std::string_view text) {
  while (!text.empty()) {
    const auto ch = decode_utf8_char(text);
    if (ch.code_point <= 0x1F || (ch.code_point >= 0x7F && ch.code_point <= 0x9F)) return true;
    text.remove_prefix(ch.length);
  }
  return false;
}

}  // namespace

std::expected<std::string, std::string> normalize_external_url(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty() || has_control_character(trimmed)) return std::unexpected(std::string(kExternalUrlInvalid));
  const auto url = parse_absolute_url(trimmed);
  if (!url) return std::unexpected(std::string(kExternalUrlInvalid));
  if (url->scheme != "http" && url->scheme != "https") return std::unexpected(std::string(kExternalUrlNotWeb));
  return serialize_absolute_url(*url);
}

std::expected<void, std::string> open_external_url(const AppHandle& app, std::string_view text) {
  auto url = normalize_external_url(text);
  if (!url) return std::unexpected(std::move(url.error()));
  // The handle may carry no shell; that is reported as a failure to open.
  if (!app.shell()) return std::unexpected(std::string(kExternalUrlOpenFailed) + "no window shell");
  auto opened = app.shell()->open_with_default_application(*url);
  if (!opened) return std::unexpected(std::string(kExternalUrlOpenFailed) + opened.error());
  return {};
}

}  // namespace kiv
