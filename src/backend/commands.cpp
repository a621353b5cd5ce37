#include "backend/commands.hpp"

#include <array>
#include <tuple>
#include <utility>

#include "app/blocking_pool.hpp"
#include "backend/desktop_handoff.hpp"
#include "backend/email_sign_in.hpp"
#include "backend/profile_avatar.hpp"
#include "backend/session_refresh.hpp"
#include "backend/session_store.hpp"
#include "base/unicode.hpp"
#include "platform/private_files.hpp"
#include "records/decode.hpp"

namespace kiv {
namespace {

template <class... Args>
using ArgumentKeys = std::array<std::string_view, sizeof...(Args)>;

// Decodes the arguments by key in the order given; the first failure is the answer.
template <class... Args, std::size_t... Index>
std::expected<std::tuple<Args...>, std::string> decode_arguments(const Json& args, std::string_view command,
                                                                 const ArgumentKeys<Args...>& keys,
                                                                 std::index_sequence<Index...>) {
  std::tuple<records::Decoded<Args>...> decoded{records::decode_argument<Args>(args, command, keys[Index])...};
  std::optional<std::string> error;
  ((error || std::get<Index>(decoded) || (error = std::get<Index>(decoded).error(), true)), ...);
  if (error) return std::unexpected(std::move(*error));
  return std::tuple<Args...>{std::move(*std::get<Index>(decoded))...};
}

template <class... Args>
std::expected<std::tuple<Args...>, std::string> decode_arguments(const Json& args, std::string_view command,
                                                                 const ArgumentKeys<Args...>& keys) {
  return decode_arguments<Args...>(args, command, keys, std::index_sequence_for<Args...>{});
}

template <class T>
CommandResult flattened(std::expected<std::expected<T, std::string>, std::string> nested) {
  if (!nested) return command_error(std::move(nested.error()));
  return to_command_result(std::move(*nested));
}

// A backend request blocks on the network, so its body runs on the worker pool while the
// command's task waits.
template <class... Args, class Call>
void define_backend_request(CommandRegistry& registry, std::string_view name, ArgumentKeys<Args...> keys, Call call) {
  registry.define_async(name, [name, keys, call](AppHandle app, Json args) -> asio::awaitable<CommandResult> {
    auto decoded = decode_arguments<Args...>(args, name, keys);
    if (!decoded) co_return command_error(std::move(decoded.error()));
    co_return flattened(
        co_await run_on_blocking_pool(app.blocking_pool(), [&] { return std::apply(call, std::move(*decoded)); }));
  });
}

// The session file path with the text the page receives.
std::expected<std::pair<std::filesystem::path, std::string>, std::string> session_path_text() {
  auto path = kiv_session_path();
  if (!path) return std::unexpected(std::move(path.error()));
  if (!is_valid_utf8(path->native())) {
    return std::unexpected("Kiv session path is not valid Unicode: " + display_path(*path));
  }
  auto text = path->string();
  return std::pair{std::move(*path), std::move(text)};
}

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
  const auto& [request] = *decoded;
  auto path = session_path_text();
  if (!path) return command_error(std::move(path.error()));
  auto generation = store_kiv_session(native_session_store(), path->first, request.session, request.newLogin,
                                      request.expectedNativeSessionGeneration);
  if (!generation) return command_error(std::move(generation.error()));
  return Json{{"nativeSessionGeneration", *generation}, {"ok", true}, {"path", path->second}};
}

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
  if (cleared->refresh_token) reply["refreshToken"] = *cleared->refresh_token;
  return reply;
}

asio::awaitable<CommandResult> session_refresh_command(AppHandle app, Json args) {
  auto decoded = decode_arguments<BackendCommandConfig, AuthRefreshRequest>(args, "backend_auth_session_refresh",
                                                                            {"config", "request"});
  if (!decoded) co_return command_error(std::move(decoded.error()));
  auto& [config, request] = *decoded;
  co_return to_command_result(co_await backend_auth_session_refresh(app.blocking_pool(), native_session_store(),
                                                                    std::move(config), std::move(request)));
}

}  // namespace

void register_backend_commands(CommandRegistry& registry) {
  registry.define_blocking("load_kiv_session", load_session_command);
  registry.define_blocking("save_kiv_session", save_session_command);
  registry.define_blocking("clear_kiv_session", clear_session_command);
  registry.define_async("backend_auth_session_refresh", session_refresh_command);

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
