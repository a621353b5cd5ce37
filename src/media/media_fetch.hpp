#pragma once

// Fetching a generated file (an image or a 3D model) from the address a finished job
// names, into memory, under a byte cap. Every hop is checked against the address rule in
// our code, so a redirect can never lead off to plain http elsewhere. Blocking: run it on
// the blocking worker pool.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backend/backend_error.hpp"

namespace kiv {

inline constexpr std::chrono::milliseconds kMediaConnectTimeout{5'000};
inline constexpr std::chrono::milliseconds kMediaTotalTimeout{120'000};
inline constexpr int kMaxMediaRedirects = 10;

// The time limits of one fetch; tests shorten them or trust their own certificate authority.
struct MediaFetchLimits {
  std::chrono::milliseconds connect_timeout = kMediaConnectTimeout;
  std::chrono::milliseconds total_timeout = kMediaTotalTimeout;  // first connect to last body byte, all hops
  std::optional<std::filesystem::path> ca_file{};
};

struct MediaFetchPolicy {
  int max_redirects = 0;  // 0: a redirect reply is the final reply
  std::uint64_t max_bytes = 0;
  bool refuse_declared_excess = false;  // a declared Content-Length over the cap fails before the body
  bool success_only = false;            // only 200 to 299 accepted; otherwise only 400 to 599 refused
};

enum class MediaFetchFailure {
  address_refused,     // an address (the first or a redirect target) the rule below refuses
  transport,           // not sent or no reply head; see `transport`
  too_many_redirects,  // one redirect more than the policy allows
  refused_status,
  too_large,
  body_timeout,
  body_failed,
};

struct MediaFetchError {
  MediaFetchFailure kind;
  TransportFailure transport = TransportFailure::network;
};

// https to any host; http only to the host "127.0.0.1" or "localhost" (any port), read
// by the URL Standard and, the same way, by the HTTP library; anything else is refused.
bool is_allowed_media_url(std::string_view url);

std::expected<std::string, MediaFetchError> fetch_media(const std::string& url, const MediaFetchPolicy& policy,
                                                        const MediaFetchLimits& limits);

}  // namespace kiv
