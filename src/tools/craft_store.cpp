/*
 * Keeps Craft candidates in one JSON Lines file per account below a given root. Changes go through
 * update_candidates, which reads the whole file, edits the values in memory and writes them all
 * back under one process-wide lock; load_craft_candidates reads under the same lock. A new record
 * starts with a null syncedAt, which mark_craft_candidates_synced later replaces with a time,
 * while record_craft_sync_error marks a record as invalid. Failures travel back as texts.
 */
#include "tools/craft_store.hpp"

#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "backend/shared_helpers.hpp"
#include "base/app_version.hpp"
#include "base/bounded_json.hpp"
#include "base/error_result.hpp"
#include "base/path_segment.hpp"
#include "base/sha256.hpp"
#include "base/unicode.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"
#include "store/store_paths.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// A plain lock: a failed operation reports its own error and leaves the lock usable, and
// the file is only ever replaced atomically, so nothing half-done can be seen after it.
std::mutex& craft_store_lock() {
  static std::mutex lock;
  return lock;
}

// The caller must already hold the store lock. The resolved path is handed back through file so
// that update_candidates writes to the very path it read.
std::expected<std::vector<Json>, std::string> read_locked(const fs::path& root, std::string_view account,
                                                         fs::path& file) {
  auto path = craft_candidates_path(root, account);
  if (!path) return error_result(path.error());
  file = std::move(*path);
  return read_craft_candidates(file);
}

std::expected<void, std::string> write_candidates(const fs::path& file, const std::vector<Json>& values) {
  // All values are encoded before the disk is touched, so a value that can't be encoded leaves the
  // existing file as it was.
  auto text = encode_jsonl_lines(values);
  if (!text) return error_result(text.error());
  std::error_code error;
  // An account's first record may find no account folder yet.
  fs::create_directories(file.parent_path(), error);
  if (error) return error_result(os_error_text(error));
  return write_private_file_atomically(file, *text);
}

// Reads, changes and rewrites one account's file under the store lock.
template <class Change>
std::expected<void, std::string> update_candidates(const fs::path& root, std::string_view account, Change change) {
  // The mutex is not recursive and is held while change runs, so change must not call a function
  // that takes the store lock, such as load_craft_candidates.
  std::lock_guard lock(craft_store_lock());
  fs::path file;
  auto values = read_locked(root, account, file);
  // A failed read returns before the write, so a file that is too large or has a broken line is
  // not overwritten.
  if (!values) return error_result(values.error());
  change(*values);
  // The file is rewritten even when change left the values alone, as it does for a duplicate.
  return write_candidates(file, *values);
}

bool valid_agent_text(const Json& arguments, std::string_view key) {
  const auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_string()) return false;
  const auto& text = found->get_ref<const std::string&>();
  // The limit counts UTF-16 units of the untrimmed text, 300 included. A character outside the
  // basic plane counts as two, so 150 such emoji fit and 151 do not.
  return !trim_white_space(text).empty() && utf16_length(text) <= 300;
}

std::expected<void, std::string> check_candidate_arguments(const Json& arguments) {
  if (!arguments.is_object()) return error_result("Invalid Craft candidate");
  // Unknown fields are refused because the arguments are later copied whole into the stored
  // record; a syncError passed in, for example, would otherwise be stored with it.
  for (const auto& [key, value] : arguments.items()) {
    if (key != "userDoing" && key != "kivDid" && key != "userExpects" && key != "topicHint") {
      return error_result("Invalid Craft candidate field");
    }
  }
  for (const std::string_view key : {"userDoing", "kivDid", "userExpects"}) {
    if (!valid_agent_text(arguments, key)) return error_result("Invalid " + std::string(key));
  }
  // The hint may be absent or empty, but when present it must be a text of at most 100 UTF-16
  // units.
  const auto hint = arguments.find("topicHint");
  if (hint != arguments.end() && (!hint->is_string() || utf16_length(hint->get_ref<const std::string&>()) > 100)) {
    return error_result("Invalid topicHint");
  }
  return {};
}

// A record that is no object, an absent member and a stored null all come back as null, so callers
// need only test the type they want.
Json member_or_null(const Json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  const auto found = record.find(key);
  return found == record.end() ? Json(nullptr) : *found;
}

}  // namespace

std::expected<fs::path, std::string> craft_candidates_path(const fs::path& root, std::string_view account) {
  // The account becomes a folder name, so it has to pass as a path segment before it is joined to
  // the root.
  auto segment = validate_path_segment(account, "accountId");
  if (!segment) return error_result(segment.error());
  fs::path file = root / "accounts" / *segment / "craft-candidates.jsonl";
  if (auto unlinked = refuse_linked_path(file); !unlinked) return error_result(unlinked.error());
  return file;
}

std::expected<std::vector<Json>, std::string> read_craft_candidates(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  // A missing file means no candidates yet, which lets the first record be added without any
  // setup.
  if (error == std::errc::no_such_file_or_directory) return std::vector<Json>{};
  if (error) return error_result(os_error_text(error));
  // The size is checked before loading, so an oversized file is never read into memory; a file of
  // exactly the limit passes.
  if (size > kMaxCraftCandidateFileBytes) return error_result("Craft candidates exceed 64 MiB");
  std::ifstream in(file, std::ios::binary);
  if (!in) return error_result(os_error_text(errno));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return error_result(os_error_text(errno));
  const std::string text = std::move(buffer).str();
  if (!is_valid_utf8(text)) return error_result("stream did not contain valid UTF-8");
  std::vector<Json> values;
  std::size_t start = 0;
  // Splits on line feeds, dropping one trailing carriage return and skipping blank lines; the last
  // line needs no line feed. For "{}", CR, LF, "{}" the first end is 3 and start becomes 4; then
  // no line feed is found, end becomes 6 and start 7, past the size, which ends the loop.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    if (trim_white_space(line).empty()) continue;
    auto value = parse_bounded_json(line);
    // One unreadable line fails the whole read. Skipping it would delete it at the next update,
    // which writes back only the values read here.
    if (!value) return error_result(value.error());
    values.push_back(std::move(*value));
  }
  return values;
}

std::expected<std::string, std::string> encode_jsonl_lines(const std::vector<Json>& values) {
  std::string text;
  try {
    for (const auto& value : values) {
      // dump without indentation escapes line breaks inside texts, so each value stays on one
      // line. It throws on invalid UTF-8, which the catch turns into an error text.
      text += value.dump();
      text += '\n';
    }
  } catch (const Json::exception& fault) {
    return error_result(fault.what());
  }
  return text;
}

// Gives the key for spotting duplicates: a hash over three fields, with topicHint left out.
// Hashing them as a JSON array keeps their borders, so "ab", "c" and "a", "bc" give different
// keys.
std::string craft_candidate_fields_text(const Json& record) {
  const Json fields = Json::array(
      {member_or_null(record, "userDoing"), member_or_null(record, "kivDid"), member_or_null(record, "userExpects")});
  return sha256_hex(fields.dump());
}

std::expected<bool, std::string> record_craft_candidate(const fs::path& root, std::string_view account,
                                                        const CraftRecording& recording) {
  // Bad arguments are refused before the lock is taken or the file is read.
  if (auto checked = check_candidate_arguments(recording.arguments); !checked) return error_result(checked.error());
  const std::string key = craft_candidate_fields_text(recording.arguments);
  bool added = false;
  auto written = update_candidates(root, account, [&](std::vector<Json>& values) {
    // A duplicate needs both the same session and the same key, so equal texts from another
    // session are stored again. The early return leaves added false.
    for (const auto& value : values) {
      const Json session = member_or_null(value, "sessionId");
      if (session.is_string() && session.get_ref<const std::string&>() == recording.session_id &&
          craft_candidate_fields_text(value) == key) {
        return;
      }
    }
    // The record starts as the checked arguments, and the fields set below are added to it. A
    // missing or wrongly typed aeState or consultedRuleIds becomes an empty object or array.
    Json record = recording.arguments;
    const Json state = member_or_null(recording.craft, "aeState");
    const Json rules = member_or_null(recording.craft, "consultedRuleIds");
    record["aeState"] = state.is_object() ? state : Json::object();
    record["appVersion"] = std::string(kAppVersion);
    record["consultedRuleIds"] = rules.is_array() ? rules : Json::array();
    record["createdAt"] = utc_timestamp_now();
    record["id"] = random_uuid_v4();
    record["sessionId"] = recording.session_id;
    record["syncedAt"] = nullptr;
    record["turnId"] = recording.run_id;
    values.push_back(std::move(record));
    added = true;
  });
  // added is set before the file is written, so it only counts once the write has succeeded.
  if (!written) return error_result(written.error());
  return added;
}

// A missing or non-text agent counts as not allowed. record_craft_candidate does not ask this
// itself, so its caller has to.
bool craft_agent_may_record(const Json& craft) {
  const Json agent = member_or_null(craft, "agent");
  return agent.is_string() && agent.get_ref<const std::string&>() == "main";
}

Json craft_not_main_agent_answer() {
  return Json{{"data", {{"text", "只有主对话可以记录经验。"}}}, {"ok", true}};
}

std::expected<Json, std::string> suggest_craft_answer(const fs::path& root, std::string_view account,
                                                      const CraftRecording& recording) {
  auto added = record_craft_candidate(root, account, recording);
  if (!added) return error_result(added.error());
  // A duplicate is also answered with ok true; only added and the text tell the two cases apart.
  return Json{{"data", {{"added", *added}, {"text", *added ? "已记录，等待审核" : "本会话已记录相同内容"}}},
              {"evidence", {{"verified", true}}},
              {"ok", true}};
}

std::expected<std::size_t, std::string> count_craft_candidates(const fs::path& root, std::string_view account) {
  auto values = load_craft_candidates(root, account);
  if (!values) return error_result(values.error());
  // Counts all stored records, synced ones included, by reading and parsing the whole file; a
  // missing file gives 0.
  return values->size();
}

std::expected<std::vector<Json>, std::string> load_craft_candidates(const fs::path& root, std::string_view account) {
  // The lock is taken here and not in read_locked, because update_candidates calls that one with
  // the lock already held.
  std::lock_guard lock(craft_store_lock());
  fs::path file;
  return read_locked(root, account, file);
}

Json candidate_for_upload(const Json& record) {
  // Works on a copy, so the stored record keeps its sync fields; erasing an absent key does
  // nothing.
  Json copy = record;
  if (copy.is_object()) {
    copy.erase("syncedAt");
    copy.erase("syncError");
  }
  return copy;
}

// True for a failure text whose status is a 4xx that blames the request itself: 422 gives true,
// while 500 or a status written as text gives false. In HTTP the five excluded codes concern
// credentials, access, a missing target, a timeout and rate limiting, not the content sent.
bool candidate_status_field(std::string_view failure_text) {
  const Json envelope = parse_bounded_json_or_discarded(failure_text);
  if (!envelope.is_object()) return false;
  const auto status = envelope.find("status");
  if (status == envelope.end() || !status->is_number_unsigned()) return false;
  const auto value = status->get<std::uint64_t>();
  if (value < 400 || value > 499) return false;
  return value != 401 && value != 403 && value != 404 && value != 408 && value != 429;
}

std::expected<void, std::string> mark_craft_candidates_synced(const fs::path& root, std::string_view account,
                                                              const std::vector<Json>& sent, const Json& reply) {
  const Json accepted = member_or_null(reply, "acceptedIds");
  if (!accepted.is_array()) return error_result("Invalid Craft acknowledgement");
  std::vector<Json> sent_ids;
  // Every sent id must be acknowledged before anything is marked: with a and b sent and only a
  // accepted, the call fails and neither is stamped. Additional accepted ids are ignored.
  for (const auto& record : sent) {
    Json id = member_or_null(record, "id");
    if (std::find(accepted.begin(), accepted.end(), id) == accepted.end()) {
      return error_result("Incomplete Craft acknowledgement");
    }
    sent_ids.push_back(std::move(id));
  }
  // The file is read afresh under the lock, so records added since the sent list was loaded are
  // kept and stay unmarked.
  return update_candidates(root, account, [&](std::vector<Json>& values) {
    const std::string now = utc_timestamp_now();
    for (auto& value : values) {
      if (!value.is_object()) continue;
      const Json id = member_or_null(value, "id");
      if (std::find(sent_ids.begin(), sent_ids.end(), id) != sent_ids.end()) value["syncedAt"] = now;
    }
  });
}

std::expected<void, std::string> record_craft_sync_error(const fs::path& root, std::string_view account,
                                                         const Json& sent) {
  const Json sent_id = member_or_null(sent, "id");
  // Only the error mark is set and syncedAt is left alone. If no record has the id, the values are
  // written back unchanged and the call still succeeds.
  return update_candidates(root, account, [&](std::vector<Json>& values) {
    for (auto& value : values) {
      if (value.is_object() && member_or_null(value, "id") == sent_id) value["syncError"] = "invalid_candidate";
    }
  });
}

}  // namespace kiv
