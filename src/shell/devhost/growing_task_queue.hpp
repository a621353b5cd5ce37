#pragma once

// The bridge's workers: each accepted connection runs on a worker thread, and a new worker
// starts only when every existing one is busy, up to a limit. The host holds as many
// threads as its busiest moment needed rather than a fixed pool started in advance.
#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kiv {

class GrowingTaskQueue : public httplib::TaskQueue {
 public:
  explicit GrowingTaskQueue(std::size_t max_workers) : max_workers_(max_workers) {}

  void enqueue(std::function<void()> job) override;
  // Runs the jobs still queued, then ends and joins every worker.
  void shutdown() override;

 private:
  void work();

  const std::size_t max_workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace kiv
