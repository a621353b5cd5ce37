#include "shell/devhost/growing_task_queue.hpp"

namespace kiv {

void GrowingTaskQueue::enqueue(std::function<void()> job) {
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ < jobs_.size() && workers_.size() < max_workers_) workers_.emplace_back([this] { work(); });
  }
  wake_.notify_one();
}

void GrowingTaskQueue::shutdown() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // No job is queued once the server has stopped, so the list no longer changes.
  for (auto& worker : workers_) worker.join();
}

void GrowingTaskQueue::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
    --idle_;
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace kiv
