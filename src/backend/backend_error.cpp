/*
 * Produces the error envelope for three kinds of failure: one named by the caller, one of the
 * transport, and an HTTP reply outside the success range. All of them end in envelope_text, which
 * keeps key order and escaping the same. For an HTTP reply the body may supply a code and two
 * numeric details, while the status supplies the fallback code and the retry flag.
 */
#include "backend/backend_error.hpp"

#include <utility>
#include <vector>

#include "base/bounded_json.hpp"
#include "base/float_format.hpp"
#include "base/json.hpp"
#include "base/unicode.hpp"

namespace kiv {
namespace {

// Invalid UTF-8 is replaced, because the library's default handler would throw while an error is
// being reported.
std::string json_string(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The envelope with its keys in byte order; details are written by hand so that every
// number keeps the float form the page expects (3.0, not 3).
std::string envelope_text(std::string_view code, std::string_view message, std::optional<std::uint16_t> status,
                          bool retryable, const std::vector<std::pair<std::string_view, double>>& details) {
  std::string text = "{\"code\":" + json_string(code);
  // The details key is left out when there are none, whereas status is written in every envelope,
  // as null when there was no reply.
  if (!details.empty()) {
    text += ",\"details\":{";
    for (std::size_t index = 0; index < details.size(); ++index) {
      if (index > 0) text += ',';
      text += json_string(details[index].first) + ':' + format_shortest_float(details[index].second);
    }
    text += '}';
  }
  text += ",\"marker\":" + json_string(kBackendErrorMarker);
  text += ",\"message\":" + json_string(message);
  text += std::string(",\"retryable\":") + (retryable ? "true" : "false");
  text += ",\"status\":" + (status ? std::to_string(*status) : std::string("null"));
  text += '}';
  return text;
}

bool is_server_code_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// Trimming comes before the checks, so " quota.low " gives "quota.low", while "quota low" is
// refused for its inner space. The limit is inclusive: 80 bytes pass and 81 do not.
std::optional<std::string> usable_server_code(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto trimmed = trim_white_space(value.get_ref<const std::string&>());
  if (trimmed.empty() || trimmed.size() > 80) return std::nullopt;
  for (char c : trimmed) {
    if (!is_server_code_char(c)) return std::nullopt;
  }
  return std::string(trimmed);
}

// The code under /error/code, else the top-level code; an unusable /error/code is not
// replaced by the top-level one.
std::optional<std::string> server_code(const Json& body) {
  const Json::json_pointer error_code("/error/code");
  // The pointer lookup is false when the body is not an object or has no such member, so at() runs
  // only on a value that exists.
  if (body.contains(error_code)) return usable_server_code(body.at(error_code));
  if (body.is_object() && body.contains("code")) return usable_server_code(body.at("code"));
  return std::nullopt;
}

std::string_view status_code_name(std::uint16_t status) {
  switch (status) {
    case 401:
      return "unauthorized";
    case 402:
      return "payment_required";
    case 403:
      return "forbidden";
    case 404:
      return "not_found";
    case 408:
      return "request_timeout";
    case 409:
      return "conflict";
    case 413:
      return "payload_too_large";
    case 429:
      return "rate_limited";
    default:
      // For example, 503 gives "server_error", while 302 and 422 give "http_error".
      return status >= 500 && status <= 599 ? "server_error" : "http_error";
  }
}

// This list is separate from the names above: 425 is retryable though its name is just
// "http_error", and 501 is not retryable though it is a "server_error".
bool status_is_retryable(std::uint16_t status) {
  switch (status) {
    case 408:
    case 425:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

// Each level is tested before it is indexed, because operator[] on a const object requires the key
// to exist. Anything of the wrong shape yields no details rather than an error.
std::vector<std::pair<std::string_view, double>> server_details(const Json& body) {
  std::vector<std::pair<std::string_view, double>> details;
  if (!body.is_object() || !body.contains("error") || !body["error"].is_object()) return details;
  const auto& error = body["error"];
  if (!error.contains("details") || !error["details"].is_object()) return details;
  const auto& found = error["details"];
  for (std::string_view key : {"balance", "minimumRequired"}) {
    // A number sent as a string is skipped. The key views refer to string literals, so they stay
    // valid after the parsed body is gone.
    const auto entry = found.find(key);
    if (entry != found.end() && entry->is_number()) details.emplace_back(key, entry->get<double>());
  }
  return details;
}

}  // namespace

std::string backend_command_error(std::string_view code, std::string_view message, std::optional<std::uint16_t> status,
                                  bool retryable) {
  return envelope_text(code, message, status, retryable, {});
}

// Every transport failure is marked retryable and carries a null status. An interrupted request is
// reported with the same code as a network error.
std::string backend_transport_error(TransportFailure failure) {
  switch (failure) {
    case TransportFailure::connect_timeout:
      return backend_command_error("connect_timeout", "Kiv-Server connection timed out.", std::nullopt, true);
    case TransportFailure::request_timeout:
    case TransportFailure::head_deadline:
      return backend_command_error("request_timeout", "Kiv-Server request timed out.", std::nullopt, true);
    case TransportFailure::network:
    case TransportFailure::interrupted:
      break;
  }
  return backend_command_error("network_error", "Kiv-Server request failed because of a network error.", std::nullopt,
                               true);
}

std::string backend_http_error(std::uint16_t status, std::string_view body) {
  const Json parsed = parse_bounded_json_or_discarded(body);
  const bool is_json = !parsed.is_discarded();
  // A usable server code wins over the status name, but the retry flag still follows the status
  // alone. A 400 whose body says "rate_limited" keeps that code and stays not retryable; a 409
  // with a body that is not JSON gives "conflict".
  std::string code = (is_json ? server_code(parsed) : std::nullopt).value_or(std::string(status_code_name(status)));
  const auto message = "Kiv-Server backend returned " + std::to_string(status) + " (" + code + ").";
  return envelope_text(code, message, status, status_is_retryable(status),
                       is_json ? server_details(parsed) : std::vector<std::pair<std::string_view, double>>{});
}

}  // namespace kiv
