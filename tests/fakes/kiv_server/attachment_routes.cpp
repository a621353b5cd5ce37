/*
 * Answers attachment requests for a fake server and plays the object storage that uploads go to.
 * attachment_route keeps no state: it matches method and path and builds a reply from the request
 * and the given AttachmentRoutes. FakeObjectStorage runs its own server, whose worker threads call
 * answer() while the test changes rules or reads objects, so one mutex guards both. An upload is
 * stored after the stall, header and signature checks have passed.
 */
#include "fakes/kiv_server/attachment_routes.hpp"

#include <cctype>

namespace kiv::testing {
namespace {

using nlohmann::json;

constexpr std::string_view kAttachmentsPrefix = "/api/attachments/";

ScriptedReply json_reply(const json& body, int status = 200) { return ScriptedReply{.status = status, .body = body.dump()}; }

// Header names are case-insensitive, so "X-Kiv-Id" has to match too. The cast is needed because
// tolower is undefined for negative char values.
bool is_kiv_header(const std::string& name) {
  std::string lower;
  for (const char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower == "authorization" || lower.starts_with("x-kiv-");
}

}  // namespace

std::optional<ScriptedReply> attachment_route(const AttachmentRoutes& routes, const RecordedRequest& request) {
  // Drops the query; without a '?' find returns npos and the whole path is kept.
  const std::string path = request.path.substr(0, request.path.find('?'));
  if (request.method == "POST" && path == "/api/attachments/presign") {
    return json_reply(routes.presign_reply, routes.presign_status);
  }
  if (request.method == "POST" && path.starts_with(kAttachmentsPrefix) && path.ends_with("/complete")) {
    if (routes.complete_body) return ScriptedReply{.body = *routes.complete_body};
    const json digest = json::parse(request.body, nullptr, false);
    // The 9 is the length of "/complete". For "/api/attachments/att-1/complete", 31 characters
    // less the prefix's 17 and these 9 leaves 5, "att-1".
    const std::string id = path.substr(kAttachmentsPrefix.size(), path.size() - kAttachmentsPrefix.size() - 9);
    return json_reply({{"id", id},
                       {"sha256", digest.value("sha256", "")},
                       {"sizeBytes", digest.value("sizeBytes", 0)},
                       {"status", "ready"}});
  }
  if (request.method == "POST" && path == "/api/attachments") {
    const auto file = request.files.find("file");
    if (file == request.files.end()) return json_reply({{"error", {{"code", "file_missing"}}}}, 400);
    return json_reply({{"filename", file->second.filename}, {"id", "att-multipart"}, {"sizeBytes", file->second.content.size()}});
  }
  if (request.method == "DELETE" && path.starts_with(kAttachmentsPrefix)) {
    return json_reply({{"deleted", path.substr(kAttachmentsPrefix.size())}});
  }
  if (request.method == "POST" && path == "/api/images/prompts") {
    const json body = json::parse(request.body, nullptr, false);
    return json_reply({{"prompt", "designed: " + body.value("brief", std::string())}});
  }
  // No match, so the caller can try its other routes.
  return std::nullopt;
}

FakeObjectStorage::FakeObjectStorage(ObjectStorageRules rules)
    : rules_(std::move(rules)), server_([this](const RecordedRequest& request) { return answer(request); }) {}

void FakeObjectStorage::set_rules(ObjectStorageRules rules) {
  std::lock_guard lock(mutex_);
  rules_ = std::move(rules);
}

// Returns a copy, since a later upload may change the map once the lock is released.
std::optional<std::string> FakeObjectStorage::object(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = objects_.find(path);
  if (found == objects_.end()) return std::nullopt;
  return found->second;
}

void FakeObjectStorage::clear_objects() {
  std::lock_guard lock(mutex_);
  objects_.clear();
}

ScriptedReply FakeObjectStorage::answer(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  // Checked before the signature, so while stalling even an unsigned upload gets no answer.
  if (rules_.stall) return ScriptedReply{.never_answer = true};
  bool foreign = false;
  for (const auto& [name, value] : request.headers) foreign = foreign || is_kiv_header(name);
  // A missing signature header compares unequal and is refused as well. One Kiv-Server header is
  // enough for a 403, which exposes a client that sends its own credentials along to the storage.
  if (foreign || request.header(kStorageSignatureHeader) != rules_.signature) {
    return ScriptedReply{.status = 403, .body = "signature does not match", .content_type = "text/plain"};
  }
  // Keyed by the recorded path, which includes any query string; a failing status leaves an
  // earlier object in place.
  if (rules_.status >= 200 && rules_.status <= 299) objects_[request.path] = request.body;
  return ScriptedReply{.status = rules_.status, .body = "", .content_type = "text/plain"};
}

}  // namespace kiv::testing
