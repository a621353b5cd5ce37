#pragma once

// The Dock document: the format of every dock.json, the account's and the bridge's.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "runtime/rfc3339.hpp"

namespace kiv {

inline constexpr std::size_t kDockFileLimit = 1'048'576;

struct ParsedDock {
  Json document;
  Instant time;  // the document's updatedAt; the epoch for the empty Dock
};

// Parses and checks a Dock text; the first failing rule names the message.
std::expected<ParsedDock, std::string> parse_dock(std::string_view text);

// An RFC 3339 date-time text, or "Invalid Dock timestamp".
std::expected<Instant, std::string> parse_dock_timestamp(const Json& value);

// True when the text is non-empty after trimming and has at most `limit` characters.
bool fits_char_limit(std::size_t limit, std::string_view text);

}  // namespace kiv
