#pragma once

// One-shot waiters that host-side work parks while the page answers: sending on the
// waiter hands the page's output to the waiting task; dropping it unsent wakes the task
// with a closed channel. Two maps, keyed by (session id, request id).
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/any_io_executor.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/json.hpp"

namespace kiv {

using PendingUiChannel = asio::experimental::concurrent_channel<void(asio::error_code, Json)>;

// The sending end. Destroying it without sending closes the channel.
class PendingUiRequest {
 public:
  explicit PendingUiRequest(std::shared_ptr<PendingUiChannel> channel) : channel_(std::move(channel)) {}
  PendingUiRequest(PendingUiRequest&&) noexcept = default;
  PendingUiRequest& operator=(PendingUiRequest&& other) noexcept;
  PendingUiRequest(const PendingUiRequest&) = delete;
  PendingUiRequest& operator=(const PendingUiRequest&) = delete;
  ~PendingUiRequest() { close(); }

  // Delivers the one value; later sends do nothing. False when the receiving side has
  // gone (the value is not delivered).
  bool send(Json value);

 private:
  void close();
  std::shared_ptr<PendingUiChannel> channel_;
};

// The receiving end: the page's value, or none when the sender was dropped.
class PendingUiReceiver {
 public:
  explicit PendingUiReceiver(std::shared_ptr<PendingUiChannel> channel) : channel_(std::move(channel)) {}
  PendingUiReceiver(PendingUiReceiver&&) noexcept = default;
  PendingUiReceiver& operator=(PendingUiReceiver&&) noexcept = default;
  PendingUiReceiver(const PendingUiReceiver&) = delete;
  PendingUiReceiver& operator=(const PendingUiReceiver&) = delete;
  // A waiting side that has gone closes the channel, so a later send reports it.
  ~PendingUiReceiver() {
    if (channel_) channel_->close();
  }
  asio::awaitable<std::optional<Json>> receive();

 private:
  std::shared_ptr<PendingUiChannel> channel_;
};

// A fresh waiter pair whose receiver resumes on `executor`.
std::pair<PendingUiRequest, PendingUiReceiver> make_pending_ui_request(const asio::any_io_executor& executor);

using PendingUiKey = std::pair<std::string, std::string>;

// One map of waiters behind its own mutex, held only to insert, take or remove one entry.
class PendingUiMap {
 public:
  // Inserting under a present key drops (and so wakes) the old waiter.
  void insert(PendingUiKey key, PendingUiRequest waiter);
  std::optional<PendingUiRequest> take(const PendingUiKey& key);
  // Removes and drops the waiter.
  void forget(const PendingUiKey& key) { take(key); }

 private:
  std::mutex mutex_;
  std::map<PendingUiKey, PendingUiRequest> waiters_;
};

// Drops the waiter of `pending_ui_requests` named by the event's sessionId and
// payload.requestId (each the empty text when not a string).
void settle_pending_ui_request(PendingUiMap& pending_ui_requests, const Json& event);

// Held by a task waiting on a control waiter; its release removes the entry, whatever
// ended the wait.
class PendingUiControlGuard {
 public:
  PendingUiControlGuard(PendingUiMap& map, PendingUiKey key) : map_(&map), key_(std::move(key)) {}
  PendingUiControlGuard(const PendingUiControlGuard&) = delete;
  PendingUiControlGuard& operator=(const PendingUiControlGuard&) = delete;
  ~PendingUiControlGuard() { map_->forget(key_); }

 private:
  PendingUiMap* map_;
  PendingUiKey key_;
};

}  // namespace kiv
