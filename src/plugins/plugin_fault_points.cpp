/*
 * Holds one process-wide observer behind a mutex and asks it at a named point whether that step
 * should fail.
 */
#include "plugins/plugin_fault_points.hpp"

#include <mutex>

namespace kiv {
namespace {

std::mutex observer_mutex;
PluginFaultObserver observer;

}  // namespace

void set_plugin_fault_observer(PluginFaultObserver new_observer) {
  std::lock_guard lock(observer_mutex);
  observer = std::move(new_observer);
}

std::expected<void, std::string> plugin_fault_point(std::string_view point) {
  PluginFaultObserver current;
  {
    // Copying under the lock lets the observer run unlocked, so it may itself call
    // set_plugin_fault_observer without deadlock.
    std::lock_guard lock(observer_mutex);
    current = observer;
  }
  if (!current) return {};
  if (auto failure = current(point)) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace kiv
