#pragma once

// System-wide keyboard shortcuts the page registers (X11, through keybinder). A press is
// delivered to the registering page on the message channel it named.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/page_bridge.hpp"

namespace kiv::gtk {

// "CommandOrControl+Shift+K" as a GTK accelerator ("<Control><Shift>K"); none when a part
// is not a known modifier or key.
std::optional<std::string> to_gtk_accelerator(std::string_view shortcut);

class GlobalShortcuts {
 public:
  // Delivers a message to the channel of the page in the window with the label.
  using Delivery = std::function<void(const std::string& label, long long channel, const Json& message)>;

  explicit GlobalShortcuts(Delivery deliver);
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // The page operations: register {shortcuts, handler}, unregister {shortcuts}, is_registered {shortcut}.
  void add_operations(ShellOperations& operations);

 private:
  struct Binding {
    std::string shortcut;
    std::string label;
    long long channel = 0;
    GlobalShortcuts* owner = nullptr;
  };

  CommandResult register_shortcuts(const PageCall& call);
  CommandResult unregister_shortcuts(const PageCall& call);
  CommandResult is_registered(const PageCall& call) const;

  Delivery deliver_;
  bool initialised_ = false;
  std::map<std::string, std::unique_ptr<Binding>> bindings_;  // by accelerator
};

}  // namespace kiv::gtk
