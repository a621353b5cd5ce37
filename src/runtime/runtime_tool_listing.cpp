/*
 * Fetches the runtime's tool list page by page, keeps it on the client that fetched it, and turns
 * raw entries into catalogue entries. list_runtime_tools waits for a client and fills its cache
 * under tools_cache_lock; cached_runtime_tools reads the same cache under the same lock but gives
 * up if it is taken. The remaining functions work on single entries and tolerate missing or
 * mistyped members.
 */
#include "runtime/runtime_tool_listing.hpp"

#include <array>

#include "runtime/mcp_wire.hpp"

namespace kiv {

namespace {

constexpr std::array<std::string_view, 4> kInternalToolNames{"kiv_runtime_status", "kiv_reference_layers",
                                                             "kiv_reference_resolve", "kiv_reference_snapshot"};
constexpr std::string_view kKivPrefix = "kiv/";

// The fallback covers an absent key or a value that is not an object. A member present as null is
// returned as null, not replaced.
Json member_or(const Json& object, const char* key, Json fallback) {
  if (!object.is_object()) return fallback;
  const auto found = object.find(key);
  return found == object.end() ? fallback : *found;
}

// Lists every page under the cache lock; the caller holds it.
asio::awaitable<std::expected<RuntimeToolList, std::string>> list_pages(McpClient& client) {
  auto gathered = std::make_shared<std::vector<Json>>();
  std::optional<std::string> cursor;
  const std::string method = "tools/list";
  // The cap ends a listing whose cursors never run out; what was gathered by then is returned as
  // the list. At 15 s a page, 50 pages bound the requests to 750 s.
  for (int page = 0; page < kRuntimeToolListMaxPages; ++page) {
    Json params = Json::object();
    if (cursor) params["cursor"] = *cursor;
    auto request = runtime_request_with_timeout(client, method, std::move(params), kRuntimeToolListPageTimeout);
    auto reply = co_await std::move(request);
    // One failed page fails the whole listing, so a partial list is not mistaken for a full one.
    if (!reply) co_return std::unexpected(runtime_client_error_text(reply.error()));
    if (const auto tools = member_or(*reply, "tools", nullptr); tools.is_array()) {
      gathered->insert(gathered->end(), tools.begin(), tools.end());
    }
    const auto next = member_or(*reply, "nextCursor", nullptr);
    // A missing, non-string or empty cursor marks the last page.
    if (!next.is_string() || next.get_ref<const std::string&>().empty()) break;
    cursor = next.get<std::string>();
  }
  co_return RuntimeToolList(std::move(gathered));
}

}  // namespace

bool is_fixed_internal_runtime_tool_name(std::string_view name) {
  for (const auto internal : kInternalToolNames) {
    if (name == internal) return true;
  }
  return false;
}

asio::awaitable<std::expected<RuntimeToolList, std::string>> list_runtime_tools(std::shared_ptr<RuntimeSidecar> sidecar) {
  auto waiting = wait_runtime_ready(sidecar, sidecar->config.tool_ready_wait_cap);
  auto readiness = co_await std::move(waiting);
  if (auto* failure = std::get_if<std::string>(&readiness)) co_return std::unexpected(std::move(*failure));
  auto client = std::get<std::shared_ptr<McpClient>>(std::move(readiness));
  // Held through the whole listing, so callers that arrive together cause one listing: the later
  // ones wait here and then find the cache filled. Each return below has to unlock first.
  co_await client->tools_cache_lock.lock();
  if (client->tools_cache) {
    auto cached = client->tools_cache;
    client->tools_cache_lock.unlock();
    co_return cached;
  }
  auto listing = list_pages(*client);
  auto listed = co_await std::move(listing);
  // Just a success is stored; after a failure the next caller lists again.
  if (listed) client->tools_cache = *listed;
  client->tools_cache_lock.unlock();
  co_return listed;
}

RuntimeToolList cached_runtime_tools(RuntimeSidecar& sidecar) {
  const auto client = current_runtime_client(sidecar);
  // try_lock keeps this from blocking while a listing holds the lock across its requests.
  if (!client || !client->tools_cache_lock.try_lock()) return nullptr;
  auto cached = client->tools_cache;
  client->tools_cache_lock.unlock();
  return cached;
}

Json runtime_tool_kiv_meta(const Json& entry) {
  if (!entry.is_object()) return Json::object();
  const auto meta = entry.find("_meta");
  if (meta == entry.end() || !meta->is_object()) return Json::object();
  // A nested "kiv" object wins outright and is not merged with prefixed members. Without it,
  // "kiv/affects" is collected as "affects", so callers see one form.
  if (const auto kiv = meta->find("kiv"); kiv != meta->end() && kiv->is_object()) return *kiv;
  Json collected = Json::object();
  for (const auto& [key, value] : meta->items()) {
    if (key.starts_with(kKivPrefix)) collected[key.substr(kKivPrefix.size())] = value;
  }
  return collected;
}

bool is_internal_runtime_tool(const Json& entry) {
  const auto name = member_or(entry, "name", nullptr);
  if (name.is_string() && is_fixed_internal_runtime_tool_name(name.get_ref<const std::string&>())) return true;
  // Must be the boolean true; the string "true" or the number 1 does not hide a tool.
  return member_or(runtime_tool_kiv_meta(entry), "internal", nullptr) == Json(true);
}

Json runtime_catalog_entry(const Json& entry) {
  const Json meta = runtime_tool_kiv_meta(entry);
  // A value that is not a boolean counts as false in the entry below.
  const Json changes = member_or(meta, "changesProject", nullptr);
  Json catalog{{"name", member_or(entry, "name", nullptr)},
               {"description", member_or(entry, "description", nullptr)},
               {"inputSchema", member_or(entry, "inputSchema", Json{{"type", "object"}})},
               {"affects", member_or(meta, "affects", Json::array())},
               {"changesProject", changes.is_boolean() ? changes : Json(false)}};
  // These keys are present in every catalogue entry, null when the tool gave none, so a reader
  // need not test for them; readOnlyWhen below is left out instead.
  for (const char* key : {"displayName", "category", "resident", "brief", "area", "catalogOrder", "tier", "group",
                          "summaryTemplate", "risk"}) {
    catalog[key] = member_or(meta, key, nullptr);
  }
  // The calls of a changing tool that only read, named by argument values.
  if (const Json when = member_or(meta, "readOnlyWhen", nullptr); when.is_object()) catalog["readOnlyWhen"] = when;
  return catalog;
}

}  // namespace kiv
