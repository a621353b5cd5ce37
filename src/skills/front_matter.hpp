#pragma once

// The metadata blocks of a SKILL.md and the scalar reader over them. Lines are split at
// line feeds and trimmed of Unicode white space, so CRLF files read like LF files.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// The text strictly between the first "---" and the next one; empty when either is missing.
std::string_view skill_front_matter_block(std::string_view text);

// The text after the first "```kiv" up to the next "```" (the rest of the fence line
// included); empty when either is missing.
std::string_view skill_kiv_block(std::string_view text);

// The first line that begins with "key:" decides: its rest, trimmed and then stripped of
// double quotes at both ends; an empty rest gives none. No such line gives none.
std::optional<std::string> front_matter_scalar(std::string_view block, std::string_view key);

// The items under the parent's key line and then the child's key line ("- item" lines
// deeper than the child), up to a line no deeper than either key.
std::vector<std::string> front_matter_list(std::string_view block, std::string_view parent, std::string_view child);

// The first non-empty "type:" value at any depth under "execution:".
std::optional<std::string> skill_execution_type(std::string_view block);

// Each non-empty "path:" value under "scripts:" under "execution:", items included.
std::vector<std::string> skill_execution_scripts(std::string_view block);

// The first non-empty "activationSummary:" value: one line, or a "|"/">" block whose
// lines keep their breaks; trimmed, at most 3000 characters, none when empty.
std::optional<std::string> skill_activation_summary(std::string_view block);

// None for an empty text; else its first 3000 Unicode scalar values.
std::optional<std::string> truncate_text_chars(const std::string& text);

}  // namespace kiv
