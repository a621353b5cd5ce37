/*
 * Runs one HTTP transfer on libcurl's multi interface, moving it only while the caller waits.
 * send() sets up the handles and drives the transfer until the final reply's head is in;
 * next_chunk() then drives it on whenever no body bytes are waiting. The callbacks run inside that
 * driving, on the caller's thread, and leave headers, status and body bytes in the exchange, where
 * the driving loop's condition looks for them. An HttpInterrupt may be triggered from another
 * thread, so its handle pointer is guarded by a mutex.
 */
#include "backend/http_exchange.hpp"


#include <algorithm>
#include <cstring>
#include <mutex>

#include "backend/curl_library.hpp"

namespace kiv {
namespace {

// libcurl's functions; every use follows a successful http_library_ready().
const CurlCalls& curl() { return **curl_calls(); }

constexpr long kMaxRedirects = 10;
// The longest single wait; a nearer deadline shortens it.
constexpr int kMaxPollMillis = 1000;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Other 3xx codes, such as 304, are final replies even when redirects are followed.
bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A text inside a quoted form-data parameter, escaped as the library escapes its own.
std::string quoted_form_text(std::string_view text) {
  // The name a"b becomes a\"b, so a quote cannot end the parameter early.
  std::string quoted;
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return quoted;
}

}  // namespace

bool http_library_ready() {
  // The static runs the global setup once, even with several threads calling, and a failure is
  // remembered, not retried. The table is tested first because curl() dereferences it.
  static const bool ready = curl_calls().has_value() && curl().global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

std::optional<HttpUrlTarget> http_url_target(const std::string& url) {
  if (!http_library_ready()) return std::nullopt;
  CURLU* handle = curl().url();
  if (handle == nullptr) return std::nullopt;
  std::optional<HttpUrlTarget> target;
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl().url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl().url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl().url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    auto lower = [](std::string text) {
      for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      return text;
    };
    std::string host_text = lower(host);
    if (host_text.size() >= 2 && host_text.front() == '[' && host_text.back() == ']') {
      host_text = host_text.substr(1, host_text.size() - 2);
    }
    target = HttpUrlTarget{lower(scheme), std::move(host_text)};
  }
  // Both texts are allocated by the library and must go back through its own free, which accepts
  // the null left by a failed call.
  curl().free(scheme);
  curl().free(host);
  curl().url_cleanup(handle);
  return target;
}

struct HttpExchange::Handles {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;

  // The order matters: the easy handle leaves the multi handle before either is cleaned up, and
  // the form and header list go last because the easy handle refers to them. Handles never created
  // are skipped, so a setup that failed halfway can be destroyed too.
  ~Handles() {
    if (multi && easy) curl().multi_remove_handle(multi, easy);
    if (easy) curl().easy_cleanup(easy);
    if (multi) curl().multi_cleanup(multi);
    if (mime) curl().mime_free(mime);
    if (headers) curl().slist_free_all(headers);
  }
};

HttpExchange::HttpExchange(HttpRequest request) : request_(std::move(request)), handles_(std::make_unique<Handles>()) {}

HttpExchange::~HttpExchange() {
  // This runs before the members are destroyed, so a trigger() on another thread cannot wake a
  // multi handle already freed.
  if (interrupt_) interrupt_->detach();
}

void HttpInterrupt::trigger() {
  // The flag is set even when nothing is attached, so a trigger that comes before attach() is
  // still seen by drive(). The wakeup then cuts a running poll short, or makes the next one return
  // at once.
  triggered_.store(true, std::memory_order_release);
  std::lock_guard lock(mutex_);
  if (multi_) curl().multi_wakeup(static_cast<CURLM*>(multi_));
}

void HttpInterrupt::attach(void* multi) {
  std::lock_guard lock(mutex_);
  multi_ = multi;
}

void HttpInterrupt::detach() {
  std::lock_guard lock(mutex_);
  multi_ = nullptr;
}

// Called by the library for each header line. Returning anything but the full length would abort
// the transfer, so lines that are not understood are still reported as taken.
std::size_t HttpExchange::on_header(char* data, std::size_t size, std::size_t count, void* self_pointer) {
  auto& self = *static_cast<HttpExchange*>(self_pointer);
  std::string_view line(data, size * count);
  // A status line begins a new head, after an interim reply or a redirect, so the headers of the
  // earlier one are dropped.
  if (line.starts_with("HTTP/")) {
    self.reply_headers_.clear();
    return line.size();
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    long status = 0;
    curl().easy_getinfo(self.handles_->easy, CURLINFO_RESPONSE_CODE, &status);
    // The empty line ends a head, but not always the final one: a 103, or a 302 with a Location
    // that will be followed, leaves head_done_ unset so that send() keeps waiting for the next
    // head.
    const bool redirected =
        self.request_.follow_redirects && is_followed_redirect(status) && self.header("location").has_value();
    if (status >= 200 && !redirected) {
      self.head_done_ = true;
      self.status_ = static_cast<std::uint16_t>(status);
    }
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    self.reply_headers_.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

std::size_t HttpExchange::on_body(char* data, std::size_t size, std::size_t count, void* self_pointer) {
  auto& self = *static_cast<HttpExchange*>(self_pointer);
  // Body bytes settle the status if no head was accepted before them.
  if (!self.head_done_) {
    long status = 0;
    curl().easy_getinfo(self.handles_->easy, CURLINFO_RESPONSE_CODE, &status);
    self.head_done_ = true;
    self.status_ = static_cast<std::uint16_t>(status);
  }
  const std::size_t length = size * count;
  // Subtracting from the cap avoids an overflowing sum, and the difference cannot wrap because
  // only pieces that passed this test are counted. With a cap of 10 and 8 bytes counted, a piece
  // of 2 fits and one of 3 does not.
  if (self.request_.max_body_bytes && length > *self.request_.max_body_bytes - self.body_bytes_) {
    // Returning less than was handed in ends the transfer; the piece is never kept.
    self.over_cap_ = true;
    return 0;
  }
  self.body_bytes_ += length;
  self.pending_.append(data, length);
  return length;
}

std::size_t HttpExchange::on_upload(char* buffer, std::size_t size, std::size_t count, void* self_pointer) {
  auto& self = *static_cast<HttpExchange*>(self_pointer);
  // A new piece is fetched only when the current one is used up. A piece of 40 bytes with room for
  // 16 goes out as 16, 16 and 8 over three calls.
  while (self.upload_offset_ == self.upload_piece_.size()) {
    // Returning 0 tells the library the body has ended, so an empty piece is skipped.
    if (self.upload_ended_) return 0;
    auto piece = self.request_.streamed_body->next();
    // The outer result is a failure to produce the body, which aborts the transfer; the inner
    // empty value is its regular end.
    if (!piece) return CURL_READFUNC_ABORT;
    if (!*piece) {
      self.upload_ended_ = true;
      return 0;
    }
    self.upload_piece_ = std::move(**piece);
    self.upload_offset_ = 0;
  }
  const std::size_t length = std::min(size * count, self.upload_piece_.size() - self.upload_offset_);
  std::memcpy(buffer, self.upload_piece_.data() + self.upload_offset_, length);
  self.upload_offset_ += length;
  return length;
}

// Moves the transfer until `ready` holds, it finishes, the deadline passes or the interrupt is
// triggered. `done` covers both of the first two, so callers must check which it was.
template <class Ready>
HttpExchange::DriveEnd HttpExchange::drive(Ready ready, std::optional<Clock::time_point> deadline,
                                           bool watch_interrupt) {
  while (true) {
    int running = 0;
    if (curl().multi_perform(handles_->multi, &running) != CURLM_OK) {
      finished_ = true;
      result_ = CURLE_RECV_ERROR;
    }
    int queued = 0;
    while (CURLMsg* message = curl().multi_info_read(handles_->multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        finished_ = true;
        result_ = message->data.result;
      }
    }
    // Tested before the interrupt and the deadline, so bytes that have just arrived are not lost
    // to a timeout in the same round.
    if (ready() || finished_) return DriveEnd::done;
    if (watch_interrupt && interrupt_ && interrupt_->triggered()) return DriveEnd::interrupted;
    int wait = kMaxPollMillis;
    if (deadline) {
      const auto now = Clock::now();
      if (now >= *deadline) return DriveEnd::deadline;
      // Rounded up, since 0.4 ms left would otherwise become a wait of 0 and the loop would spin
      // until the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
      wait = static_cast<int>(std::min<long long>(left, kMaxPollMillis));
    }
    curl().multi_poll(handles_->multi, nullptr, 0, wait, nullptr);
  }
}

std::expected<std::unique_ptr<HttpExchange>, TransportFailure> HttpExchange::send(const HttpClientSettings& client,
                                                                                  HttpRequest request,
                                                                                  HeadWait wait) {
  if (!http_library_ready()) return std::unexpected(TransportFailure::network);
  // The callbacks get this object's address, so it stays on the heap. Every early return below
  // destroys it, which also detaches the interrupt and frees the handles.
  std::unique_ptr<HttpExchange> exchange(new HttpExchange(std::move(request)));
  auto& handles = *exchange->handles_;
  const auto& req = exchange->request_;
  handles.easy = curl().easy_init();
  handles.multi = curl().multi_init();
  if (!handles.easy || !handles.multi) return std::unexpected(TransportFailure::network);

  CURL* easy = handles.easy;
  curl().easy_setopt(easy, CURLOPT_URL, req.url.c_str());
  curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  curl().easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Redirects are limited as well, so a reply cannot lead the transfer to another scheme such as
  // file.
  curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.connect_timeout.count()));
  // Covers the whole transfer, body included, not just the wait for the head.
  curl().easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  if (client.ca_file) curl().easy_setopt(easy, CURLOPT_CAINFO, client.ca_file->c_str());
  curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpExchange::on_header);
  curl().easy_setopt(easy, CURLOPT_HEADERDATA, exchange.get());
  curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpExchange::on_body);
  curl().easy_setopt(easy, CURLOPT_WRITEDATA, exchange.get());

  auto add_header = [&](const std::string& name, const std::string& value) {
    // "Name;" is the library's form for a header with an empty value; "Name:" would remove the
    // header instead.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    handles.headers = curl().slist_append(handles.headers, line.c_str());
  };
  for (const auto& [name, value] : client.default_headers) add_header(name, value);
  for (const auto& [name, value] : req.headers) add_header(name, value);
  // Bodies go at once; a 100-continue round trip only delays them.
  handles.headers = curl().slist_append(handles.headers, "Expect:");
  curl().easy_setopt(easy, CURLOPT_HTTPHEADER, handles.headers);

  // One kind of body is sent, a file part before a streamed body before a plain one; the form
  // fields go only with a file part.
  if (req.file_part) {
    handles.mime = curl().mime_init(easy);
    for (const auto& [name, value] : req.form_fields) {
      curl_mimepart* field = curl().mime_addpart(handles.mime);
      curl().mime_name(field, name.c_str());
      curl().mime_data(field, value.data(), value.size());
    }
    curl_mimepart* part = curl().mime_addpart(handles.mime);
    curl().mime_name(part, req.file_part->name.c_str());
    if (req.file_part->content_type.empty()) {
      // The library guesses a type from a file name it is given, so a part without a type
      // names its file in a disposition of its own.
      const std::string disposition = "Content-Disposition: form-data; name=\"" +
                                      quoted_form_text(req.file_part->name) + "\"; filename=\"" +
                                      quoted_form_text(req.file_part->file_name) + "\"";
      // The final 1 hands the list to the part, so it is freed with the form and not by Handles.
      curl().mime_headers(part, curl().slist_append(nullptr, disposition.c_str()), 1);
    } else {
      curl().mime_filename(part, req.file_part->file_name.c_str());
      curl().mime_type(part, req.file_part->content_type.c_str());
    }
    curl().mime_data(part, req.file_part->bytes.data(), req.file_part->bytes.size());
    curl().easy_setopt(easy, CURLOPT_MIMEPOST, handles.mime);
  } else if (req.streamed_body) {
    curl().easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl().easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.streamed_body->length));
    curl().easy_setopt(easy, CURLOPT_READFUNCTION, &HttpExchange::on_upload);
    curl().easy_setopt(easy, CURLOPT_READDATA, exchange.get());
  } else if (req.body) {
    curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    // The library keeps this pointer without copying the bytes; they live in request_ as long as
    // the exchange.
    curl().easy_setopt(easy, CURLOPT_POSTFIELDS, req.body->data());
  }
  // The body options above change the default method: an upload would go out as PUT and a GET with
  // a body as POST, so those cases name their method explicitly.
  if (req.method == "GET" && !req.body && !req.file_part && !req.streamed_body) {
    curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (req.method != "POST" || req.streamed_body) {
    curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  if (curl().multi_add_handle(handles.multi, easy) != CURLM_OK) return std::unexpected(TransportFailure::network);
  if (wait.interrupt) {
    exchange->interrupt_ = wait.interrupt;
    wait.interrupt->attach(handles.multi);
  }
  switch (exchange->drive([&] { return exchange->head_done_; }, wait.deadline, true)) {
    case DriveEnd::deadline:
      return std::unexpected(TransportFailure::head_deadline);
    case DriveEnd::interrupted:
      return std::unexpected(TransportFailure::interrupted);
    case DriveEnd::done:
      break;
  }
  if (exchange->head_done_) return exchange;
  // A transfer that ended well without an accepted head still counts as a reply, with the status
  // the library reports.
  if (exchange->result_ == CURLE_OK) {
    long status = 0;
    curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    exchange->head_done_ = true;
    exchange->status_ = static_cast<std::uint16_t>(status);
    return exchange;
  }
  if (exchange->result_ != CURLE_OPERATION_TIMEDOUT) return std::unexpected(TransportFailure::network);
  // Connected means the TCP connection, and for https the TLS handshake, were done.
  curl_off_t connected_at = 0;
  const bool tls = req.url.starts_with("https:");
  // The time stays 0 until its step is done, so an https request that timed out during the
  // handshake is a connect_timeout.
  curl().easy_getinfo(easy, tls ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &connected_at);
  return std::unexpected(connected_at > 0 ? TransportFailure::request_timeout : TransportFailure::connect_timeout);
}

std::optional<std::string> HttpExchange::redirect_url() const {
  char* target = nullptr;
  // The library gives a target only for a redirect it did not follow.
  if (curl().easy_getinfo(handles_->easy, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == nullptr) {
    return std::nullopt;
  }
  return std::string(target);
}

std::optional<std::string> HttpExchange::header(std::string_view name) const {
  // Searched from the back, so the last of several headers with the same name wins.
  for (auto entry = reply_headers_.rbegin(); entry != reply_headers_.rend(); ++entry) {
    if (equal_ignoring_case(entry->first, name)) return entry->second;
  }
  return std::nullopt;
}

// Bytes already received are handed out before any end or failure is reported. A deadline or
// interrupt leaves the transfer in place, so a later call can go on with it.
std::expected<std::optional<std::string>, BodyFailure> HttpExchange::next_chunk(
    std::optional<Clock::time_point> deadline, bool watch_interrupt) {
  if (pending_.empty() && !finished_) {
    switch (drive([&] { return !pending_.empty(); }, deadline, watch_interrupt)) {
      case DriveEnd::deadline:
        return std::unexpected(BodyFailure::timeout);
      case DriveEnd::interrupted:
        return std::unexpected(BodyFailure::interrupted);
      case DriveEnd::done:
        break;
    }
  }
  if (!pending_.empty()) return std::optional<std::string>(std::exchange(pending_, {}));
  // Tested before result_, which holds a write error after on_body refused a piece and would be
  // reported as read_failed.
  if (over_cap_) return std::unexpected(BodyFailure::too_large);
  // An empty optional marks the end of the body.
  if (result_ == CURLE_OK) return std::optional<std::string>();
  return std::unexpected(result_ == CURLE_OPERATION_TIMEDOUT ? BodyFailure::timeout : BodyFailure::read_failed);
}

}  // namespace kiv
