#pragma once

// Fans events out to the open event streams of the development host; each stream belongs
// to one window's page, so an event can also go to one window only.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace kiv {

class EventHub {
 public:
  class Subscription {
   public:
    // The next message, or none after the time-out or once the hub is closed.
    std::optional<std::string> next(std::chrono::milliseconds timeout);
    bool closed();

   private:
    friend class EventHub;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> queue_;
    bool closed_ = false;
    std::string window_;
  };

  std::shared_ptr<Subscription> subscribe(std::string window);
  void unsubscribe(const std::shared_ptr<Subscription>& subscription);
  // To every stream, or only to the streams of `window`.
  void publish(const std::string& message, const std::optional<std::string>& window = std::nullopt);
  // Ends every stream, at shut-down.
  void close();

 private:
  std::mutex mutex_;
  std::set<std::shared_ptr<Subscription>> subscriptions_;
};

}  // namespace kiv
