/*
 * Turns the "attachments" object of a JSON script into a reply function placed in front of other
 * routes. The statuses are read and checked once, at set-up, and live with the id counter in a
 * shared state. Each request goes through answer(), which handles presigning, storage and scripted
 * failures, then falls back to attachment_route and finally to the wrapped routes. Upload pacing
 * is worked out separately from the same script.
 */
#include "fakes/kiv_server/attachment_script.hpp"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "fakes/kiv_server/attachment_routes.hpp"

namespace kiv::testing {
namespace {

using nlohmann::json;

struct AttachmentScript {
  int presign_status = 200;
  int storage_status = 200;
  int upload_status = 200;
  // Atomic because requests are answered on several worker threads, and two presigns must not get
  // the same id.
  std::atomic<int> next_id{1};
};

ScriptedReply error_reply(int status) {
  const char* code = status == 501 ? "not_implemented" : status == 413 ? "file_too_large" : "fake_failure";
  return ScriptedReply{.status = status, .body = json{{"error", {{"code", code}, {"message", code}}}}.dump()};
}

// A missing key means 200. A value such as "500" in quotes throws during set-up, before a request
// can meet it.
int status_of(const json& entry, const char* key) {
  const json& value = entry.value(key, json(200));
  if (!value.is_number_integer()) throw std::invalid_argument(std::string("attachments: ") + key + " must be an integer");
  return value.get<int>();
}

std::optional<ScriptedReply> answer(AttachmentScript& script, const RecordedRequest& request) {
  const std::string path = request.path.substr(0, request.path.find('?'));
  if (request.method == "POST" && path == "/api/attachments/presign") {
    if (script.presign_status != 200) return error_reply(script.presign_status);
    const std::string id = "att-" + std::to_string(script.next_id++);
    // The Host header carries the address and port the client used, so the upload comes back to
    // this server without its port being known here.
    const std::string host = request.header("Host").value_or("127.0.0.1");
    const json upload = {{"url", "http://" + host + std::string(kScriptedStoragePrefix) + id}, {"method", "PUT"},
                         {"headers", json::object()}};
    return ScriptedReply{.body = json{{"attachmentId", id}, {"upload", upload}}.dump()};
  }
  if (request.method == "PUT" && path.starts_with(kScriptedStoragePrefix)) {
    if (script.storage_status < 200 || script.storage_status > 299) return error_reply(script.storage_status);
    return ScriptedReply{.status = script.storage_status, .body = "", .content_type = "text/plain"};
  }
  // Just the failing case is handled here; with status 200 the upload falls through to
  // attachment_route below.
  if (request.method == "POST" && path == "/api/attachments" && script.upload_status != 200) {
    return error_reply(script.upload_status);
  }
  return attachment_route(AttachmentRoutes{}, request);
}

}  // namespace

ReplyScript with_attachment_script(const json& script, ReplyScript routes) {
  if (!script.is_object() || !script.contains("attachments")) return routes;
  const json& entry = script.at("attachments");
  if (!entry.is_object()) throw std::invalid_argument("attachments must be an object");
  // The server copies its script for each request, so the state is shared: all copies must draw
  // from one id counter.
  auto state = std::make_shared<AttachmentScript>();
  state->presign_status = status_of(entry, "presignStatus");
  state->storage_status = status_of(entry, "storageStatus");
  state->upload_status = status_of(entry, "uploadStatus");
  return [state, routes = std::move(routes)](const RecordedRequest& request) {
    if (auto reply = answer(*state, request)) return *reply;
    return routes(request);
  };
}

UploadPacing attachment_script_pacing(const json& script, const std::string& path) {
  // The default pacing has a piece size of zero, which makes the server read the body without
  // pauses.
  if (!script.is_object() || !script.contains("attachments") || !path.starts_with(kScriptedStoragePrefix)) return {};
  const json& entry = script.at("attachments");
  if (!entry.is_object()) return {};
  return UploadPacing{.piece_bytes = entry.value("pieceBytes", std::size_t{0}),
                      .gap = std::chrono::milliseconds(entry.value("pieceGapMs", 0))};
}

}  // namespace kiv::testing
