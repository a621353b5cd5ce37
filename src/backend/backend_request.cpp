/*
 * Takes a request from path and body to one decoded JSON value. The GET, POST and PATCH helpers
 * build the request, and all but the public GET pass the login check before sending. Execution
 * then turns a transport failure into an envelope, or reads the whole body and chooses between an
 * HTTP error and decoding. The time limit is applied once to the send and again to the body read,
 * so a call can last longer than one limit.
 */
#include "backend/backend_request.hpp"

#include "backend/backend_error.hpp"
#include "backend/event_stream.hpp"
#include "base/bounded_json.hpp"
#include "base/unicode.hpp"

namespace kiv {
namespace {

// A null body pointer means the request has no body. The login check comes after the request is
// built but before anything is sent.
BackendReply login_required_then_send(const BackendClient& client, std::string method, std::string_view path,
                                      const Json* body) {
  auto request = prepare_backend_request(client, std::move(method), path);
  if (body) attach_json_body(request, *body);
  return require_backend_login(client, std::move(request));
}

bool is_printable_header_value(std::string_view value) {
  // Bytes from 0x80 up are refused as well as control characters, so a value holding UTF-8 text
  // beyond ASCII counts as absent.
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

std::string response_timeout() {
  return backend_command_error("response_timeout", "Kiv-Server response body timed out.", std::nullopt, true);
}

}  // namespace

BackendReply backend_get(const BackendClient& client, std::string_view path) {
  return login_required_then_send(client, "GET", path, nullptr);
}

BackendReply backend_get_public(const BackendClient& client, std::string_view path) {
  return send_backend_request(client, prepare_backend_request(client, "GET", path));
}

BackendReply backend_post_json(const BackendClient& client, std::string_view path, const Json& body) {
  return login_required_then_send(client, "POST", path, &body);
}

BackendReply backend_patch_json(const BackendClient& client, std::string_view path, const Json& body) {
  return login_required_then_send(client, "PATCH", path, &body);
}

HttpRequest prepare_backend_request(const BackendClient& client, std::string method, std::string_view path) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = client.base_url + std::string(path);
  return request;
}

void attach_json_body(HttpRequest& request, const Json& body) {
  request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  // A Content-Type the caller set beforehand is kept and no second one is added. The name must be
  // spelled exactly like this to be found.
  for (const auto& [name, value] : request.headers) {
    if (name == "Content-Type") return;
  }
  request.headers.emplace_back("Content-Type", "application/json");
}

// The 401 here is set locally, without a request. The token is trimmed again, so a client whose
// config was filled in by other means also counts as logged out when its token is blank.
std::optional<std::string> backend_login_failure(const BackendClient& client) {
  const auto& token = client.config.authorizationToken;
  if (token && !trim_white_space(*token).empty()) return std::nullopt;
  return backend_command_error("auth_required", kLoginRequiredMessage, 401, false);
}

BackendReply require_backend_login(const BackendClient& client, HttpRequest request) {
  if (auto failure = backend_login_failure(client)) return std::unexpected(std::move(*failure));
  return send_backend_request(client, std::move(request));
}

BackendReply send_backend_request(const BackendClient& client, HttpRequest request) {
  return execute_backend_request(client, std::move(request), client.options.request_timeout);
}

BackendReply execute_backend_request(const BackendClient& client, HttpRequest request,
                                     std::chrono::milliseconds timeout) {
  // Replaces whatever time limit the request already carried.
  request.timeout = timeout;
  auto reply = HttpExchange::send(client.http_client, std::move(request));
  if (!reply) return std::unexpected(backend_transport_error(reply.error()));
  return read_backend_response(**reply, timeout);
}

BackendReply read_backend_response(HttpExchange& reply, std::chrono::milliseconds timeout) {
  const auto status = reply.status();
  const auto content_type = reply_content_type(reply);
  // The body is read even for an error status, because the envelope may take its code from it. If
  // that read fails, the read failure is returned and the HTTP status is not reported.
  auto body = read_body_with_deadline(reply, timeout);
  if (!body) return std::unexpected(std::move(body.error()));
  if (status < 200 || status > 299) return std::unexpected(backend_http_error(status, *body));
  return decode_backend_body(*body, content_type);
}

std::expected<std::string, std::string> read_body_with_deadline(HttpExchange& reply,
                                                                std::chrono::milliseconds duration) {
  // The deadline is one point in time shared by all chunks, so a reply that arrives in many small
  // pieces does not gain extra time.
  const auto now = HttpExchange::Clock::now();
  std::optional<HttpExchange::Clock::time_point> deadline;
  if (duration <= HttpExchange::Clock::time_point::max() - now) deadline = now + duration;
  std::string bytes;
  while (true) {
    auto chunk = reply.next_chunk(deadline);
    if (!chunk) {
      if (chunk.error() == BodyFailure::timeout) return std::unexpected(response_timeout());
      return std::unexpected(
          backend_command_error("response_read_failed", "Kiv-Server response could not be read.", std::nullopt, true));
    }
    // An empty optional marks the end of the body, as opposed to an error, which was handled
    // above.
    if (!*chunk) break;
    bytes += **chunk;
  }
  // Decoding waits until the chunks are joined, because a multi-byte character may be split
  // between two of them.
  return decode_utf8_lossy(bytes);
}

std::optional<std::string> reply_content_type(const HttpExchange& reply) {
  auto value = reply.header("Content-Type");
  if (!value || !is_printable_header_value(*value)) return std::nullopt;
  return value;
}

BackendReply decode_backend_body(std::string_view body, std::optional<std::string_view> content_type) {
  const auto trimmed = trim_white_space(body);
  // A success reply with no content is therefore a valid result, not an invalid JSON response.
  if (trimmed.empty()) return Json(nullptr);
  // The opening text is tested too, so a stream sent with a missing or different content type is
  // still read as events.
  if (require_event_stream(content_type) || trimmed.starts_with("event:") || trimmed.starts_with("data:")) {
    std::vector<Json> events;
    for (const auto& block : split_event_stream(trimmed)) {
      auto event = parse_backend_event(block);
      if (!event) return std::unexpected(std::move(event.error()));
      // A block may parse without yielding an event and is then skipped. A block that fails to
      // parse ends the whole reply with its error, and the events gathered so far are dropped.
      if (*event) events.push_back(std::move(**event));
    }
    return summarize_backend_events(std::move(events));
  }
  Json parsed = parse_bounded_json_or_discarded(trimmed);
  // Marked not retryable, unlike a failed or timed-out read.
  if (parsed.is_discarded()) {
    return std::unexpected(backend_command_error("invalid_response", "Kiv-Server returned an invalid JSON response.",
                                                 std::nullopt, false));
  }
  return parsed;
}

}  // namespace kiv
