/*
 * Connects command names to the functions that carry them out; register_backend_commands fills the
 * registry it is given, in part through three grouped helpers. Most commands go through
 * define_backend_request with a lambda that hands the decoded arguments to one backend function.
 * The load, save and clear commands work on the session file through native_session_store(), which
 * the refresh command is handed as well. Arguments that these handlers decode themselves are
 * checked first, so a malformed call ends in a command_error before the store or the server is
 * reached.
 */
#include "backend/commands.hpp"

#include <utility>

#include "backend/account_requests.hpp"
#include "backend/backend_command_frame.hpp"
#include "backend/billing_orders.hpp"
#include "backend/billing_services.hpp"
#include "backend/desktop_handoff.hpp"
#include "backend/email_sign_in.hpp"
#include "backend/feedback.hpp"
#include "backend/plain_reads.hpp"
#include "backend/profile_avatar.hpp"
#include "backend/responses_smoke_run.hpp"
#include "backend/server_conversations.hpp"
#include "backend/session_refresh.hpp"
#include "backend/session_store.hpp"
#include "base/unicode.hpp"
#include "platform/os_version.hpp"
#include "platform/private_files.hpp"
#include "records/decode.hpp"

namespace kiv {
namespace {

// The session file path with the text the page receives.
std::expected<std::pair<std::filesystem::path, std::string>, std::string> session_path_text() {
  auto path = kiv_session_path();
  if (!path) return std::unexpected(std::move(path.error()));
  // The callers put this path into a JSON reply, and JSON text has to be UTF-8, while a Linux file
  // name may hold arbitrary bytes. Such a path is refused here, before the session file is
  // touched.
  if (!is_valid_utf8(path->native())) {
    return std::unexpected("Kiv session path is not valid Unicode: " + display_path(*path));
  }
  // The text has to be taken before the next line moves the path away.
  auto text = path->string();
  return std::pair{std::move(*path), std::move(text)};
}

// Having no session is not a failure: the reply then holds "session" as null, still with the
// generation. The page can hand that number back as expectedNativeSessionGeneration when it saves
// or clears.
CommandResult load_session_command(AppHandle&, const Json&) {
  auto path = session_path_text();
  if (!path) return command_error(std::move(path.error()));
  auto loaded = load_kiv_session_file(native_session_store(), path->first);
  if (!loaded) return command_error(std::move(loaded.error()));
  return Json{{"nativeSessionGeneration", loaded->generation},
              {"path", path->second},
              {"session", loaded->session.value_or(Json(nullptr))}};
}

CommandResult save_session_command(AppHandle&, const Json& args) {
  auto decoded = decode_arguments<KivSessionStoreRequest>(args, "save_kiv_session", {"request"});
  if (!decoded) return command_error(std::move(decoded.error()));
  // Even a single argument comes back in a tuple-like value, hence the binding of one name.
  const auto& [request] = *decoded;
  auto path = session_path_text();
  if (!path) return command_error(std::move(path.error()));
  // The expected generation goes to the store together with the session instead of being compared
  // here, so a mismatch is the store's to judge. The reply carries the generation the store
  // returns, which replaces the one the page held.
  auto generation = store_kiv_session(native_session_store(), path->first, request.session, request.newLogin,
                                      request.expectedNativeSessionGeneration);
  if (!generation) return command_error(std::move(generation.error()));
  return Json{{"nativeSessionGeneration", *generation}, {"ok", true}, {"path", path->second}};
}

// Both arguments may be absent. An absent forLogout counts as false, while an absent generation is
// passed on as an empty optional, so the store can tell it from the number 0.
CommandResult clear_session_command(AppHandle&, const Json& args) {
  auto decoded = decode_arguments<std::optional<std::uint64_t>, std::optional<bool>>(
      args, "clear_kiv_session", {"expectedNativeSessionGeneration", "forLogout"});
  if (!decoded) return command_error(std::move(decoded.error()));
  const auto& [expected, for_logout] = *decoded;
  auto path = session_path_text();
  if (!path) return command_error(std::move(path.error()));
  auto cleared = clear_kiv_session_file(native_session_store(), path->first, expected, for_logout.value_or(false));
  if (!cleared) return command_error(std::move(cleared.error()));
  Json reply{{"nativeSessionGeneration", cleared->generation}, {"ok", true}, {"path", path->second}};
  // The key is added only when the clear handed back a token. The page has to test for the key,
  // unlike "session" in the load reply, which is present as null.
  if (cleared->refresh_token) reply["refreshToken"] = *cleared->refresh_token;
  return reply;
}

// The app handle and the arguments are taken by value because a coroutine keeps its parameters in
// its own frame. References could point at objects that are gone once the first co_await has
// suspended it.
asio::awaitable<CommandResult> session_refresh_command(AppHandle app, Json args) {
  auto decoded = decode_arguments<BackendCommandConfig, AuthRefreshRequest>(args, "backend_auth_session_refresh",
                                                                            {"config", "request"});
  if (!decoded) co_return command_error(std::move(decoded.error()));
  // Bound without const, so that both parts can be moved into the call below.
  auto& [config, request] = *decoded;
  co_return to_command_result(co_await backend_auth_session_refresh(app.blocking_pool(), native_session_store(),
                                                                    std::move(config), std::move(request)));
}

using Config = BackendCommandConfig;
using OptionalText = std::optional<std::string>;

void register_account_commands(CommandRegistry& registry) {
  for (const auto& read : kPlainReads) {
    // The table entry is captured by copy: the handler runs long after this loop and needs its own
    // path and login setting.
    define_backend_request<Config>(registry, read.command, {"config"}, [read](Config config) {
      return backend_plain_read(std::move(config), read.path, read.login);
    });
  }
  // Template types, argument names and lambda parameters belong together by position: here
  // "config" goes with Config and "request" with ProfilePatchRequest. A change to the order of one
  // list has to be made in all three.
  define_backend_request<Config, ProfilePatchRequest>(
      registry, "backend_patch_profile", {"config", "request"},
      [](Config config, ProfilePatchRequest request) { return backend_patch_profile(std::move(config), request); });
  // The config is moved because the backend function takes it by value. The request is passed by
  // reference to the lambda's own parameter, which lives until the call has returned.
  define_backend_request<Config, BackendRegisterInstallationRequest>(
      registry, "backend_register_installation", {"config", "request"},
      [](Config config, BackendRegisterInstallationRequest request) {
        return backend_register_installation(std::move(config), request);
      });
  define_backend_request<Config, BackendAppConfigStateRequest>(
      registry, "backend_post_app_config_state", {"config", "request"},
      [](Config config, BackendAppConfigStateRequest request) {
        return backend_post_app_config_state(std::move(config), request);
      });
  define_backend_request<Config, BackendReleaseCheckRequest>(
      registry, "backend_get_latest_release", {"config", "request"},
      [](Config config, BackendReleaseCheckRequest request) {
        return backend_get_latest_release(std::move(config), request);
      });
  // Only the types are settled here. The method text, the optional kind and the optional body are
  // handed on as decoded, so a rule about which of them go together belongs in
  // backend_memory_request.
  define_backend_request<Config, std::string, OptionalText, std::optional<Json>>(
      registry, "backend_memory_request", {"config", "method", "kind", "body"},
      [](Config config, std::string method, OptionalText kind, std::optional<Json> body) {
        return backend_memory_request(std::move(config), method, kind, body);
      });
  define_backend_request<Config, FeedbackSubmitRequest>(
      registry, "backend_submit_feedback", {"config", "request"}, [](Config config, FeedbackSubmitRequest request) {
        // The version is probed inside the handler, once for each submission, so registering the
        // commands costs no probe.
        return backend_submit_feedback(std::move(config), request, probe_windows_version());
      });
}

void register_conversation_commands(CommandRegistry& registry) {
  // "archived" is decoded as text and "page" as a flag, not the other way round; both may be
  // absent, as may the cursor.
  define_backend_request<Config, OptionalText, std::optional<bool>, OptionalText>(
      registry, "backend_list_conversations", {"config", "archived", "page", "cursor"},
      [](Config config, OptionalText archived, std::optional<bool> page, OptionalText cursor) {
        return backend_list_conversations(std::move(config), archived, page, cursor);
      });
  define_backend_request<Config, std::string>(
      registry, "backend_list_conversation_responses", {"config", "conversationId"},
      [](Config config, std::string id) { return backend_list_conversation_responses(std::move(config), id); });
  define_backend_request<Config, std::string>(
      registry, "backend_get_response", {"config", "responseId"},
      [](Config config, std::string id) { return backend_get_response(std::move(config), id); });
  define_backend_request<Config, BackendConversationPatchRequest>(
      registry, "backend_patch_conversation", {"config", "request"},
      [](Config config, BackendConversationPatchRequest request) {
        return backend_patch_conversation(std::move(config), request);
      });
}

void register_billing_commands(CommandRegistry& registry) {
  define_backend_request<Config>(registry, "backend_get_billing_packages", {"config"},
                                 [](Config config) { return backend_get_billing_packages(std::move(config)); });
  define_backend_request<Config, BillingOrderCreateRequest>(
      registry, "backend_create_billing_order", {"config", "request"},
      [](Config config, BillingOrderCreateRequest request) {
        return backend_create_billing_order(std::move(config), request);
      });
  define_backend_request<Config, std::string>(
      registry, "backend_get_billing_order", {"config", "orderId"},
      [](Config config, std::string order_id) { return backend_get_billing_order(std::move(config), order_id); });
  // The whole request may be absent here, unlike in the other billing commands that take one, and
  // the empty optional is passed on as it is.
  define_backend_request<Config, std::optional<BillingOrderListRequest>>(
      registry, "backend_list_billing_orders", {"config", "request"},
      [](Config config, std::optional<BillingOrderListRequest> request) {
        return backend_list_billing_orders(std::move(config), request);
      });
  define_backend_request<Config, CreditsLedgerRequest>(
      registry, "backend_get_credits", {"config", "request"},
      [](Config config, CreditsLedgerRequest request) { return backend_get_credits(std::move(config), request); });
  // This shares register_billing_session_turn with callers outside the page, so both ways in get
  // the same id checks. Add a rule about the ids there and not in this lambda.
  define_backend_request<Config, std::string, std::string>(
      registry, "backend_register_session_turn", {"config", "sessionId", "turnId"},
      [](Config config, std::string session_id, std::string turn_id) {
        return register_billing_session_turn(std::move(config), session_id, turn_id);
      });
}

}  // namespace

void register_backend_commands(CommandRegistry& registry) {
  // The lambda captures nothing on purpose worth keeping: captures of a coroutine lambda live in
  // the lambda object and not in the coroutine's frame, so they could be gone after a suspension.
  // What it needs comes in as parameters by value.
  registry.define_async("backend_responses_smoke", [](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto config = records::decode_argument<BackendCommandConfig>(args, "backend_responses_smoke", "config");
    if (!config) co_return command_error(std::move(config.error()));
    co_return to_command_result(co_await backend_responses_smoke(app, std::move(*config), global_run_registry()));
  });
  register_account_commands(registry);
  register_conversation_commands(registry);
  register_billing_commands(registry);
  // These three run straight through and wait for the file, so they are defined as blocking. The
  // refresh below is a coroutine that is handed the blocking pool, so it is defined as async.
  registry.define_blocking("load_kiv_session", load_session_command);
  registry.define_blocking("save_kiv_session", save_session_command);
  registry.define_blocking("clear_kiv_session", clear_session_command);
  registry.define_async("backend_auth_session_refresh", session_refresh_command);

  // Register and login decode the same record. A displayName sent with a login is therefore
  // accepted here and left out later, when email_sign_in builds the body.
  define_backend_request<BackendCommandConfig, AuthEmailRequest>(
      registry, "backend_auth_email_register", {"config", "request"},
      [](BackendCommandConfig config, AuthEmailRequest request) {
        return backend_auth_email_register(std::move(config), request);
      });
  define_backend_request<BackendCommandConfig, AuthEmailRequest>(
      registry, "backend_auth_email_login", {"config", "request"},
      [](BackendCommandConfig config, AuthEmailRequest request) {
        return backend_auth_email_login(std::move(config), request);
      });
  // This makes the server request only. The session file on this machine stays as it is until
  // clear_kiv_session is called.
  define_backend_request<BackendCommandConfig, AuthLogoutRequest>(
      registry, "backend_auth_logout", {"config", "request"},
      [](BackendCommandConfig config, AuthLogoutRequest request) {
        return backend_auth_logout(std::move(config), request);
      });
  define_backend_request<BackendCommandConfig>(
      registry, "backend_auth_me", {"config"},
      [](BackendCommandConfig config) { return backend_auth_me(std::move(config)); });
  define_backend_request<BackendCommandConfig, DesktopBreloStartRequest>(
      registry, "backend_desktop_brelo_start", {"config", "request"},
      [](BackendCommandConfig config, DesktopBreloStartRequest request) {
        return backend_desktop_brelo_start(std::move(config), request);
      });
  define_backend_request<BackendCommandConfig, std::string, std::string>(
      registry, "backend_desktop_brelo_session", {"config", "sessionId", "handoffVerifier"},
      [](BackendCommandConfig config, std::string session_id, std::string verifier) {
        return backend_desktop_brelo_session(std::move(config), session_id, verifier);
      });
  // The verifier is an argument beside the request, not a member of it, because it travels in a
  // header and the request's fields travel in the body.
  define_backend_request<BackendCommandConfig, DesktopBreloExchangeRequest, std::string>(
      registry, "backend_desktop_brelo_exchange", {"config", "request", "handoffVerifier"},
      [](BackendCommandConfig config, DesktopBreloExchangeRequest request, std::string verifier) {
        return backend_desktop_brelo_exchange(std::move(config), request, verifier);
      });
  define_backend_request<BackendCommandConfig, ProfileAvatarUploadRequest>(
      registry, "backend_upload_profile_avatar", {"config", "request"},
      [](BackendCommandConfig config, ProfileAvatarUploadRequest request) {
        return backend_upload_profile_avatar(std::move(config), request);
      });
}

}  // namespace kiv
