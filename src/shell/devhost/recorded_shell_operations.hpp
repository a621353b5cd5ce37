#pragma once

// The development host's stand-ins for the window shell's own operations: window control,
// opener, folder dialog and global shortcut (a window remembers whether it was maximized).
// Each call is recorded so that end-to-end tests can see what the page asked for; nothing
// reaches the desktop.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/page_bridge.hpp"

namespace kiv {

struct RecordedShellCall {
  std::string window;
  std::string operation;
  Json args;
};

class RecordedShellOperations {
 public:
  // Adds the window, opener, dialog and global-shortcut operations.
  void add_to(ShellOperations& operations);

  Json calls_json() const;

  struct ShortcutOwner {
    std::string window;
    long long channel = 0;
  };
  // The window and channel a registered shortcut presses go to.
  std::optional<ShortcutOwner> shortcut_owner(const std::string& shortcut) const;

  // What later folder pickers answer: a folder, or nothing as if the user cancelled.
  void set_folder_answer(std::optional<std::string> folder);

 private:
  CommandResult record(const PageCall& call, Json answer);

  mutable std::mutex mutex_;
  std::vector<RecordedShellCall> calls_;
  std::vector<std::pair<std::string, ShortcutOwner>> shortcuts_;
  // Per window: whether the page maximized it (and did not restore it since).
  std::map<std::string, bool> maximized_;
  std::optional<std::string> folder_answer_;
};

}  // namespace kiv
