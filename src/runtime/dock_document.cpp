/*
 * Decides whether a text is an acceptable Dock and, if so, returns its JSON with the time read
 * from updatedAt. parse_dock checks the version, the time and the buttons array in that order,
 * then check_buttons takes the buttons one by one. The first broken rule ends the check with its
 * message, and no value is repaired. The mirror compares the returned times to decide which of two
 * Docks is newer.
 */
#include "runtime/dock_document.hpp"

#include <set>

#include "base/bounded_json.hpp"
#include "base/unicode.hpp"
#include "base/json_members.hpp"

namespace kiv {
namespace {

// The SVG and code limits count bytes, while the name and icon limits count characters: a name of
// 12 three-byte characters fits although it takes 36 bytes.
constexpr std::size_t kSvgLimit = 4096;
constexpr std::size_t kCodeLimit = 65'536;
constexpr std::size_t kNameChars = 12;
constexpr std::size_t kIconChars = 2;

bool non_blank(const std::string* text) { return text && !trim_white_space(*text).empty(); }

// Accepts 1 in either integer form of the JSON library. 1.0 is a float and "1" a string, so both
// are refused.
bool is_integer_one(const Json* value) {
  if (!value) return false;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>() == 1;
  if (value->is_number_integer()) return value->get<std::int64_t>() == 1;
  return false;
}

bool valid_icon(const Json& button) {
  const Json* icon = json_member(button, "icon");
  if (!icon || !icon->is_object()) return false;
  const std::string* type = json_text_member(*icon, "type");
  if (!type) return false;
  if (*type == "text") {
    const std::string* text = json_text_member(*icon, "text");
    return text && fits_char_limit(kIconChars, *text);
  }
  if (*type == "svg") {
    const std::string* svg = json_text_member(*icon, "svg");
    return non_blank(svg) && svg->size() <= kSvgLimit;
  }
  return false;
}

bool valid_action(const Json& button) {
  const Json* action = json_member(button, "action");
  if (!action || !action->is_object()) return false;
  const std::string* type = json_text_member(*action, "type");
  if (!type || (*type != "jsx" && *type != "expression")) return false;
  const std::string* code = json_text_member(*action, "code");
  return non_blank(code) && code->size() <= kCodeLimit;
}

std::expected<void, std::string> check_buttons(const Json& buttons) {
  std::set<std::string> ids;
  for (const Json& button : buttons) {
    const std::string* id = json_text_member(button, "id");
    if (!non_blank(id)) return std::unexpected("Invalid Dock id");
    // insert answers false for an id already seen. Ids are compared exactly, without trimming, so
    // "a" and "a " count as two different buttons.
    if (!ids.insert(*id).second) return std::unexpected("Invalid Dock button");
    const std::string* name = json_text_member(button, "name");
    if (!name || !fits_char_limit(kNameChars, *name)) return std::unexpected("Invalid Dock button");
    // Both stamps must be present and parse, but they are not compared with each other or with the
    // document's updatedAt.
    for (const char* key : {"createdAt", "updatedAt"}) {
      const Json* stamp = json_member(button, key);
      if (!stamp || !parse_dock_timestamp(*stamp)) return std::unexpected("Invalid Dock timestamp");
    }
    if (!valid_icon(button)) return std::unexpected("Invalid Dock icon");
    if (!valid_action(button)) return std::unexpected("Invalid Dock action");
  }
  return {};
}

}  // namespace

std::expected<Instant, std::string> parse_dock_timestamp(const Json& value) {
  if (value.is_string()) {
    if (auto instant = parse_rfc3339(value.get_ref<const std::string&>())) return *instant;
  }
  return std::unexpected("Invalid Dock timestamp");
}

// Trimming only decides whether the text is blank; the count covers the whole text. With a limit
// of 2, "AB" fits but " AB" counts 3 and does not.
bool fits_char_limit(std::size_t limit, std::string_view text) {
  return !trim_white_space(text).empty() && scalar_count(text) <= limit;
}

std::expected<ParsedDock, std::string> parse_dock(std::string_view text) {
  Json document = parse_bounded_json_or_discarded(text);
  if (document.is_discarded()) return std::unexpected("Invalid Dock JSON");
  // The empty object must be accepted before the version check, which it would fail. Its epoch
  // time makes it older than a Dock stamped after 1970, so a real Dock wins against it.
  if (document.is_object() && document.empty()) return ParsedDock{std::move(document), Instant{}};
  if (!is_integer_one(json_member(document, "version"))) return std::unexpected("Invalid Dock version");
  const Json* updated = json_member(document, "updatedAt");
  if (!updated) return std::unexpected("Invalid Dock timestamp");
  auto time = parse_dock_timestamp(*updated);
  if (!time) return std::unexpected(time.error());
  const Json* buttons = json_member(document, "buttons");
  if (!buttons || !buttons->is_array()) return std::unexpected("Invalid Dock buttons");
  if (auto checked = check_buttons(*buttons); !checked) return std::unexpected(checked.error());
  return ParsedDock{std::move(document), *time};
}

}  // namespace kiv
