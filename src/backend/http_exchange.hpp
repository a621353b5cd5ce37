#pragma once

// One HTTP exchange over libcurl, split where the backend's rules need it: sending ends
// when the reply's status and headers have arrived, and the body is then pulled chunk by
// chunk under the caller's deadline.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/backend_error.hpp"

namespace kiv {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// What every request of one client carries.
struct HttpClientSettings {
  HttpHeaders default_headers;
  std::chrono::milliseconds connect_timeout{0};
  std::optional<std::filesystem::path> ca_file;  // trusted certificates beside the system's store
};

// The file part of a multipart form-data body.
struct HttpFilePart {
  std::string name;
  std::string file_name;
  std::string content_type;  // empty: the part carries no content type of its own
  std::string bytes;
};

// A request body pulled piece by piece while the request is sent, so a large file is
// never held whole: each pull yields the next piece, none at the end, or an error text
// that abandons the exchange (a network failure). `length` is announced beforehand.
struct HttpStreamedBody {
  std::function<std::expected<std::optional<std::string>, std::string>()> next;
  std::uint64_t length = 0;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;  // sent after the client's default headers
  std::optional<std::string> body;
  std::optional<HttpFilePart> file_part;
  // Text fields of a multipart body, sent in order before the file part.
  std::vector<std::pair<std::string, std::string>> form_fields;
  std::optional<HttpStreamedBody> streamed_body;
  std::chrono::milliseconds timeout{0};  // the whole exchange, connecting to the last body byte; 0 is none
  // Up to 10 redirects are followed inside the exchange; without, a redirect reply is the
  // final reply and its target is read with redirect_url() (callers that check each hop).
  bool follow_redirects = true;
  // More body bytes than this end the transfer ("too_large") before the piece is kept.
  std::optional<std::uint64_t> max_body_bytes;
};

enum class BodyFailure { timeout, read_failed, interrupted, too_large };

// Lets another thread end an exchange's wait at once: triggering it wakes the transfer's
// poll, and a wait that watches it returns "interrupted". Set once, never reset.
class HttpInterrupt {
 public:
  void trigger();
  bool triggered() const { return triggered_.load(std::memory_order_acquire); }

 private:
  friend class HttpExchange;
  void attach(void* multi);
  void detach();

  std::atomic<bool> triggered_{false};
  std::mutex mutex_;
  void* multi_ = nullptr;  // the transfer's multi handle while an exchange uses it
};

// How long sending may wait for the reply's status and headers, and what ends it early.
struct HeadWait {
  std::optional<std::chrono::steady_clock::time_point> deadline;  // passing it is "head_deadline"
  HttpInterrupt* interrupt = nullptr;                             // also woken by body waits
};

// False when the HTTP library cannot be initialised in this process.
bool http_library_ready();

struct HttpUrlTarget {
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 without brackets
};

// The scheme and host the HTTP library itself reads from an absolute URL, or none when it
// refuses the text. Callers that restrict hosts compare this with their own reading, so a
// text two parsers read differently is never sent.
std::optional<HttpUrlTarget> http_url_target(const std::string& url);

class HttpExchange {
 public:
  using Clock = std::chrono::steady_clock;

  // Sends the request and waits for the final reply's status and headers.
  static std::expected<std::unique_ptr<HttpExchange>, TransportFailure> send(const HttpClientSettings& client,
                                                                             HttpRequest request, HeadWait wait = {});
  ~HttpExchange();
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  std::uint16_t status() const { return status_; }

  // The absolute target of a redirect reply that was not followed, else none.
  std::optional<std::string> redirect_url() const;

  // The last value of a reply header, the name compared without case.
  std::optional<std::string> header(std::string_view name) const;

  // The next piece of the body as it arrived; none once the body has ended. With
  // `watch_interrupt`, a triggered interrupt ends the wait.
  std::expected<std::optional<std::string>, BodyFailure> next_chunk(std::optional<Clock::time_point> deadline,
                                                                    bool watch_interrupt = false);

 private:
  struct Handles;
  explicit HttpExchange(HttpRequest request);

  enum class DriveEnd { done, deadline, interrupted };

  // Runs the transfer until `ready` holds or the transfer ends (done), the deadline
  // passes, or a watched interrupt is triggered.
  template <class Ready>
  DriveEnd drive(Ready ready, std::optional<Clock::time_point> deadline, bool watch_interrupt);

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_upload(char* buffer, std::size_t size, std::size_t count, void* self);

  HttpRequest request_;
  std::unique_ptr<Handles> handles_;
  HttpInterrupt* interrupt_ = nullptr;
  HttpHeaders reply_headers_;
  std::string pending_;
  std::string upload_piece_;  // the streamed body's piece being handed to the library
  std::size_t upload_offset_ = 0;
  bool upload_ended_ = false;
  std::uint16_t status_ = 0;
  std::uint64_t body_bytes_ = 0;
  bool over_cap_ = false;
  bool head_done_ = false;
  bool finished_ = false;
  int result_ = 0;
};

}  // namespace kiv
