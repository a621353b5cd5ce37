#pragma once

// Which bus events each window's page listens to. The shells use it to know whether a page
// will answer a window event itself (a close request) before they act on their own.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace kiv {

// Window-local events a shell sends to one page only.
inline constexpr std::string_view kWindowCloseRequested = "kiv://close-requested";
inline constexpr std::string_view kWindowFocus = "kiv://focus";
inline constexpr std::string_view kWindowBlur = "kiv://blur";

class PageListeners {
 public:
  // Records a listener and answers its id.
  std::int64_t listen(const std::string& window, const std::string& event);
  void unlisten(const std::string& window, std::int64_t id);
  bool has(std::string_view window, std::string_view event) const;
  // A page that loads again starts without listeners.
  void forget_window(std::string_view window);

 private:
  struct Listener {
    std::string window;
    std::string event;
  };
  mutable std::mutex mutex_;
  std::int64_t next_id_ = 1;
  std::map<std::int64_t, Listener> listeners_;
};

}  // namespace kiv
