/*
 * Decides and writes changes of one line in an account's memory files or a project's KIV.md. A
 * change runs in two stages: planning loads the scope's sources, splits them into entries and
 * builds either a finished reply or a pending write, and committing compares the file with the
 * loaded content, replaces it and reads it back. Refusals meant for the user travel as JSON
 * values, while failed file work travels as error text that the outermost call turns into a reply.
 * The stages must run under one hold of the files lock, and listeners are told after it has ended.
 * A separate, simpler path appends to MEMORY.md and answers with a boolean.
 */
#include "files/memory_tool.hpp"

#include <algorithm>
#include <vector>

#include "base/unicode.hpp"
#include "files/account_memory.hpp"
#include "files/file_io.hpp"
#include "files/memory_lines.hpp"
#include "files/project_paths.hpp"
#include "files/text_checks.hpp"
#include "platform/private_files.hpp"
#include "base/json_members.hpp"

namespace kiv {
namespace fs = std::filesystem;

namespace {

// Counted with scalar_count, not in bytes. The number is repeated in kBadInput and in the error of
// remember_account_memory_entry, so the three must change together.
constexpr std::size_t kConclusionChars = 200;
// These limits apply to the summed content of the scope's loaded sources, not to a single file,
// and count scalars where kMemoryFileLimit counts bytes.
constexpr std::size_t kAccountLimit = 8000;
constexpr std::size_t kProjectLimit = 4000;
constexpr std::size_t kListedEntries = 20;
constexpr std::string_view kBadInput =
    "Provide a single-line conclusion of at most 200 characters, or an existing entry to delete.";
// This text and the next double as error codes: memory_change_failure_reply compares the whole
// string, so adding context to one on its way up would turn its reply into MEMORY_WRITE_FAILED.
constexpr std::string_view kMemoryChanged = "Memory changed; reload before saving";
constexpr std::string_view kReadbackMismatch = "Memory readback mismatch";

// An entry is addressed by position: source indexes the loaded sources and line indexes
// memory_pieces of that source's content. Both hold only while the source list and the content
// stay as they were when parsed.
struct MemoryEntry {
  std::size_t source;
  std::size_t line;
  std::string text;
};

Json refusal(std::string_view code, std::string_view message) {
  return Json{{"ok", false}, {"error", {{"code", code}, {"message", message}}}};
}

// Empty text passes, because an empty conclusion together with an existing entry asks for a
// deletion. Callers that need text must test for emptiness themselves.
bool valid_conclusion(std::string_view text) {
  return scalar_count(text) <= kConclusionChars && !has_control_or_separator(text);
}

// A missing file reads as empty, which lets write_checked use one comparison both for existing
// files and for one that is about to be created.
std::expected<std::string, std::string> read_text_or_empty(const fs::path& path) {
  auto text = read_text_if_exists(path);
  if (!text) return std::unexpected(text.error());
  return text->value_or(std::string());
}

// Conflict copies are left out, so their lines neither match an entry nor count towards the limit.
// One file that cannot be read fails the whole load, since a partial list could hide a duplicate
// or understate the total.
std::expected<std::vector<MemorySource>, std::string> load_account_sources(const fs::path& root,
                                                                           std::string_view account_id) {
  const auto names = list_account_memory_files(root, account_id);
  if (!names) return std::unexpected(names.error());
  std::vector<MemorySource> sources;
  for (const auto& name : *names) {
    if (is_conflict_copy(name)) continue;
    auto path = account_memory_file_path(root, account_id, name);
    if (!path) return std::unexpected(path.error());
    auto content = read_account_memory_file(root, account_id, name);
    if (!content) return std::unexpected(content.error());
    sources.push_back({name, std::move(*path), std::move(*content)});
  }
  return sources;
}

// On success the list holds exactly one source, even when KIV.md does not exist yet; plan_append
// relies on that when it keeps target 0 for a project.
std::expected<std::vector<MemorySource>, std::string> load_project_sources(const KivFilesState& state,
                                                                           const std::optional<Json>& project_info) {
  if (!project_info) return std::unexpected(std::string(kNoActiveAeProject));
  std::optional<std::string> project_path;
  if (const std::string* path = json_text_member(*project_info, "projectPath"); path && !path->empty()) {
    project_path = *path;
  }
  const auto paths = build_kiv_files_paths(state, project_path);
  if (!paths) return std::unexpected(paths.error());
  fs::path path = paths->project_root / "KIV.md";
  // Checked before the read, and again in write_checked, because the path may have changed between
  // loading and writing.
  if (auto refused = refuse_linked_path(path); !refused) return std::unexpected(refused.error());
  auto bytes = read_file_if_exists(path);
  if (!bytes) return std::unexpected(bytes.error());
  std::string content = bytes->value_or(std::string());
  if (content.size() > kMemoryFileLimit) return std::unexpected("Memory file exceeds 1 MiB");
  if (!is_valid_utf8(content)) return std::unexpected("stream did not contain valid UTF-8");
  return std::vector<MemorySource>{{"KIV.md", std::move(path), std::move(content)}};
}

std::vector<MemoryEntry> parse_entries(const std::vector<MemorySource>& sources) {
  std::vector<MemoryEntry> entries;
  for (std::size_t source = 0; source < sources.size(); ++source) {
    const auto pieces = memory_pieces(sources[source].content);
    for (std::size_t line = 0; line < pieces.size(); ++line) {
      const auto text = memory_entry_text(pieces[line]);
      if (!text.empty()) entries.push_back({source, line, std::string(text)});
    }
  }
  return entries;
}

// The pointers lead into the given vector, which must outlive the result and not be modified
// meanwhile. The comparison is exact, including case.
std::vector<const MemoryEntry*> entries_equal_to(const std::vector<MemoryEntry>& entries, std::string_view text) {
  std::vector<const MemoryEntry*> matches;
  for (const auto& entry : entries) {
    if (entry.text == text) matches.push_back(&entry);
  }
  return matches;
}

// The source's content with one line dropped (delete) or rewritten (replace).
std::string rebuild_source(std::string_view content, std::size_t line, const std::optional<std::string>& replacement) {
  std::string rebuilt;
  // Pieces keep their own line endings, so joining the untouched ones reproduces the rest of the
  // file byte for byte, even with mixed endings.
  const auto pieces = memory_pieces(content);
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    const std::string_view piece = pieces[index];
    if (index != line) {
      rebuilt += piece;
      continue;
    }
    if (!replacement) continue;
    // An entry line is never blank, so its trimmed text starts after the indentation.
    const std::string_view after_indent =
        piece.substr(static_cast<std::size_t>(trim_white_space(piece).data() - piece.data()));
    // The "- " marker is kept but the indentation before it is not: replacing "  - old\r\n" with
    // "new" gives "- new\r\n".
    if (after_indent.starts_with("- ")) rebuilt += "- ";
    rebuilt += *replacement;
    // "\r\n" is tested first because it also ends with '\n'; in the other order a Windows line
    // ending would become a plain one. A last line without an ending stays without one.
    if (piece.ends_with("\r\n")) {
      rebuilt += "\r\n";
    } else if (piece.ends_with('\n')) {
      rebuilt += '\n';
    }
  }
  return rebuilt;
}

// Whole contents are counted, so list markers, blank lines and line endings use up the limit too.
std::size_t total_characters(const std::vector<MemorySource>& sources) {
  std::size_t total = 0;
  for (const auto& source : sources) total += scalar_count(source.content);
  return total;
}

Json project_name_of(const std::optional<Json>& project_info) {
  const std::string* name = project_info ? json_text_member(*project_info, "projectName") : nullptr;
  return name ? Json(*name) : Json(nullptr);
}

// The order matters: the size, link and content checks come before anything is created or
// replaced, so a refusal by them leaves the disk untouched. The target's content must be exactly
// what was loaded, as it is the baseline for the comparison.
std::expected<void, std::string> write_checked(const MemorySource& target, std::string_view new_content) {
  if (new_content.size() > kMemoryFileLimit) return std::unexpected("Memory file exceeds 1 MiB");
  if (auto refused = refuse_linked_path(target.path); !refused) return refused;
  const auto current = read_text_or_empty(target.path);
  if (!current) return std::unexpected(current.error());
  // This also notices a file that was removed after loading, since it now reads as empty. A file
  // that was missing at loading and still is compares equal and gets created.
  if (*current != target.content) return std::unexpected(std::string(kMemoryChanged));
  const fs::path parent = target.path.parent_path();
  if (parent.empty()) return std::unexpected("Missing memory directory");
  if (auto ensured = ensure_private_dir(parent); !ensured) return ensured;
  if (auto written = write_private_file_atomically(target.path, new_content); !written) return written;
  const auto readback = read_text_or_empty(target.path);
  if (!readback) return std::unexpected(readback.error());
  // Nothing is rolled back here, so the file's state is uncertain; the caller reports it as
  // MEMORY_OUTCOME_UNKNOWN instead of as a failed write.
  if (*readback != new_content) return std::unexpected(std::string(kReadbackMismatch));
  return {};
}

// Refusals stop at the first test, and data is looked up only once it is known to exist. A
// successful reply with any action other than "noop" counts as a change.
bool changed_memory(const Json& reply) {
  return reply.value("ok", false) && reply.contains("data") && reply["data"].value("action", "") != "noop";
}

// The change decided for one source: its new content and what the reply reports.
struct PlannedEdit {
  std::size_t target = 0;
  std::string new_content;
  std::string action;
  // For a deletion this is the stored entry's text, which can differ from the requested one when
  // the match came from decoding markup.
  std::string reply_text;
};

// Replace or delete the one entry equal to `entry` (or to its decoded markup).
std::variant<Json, PlannedEdit> plan_entry_edit(const std::vector<MemorySource>& sources,
                                                const std::vector<MemoryEntry>& entries, const std::string& entry,
                                                const std::string& conclusion) {
  // The literal text is tried first, so an entry that really contains markup stays reachable. A
  // request for "R&amp;D" finds that very text if stored, and otherwise falls back to "R&D".
  auto matches = entries_equal_to(entries, entry);
  if (matches.empty()) {
    const std::string decoded = unescape_memory_markup(entry);
    if (decoded != entry) matches = entries_equal_to(entries, decoded);
  }
  if (matches.empty()) {
    Json listed = Json::array();
    for (std::size_t index = 0; index < entries.size() && index < kListedEntries; ++index) {
      listed.push_back(entries[index].text);
    }
    Json reply = refusal("MEMORY_NOT_FOUND", "Memory not found; use an existing entry.");
    reply["error"]["entries"] = std::move(listed);
    return reply;
  }
  // Entries of all loaded sources are searched together, so the same line in two account files is
  // ambiguous too, and neither is touched.
  if (matches.size() > 1) return refusal("MEMORY_AMBIGUOUS", "Multiple entries match; choose a unique entry.");
  const MemoryEntry& match = *matches.front();
  const bool deleting = conclusion.empty();
  return PlannedEdit{match.source,
                     rebuild_source(sources[match.source].content, match.line,
                                    deleting ? std::nullopt : std::optional<std::string>(conclusion)),
                     deleting ? "delete" : "replace", deleting ? match.text : conclusion};
}

// Append to MEMORY.md (account, created in front when missing) or to the project's KIV.md.
std::expected<PlannedEdit, std::string> plan_append(const KivFilesState& state, std::string_view account_id,
                                                    bool account_scope, std::vector<MemorySource>& sources,
                                                    const std::string& conclusion) {
  std::size_t target = 0;
  if (account_scope) {
    auto main_file = std::find_if(sources.begin(), sources.end(), [](const auto& s) { return s.name == "MEMORY.md"; });
    if (main_file == sources.end()) {
      auto path = account_memory_file_path(state.system_root, account_id, "MEMORY.md");
      if (!path) return std::unexpected(path.error());
      // Adds the file to the list in memory only; write_checked creates it on disk. Inserting in
      // front shifts the other sources by one, so positions in entries parsed earlier no longer
      // fit, and the target is computed from the returned iterator afterwards.
      main_file = sources.insert(sources.begin(), MemorySource{"MEMORY.md", std::move(*path), ""});
    }
    target = static_cast<std::size_t>(main_file - sources.begin());
  }
  return PlannedEdit{target, append_memory_line(sources[target].content, conclusion), "append", conclusion};
}

// The refusal of input that is no single short conclusion, or of an unknown scope.
std::optional<Json> input_refusal(const std::string& conclusion, const std::optional<std::string>& entry,
                                  std::string_view scope) {
  // An empty conclusion is refused only without an entry; with one it means delete.
  if (!valid_conclusion(conclusion) || (entry && !valid_conclusion(*entry)) || (!entry && conclusion.empty())) {
    return refusal("INVALID_MEMORY_INPUT", kBadInput);
  }
  if (scope != "account" && scope != "project") {
    return refusal("INVALID_MEMORY_INPUT", "Memory scope must be account or project.");
  }
  return std::nullopt;
}

}  // namespace

// Texts not recognised here, such as the size limit or an I/O error, end in the general
// MEMORY_WRITE_FAILED reply, and their detail is not passed on.
Json memory_change_failure_reply(std::string_view text) {
  if (text == kMemoryChanged) return refusal("MEMORY_CONFLICT", "Memory changed while saving; reload and retry.");
  if (text == kReadbackMismatch) {
    return refusal("MEMORY_OUTCOME_UNKNOWN", "Memory write could not be verified; reload before retrying.");
  }
  if (text == kInvalidProjectPath) {
    return refusal("INVALID_PROJECT_PATH", "The current project path is invalid; reopen the project and retry.");
  }
  return refusal("MEMORY_WRITE_FAILED", "Memory write failed; reload before retrying.");
}

// Decoded output is not scanned again: "&amp;lt;" becomes "&lt;", not "<". An unknown entity is
// copied unchanged, character by character.
std::string unescape_memory_markup(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  std::string decoded;
  std::size_t index = 0;
  while (index < text.size()) {
    bool replaced = false;
    for (const auto& [entity, character] : kEntities) {
      if (text.substr(index).starts_with(entity)) {
        decoded += character;
        index += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) decoded += text[index++];
  }
  return decoded;
}

// There are three outcomes: an error text when loading or path work fails, a Json reply when
// nothing is to be written, and a MemoryWrite otherwise.
std::expected<MemoryChangePlan, std::string> plan_memory_change(const KivFilesState& state, std::string_view account_id,
                                                                std::string_view text, std::string_view scope,
                                                                const std::optional<std::string>& replaces,
                                                                const std::optional<Json>& project_info) {
  const std::string conclusion(trim_white_space(text));
  std::optional<std::string> target_entry;
  // A blank replaces counts as absent, so the request becomes an append, or is refused if the text
  // is blank as well.
  if (replaces && !trim_white_space(*replaces).empty()) target_entry = std::string(trim_white_space(*replaces));
  // Runs before any file is read, and leaves "project" as the only scope other than "account" for
  // the choices below.
  if (auto refused = input_refusal(conclusion, target_entry, scope)) return *refused;
  const bool account_scope = scope == "account";

  auto loaded =
      account_scope ? load_account_sources(state.system_root, account_id) : load_project_sources(state, project_info);
  if (!loaded) return std::unexpected(loaded.error());
  std::vector<MemorySource> sources = std::move(*loaded);
  const auto entries = parse_entries(sources);

  PlannedEdit edit;
  if (target_entry) {
    auto planned = plan_entry_edit(sources, entries, *target_entry, conclusion);
    if (auto* reply = std::get_if<Json>(&planned)) return std::move(*reply);
    edit = std::move(std::get<PlannedEdit>(planned));
  } else {
    // An equal entry in any loaded source is enough, so a conclusion already kept in another
    // account file is not added to MEMORY.md again.
    if (!entries_equal_to(entries, conclusion).empty()) {
      return Json{{"ok", true},
                  {"data",
                   {{"action", "noop"},
                    {"text", conclusion},
                    {"scope", scope},
                    {"projectName", project_name_of(project_info)}}}};
    }
    auto planned = plan_append(state, account_id, account_scope, sources, conclusion);
    if (!planned) return std::unexpected(planned.error());
    edit = std::move(*planned);
  }

  const std::size_t current = total_characters(sources);
  // The subtraction cannot go below zero, because the target's content is part of current. With
  // 7990 characters in total and a target growing from 3000 to 3050, proposed is 8040.
  const std::size_t proposed = current - scalar_count(sources[edit.target].content) + scalar_count(edit.new_content);
  const std::size_t limit = account_scope ? kAccountLimit : kProjectLimit;
  // Only growth is refused, so memory already over its limit can still be reduced: for an account,
  // going from 8100 to 8050 passes with a warning, while 7990 to 8040 is refused.
  if (proposed > current && proposed > limit) {
    Json reply =
        refusal("MEMORY_LIMIT_EXCEEDED", "Memory is full; consolidate or delete outdated entries before adding more.");
    reply["error"]["scope"] = scope;
    reply["error"]["limit"] = limit;
    reply["error"]["currentCharacters"] = current;
    reply["error"]["proposedCharacters"] = proposed;
    return reply;
  }
  const Json warning = proposed > limit
                           ? Json("Memory exceeds its context limit; consolidate or delete outdated entries.")
                           : Json(nullptr);
  // The reply already claims a verified write although nothing has been written yet, so it must
  // not reach anyone before commit_memory_change succeeds.
  Json reply{{"ok", true},
             {"data",
              {{"action", edit.action},
               {"text", edit.reply_text},
               {"scope", scope},
               {"projectName", project_name_of(project_info)},
               {"warning", warning}}},
             {"evidence", {{"verified", true}}}};
  // The source moves along with its loaded content, which write_checked needs as its baseline.
  return MemoryWrite{std::move(sources[edit.target]), std::move(edit.new_content), std::move(reply)};
}

// A plan that holds a Json reply is returned as a value even if it is a refusal, so success here
// does not mean that a file changed. Committing one plan twice fails the second time if the
// content differed, as the file no longer matches the baseline.
std::expected<Json, std::string> commit_memory_change(const MemoryChangePlan& plan) {
  const auto* write = std::get_if<MemoryWrite>(&plan);
  if (write == nullptr) return std::get<Json>(plan);
  if (auto written = write_checked(write->target, write->new_content); !written) {
    return std::unexpected(written.error());
  }
  return write->reply;
}

// Planning and committing share the caller's lock, so other holders of that lock cannot come
// between them; the comparison in write_checked covers changes made without it.
std::expected<Json, std::string> apply_memory_change(KivFilesState& state, std::string_view account_id,
                                                     std::string_view text, std::string_view scope,
                                                     const std::optional<std::string>& replaces,
                                                     const std::optional<Json>& project_info) {
  auto plan = plan_memory_change(state, account_id, text, scope, replaces, project_info);
  if (!plan) return std::unexpected(plan.error());
  return commit_memory_change(*plan);
}

Json remember_memory(const std::shared_ptr<KivFilesState>& state, AeProjectSource* ae, const RememberRequest& request,
                     const EmitMemoryChanged& emit) {
  const std::string scope = request.scope.value_or("account");
  std::optional<Json> project_info;
  if (scope == "project") {
    // A missing source and a failed query end in the same refusal, before any state is touched.
    auto info = ae ? ae->read_project_info() : std::expected<Json, std::string>(std::unexpected("no runtime"));
    if (!info) {
      return refusal("NO_ACTIVE_PROJECT", "Connect After Effects and open a project before saving project memory.");
    }
    project_info = std::move(*info);
  }
  auto answer = with_files_state(state, [&](KivFilesState& locked) -> std::expected<Json, std::string> {
    if (project_info) {
      auto project_path = project_path_from_info(*project_info);
      // Only a path that fails normalisation stops the change; any other projectPath
      // (absent, null, not a text, empty) clears the current project.
      if (!project_path && project_path.error() == kInvalidProjectPath) return std::unexpected(project_path.error());
      // Has to come before the change, which resolves the project's paths from this state. It
      // stays in effect even when the change is then refused.
      set_current_project(locked, project_path ? std::move(*project_path) : std::nullopt);
    }
    // Absent text becomes empty, which deletes the entry named by replaces and is refused without
    // one.
    return apply_memory_change(locked, request.account_id, request.text.value_or(""), scope, request.replaces,
                               project_info);
  });
  if (!answer) return memory_change_failure_reply(answer.error());
  // Sent after with_files_state has returned. A project change is announced with the account's
  // payload as well.
  if (changed_memory(*answer)) emit_memory_changed(emit, memory_changed_payload(request.account_id));
  return std::move(*answer);
}

// Returns false at the first equal line without writing, and true only after the readback matched.
// Failures are plain error texts rather than refusal replies, and growth is bounded by
// kMemoryFileLimit.
std::expected<bool, std::string> remember_account_memory_entry(const fs::path& root, std::string_view account_id,
                                                               std::string_view text) {
  const std::string conclusion(trim_white_space(text));
  if (conclusion.empty() || !valid_conclusion(conclusion)) {
    return std::unexpected("Expected one memory conclusion of at most 200 characters");
  }
  const auto names = list_account_memory_files(root, account_id);
  if (!names) return std::unexpected(names.error());
  bool has_main = false;
  for (const auto& name : *names) {
    if (is_conflict_copy(name)) continue;
    has_main = has_main || name == "MEMORY.md";
    const auto content = read_account_memory_file(root, account_id, name);
    if (!content) return std::unexpected(content.error());
    for (std::string_view piece : memory_pieces(*content)) {
      if (piece.ends_with("\r\n")) {
        piece.remove_suffix(2);
      } else if (piece.ends_with('\n')) {
        piece.remove_suffix(1);
      }
      // Compares the whole line after trimming, so indentation and trailing spaces do not make a
      // line count as new.
      if (trim_white_space(piece) == conclusion) return false;
    }
  }
  const auto path = account_memory_file_path(root, account_id, "MEMORY.md");
  if (!path) return std::unexpected(path.error());
  std::string content;
  // Without a MEMORY.md the content starts empty and the write creates the file. has_main is
  // reliable here because the loop leaves early only by returning.
  if (has_main) {
    auto current = read_account_memory_file(root, account_id, "MEMORY.md");
    if (!current) return std::unexpected(current.error());
    content = std::move(*current);
  }
  const std::string appended = append_memory_line(content, conclusion);
  if (appended.size() > kMemoryFileLimit) return std::unexpected("Memory file exceeds 1 MiB");
  if (path->parent_path().empty()) return std::unexpected("Missing memory directory");
  if (auto ensured = ensure_private_dir(path->parent_path()); !ensured) return std::unexpected(ensured.error());
  if (auto written = write_private_file_atomically(*path, appended); !written) return std::unexpected(written.error());
  const auto readback = read_account_memory_file(root, account_id, "MEMORY.md");
  if (!readback) return std::unexpected(readback.error());
  if (*readback != appended) return std::unexpected(std::string(kReadbackMismatch));
  return true;
}

// A false answer is a success meaning that the line was already there, so no event is sent for it.
// Errors are handed on as they are, without memory_change_failure_reply.
std::expected<Json, std::string> remember_account_memory(const std::shared_ptr<KivFilesState>& state,
                                                         std::string_view account_id, std::string_view text,
                                                         const EmitMemoryChanged& emit) {
  auto appended = with_files_state(state, [&](KivFilesState& locked) {
    return remember_account_memory_entry(locked.system_root, account_id, text);
  });
  if (!appended) return std::unexpected(appended.error());
  if (*appended) emit_memory_changed(emit, memory_changed_payload(account_id));
  return Json(*appended);
}

}  // namespace kiv
