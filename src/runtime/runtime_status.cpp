/*
 * Publishes the runtime's state to waiting coroutines through a cell that the sender and its
 * receivers own together. An update raises the cell's version, and a receiver finds news by
 * comparing it with the version it last saw. Destroying the sender marks the cell closed, which
 * ends the waits, while the last value stays readable.
 */
#include "runtime/runtime_status.hpp"

#include "runtime/mcp_client.hpp"

namespace kiv {

RuntimeStatusSender::~RuntimeStatusSender() {
  // A moved-from sender has no cell; without this test the local sender moved out in
  // new_runtime_status_channel would dereference null here.
  if (!cell_) return;
  {
    std::unique_lock lock(cell_->mutex);
    cell_->closed = true;
  }
  cell_->changed.notify_all();
}

RuntimeStatus RuntimeStatusSender::copy() const {
  std::shared_lock lock(cell_->mutex);
  return cell_->value;
}

RuntimeStatusReceiver RuntimeStatusSender::subscribe() const { return RuntimeStatusReceiver(cell_); }

RuntimeStatusReceiver::RuntimeStatusReceiver(std::shared_ptr<RuntimeStatusCell> cell) : cell_(std::move(cell)) {
  // Counts the present value as seen, so a new receiver's changed() waits for the next update.
  std::shared_lock lock(cell_->mutex);
  seen_ = cell_->version;
}

RuntimeStatus RuntimeStatusReceiver::copy_and_mark_seen() {
  std::shared_lock lock(cell_->mutex);
  seen_ = cell_->version;
  return cell_->value;
}

asio::awaitable<bool> RuntimeStatusReceiver::changed() {
  bool closed = false;
  std::function<bool()> ready = [&] {
    std::shared_lock lock(cell_->mutex);
    closed = cell_->closed;
    // Closing wins over a pending change: after a last update and the sender's end the result is
    // false, though copy_and_mark_seen still returns that update. seen_ is not moved here, so a
    // second wait without a copy finds the same change again.
    return closed || cell_->version != seen_;
  };
  auto waiting = wait_until(cell_->changed, std::move(ready));
  co_await std::move(waiting);
  co_return !closed;
}

RuntimeStatusChannel new_runtime_status_channel(RuntimeStatus initial) {
  auto cell = std::make_shared<RuntimeStatusCell>();
  cell->value = std::move(initial);
  RuntimeStatusSender sender(cell);
  RuntimeStatusReceiver receiver(cell);
  return {std::move(sender), std::move(receiver)};
}

void set_runtime_status_starting(RuntimeStatusSender& sender) {
  sender.update([](RuntimeStatus& status) {
    status.phase = RuntimePhase::Starting;
    status.retry_delay_ms.reset();
  });
}

// Leaves the phase alone and counts in both totals, whereas an exit counts only in failures: two
// failed starts and one exit give failures 3 and start_failures 2.
void set_runtime_status_failed(RuntimeStatusSender& sender, const std::string& error) {
  sender.update([&](RuntimeStatus& status) {
    status.pid.reset();
    status.last_error = error;
    ++status.failures;
    ++status.start_failures;
  });
}

void set_runtime_status_running(RuntimeStatusSender& sender, std::optional<std::string> protocol_version,
                                McpClient& client) {
  auto server_version = runtime_server_version(client);
  sender.update([&](RuntimeStatus& status) {
    status.phase = RuntimePhase::Running;
    status.pid = client.pid;
    status.server_version = std::move(server_version);
    status.protocol_version = std::move(protocol_version);
    status.last_error.reset();
    ++status.starts;
  });
}

void set_runtime_status_exited(RuntimeStatusSender& sender, const std::string& error) {
  sender.update([&](RuntimeStatus& status) {
    status.pid.reset();
    status.last_error = error;
    ++status.failures;
  });
}

void set_runtime_status_backoff(RuntimeStatusSender& sender, std::chrono::nanoseconds delay) {
  // Cut down to whole milliseconds: 1.9 ms is published as 1.
  const auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count());
  sender.update([&](RuntimeStatus& status) {
    status.phase = RuntimePhase::Backoff;
    status.retry_delay_ms = ms;
  });
}

void set_runtime_status_stopped(RuntimeStatusSender& sender) {
  sender.update([](RuntimeStatus& status) {
    status.phase = RuntimePhase::Stopped;
    status.pid.reset();
    status.retry_delay_ms.reset();
  });
}

}  // namespace kiv
