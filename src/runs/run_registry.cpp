/*
 * Lets work registered under a run id be cancelled by that id from any thread. register_run
 * returns a RunRegistration that removes its entry when destroyed, and cancel_run triggers the
 * flag of each entry under the id. The cancel is also remembered for kCancelMemory, so work that
 * registers shortly afterwards starts out cancelled. A flag calls the wake functions subscribed to
 * it, and wait_for_run_cancel builds its coroutine wait on that. The registry's mutex guards the
 * maps but is released before cancel_run triggers flags.
 */
#include "runs/run_registry.hpp"

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <vector>

#include "base/unicode.hpp"

namespace kiv {

namespace {

// Registering and cancelling both pass through here, so " a " and "a" meet under one key. A
// missing or blank id gives nullopt.
std::optional<std::string> trimmed_run_id(const std::optional<std::string>& run_id) {
  if (!run_id) return std::nullopt;
  std::string trimmed(trim_white_space(*run_id));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

bool RunCancelFlag::cancel() {
  // The exchange lets exactly one caller through; later calls return false and wake nobody.
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return false;
  std::map<std::uint64_t, std::function<void()>> waiters;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock but called after it, because a wake that led to unsubscribe would
    // otherwise lock the same mutex again.
    waiters.swap(waiters_);
  }
  for (auto& [id, wake] : waiters) wake();
  return true;
}

std::uint64_t RunCancelFlag::subscribe(std::function<void()> wake) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = ++next_id_;
    // Registered before the test, so a cancel between the two is never missed.
    if (!is_cancelled()) {
      // cancel() sets its flag before it takes this lock. If the test above saw no cancel, the
      // swap in cancel() can only come later and will find this waiter.
      waiters_.emplace(id, std::move(wake));
      return id;
    }
  }
  // Already cancelled: the wake runs on the caller's thread before subscribe returns, and the id
  // names no stored waiter.
  wake();
  return id;
}

// Does not wait for a wake that cancel() has already taken out. Such a wake may still run after
// this returns, so it must own what it touches.
void RunCancelFlag::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  waiters_.erase(id);
}

RunRegistration::RunRegistration(RunRegistry* registry, std::optional<std::string> run_id,
                                 std::shared_ptr<RunCancelFlag> flag, std::uint64_t token)
    : registry_(registry), run_id_(std::move(run_id)), flag_(std::move(flag)), token_(token) {}

RunRegistration::RunRegistration(RunRegistration&& other) noexcept
    : registry_(other.registry_), run_id_(std::move(other.run_id_)), flag_(other.flag_), token_(other.token_) {
  // With token 0 the moved-from object's destructor releases nothing. Its flag is copied, not
  // moved, so both objects share it.
  other.token_ = 0;
  other.run_id_.reset();
}

RunRegistration& RunRegistration::operator=(RunRegistration&& other) noexcept {
  if (this != &other) {
    // Gives up the current run first; once the token is overwritten, nothing could remove that
    // entry.
    release();
    registry_ = other.registry_;
    run_id_ = std::move(other.run_id_);
    flag_ = other.flag_;
    token_ = other.token_;
    other.token_ = 0;
    other.run_id_.reset();
  }
  return *this;
}

RunRegistration::~RunRegistration() { release(); }

void RunRegistration::release() {
  // Goes through a raw pointer, so the registry must outlive its registrations. Token 0 marks an
  // object with nothing to release, which makes repeated calls harmless.
  if (registry_ && run_id_ && token_ != 0) registry_->release(*run_id_, token_);
  token_ = 0;
}

RunRegistration RunRegistry::register_run(const std::optional<std::string>& run_id, RunKind kind,
                                          std::optional<std::string> label) {
  auto flag = std::make_shared<RunCancelFlag>();
  auto id = trimmed_run_id(run_id);
  // Without an id the caller still gets a working flag, but cancel_run cannot reach it.
  if (!id) return RunRegistration(this, std::nullopt, std::move(flag), 0);
  std::lock_guard lock(mutex_);
  if (poisoned_) return RunRegistration(this, std::nullopt, std::move(flag), 0);
  // Must come before the lookup below, or an expired cancel would still stop new work.
  prune_cancelled_runs_locked(now_());
  // Every kind, backend streams included: a cancel may come before the work registers.
  if (cancelled_.contains(*id)) flag->cancel();
  // Several pieces of work may share one run id; the token lets each remove only its own entry.
  const std::uint64_t token = ++last_token_;
  active_[*id].emplace(token, Entry{flag, kind, std::move(label)});
  return RunRegistration(this, std::move(id), std::move(flag), token);
}

RunCancelSummary RunRegistry::cancel_run(const std::optional<std::string>& run_id) {
  RunCancelSummary summary;
  const auto id = trimmed_run_id(run_id);
  if (!id) return summary;
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mutex_);
    if (poisoned_) return summary;
    const auto now = now_();
    prune_cancelled_runs_locked(now);
    // Stored even if nothing is active, and a repeated cancel restarts the time it is remembered.
    cancelled_.insert_or_assign(*id, now);
    if (const auto found = active_.find(*id); found != active_.end()) {
      // The copies share ownership of the flags, which therefore stay valid after the lock is
      // released even if a registration ends meanwhile.
      for (const auto& [token, entry] : found->second) entries.push_back(entry);
    }
  }
  for (const auto& entry : entries) {
    switch (entry.kind) {
      case RunKind::RuntimeCall: ++summary.runtime_calls; break;
      case RunKind::Process: ++summary.processes; break;
      case RunKind::BackendStream: ++summary.backend_streams; break;
      case RunKind::CoreTool: ++summary.core_tools; break;
    }
    // The result is ignored, so the summary counts active entries, including those cancelled
    // earlier.
    entry.flag->cancel();
  }
  return summary;
}

void RunRegistry::release(const std::string& run_id, std::uint64_t token) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return;
  const auto found = active_.find(run_id);
  if (found == active_.end()) return;
  found->second.erase(token);
  // Drops the empty inner map, since is_active only tests whether the id is present.
  if (found->second.empty()) active_.erase(found);
}

void RunRegistry::prune_cancelled_runs_locked(Clock::time_point now) {
  std::erase_if(cancelled_, [now](const auto& item) {
    // An entry stamped later than now counts as age zero; one exactly kCancelMemory old is
    // dropped.
    const auto age = now > item.second ? now - item.second : Clock::duration::zero();
    return age >= kCancelMemory;
  });
}

bool RunRegistry::is_active(const std::string& trimmed_id) const {
  std::lock_guard lock(mutex_);
  return active_.contains(trimmed_id);
}

// Does not prune, so an expired id is still reported until the next register_run or cancel_run
// with a usable id.
bool RunRegistry::is_remembered(const std::string& trimmed_id) const {
  std::lock_guard lock(mutex_);
  return cancelled_.contains(trimmed_id);
}

RunRegistry& global_run_registry() {
  // Never deleted, so registrations released during program exit still find it.
  static auto* registry = new RunRegistry();
  return *registry;
}

// Takes the shared pointer by value, so the coroutine keeps the flag alive while suspended.
asio::awaitable<void> wait_for_run_cancel(std::shared_ptr<RunCancelFlag> flag) {
  if (flag->is_cancelled()) co_return;
  // A one-place thread-safe channel: the wake may come from any thread, before or after
  // the receive starts, and is kept until it is taken.
  using WakeChannel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
  auto channel = std::make_shared<WakeChannel>(co_await asio::this_coro::executor, 1);
  // The wake owns the channel, so a late call remains valid after the coroutine has ended.
  const auto id = flag->subscribe([channel] { channel->try_send(asio::error_code{}, true); });
  struct Unsubscribe {
    RunCancelFlag& flag;
    std::uint64_t id;
    // Runs on normal completion, on an exception from the receive and when a suspended coroutine
    // is destroyed, so no waiter stays behind in a long-lived flag.
    ~Unsubscribe() { flag.unsubscribe(id); }
  } unsubscribe{*flag, id};
  co_await channel->async_receive(asio::use_awaitable);
}

}  // namespace kiv
