#pragma once

// Reading JSON that comes from outside the program: the page, Kiv-Server's answers and
// event streams, the harness and runtime processes, files read back.
//
// Copies, comparisons, writing out and argument decoding walk a value recursively, one
// stack frame or more per level, so a value nested tens of thousands of levels deep ends
// the program wherever it is first copied. Such text is refused while it is read, before
// anything deeper than the limit is built.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace kiv {

// The deepest nesting of arrays and objects accepted from outside. The deepest legitimate
// value is a stored conversation the page saves: its events sit about eight levels down and
// carry the model's tool arguments and results, which real tools keep within a few dozen
// levels. Recursive code at this depth uses well under a megabyte of stack, even in the
// sanitizer build.
inline constexpr std::size_t kMaxJsonDepth = 512;
inline constexpr std::string_view kJsonTooDeep = "the JSON nests deeper than 512 levels";

inline constexpr std::string_view kJsonHoldsNul = "the JSON text holds a NUL byte";

// The value of `text`, or why there is none: kJsonTooDeep, kJsonHoldsNul or the parser's
// message.
std::expected<Json, std::string> parse_bounded_json(std::string_view text);

// As `Json::parse(text, nullptr, false)`: a discarded value when `text` is not JSON or nests
// deeper than kMaxJsonDepth.
Json parse_bounded_json_or_discarded(std::string_view text);

}  // namespace kiv
