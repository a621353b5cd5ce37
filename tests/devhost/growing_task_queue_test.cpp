#include "shell/devhost/growing_task_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace kiv {
namespace {

// Jobs that each wait until `expected` of them run at the same time.
struct Meeting {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int most = 0;

  void attend(int expected) {
    std::unique_lock lock(mutex);
    most = std::max(most, ++running);
    changed.notify_all();
    changed.wait(lock, [&] { return most >= expected; });
    --running;
  }
};

TEST(GrowingTaskQueue, StartsAWorkerForEachBusyJobUpToItsLimit) {
  // Eight waiting jobs all run at once: none waits for another to end.
  Meeting meeting;
  GrowingTaskQueue queue(64);
  for (int i = 0; i < 8; ++i) queue.enqueue([&] { meeting.attend(8); });
  queue.shutdown();
  EXPECT_EQ(meeting.most, 8);

  // With a limit of two, the third job runs once a worker is free, and every job runs.
  std::atomic<int> done = 0;
  Meeting pair;
  GrowingTaskQueue limited(2);
  for (int i = 0; i < 3; ++i) limited.enqueue([&] {
    pair.attend(2);
    ++done;
  });
  limited.shutdown();
  EXPECT_EQ(pair.most, 2);
  EXPECT_EQ(done, 3);
}

}  // namespace
}  // namespace kiv
