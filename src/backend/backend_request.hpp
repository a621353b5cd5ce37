#pragma once

// The one road of a request to Kiv-Server: the login requirement, the send with its
// time-out, the body read under a deadline, and the decoding of the body into one JSON
// value. Every failure on the road is the error envelope. These calls block the calling
// thread until the exchange ends; run them on the blocking worker pool.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "backend/backend_client.hpp"
#include "backend/http_exchange.hpp"
#include "base/json.hpp"

namespace kiv {

// A decoded reply, or the envelope text.
using BackendReply = std::expected<Json, std::string>;

inline constexpr std::string_view kLoginRequiredMessage =
    "Kiv login is required before calling Kiv-Server product APIs.";

BackendReply backend_get(const BackendClient& client, std::string_view path);
BackendReply backend_get_public(const BackendClient& client, std::string_view path);
BackendReply backend_post_json(const BackendClient& client, std::string_view path, const Json& body);
BackendReply backend_patch_json(const BackendClient& client, std::string_view path, const Json& body);

// A request to the client's base URL followed directly by the path.
HttpRequest prepare_backend_request(const BackendClient& client, std::string method, std::string_view path);

// Attaches the value as a JSON body ("application/json").
void attach_json_body(HttpRequest& request, const Json& body);

// The "auth_required" envelope when the client holds no token; used by requests that
// check the login themselves before their own send.
std::optional<std::string> backend_login_failure(const BackendClient& client);

BackendReply require_backend_login(const BackendClient& client, HttpRequest request);
BackendReply send_backend_request(const BackendClient& client, HttpRequest request);
BackendReply execute_backend_request(const BackendClient& client, HttpRequest request,
                                     std::chrono::milliseconds timeout);
BackendReply read_backend_response(HttpExchange& reply, std::chrono::milliseconds timeout);
std::expected<std::string, std::string> read_body_with_deadline(HttpExchange& reply,
                                                                std::chrono::milliseconds duration);

// The reply's Content-Type when every byte is a tab or visible ASCII, else none.
std::optional<std::string> reply_content_type(const HttpExchange& reply);

// Null for a blank body, the summary of an event stream, else the one JSON value.
BackendReply decode_backend_body(std::string_view body, std::optional<std::string_view> content_type);

}  // namespace kiv
