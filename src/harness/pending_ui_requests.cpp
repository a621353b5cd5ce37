/*
 * Passes one value from the page's side to a waiting task through a channel shared by a sender and
 * a receiver. The sender is parked in a map until it is taken out to be answered, or forgotten to
 * wake the task empty-handed.
 */
#include "harness/pending_ui_requests.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "base/json_members.hpp"

namespace kiv {

PendingUiRequest& PendingUiRequest::operator=(PendingUiRequest&& other) noexcept {
  if (this != &other) {
    // The old channel must be closed first: its receiver shares ownership, so merely replacing the
    // pointer would leave that task waiting.
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

bool PendingUiRequest::send(Json value) {
  if (!channel_) return false;
  const bool delivered = channel_->try_send(asio::error_code{}, std::move(value));
  // Letting go without closing makes a second send answer false and leaves the destructor nothing
  // to close.
  channel_.reset();
  return delivered;
}

void PendingUiRequest::close() {
  if (!channel_) return;
  channel_->close();
  channel_.reset();
}

asio::awaitable<std::optional<Json>> PendingUiReceiver::receive() {
  // The tuple form delivers a closed channel as an error value instead of an exception.
  auto [error, value] = co_await channel_->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  if (error) co_return std::nullopt;
  co_return std::move(value);
}

std::pair<PendingUiRequest, PendingUiReceiver> make_pending_ui_request(const asio::any_io_executor& executor) {
  // Room for the one value, so sending never waits for the receiver.
  auto channel = std::make_shared<PendingUiChannel>(executor, 1);
  return {PendingUiRequest(channel), PendingUiReceiver(channel)};
}

void PendingUiMap::insert(PendingUiKey key, PendingUiRequest waiter) {
  std::lock_guard lock(mutex_);
  waiters_.insert_or_assign(std::move(key), std::move(waiter));
}

std::optional<PendingUiRequest> PendingUiMap::take(const PendingUiKey& key) {
  std::lock_guard lock(mutex_);
  const auto found = waiters_.find(key);
  if (found == waiters_.end()) return std::nullopt;
  // Moving the waiter out first leaves an empty entry, so erasing it does not close the channel.
  PendingUiRequest waiter = std::move(found->second);
  waiters_.erase(found);
  return waiter;
}

void settle_pending_ui_request(PendingUiMap& pending_ui_requests, const Json& event) {
  const std::string* session_id = json_text_member(event, "sessionId");
  const Json* payload = json_member(event, "payload");
  const std::string* request_id = payload ? json_text_member(*payload, "requestId") : nullptr;
  pending_ui_requests.forget({session_id ? *session_id : std::string(), request_id ? *request_id : std::string()});
}

}  // namespace kiv
