#pragma once

// The metadata blocks of a SKILL.md and the scalar reader over them. Lines are split at
// line feeds and trimmed of Unicode white space, so CRLF files read like LF files.
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// The text strictly between the first "---" and the next one; empty when either is missing.
std::string_view skill_front_matter_block(std::string_view text);

// The text after the first "```kiv" up to the next "```" (the rest of the fence line
// included); empty when either is missing.
std::string_view skill_kiv_block(std::string_view text);

// The first line that begins with "key:" decides: its rest, trimmed and then stripped of
// double quotes at both ends; an empty rest gives none. No such line gives none.
std::optional<std::string> front_matter_scalar(std::string_view block, std::string_view key);

}  // namespace kiv
