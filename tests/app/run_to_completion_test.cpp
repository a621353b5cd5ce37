// The tests' way of running a task to its end: a task that throws fails the call rather than
// leaving a default answer behind, answers come in the order the tasks were given, and a
// task whose work is away on the blocking pool is waited for.
#include "support/run_to_completion.hpp"

#include <gtest/gtest.h>

#include <asio/experimental/channel.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <expected>
#include <stdexcept>
#include <string>

#include "app/blocking_pool.hpp"

namespace kiv {
namespace {

using Channel = asio::experimental::channel<void(asio::error_code, int)>;

asio::awaitable<std::expected<int, std::string>> throws_midway(Channel& channel) {
  co_await channel.async_send(asio::error_code{}, 1, asio::use_awaitable);
  throw std::runtime_error("the body failed");
}

asio::awaitable<int> received(Channel& channel) { co_return co_await channel.async_receive(asio::use_awaitable); }

asio::awaitable<int> sent(Channel& channel, int value) {
  co_await channel.async_send(asio::error_code{}, value, asio::use_awaitable);
  co_return value * 10;
}

asio::awaitable<int> on_the_pool(asio::thread_pool& pool) {
  auto outcome = co_await run_on_blocking_pool(pool, [] { return 7; });
  co_return outcome.value();
}

TEST(RunToCompletion, ABodyThatThrowsFailsTheCallInsteadOfLeavingADefaultAnswer) {
  asio::io_context io;
  Channel channel(io, 1);
  EXPECT_THROW(testing::run_to_completion(io, throws_midway(channel)), std::runtime_error);
}

TEST(RunToCompletion, AnswersComeInTheOrderOfTheTasksWhateverOrderTheyFinishIn) {
  asio::io_context io;
  Channel channel(io);
  std::vector<asio::awaitable<int>> tasks;
  tasks.push_back(received(channel));  // finishes only once the second has sent
  tasks.push_back(sent(channel, 4));
  EXPECT_EQ(testing::run_all_to_completion(io, std::move(tasks)), (std::vector<int>{4, 40}));
}

TEST(RunToCompletion, WorkOnTheBlockingPoolIsWaitedFor) {
  asio::io_context io;
  asio::thread_pool pool(1);
  EXPECT_EQ(testing::run_to_completion(io, on_the_pool(pool)), 7);
  pool.join();
}

}  // namespace
}  // namespace kiv
