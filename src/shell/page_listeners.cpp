/*
 * Keeps a mutex-guarded table of listeners under ids counted up from one, shared by all windows,
 * so that recording and asking may happen on different threads.
 */
#include "shell/page_listeners.hpp"

#include <algorithm>

namespace kiv {

std::int64_t PageListeners::listen(const std::string& window, const std::string& event) {
  std::lock_guard lock(mutex_);
  // Ids are not reused, so a late unlisten cannot hit a newer listener.
  const std::int64_t id = next_id_++;
  listeners_.emplace(id, Listener{window, event});
  return id;
}

void PageListeners::unlisten(const std::string& window, std::int64_t id) {
  std::lock_guard lock(mutex_);
  const auto found = listeners_.find(id);
  // An id that is unknown or belongs to another window changes nothing.
  if (found != listeners_.end() && found->second.window == window) listeners_.erase(found);
}

bool PageListeners::has(std::string_view window, std::string_view event) const {
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(listeners_, [&](const auto& entry) {
    return entry.second.window == window && entry.second.event == event;
  });
}

void PageListeners::forget_window(std::string_view window) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const auto& entry) { return entry.second.window == window; });
}

}  // namespace kiv
