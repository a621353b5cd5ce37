/*
 * Turns requests about conversations and responses into paths and JSON bodies, sends them and
 * returns the reply. Each call builds its own client from the settings it is given, and a client
 * that cannot be built ends the call before anything is sent. Ids are trimmed and encoded as a
 * path segment before they are joined into a path.
 */
#include "backend/server_conversations.hpp"

#include <vector>

#include "backend/percent_encode.hpp"
#include "base/unicode.hpp"

namespace kiv {
namespace {

BackendReply get_with_trimmed_id(BackendCommandConfig config, std::string_view prefix, const std::string& id,
                                 std::string_view suffix, const BackendClientOptions& options) {
  auto client = build_backend_client(std::move(config), options);
  if (!client) return std::unexpected(std::move(client.error()));
  const auto path = std::string(prefix) + encode_path_segment(trim_white_space(id)) + std::string(suffix);
  return backend_get(*client, path);
}

}  // namespace

// An archived value other than "only" and a page of false add nothing, just like absent ones,
// while a cursor is sent even when empty. With archived "only", no page and cursor "abc" the path
// is "/api/conversations?archived=only&cursor=abc".
std::string conversation_list_path(const std::optional<std::string>& archived, std::optional<bool> page,
                                   const std::optional<std::string>& cursor) {
  std::vector<std::string> parts;
  if (archived == "only") parts.emplace_back("archived=only");
  if (page == true) parts.emplace_back("page=1");
  if (cursor) parts.push_back("cursor=" + encode_query_value(*cursor));
  std::string path = "/api/conversations";
  for (std::size_t i = 0; i < parts.size(); ++i) path += (i == 0 ? "?" : "&") + parts[i];
  return path;
}

BackendReply backend_list_conversations(BackendCommandConfig config, const std::optional<std::string>& archived,
                                        std::optional<bool> page, const std::optional<std::string>& cursor,
                                        const BackendClientOptions& options) {
  auto client = build_backend_client(std::move(config), options);
  if (!client) return std::unexpected(std::move(client.error()));
  return backend_get(*client, conversation_list_path(archived, page, cursor));
}

BackendReply backend_list_conversation_responses(BackendCommandConfig config, const std::string& conversation_id,
                                                 const BackendClientOptions& options) {
  return get_with_trimmed_id(std::move(config), "/api/conversations/", conversation_id, "/responses", options);
}

BackendReply backend_get_response(BackendCommandConfig config, const std::string& response_id,
                                  const BackendClientOptions& options) {
  return get_with_trimmed_id(std::move(config), "/api/responses/", response_id, "", options);
}

Json conversation_patch_body(const BackendConversationPatchRequest& request) {
  Json body = Json::object();
  // An absent value leaves its key out altogether, while an empty string counts as present and is
  // sent.
  const auto put = [&](const char* key, const std::optional<std::string>& value) {
    if (value) body[key] = *value;
  };
  put("title", request.title);
  put("source", request.titleSource);
  if (request.expectedVersion) body["expectedVersion"] = *request.expectedVersion;
  put("status", request.status);
  put("projectId", request.projectId);
  put("projectName", request.projectName);
  put("aepDisplayName", request.aepDisplayName);
  if (request.metadata) body["metadata"] = *request.metadata;
  return body;
}

BackendReply backend_patch_conversation(BackendCommandConfig config, const BackendConversationPatchRequest& request,
                                        const BackendClientOptions& options) {
  auto client = build_backend_client(std::move(config), options);
  if (!client) return std::unexpected(std::move(client.error()));
  // Trimmed before the test, so an id of nothing but white space is refused as missing.
  const auto id = trim_white_space(request.id);
  if (id.empty()) return std::unexpected("missing conversation id");
  const Json body = conversation_patch_body(request);
  // A request that carries just an id ends here, with nothing sent.
  if (body.empty()) return std::unexpected("conversation patch did not include any fields");
  auto path = "/api/conversations/" + encode_path_segment(id);
  // An expected version selects another route: id "c1" goes to "/api/conversations/c1/title"
  // instead of "/api/conversations/c1". The body is the same either way, with the other present
  // fields still in it.
  if (body.contains("expectedVersion")) path += "/title";
  return backend_patch_json(*client, path, body);
}

}  // namespace kiv
