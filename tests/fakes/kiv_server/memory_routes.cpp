/*
 * Keeps versioned memory records per account and answers the memory API from them. A request is
 * first matched by path, then tied to an account by its bearer token, and only then listed, read
 * or written under the mutex. Writes use optimistic locking: the client sends the version it last
 * saw, and a mismatch is refused without changing the record's version or content. The control
 * route works on the same records but skips both the token and the version check, so a test can
 * set up any state.
 */
#include "fakes/kiv_server/memory_routes.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace kiv::testing {
namespace {

using nlohmann::json;

constexpr std::string_view kListingPath = "/api/memory";
constexpr std::string_view kRecordPrefix = "/api/memory/";
constexpr std::string_view kBearer = "Bearer ";

ScriptedReply json_reply(int status, const json& body) { return ScriptedReply{.status = status, .body = body.dump()}; }

ScriptedReply error_reply(int status, std::string_view code, std::string_view message) {
  return json_reply(status, {{"error", {{"code", code}, {"message", message}}}});
}

std::string path_of(const RecordedRequest& request) { return request.path.substr(0, request.path.find('?')); }

// The token itself serves as the account key, without being verified. A header with nothing after
// "Bearer " counts as no login.
std::optional<std::string> account_of(const RecordedRequest& request) {
  const auto authorization = request.header("Authorization");
  if (!authorization || !authorization->starts_with(kBearer) || authorization->size() == kBearer.size()) return std::nullopt;
  return authorization->substr(kBearer.size());
}

// Returns the first match as sent, without percent-decoding, or an empty string when the key is
// absent. For "/__fake/memory?account=abc" the pair is "account=abc" and the result "abc".
std::string query_value(const std::string& path, std::string_view key) {
  const auto query = path.find('?');
  if (query == std::string::npos) return {};
  const std::string needle = std::string(key) + "=";
  for (std::size_t start = query + 1; start < path.size();) {
    // The last pair has no '&' after it, so npos is capped to the path's length; start then moves
    // past the end and the loop stops.
    const auto end = std::min(path.find('&', start), path.size());
    const std::string_view pair(path.data() + start, end - start);
    if (pair.starts_with(needle)) return std::string(pair.substr(needle.size()));
    start = end + 1;
  }
  return {};
}

json content_json(const std::optional<std::string>& content) { return content ? json(*content) : json(nullptr); }

}  // namespace

// Looks the kind up with find, so reading an unknown one reports version 0 and null content
// without creating a record. The caller must hold mutex_.
ScriptedReply MemoryRoutes::record_reply(const Account& account, const std::string& kind) const {
  const auto found = account.find(kind);
  const Record record = found == account.end() ? Record{} : found->second;
  return json_reply(200, {{"kind", kind}, {"version", record.version}, {"content", content_json(record.content)}});
}

// Handles PUT and DELETE alike; only PUT needs a text content. The caller must already hold
// mutex_, which is not recursive, so locking again here would deadlock.
ScriptedReply MemoryRoutes::write(Account& account, const std::string& kind, const RecordedRequest& request) {
  const json body = json::parse(request.body, nullptr, false);
  const bool put = request.method == "PUT";
  if (!body.is_object() || !body.contains("version") || !body["version"].is_number_integer() ||
      (put && !(body.contains("content") && body["content"].is_string()))) {
    return error_reply(400, "invalid_memory_request", "The memory request is not valid.");
  }
  // A new kind starts at version 0, so its first write has to send version 0.
  Record& record = account[kind];
  if (body["version"].get<long long>() != record.version) {
    return error_reply(409, "memory_version_conflict", "The memory record has a newer version.");
  }
  // A delete raises the version too: deleting at version 3 leaves version 4 with null content, and
  // the record stays in the listing. A client still holding version 3 then gets a 409.
  record.version += 1;
  record.content = put ? std::optional<std::string>(body["content"].get<std::string>()) : std::nullopt;
  return record_reply(account, kind);
}

std::optional<ScriptedReply> MemoryRoutes::answer(const RecordedRequest& request) {
  const std::string path = path_of(request);
  const bool listing = path == kListingPath;
  // Nothing is returned for foreign paths before the login check, so other routes are not answered
  // with a 401 from here.
  if (!listing && !path.starts_with(kRecordPrefix)) return std::nullopt;
  const auto account_id = account_of(request);
  if (!account_id) return error_reply(401, "kiv_login_required", "Kiv login is required.");
  std::lock_guard lock(mutex_);
  Account& account = accounts_[*account_id];
  if (listing) {
    if (request.method != "GET") return error_reply(405, "method_not_allowed", "Only GET lists memory.");
    json data = json::array();
    for (const auto& [kind, record] : account) data.push_back({{"kind", kind}, {"version", record.version}});
    return json_reply(200, {{"data", data}});
  }
  const std::string kind = path.substr(kRecordPrefix.size());
  if (request.method == "GET") return record_reply(account, kind);
  if (request.method == "PUT" || request.method == "DELETE") return write(account, kind, request);
  return error_reply(405, "method_not_allowed", "Memory records take GET, PUT and DELETE.");
}

ScriptedReply MemoryRoutes::control(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  if (request.method == "GET") {
    json records = json::object();
    for (const auto& [kind, record] : accounts_[query_value(request.path, "account")]) {
      records[kind] = {{"version", record.version}, {"content", content_json(record.content)}};
    }
    return json_reply(200, records);
  }
  const json body = json::parse(request.body, nullptr, false);
  // The object check must come before the value() calls, which throw on other JSON types. A
  // missing account, kind or version reads as null and fails its type check.
  const bool valid = request.method == "PUT" && body.is_object() && body.value("account", json()).is_string() &&
                     body.value("kind", json()).is_string() && body.value("version", json()).is_number_integer() &&
                     (body.value("content", json()).is_string() || body.value("content", json()).is_null());
  if (!valid) return json_reply(400, {{"error", "PUT {account, kind, version, content} or GET ?account="}});
  Record& record = accounts_[body["account"].get<std::string>()][body["kind"].get<std::string>()];
  // Stored as given, without comparing or raising it, so a test can put a record at any version,
  // for example to provoke a conflict.
  record.version = body["version"].get<long long>();
  record.content = body["content"].is_string() ? std::optional<std::string>(body["content"].get<std::string>()) : std::nullopt;
  return json_reply(200, {{"ok", true}});
}

}  // namespace kiv::testing
