/*
 * Downloads Zindle archives and cover images into memory, each under a byte limit and a deadline.
 * Both paths first compare the declared length with the limit, then let read_capped_body enforce
 * it on the bytes that really arrive. They differ in failure: an archive download returns an error
 * text for the caller, while a cover is optional and any failure gives none. zindle_cover_url
 * picks the address that fetch_zindle_cover can then load.
 */
#include "skills/zindle_download.hpp"

#include <algorithm>
#include <charconv>
#include <memory>

#include "backend/backend_error.hpp"
#include "backend/backend_request.hpp"
#include "backend/http_exchange.hpp"
#include "base/unicode.hpp"
#include "media/zindle_cover.hpp"

namespace kiv {
namespace {

constexpr std::chrono::seconds kCoverConnectTimeout{5};
constexpr std::chrono::seconds kCoverRequestTimeout{30};

// The whole trimmed value must be a number that fits: "123abc", "-1" and an overflowing value
// count as no length. The body is then limited only while it is read.
std::optional<std::uint64_t> declared_length(const HttpExchange& reply) {
  const auto value = reply.header("Content-Length");
  if (!value) return std::nullopt;
  const auto text = trim_white_space(*value);
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return length;
}

bool has_http_scheme(std::string_view url) {
  std::string lower(url.substr(0, std::min<std::size_t>(url.size(), 8)));
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto rest = lower.starts_with("https://") ? url.substr(8) : lower.starts_with("http://") ? url.substr(7) : "";
  return !rest.empty() && rest.front() != '/';
}

// The archive download maps each outcome to its own error; the cover only asks whether the body is
// complete.
enum class BodyRead { complete, too_large, timeout, failed };

// Reads the body into `bytes` until it ends, the deadline passes or it grows past the cap.
BodyRead read_capped_body(HttpExchange& reply, std::string& bytes, std::uint64_t max_bytes,
                          std::chrono::steady_clock::time_point deadline) {
  while (true) {
    auto chunk = reply.next_chunk(deadline);
    if (!chunk) return chunk.error() == BodyFailure::timeout ? BodyRead::timeout : BodyRead::failed;
    if (!*chunk) return BodyRead::complete;
    // Tested before appending, so the buffer never exceeds the limit. With a limit of 10 and 8
    // bytes held, a chunk of 2 is accepted and a chunk of 3 is refused. A body cut short leaves
    // its first part in `bytes`, which callers must discard.
    if (bytes.size() + (*chunk)->size() > max_bytes) return BodyRead::too_large;
    bytes += **chunk;
  }
}

}  // namespace

std::expected<std::string, std::string> download_zindle_archive(const BackendClient& client, std::string_view path,
                                                                std::uint64_t max_bytes) {
  if (auto login = backend_login_failure(client)) return std::unexpected(std::move(*login));
  HttpRequest request = prepare_backend_request(client, "GET", path);
  request.timeout = kZindleDownloadTimeout;
  // Fixed before sending, so the wait for the reply and the reading of the body share one time
  // budget.
  const auto deadline = std::chrono::steady_clock::now() + kZindleDownloadTimeout;
  auto sent = HttpExchange::send(client.http_client, std::move(request));
  if (!sent) return std::unexpected(backend_transport_error(sent.error()));
  HttpExchange& reply = **sent;
  if (reply.status() < 200 || reply.status() > 299) {
    // The body is read for the error text. If that read fails, its error is returned in place of
    // the status.
    auto body = read_body_with_deadline(reply, kZindleDownloadTimeout);
    if (!body) return std::unexpected(std::move(body.error()));
    return std::unexpected(backend_http_error(reply.status(), *body));
  }
  const std::string too_large =
      "Zindle archive exceeds the " + std::to_string(kZindleMaxArchiveBytes) + " byte download limit.";
  // Refuses before any of the body is read. A missing or too small declared length is still caught
  // by the capped read.
  if (const auto length = declared_length(reply); length && *length > max_bytes) return std::unexpected(too_large);
  std::string bytes;
  switch (read_capped_body(reply, bytes, max_bytes, deadline)) {
    case BodyRead::complete: return bytes;
    case BodyRead::too_large: return std::unexpected(too_large);
    case BodyRead::timeout:
      return std::unexpected(
          backend_command_error("response_timeout", "Kiv-Server response body timed out.", std::nullopt, true));
    case BodyRead::failed: break;
  }
  return std::unexpected(
      backend_command_error("response_read_failed", "Kiv-Server response could not be read.", std::nullopt, true));
}

// The first key with a non-blank text wins. With coverUrl "  " and iconImageUrl " a.png " the
// result is "a.png"; its scheme is checked only by fetch_zindle_cover.
std::optional<std::string> zindle_cover_url(const Json& skill_record) {
  if (!skill_record.is_object()) return std::nullopt;
  for (const char* key : {"coverUrl", "coverImageUrl", "iconImageUrl"}) {
    const auto value = skill_record.find(key);
    if (value == skill_record.end() || !value->is_string()) continue;
    const auto trimmed = trim_white_space(value->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

std::optional<std::string> fetch_zindle_cover(const std::string& url) {
  if (!has_http_scheme(url)) return std::nullopt;
  // Cover addresses come from the record, so the request uses fresh settings instead of the
  // backend client's.
  HttpClientSettings plain;
  plain.connect_timeout = kCoverConnectTimeout;
  HttpRequest request;
  request.url = url;
  request.timeout = kCoverRequestTimeout;
  auto sent = HttpExchange::send(plain, std::move(request));
  if (!sent) return std::nullopt;
  HttpExchange& reply = **sent;
  if (reply.status() < 200 || reply.status() > 299) return std::nullopt;
  if (const auto length = declared_length(reply); length && *length > kZindleCoverMaxBytes) return std::nullopt;
  std::string bytes;
  // Counted from after the reply has begun, so the body gets its own 30 seconds, unlike in the
  // archive download.
  const auto deadline = std::chrono::steady_clock::now() + kCoverRequestTimeout;
  if (read_capped_body(reply, bytes, kZindleCoverMaxBytes, deadline) != BodyRead::complete) return std::nullopt;
  return bytes;
}

}  // namespace kiv
