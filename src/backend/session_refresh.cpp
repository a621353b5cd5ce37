/*
 * Trades the stored refresh token for a new session in three steps: a plan made under the store's
 * lock, a request sent without that lock, and a commit under the lock again. The plan carries the
 * generation and the digest of the stored token, and the commit compares both, so a change made
 * while the request was out ends in kSessionChanged. The refresh gate is held across the three
 * steps, so a second refresh plans after the first has finished, while loads, stores and clears
 * can still run during the request.
 */
#include "backend/session_refresh.hpp"

#include "app/blocking_pool.hpp"
#include "backend/backend_request.hpp"
#include "backend/server_url.hpp"
#include "backend/session_tokens.hpp"

namespace kiv {
namespace {

constexpr std::string_view kSessionInvalidJson = "Kiv session is invalid JSON";
constexpr std::string_view kSessionUnavailable = "Kiv session is no longer available";
constexpr std::string_view kSessionServerChanged = "Kiv session server has changed";

// The stored session, or the refresh's text for a file that is missing or not JSON.
std::expected<Json, std::string> stored_session_for_refresh(NativeSessionStore& store,
                                                            const std::filesystem::path& path,
                                                            std::string_view missing_text) {
  auto read = read_kiv_session_file(store.protection(), path);
  if (auto* failed = std::get_if<SessionFileFailed>(&read)) return std::unexpected(std::move(failed->message));
  if (std::holds_alternative<SessionFileInvalid>(read)) return std::unexpected(std::string(kSessionInvalidJson));
  // The two callers pass different texts: before the request a missing file means there is no
  // session to refresh, at commit it means the session was removed in the meantime.
  if (std::holds_alternative<SessionFileMissing>(read)) return std::unexpected(std::string(missing_text));
  return std::move(std::get<Json>(read));
}

// The user id of a session reply: user.id, else user.kivUserId; empty when it names none.
std::string reply_user_id(const Json& session) {
  const auto user = session.find("user");
  if (user == session.end() || !user->is_object()) return {};
  // An empty or non-string value is passed over, so {"id": "", "kivUserId": "u7"} gives "u7".
  for (const char* key : {"id", "kivUserId"}) {
    const auto id = user->find(key);
    if (id != user->end() && id->is_string() && !id->get_ref<const std::string&>().empty()) return id->get<std::string>();
  }
  return {};
}

// Folds the error of the pool run itself and the error of the step it ran into one result, so the
// caller has a single failure to test.
template <class T>
std::expected<T, std::string> flatten(std::expected<std::expected<T, std::string>, std::string> nested) {
  if (!nested) return std::unexpected(std::move(nested.error()));
  return std::move(*nested);
}

}  // namespace

// Decides whether a request is needed. A caller holding the stored token gets a plan to send it; a
// caller holding a token already rotated here gets a plan built on the newer session; any other
// token is refused.
std::expected<SessionRefreshPlan, std::string> prepare_session_refresh(NativeSessionStore& store,
                                                                       const std::filesystem::path& path,
                                                                       std::string_view caller_token,
                                                                       std::string_view server_url) {
  return store.with_lock([&](NativeSessionStore::Guarded& state) -> std::expected<SessionRefreshPlan, std::string> {
    auto session = stored_session_for_refresh(store, path, kSessionUnavailable);
    if (!session) return std::unexpected(std::move(session.error()));
    if (auto tokens = check_session_tokens(*session); !tokens) return std::unexpected(std::move(tokens.error()));
    auto stored_token = session_refresh_token(*session);
    if (!stored_token) return std::unexpected(std::move(stored_token.error()));
    const auto stored_digest = refresh_token_digest(*stored_token);
    const auto caller_digest = refresh_token_digest(caller_token);
    // An unset bound_server_url compares unequal, so bound_here is false before the first refresh
    // of a generation. That alone is no error: the next line refuses only a server that is set and
    // different.
    const bool bound_here = state.bound_server_url == server_url;
    if (state.bound_server_url && !bound_here) return std::unexpected(std::string(kSessionServerChanged));

    SessionRefreshPlan plan{false, std::move(*session), state.generation, stored_digest};
    // The holder of the current token gets a real refresh even while the access token is still
    // fresh, since reuse stays false here.
    if (caller_digest == stored_digest) return plan;
    // The caller holds an older token: only one that a refresh against this server
    // rotated in this generation may be answered with the newer session.
    if (!state.rotated_refresh_digests.contains(caller_digest) || !bound_here) {
      return std::unexpected(std::string(kSessionChanged));
    }
    // Example: two callers hold T1 and the first refresh stores T2. The second arrives with T1,
    // finds its digest among the rotated ones and gets the T2 session back if its access token is
    // fresh; if not, the plan goes on to send T2, not T1.
    plan.reuse = access_token_is_fresh(plan.session);
    return plan;
  });
}

std::expected<Json, std::string> commit_refreshed_session(NativeSessionStore& store, const std::filesystem::path& path,
                                                          std::string_view server_url, const Json& refreshed,
                                                          const Sha256Digest& sent_digest,
                                                          std::uint64_t plan_generation,
                                                          const Sha256Digest& new_digest) {
  return store.with_lock([&](NativeSessionStore::Guarded& state) -> std::expected<Json, std::string> {
    auto stored = stored_session_for_refresh(store, path, kSessionChanged);
    if (!stored) return std::unexpected(std::move(stored.error()));
    const auto stored_token = session_refresh_token(*stored);
    // The token and the generation are both compared because either can change alone: a new login
    // with the same token moves just the generation.
    if (!stored_token || refresh_token_digest(*stored_token) != sent_digest || state.generation != plan_generation) {
      return std::unexpected(std::string(kSessionChanged));
    }
    // The file is written before the record changes, so a failed write leaves the digests and the
    // bound server as they were.
    if (auto written = write_kiv_session_file(store.protection(), path, refreshed); !written) {
      return std::unexpected(std::move(written.error()));
    }
    // A server may answer with the same refresh token. Recording it as rotated would make
    // store_kiv_session refuse the session that is still current.
    if (new_digest != sent_digest) state.rotated_refresh_digests.insert(sent_digest);
    state.bound_server_url = std::string(server_url);
    // A refresh does not advance the generation, so a page that holds the number from before it
    // still matches afterwards.
    return set_native_session_generation(refreshed, state.generation);
  });
}

// The config and request are taken by value because they must outlive the suspensions; the pool
// and the store are references and must outlive the coroutine.
asio::awaitable<std::expected<Json, std::string>> backend_auth_session_refresh(asio::thread_pool& pool,
                                                                               NativeSessionStore& store,
                                                                               BackendCommandConfig config,
                                                                               AuthRefreshRequest request,
                                                                               BackendClientOptions options) {
  const auto path = kiv_session_path();
  if (!path) co_return std::unexpected(path.error());
  auto client = build_backend_client(std::move(config), options);
  if (!client) co_return std::unexpected(std::move(client.error()));
  const std::string installation_id = request.installationId.value_or(client->config.installationId);
  // The bound server is compared as text, so the address is brought to one spelling first; with
  // and without a trailing "/" must count as the same server.
  const auto server_url = normalize_backend_server_url(client->base_url);
  if (!server_url) co_return std::unexpected(server_url.error());

  // Held until the coroutine ends, commit included. Released earlier, a waiting refresh could plan
  // with a token that the running one is about to spend.
  const auto hold = co_await store.refresh_gate().acquire();
  auto plan = flatten(co_await run_on_blocking_pool(
      pool, [&] { return prepare_session_refresh(store, *path, request.refreshToken, *server_url); }));
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  // A page that no longer shows the stored session must not have it refreshed for it.
  if (request.expectedNativeSessionGeneration && *request.expectedNativeSessionGeneration != plan->generation) {
    co_return std::unexpected(std::string(kSessionChanged));
  }
  if (plan->reuse) co_return set_native_session_generation(std::move(plan->session), plan->generation);

  // The token sent is the stored one from the plan, which can be newer than the one the caller
  // passed.
  const Json body = {{"installationId", installation_id},
                     {"refreshToken", plan->session["refreshToken"].get<std::string>()}};
  auto reply = flatten(co_await run_on_blocking_pool(pool, [&] {
    auto post = prepare_backend_request(*client, "POST", kRefreshPath);
    attach_json_body(post, body);
    return send_backend_request(*client, std::move(post));
  }));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  Json refreshed = std::move(*reply);
  // A reply that fails the token check is dropped before anything is written, so the file keeps
  // the old session.
  if (auto tokens = check_session_tokens(refreshed); !tokens) co_return std::unexpected(std::move(tokens.error()));
  // The generation belongs to this process, so a value in the reply must not reach the file.
  refreshed.erase("nativeSessionGeneration");
  // Another user's session is never stored in place of the one the page shows.
  const auto replied_user = reply_user_id(refreshed);
  // A reply that names no user passes this check and gets the stored user below.
  if (request.expectedUserId && !replied_user.empty() && replied_user != *request.expectedUserId) {
    co_return std::unexpected(std::string(kSessionChanged));
  }
  const auto new_digest = refresh_token_digest(refreshed["refreshToken"].get<std::string>());
  // A null user counts as lacking; without the copy, the refreshed session would lose the user the
  // stored one had.
  const bool lacks_user = !refreshed.contains("user") || refreshed["user"].is_null();
  if (lacks_user && plan->session.contains("user")) refreshed["user"] = plan->session["user"];

  co_return flatten(co_await run_on_blocking_pool(pool, [&] {
    return commit_refreshed_session(store, *path, *server_url, refreshed, plan->stored_digest, plan->generation,
                                    new_digest);
  }));
}

}  // namespace kiv
