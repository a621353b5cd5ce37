/*
 * Builds the list of skills by reading SKILL.md in the folders below the given roots.
 * parse_skill_markdown walks the roots and filters the entries, and parse_skill_text turns one
 * accepted file into a record. Name, description and version come from the front matter, the other
 * described fields from the fenced kiv block. Several helpers return views into a normalised copy
 * of the text, so that copy has to outlive their use.
 */
#include "skill_catalogue.hpp"

#include "skill_text.hpp"
#include "unicode_text.hpp"

namespace kiv::tools_cli {
namespace {

constexpr std::string_view kFrontMatterMarker = "---";
constexpr std::string_view kBlockOpening = "```kiv\n";
constexpr std::string_view kBlockClosing = "```";
constexpr std::string_view kActivationMarker = "activationSummary: |";
constexpr std::string_view kTypePrefix = "type:";
constexpr std::string_view kDefaultCategory = "local";
constexpr std::string_view kBundledSource = "bundled";
constexpr std::string_view kInstalledSource = "installed";

// Files saved with CR LF line ends read as if they had LF alone.
std::string with_line_feeds_only(std::string_view text) {
  std::string normalized;
  normalized.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A CR without an LF after it stays. The bounds check comes first, so a CR at the very end
    // reads nothing past the text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normalized.push_back(text[i]);
  }
  return normalized;
}

// The text between the first and the second "---", or after the only one.
std::string_view front_matter(std::string_view text) {
  const std::size_t first = text.find(kFrontMatterMarker);
  if (first == std::string_view::npos) return {};
  // Starting behind the marker keeps it out of the result: "---", "name: a", "---" on three lines
  // give "name: a" with the line feeds around it.
  const std::size_t start = first + kFrontMatterMarker.size();
  const std::size_t second = text.find(kFrontMatterMarker, start);
  return text.substr(start, second == std::string_view::npos ? std::string_view::npos : second - start);
}

// An opening without a closing fence counts as no block. The opening includes its line feed, so
// further text after kiv on that line keeps it from matching.
std::optional<std::string_view> fenced_block(std::string_view text) {
  const std::size_t opening = text.find(kBlockOpening);
  if (opening == std::string_view::npos) return std::nullopt;
  const std::size_t start = opening + kBlockOpening.size();
  const std::size_t closing = text.find(kBlockClosing, start);
  if (closing == std::string_view::npos) return std::nullopt;
  return text.substr(start, closing - start);
}

// With the "|" marker the lines after it are trimmed and joined by spaces, so "  Use it" and "
// daily" become "Use it daily"; without it the value is read as a plain scalar. A block that holds
// only blanks yields nothing.
std::optional<std::string> activation_summary(std::string_view block) {
  const std::size_t marker = block.find(kActivationMarker);
  if (marker == std::string_view::npos) return cli_front_matter_scalar(block, "activationSummary");
  std::string joined;
  bool first = true;
  for (const std::string_view line : collect_indented_block_lines(block.substr(marker + kActivationMarker.size()), 1)) {
    if (!first) joined.push_back(' ');
    first = false;
    joined.append(trim_white_space(line));
  }
  const std::string_view summary = trim_white_space(joined);
  if (summary.empty()) return std::nullopt;
  return std::string(summary);
}

// Only the second collected line is examined, so the type has to come directly after the first
// one; "  type: script" gives "script".
std::optional<std::string> execution_type(const std::vector<std::string_view>& execution_lines) {
  if (execution_lines.size() < 2) return std::nullopt;
  const std::string_view line = trim_white_space_start(execution_lines[1]);
  if (!line.starts_with(kTypePrefix)) return std::nullopt;
  return std::string(trim_white_space(line.substr(kTypePrefix.size())));
}

// Puts the lines back into one text, with no line feed after the last, because the list reader
// takes a text.
std::string joined_lines(const std::vector<std::string_view>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text.append(lines[i]);
  }
  return text;
}

// One SKILL.md text; nothing when it holds no "```kiv" block.
std::optional<SkillRecord> parse_skill_text(const std::string& markdown, const fs::path& skill_dir,
                                            std::string_view source) {
  // kBlockOpening ends in LF, so a file with CR LF line ends would match no block without this
  // step.
  const std::string text = with_line_feeds_only(markdown);
  const auto block = fenced_block(text);
  if (!block) return std::nullopt;
  const std::string_view front = front_matter(text);

  SkillRecord record;
  // The order matters: id and displayName fall back on the name, which itself falls back on the
  // folder's name.
  record.name = cli_front_matter_scalar(front, "name").value_or(path_text(skill_dir.filename()));
  record.id = record.name;
  record.displayName = cli_front_matter_scalar(*block, "displayName").value_or(record.name);
  record.description = cli_front_matter_scalar(front, "description").value_or("");
  record.summary = cli_front_matter_scalar(*block, "summary").value_or("");
  record.category = cli_front_matter_scalar(*block, "category").value_or(std::string(kDefaultCategory));
  record.domains = cli_front_matter_list(*block, "domains");
  record.useWhen = cli_front_matter_list(*block, "useWhen");
  record.toolGroups = cli_front_matter_list(*block, "toolGroups");
  const auto execution_lines = collect_execution_block_lines(*block);
  const std::string execution_text = joined_lines(execution_lines);
  record.scripts = cli_front_matter_list(execution_text, "scripts");
  record.runners = cli_front_matter_list(execution_text, "runners");
  record.skillDir = skill_dir;
  record.source = source;
  // The text as read, CR LF included, not the normalised copy.
  record.markdown = markdown;
  record.activationSummary = activation_summary(*block);
  record.executionType = execution_type(execution_lines);
  record.version = cli_front_matter_scalar(front, "version");
  return record;
}

}  // namespace

std::vector<SkillRecord> parse_skill_markdown(const std::vector<fs::path>& roots) {
  std::vector<SkillRecord> records;
  for (std::size_t position = 0; position < roots.size(); ++position) {
    // The position in the list decides, so the second root stays "installed" even when the first
    // cannot be listed.
    const std::string_view source = position == 0 ? kBundledSource : kInstalledSource;
    const auto names = list_folder_names(roots[position]);
    if (!names) continue;
    for (const std::string& name : *names) {
      // Hidden folders hold backup copies of skills, never a skill of their own.
      if (name.starts_with('.')) continue;
      const fs::path skill_dir = roots[position] / name;
      const fs::path skill_file = skill_dir / "SKILL.md";
      // The manifest itself, never a link that may lead out of the skill's folder.
      const auto entry = status_of_entry(skill_file);
      if (!entry || !S_ISREG(entry->st_mode)) continue;
      const auto markdown = read_file_bytes(skill_file, kMaxSkillFileBytes);
      // A file that fails to read or is not UTF-8 drops only its own skill; the walk goes on.
      if (!markdown || !is_valid_utf8(*markdown)) continue;
      if (auto record = parse_skill_text(*markdown, skill_dir, source)) records.push_back(std::move(*record));
    }
  }
  return records;
}

}  // namespace kiv::tools_cli
