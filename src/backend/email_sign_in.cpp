/*
 * Makes the email account calls, each with a client built from the caller's settings; a client
 * that cannot be built ends the call with its error. Register and login share email_sign_in, and
 * logout joins them in post_without_login, which the desktop hand-off uses too. Reading the
 * signed-in user goes through backend_get instead.
 */
#include "backend/email_sign_in.hpp"

#include "backend/optional_json.hpp"

namespace kiv {
BackendReply post_without_login(const BackendClient& client, std::string_view path, const Json& body,
                                HttpHeaders headers) {
  auto request = prepare_backend_request(client, "POST", path);
  // Assigning replaces the whole header list, so it has to stay ahead of attach_json_body in case
  // that adds a header.
  request.headers = std::move(headers);
  attach_json_body(request, body);
  return send_backend_request(client, std::move(request));
}

namespace {

// Register and login send the same body, but only register carries the display name.
BackendReply email_sign_in(BackendCommandConfig config, const AuthEmailRequest& request, std::string_view path,
                           bool with_display_name, const BackendClientOptions& options) {
  auto client = build_backend_client(std::move(config), options);
  if (!client) return std::unexpected(std::move(client.error()));
  // An installation id in the request wins over the one in the settings.
  Json body = {{"email", request.email},
               {"password", request.password},
               {"installationId", request.installationId.value_or(client->config.installationId)}};
  // Register sends the key even without a name, then as null; login leaves the key out.
  if (with_display_name) body["displayName"] = text_or_null(request.displayName);
  return post_without_login(*client, path, body);
}

}  // namespace

BackendReply backend_auth_email_register(BackendCommandConfig config, const AuthEmailRequest& request,
                                         const BackendClientOptions& options) {
  return email_sign_in(std::move(config), request, "/api/auth/email/register", true, options);
}

BackendReply backend_auth_email_login(BackendCommandConfig config, const AuthEmailRequest& request,
                                      const BackendClientOptions& options) {
  return email_sign_in(std::move(config), request, "/api/auth/email/login", false, options);
}

BackendReply backend_auth_logout(BackendCommandConfig config, const AuthLogoutRequest& request,
                                 const BackendClientOptions& options) {
  auto client = build_backend_client(std::move(config), options);
  if (!client) return std::unexpected(std::move(client.error()));
  // The request's token wins when present, even if it is an empty string; otherwise the settings'
  // token is used. With neither, the token is null and the request is still sent.
  const Json body = {
      {"refreshToken", text_or_null(request.refreshToken ? request.refreshToken : client->config.refreshToken)}};
  return post_without_login(*client, "/api/auth/logout", body);
}

BackendReply backend_auth_me(BackendCommandConfig config, const BackendClientOptions& options) {
  auto client = build_backend_client(std::move(config), options);
  if (!client) return std::unexpected(std::move(client.error()));
  return backend_get(*client, "/api/auth/me");
}

}  // namespace kiv
