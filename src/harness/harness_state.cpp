/*
 * Keeps one-shot reply slots that can each be taken once, and forwards a sidecar start to the
 * function plugged into the state.
 */
#include "harness/harness_state.hpp"

namespace kiv {

// Parking under a key already in use replaces the earlier waiter, which is dropped unanswered.
void UiWaiterMap::park(std::string session_id, std::string id, PendingUiRequest waiter) {
  std::lock_guard lock(mutex_);
  waiters_.insert_or_assign({std::move(session_id), std::move(id)}, std::move(waiter));
}

std::optional<PendingUiRequest> UiWaiterMap::take(const std::string& session_id, const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto found = waiters_.find({session_id, id});
  if (found == waiters_.end()) return std::nullopt;
  // Moved out first, because the erase destroys the map entry.
  PendingUiRequest waiter = std::move(found->second);
  waiters_.erase(found);
  return waiter;
}

std::expected<void, std::string> start_harness_sidecar(HarnessState& state, std::optional<std::string> session_token) {
  if (!state.start_sidecar) return std::unexpected(std::string("not implemented: start_harness_sidecar"));
  return state.start_sidecar(std::move(session_token));
}

}  // namespace kiv
