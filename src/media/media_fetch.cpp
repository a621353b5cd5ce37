/*
 * Fetches an address into memory and follows redirects itself, so that every hop passes
 * is_allowed_media_url before a request goes out. fetch_media loops over the hops under one
 * deadline; the reply that ends the loop is judged by its status, then by its declared length if
 * the policy asks, and read_body collects the rest. Failures come back as a kind, joined by the
 * transport cause when no reply was had.
 */
#include "media/media_fetch.hpp"

#include <charconv>

#include "backend/http_exchange.hpp"
#include "base/absolute_url.hpp"

namespace kiv {
namespace {

bool is_loopback_name(std::string_view host) { return host == "127.0.0.1" || host == "localhost"; }

bool is_redirect_status(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// None means unknown, not zero. The whole value must be one number that fits 64 bits, so "12, 12"
// gives none; such a reply is then held only to the cap during reading.
std::optional<std::uint64_t> declared_length(const HttpExchange& reply) {
  const auto value = reply.header("Content-Length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return length;
}

// Without success_only just 400 to 599 is refused, so a 302 that was not followed passes and its
// body is taken as the file.
bool status_accepted(std::uint16_t status, const MediaFetchPolicy& policy) {
  if (policy.success_only) return status >= 200 && status <= 299;
  return status < 400 || status > 599;
}

std::unexpected<MediaFetchError> failure(MediaFetchFailure kind) { return std::unexpected(MediaFetchError{kind}); }

// An empty optional inside a good result marks the end of the body. The byte cap is kept by the
// exchange, through max_body_bytes, and arrives here as too_large; whatever was collected before a
// failure is dropped.
std::expected<std::string, MediaFetchError> read_body(HttpExchange& reply, HttpExchange::Clock::time_point deadline) {
  std::string bytes;
  while (true) {
    auto chunk = reply.next_chunk(deadline);
    if (!chunk) {
      switch (chunk.error()) {
        case BodyFailure::too_large:
          return failure(MediaFetchFailure::too_large);
        case BodyFailure::timeout:
          return failure(MediaFetchFailure::body_timeout);
        case BodyFailure::read_failed:
        case BodyFailure::interrupted:
          return failure(MediaFetchFailure::body_failed);
      }
    }
    if (!*chunk) return bytes;
    bytes += **chunk;
  }
}

}  // namespace

bool is_allowed_media_url(std::string_view url) {
  const auto parsed = parse_absolute_url(url);
  if (!parsed || !parsed->host) return false;
  if (parsed->scheme == "https") return true;
  if (parsed->scheme != "http" || !is_loopback_name(*parsed->host)) return false;
  // The library must read the same host, or the check above would not hold for what is sent.
  const auto sent = http_url_target(std::string(url));
  return sent && sent->scheme == "http" && is_loopback_name(sent->host);
}

std::expected<std::string, MediaFetchError> fetch_media(const std::string& url, const MediaFetchPolicy& policy,
                                                        const MediaFetchLimits& limits) {
  // Set once, before the loop: with 120 s in total, hops that took 50 s leave 70 s for all that
  // follows, the body included.
  const auto deadline = HttpExchange::Clock::now() + limits.total_timeout;
  HttpClientSettings settings;
  settings.connect_timeout = limits.connect_timeout;
  settings.ca_file = limits.ca_file;
  std::string address = url;
  for (int hop = 0;; ++hop) {
    if (!is_allowed_media_url(address)) return failure(MediaFetchFailure::address_refused);
    // Rounded up, so a rest of 0.4 ms becomes a timeout of 1 ms instead of counting as used up.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - HttpExchange::Clock::now());
    if (left.count() <= 0) return std::unexpected(MediaFetchError{MediaFetchFailure::transport,
                                                                  TransportFailure::request_timeout});
    HttpRequest request;
    request.url = address;
    request.timeout = left;
    // If the library followed redirects, it would contact the target before the test at the top of
    // the loop had seen it.
    request.follow_redirects = false;
    request.max_body_bytes = policy.max_bytes;
    auto reply = HttpExchange::send(settings, std::move(request));
    if (!reply) return std::unexpected(MediaFetchError{MediaFetchFailure::transport, reply.error()});
    const auto status = (*reply)->status();
    if (policy.max_redirects > 0 && is_redirect_status(status)) {
      // A redirect status without a target falls through and is judged like a final reply.
      if (auto target = (*reply)->redirect_url()) {
        // hop is the number of redirects already followed: with a limit of 10, those met at hops 0
        // to 9 are followed and the one at hop 10 fails.
        if (hop >= policy.max_redirects) return failure(MediaFetchFailure::too_many_redirects);
        address = std::move(*target);
        continue;
      }
    }
    if (!status_accepted(status, policy)) return failure(MediaFetchFailure::refused_status);
    if (policy.refuse_declared_excess) {
      if (const auto length = declared_length(**reply); length && *length > policy.max_bytes) {
        return failure(MediaFetchFailure::too_large);
      }
    }
    return read_body(**reply, deadline);
  }
}

}  // namespace kiv
