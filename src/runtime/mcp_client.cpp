/*
 * Starts the runtime as a child process and manages the client that talks to it over its pipes.
 * spawn_runtime_client starts two detached readers, a thread that waits for the exit and one that
 * reacts to a stop. They hold the shared state by shared pointer and can outlive the client. A
 * pending request is the sending half of a one-answer channel, which ends with an answer or with
 * its release. Closing the client answers whatever is still pending, and signal_runtime_stop only
 * raises a flag that the exit watcher turns into a grace period and a kill.
 */
#include "runtime/mcp_client.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdio>
#include <thread>

#include "platform/os_error.hpp"
#include "runtime/mcp_wire.hpp"

namespace kiv {

std::string runtime_client_error_text(const McpError& error) {
  if (const auto* rpc = error.rpc()) {
    return "Kiv Runtime returned JSON-RPC error " + std::to_string(rpc->code) + ": " + rpc->message;
  }
  // std::get throws on another alternative, so this relies on the value holding text whenever
  // rpc() gives null.
  return std::get<std::string>(error.value);
}

AnswerSender& AnswerSender::operator=(AnswerSender&& other) noexcept {
  if (this != &other) {
    // Closes the channel being replaced, so its receiver wakes without an answer instead of
    // waiting for good.
    release();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

// Letting go of the channel after the first answer makes a second send do nothing. The channel is
// not closed here, and the buffered answer waits for its receiver.
void AnswerSender::send(McpAnswer answer) {
  if (!channel_) return;
  channel_->try_send(asio::error_code{}, std::move(answer));
  channel_.reset();
}

void AnswerSender::release() {
  if (channel_) channel_->close();
  channel_.reset();
}

asio::awaitable<std::optional<McpAnswer>> AnswerReceiver::receive() {
  // as_tuple delivers a closed channel as an error value instead of an exception; the caller then
  // gets no answer.
  auto [error, answer] = co_await channel_->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  if (error) co_return std::nullopt;
  co_return std::move(answer);
}

// The outer optional is empty while no answer has come yet; a filled outer with an empty inner
// means that none will come.
std::optional<std::optional<McpAnswer>> AnswerReceiver::try_receive() {
  std::optional<std::optional<McpAnswer>> got;
  channel_->try_receive([&](asio::error_code error, McpAnswer answer) {
    if (error) {
      got.emplace(std::nullopt);
    } else {
      got.emplace(std::move(answer));
    }
  });
  // try_receive does not call the handler when there is nothing to take, even on a closed channel,
  // so the closed case is detected separately.
  if (!got && !channel_->is_open()) got.emplace(std::nullopt);
  return got;
}

std::pair<AnswerSender, AnswerReceiver> new_answer_channel(const asio::any_io_executor& executor) {
  // Room for one answer lets try_send succeed before anyone is receiving.
  auto channel = std::make_shared<AnswerChannel>(executor, 1);
  return {AnswerSender(channel), AnswerReceiver(channel)};
}

McpClient::McpClient(const asio::any_io_executor& executor_, UniqueFd stdin_fd)
    : executor(executor_),
      started_at(std::chrono::steady_clock::now()),
      shared(std::make_shared<McpClientShared>()),
      stdin_writer(std::move(stdin_fd)) {}

// Releasing the last reference closes the input with the writer and counts as a stop.
McpClient::~McpClient() { signal_runtime_stop(*this); }

namespace {

// A signal takes precedence over a code. Codes with the top bit set are shown in hex: 3221225477
// reads 0xc0000005, while 1 reads 1. With neither present the text says 0.
std::string exit_status_text(const ExitStatus& status) {
  if (status.signal) return "signal: " + std::to_string(*status.signal);
  const auto code = static_cast<std::uint32_t>(status.code.value_or(0));
  if ((code & 0x80000000u) != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", code);
    return std::string("exit code: ") + hex;
  }
  return "exit code: " + std::to_string(code);
}

// Waits for the exit or the stop; after a stop, gives the process its grace and then
// kills its group. Closes the client with the exit text.
void watch_runtime_exit(std::shared_ptr<RuntimeExitWatch> watch, std::shared_ptr<McpClientShared> shared) {
  std::unique_lock lock(watch->mutex);
  watch->changed.wait(lock, [&] { return watch->exited || watch->stop_fired; });
  if (!watch->exited && !watch->changed.wait_for(lock, kRuntimeStopExitGrace, [&] { return watch->exited; })) {
    // The lock is released for the kill because the waiting thread needs this mutex to report the
    // exit.
    lock.unlock();
    watch->child->kill_tree();
    lock.lock();
  }
  // Waits without a limit, so the exit status is read only after the process has ended.
  watch->changed.wait(lock, [&] { return watch->exited; });
  lock.unlock();
  close_runtime_client(*shared, runtime_exit_text(watch->child->exit_status().value_or(ExitStatus{})));
}

}  // namespace

std::string runtime_exit_text(const ExitStatus& status) {
  return "Kiv Runtime exited (" + exit_status_text(status) + ").";
}

std::expected<std::shared_ptr<McpClient>, std::string> spawn_runtime_client(const RuntimeLaunchSpec& spec,
                                                                            const asio::any_io_executor& executor) {
  ChildSpec child_spec;
  child_spec.program = spec.program;
  child_spec.args = spec.args;
  child_spec.env = spec.env;
  child_spec.inherit_only = spec.inherit_only;
  child_spec.working_dir = spec.working_dir;
  auto spawned = ChildProcess::spawn(child_spec);
  if (!spawned) return std::unexpected("failed to start Kiv Runtime (" + spec.label + "): " + spawned.error());
  std::shared_ptr<ChildProcess> child = std::move(*spawned);
  UniqueFd in = child->take_stdin();
  if (!in.valid()) return std::unexpected(std::string("Kiv Runtime stdin is unavailable"));
  UniqueFd out = child->take_stdout();
  if (!out.valid()) return std::unexpected(std::string("Kiv Runtime stdout is unavailable"));
  UniqueFd err = child->take_stderr();
  if (!err.valid()) return std::unexpected(std::string("Kiv Runtime stderr is unavailable"));
  auto client = std::make_shared<McpClient>(executor, std::move(in));
  // The pid and the exit watch are filled in before the threads start, since the threads copy the
  // watch.
  client->pid = static_cast<std::uint32_t>(child->pid());
  client->exit_watch = std::make_shared<RuntimeExitWatch>();
  client->exit_watch->child = child;

  // The reader holds the client only weakly; a strong reference would keep it alive and hold back
  // the stop that its destructor signals.
  std::thread(read_runtime_stdout, std::move(out), client->shared, std::weak_ptr<McpClient>(client)).detach();
  std::thread(read_runtime_stderr, std::move(err), client->shared).detach();
  std::thread([watch = client->exit_watch] {
    // The wait runs without the mutex; the flag is set under it, so the watcher cannot miss the
    // change between its test and its sleep.
    watch->child->wait();
    std::lock_guard lock(watch->mutex);
    watch->exited = true;
    watch->changed.notify_all();
  }).detach();
  std::thread(watch_runtime_exit, client->exit_watch, client->shared).detach();
  return client;
}

void close_runtime_client(McpClientShared& shared, const std::string& reason) {
  // The first caller wins: a later close, such as the exit watcher's after another close, neither
  // replaces the reason nor answers again.
  if (shared.closed.exchange(true)) return;
  {
    std::lock_guard lock(shared.last_error_mutex);
    shared.last_error = reason;
  }
  // The requests are taken out under the lock but answered after it is released, so a woken
  // requester can use the pending map without blocking on this call.
  std::map<std::uint64_t, AnswerSender> taken;
  {
    std::lock_guard lock(shared.pending_mutex);
    taken.swap(shared.pending);
  }
  for (auto& [id, sender] : taken) sender.send(McpError::text(reason));
  shared.closed_signal.notify_all();
}

void signal_runtime_stop(McpClient& client) {
  // A client built without a process has no watch and nothing to stop. Repeated calls are
  // harmless, since they only raise the same flag.
  if (!client.exit_watch) return;
  std::lock_guard lock(client.exit_watch->mutex);
  client.exit_watch->stop_fired = true;
  client.exit_watch->changed.notify_all();
}

asio::awaitable<void> close_runtime_stdin(McpClient& client) {
  // Waits for the current holder of the input lock. Assigning an empty UniqueFd then closes the
  // pipe, which the child sees as end of input, and the grace period starts.
  co_await client.stdin_lock.lock();
  client.stdin_writer = UniqueFd();
  client.stdin_lock.unlock();
  signal_runtime_stop(client);
}

// Blocks the calling thread for up to `wait`. If the input lock is taken, the input stays open
// instead of being waited for. After the deadline the group is killed at once, without the
// watcher's grace; a wait of 0 goes straight there.
void stop_runtime_process(McpClient& client, std::chrono::milliseconds wait) {
  if (client.stdin_lock.try_lock()) {
    client.stdin_writer = UniqueFd();
    client.stdin_lock.unlock();
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!client.shared->closed.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kRuntimeStopPollStep);
  }
  signal_runtime_stop(client);
  // A closed client may still have a live process (only its stdout ended): the group goes
  // unless the child was already reaped.
  if (!client.exit_watch || !client.pid) return;
  if (client.exit_watch->child->exit_status()) return;
  client.exit_watch->child->kill_tree();
}

std::optional<std::string> runtime_client_last_error(const McpClient& client) {
  std::lock_guard lock(client.shared->last_error_mutex);
  return client.shared->last_error;
}

std::vector<std::string> runtime_stderr_tail(const McpClient& client) {
  std::lock_guard lock(client.shared->stderr_mutex);
  return {client.shared->stderr_tail.begin(), client.shared->stderr_tail.end()};
}

std::optional<std::string> runtime_server_version(McpClient& client) {
  std::lock_guard lock(client.server_info_mutex);
  if (!client.server_info.is_object()) return std::nullopt;
  const auto found = client.server_info.find("version");
  if (found == client.server_info.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

void remove_pending_runtime_request(McpClient& client, std::uint64_t id) {
  // Declared before the lock guard and so destroyed after it: the sender goes away only once the
  // mutex is free. An unknown id, perhaps already answered, changes nothing.
  std::optional<AnswerSender> removed;
  std::lock_guard lock(client.shared->pending_mutex);
  const auto found = client.shared->pending.find(id);
  if (found == client.shared->pending.end()) return;
  removed.emplace(std::move(found->second));
  client.shared->pending.erase(found);
}

}  // namespace kiv
