/*
 * Fans each published message out to a separate queue per subscriber, where a reader waits with a
 * timeout. The hub's mutex guards the set of subscriptions, and each subscription's own mutex
 * guards its queue and closed flag. Publishing and closing take the hub's lock first, then the
 * subscription's; readers take only the latter, so a waiting reader does not hold up the hub.
 */
#include "shell/devhost/event_hub.hpp"

namespace kiv {

std::optional<std::string> EventHub::Subscription::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); });
  // Empty here means timeout or closure; messages queued before closing are still handed out.
  if (queue_.empty()) return std::nullopt;
  auto message = std::move(queue_.front());
  queue_.pop_front();
  return message;
}

bool EventHub::Subscription::closed() {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::shared_ptr<EventHub::Subscription> EventHub::subscribe(std::string window) {
  auto subscription = std::make_shared<Subscription>();
  subscription->window_ = std::move(window);
  std::lock_guard lock(mutex_);
  subscriptions_.insert(subscription);
  return subscription;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscription>& subscription) {
  std::lock_guard lock(mutex_);
  subscriptions_.erase(subscription);
}

void EventHub::publish(const std::string& message, const std::optional<std::string>& window) {
  std::lock_guard lock(mutex_);
  for (const auto& subscription : subscriptions_) {
    if (window && subscription->window_ != *window) continue;
    std::lock_guard inner(subscription->mutex_);
    subscription->queue_.push_back(message);
    subscription->ready_.notify_one();
  }
}

void EventHub::close() {
  std::lock_guard lock(mutex_);
  for (const auto& subscription : subscriptions_) {
    std::lock_guard inner(subscription->mutex_);
    subscription->closed_ = true;
    subscription->ready_.notify_all();
  }
}

}  // namespace kiv
