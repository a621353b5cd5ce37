/*
 * Keeps one atomic flag for the process, which acquire() sets and the holding guard's destructor
 * clears.
 */
#include "app/update_guard.hpp"

#include <atomic>

namespace kiv {
namespace {

std::atomic<bool> running{false};

}  // namespace

std::optional<UpdateOperationGuard> UpdateOperationGuard::acquire() {
  bool expected = false;
  // Test and set are one step, so of two simultaneous callers only one gets the guard.
  if (!running.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return std::nullopt;
  return UpdateOperationGuard();
}

UpdateOperationGuard::~UpdateOperationGuard() {
  if (held_) running.store(false, std::memory_order_release);
}

UpdateOperationGuard::UpdateOperationGuard(UpdateOperationGuard&& other) noexcept : held_(other.held_) {
  // The moved-from guard must not clear the flag.
  other.held_ = false;
}

bool update_operation_running() { return running.load(std::memory_order_acquire); }

}  // namespace kiv
