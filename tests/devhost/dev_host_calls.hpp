#pragma once

// Calls into a running kiv_dev_host as the page makes them: commands through the bridge,
// and the page events it streams.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "devhost/dev_host_process.hpp"

namespace kiv::testing {

// The bridge's answer {ok, value} or {ok: false, error} to one command.
inline Json invoke_command(const DevHostProcess& host, const std::string& cmd, const Json& args) {
  httplib::Client client("127.0.0.1", host.port);
  client.set_read_timeout(std::chrono::seconds(60));
  const Json call = {{"cmd", cmd}, {"args", args}};
  auto reply = client.Post("/__kiv/invoke", {{"Authorization", "Bearer " + host.token}}, call.dump(),
                           "application/json");
  if (!reply) throw std::runtime_error("no answer from kiv_dev_host to " + cmd);
  return Json::parse(reply->body);
}

// Collects every page event {event, payload} from the dev host's event stream while alive.
class DevHostEvents {
 public:
  explicit DevHostEvents(const DevHostProcess& host) : client_("127.0.0.1", host.port) {
    // The host writes a keep-alive every 10 s; a quiet stream must outlast that, however slow the machine.
    client_.set_read_timeout(std::chrono::seconds(120));
    reader_ = std::thread([this, path = "/__kiv/events?token=" + host.token] {
      std::string buffer;
      client_.Get(
          path.c_str(),
          [&](const httplib::Response&) {
            {
              std::lock_guard lock(mutex_);
              connected_ = true;
            }
            changed_.notify_all();
            return true;
          },
          [&](const char* data, std::size_t length) {
            buffer.append(data, length);
            for (auto end = buffer.find("\n\n"); end != std::string::npos; end = buffer.find("\n\n")) {
              const auto block = buffer.substr(0, end);
              buffer.erase(0, end + 2);
              if (block.starts_with("data: ")) add(Json::parse(block.substr(6)));
            }
            std::lock_guard lock(mutex_);
            return !stopping_;
          });
    });
    // The host subscribes the stream before it answers, so events emitted from here on arrive.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return connected_; });
  }

  ~DevHostEvents() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    client_.stop();
    reader_.join();
  }

  // The events of that name received so far, oldest first.
  std::vector<Json> named(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<Json> found;
    for (const auto& event : events_) {
      if (event["event"] == name) found.push_back(event["payload"]);
    }
    return found;
  }

  // Waits until that many events of the name have come; false when they did not in time.
  bool wait_for(const std::string& name, std::size_t count,
                std::chrono::milliseconds at_most = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, at_most, [&] {
      std::size_t seen = 0;
      for (const auto& event : events_) seen += event["event"] == name ? 1 : 0;
      return seen >= count;
    });
  }

 private:
  void add(Json event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }

  httplib::Client client_;
  std::thread reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Json> events_;
  bool stopping_ = false;
  bool connected_ = false;
};

}  // namespace kiv::testing
