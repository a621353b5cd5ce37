/*
 * Answers the page's window, opener, dialog and global-shortcut calls from memory, appending each
 * one to a single list. A handler first reads or changes the state it needs under the mutex, lets
 * the lock go, and then ends in `record`, which locks again to append the call and passes the
 * answer through. Shortcuts, maximized flags and the folder answer share that mutex with the list,
 * so tests can set and read them from other threads. The handlers capture `this`, so the object
 * must outlive the table they were added to.
 */
#include "shell/devhost/recorded_shell_operations.hpp"

#include <algorithm>

namespace kiv {
namespace {

// These change no remembered state, so one handler that answers null serves them; maximize and
// unmaximize are added apart because they also set a flag.
constexpr std::string_view kWindowOperations[] = {"close", "destroy", "hide", "show", "minimize", "set_focus", "start_dragging"};

// Items that are not strings are skipped, and a missing or malformed list reads as empty, so such
// a call is still recorded and answered but changes no shortcut.
std::vector<std::string> shortcuts_of(const Json& args) {
  std::vector<std::string> shortcuts;
  if (!args.is_object() || !args.contains("shortcuts") || !args.at("shortcuts").is_array()) return shortcuts;
  for (const auto& item : args.at("shortcuts")) {
    if (item.is_string()) shortcuts.push_back(item.get<std::string>());
  }
  return shortcuts;
}

}  // namespace

// Takes the mutex itself, and std::mutex is not recursive: a caller that still held the lock would
// deadlock.
CommandResult RecordedShellOperations::record(const PageCall& call, Json answer) {
  std::lock_guard lock(mutex_);
  calls_.push_back({call.window, call.command, call.args});
  return answer;
}

void RecordedShellOperations::add_to(ShellOperations& operations) {
  for (const auto operation : kWindowOperations) {
    operations.emplace("plugin:window|" + std::string(operation),
                       [this](const PageCall& call) { return record(call, Json(nullptr)); });
  }
  // The flag is captured by value, which gives each of the two handlers its own.
  for (const bool maximize : {true, false}) {
    operations.emplace(maximize ? "plugin:window|maximize" : "plugin:window|unmaximize", [this, maximize](const PageCall& call) {
      {
        // The inner block ends the lock before `record` takes it again.
        std::lock_guard lock(mutex_);
        maximized_[call.window] = maximize;
      }
      return record(call, Json(nullptr));
    });
  }
  operations.emplace("plugin:window|is_maximized", [this](const PageCall& call) {
    bool maximized = false;
    {
      std::lock_guard lock(mutex_);
      const auto found = maximized_.find(call.window);
      // A window that was never maximized or restored has no entry and answers false; `find` keeps
      // the question from adding one.
      maximized = found != maximized_.end() && found->second;
    }
    return record(call, Json(maximized));
  });
  operations.emplace("plugin:opener|open_url", [this](const PageCall& call) { return record(call, Json(nullptr)); });
  operations.emplace("plugin:opener|reveal_item_in_dir",
                     [this](const PageCall& call) { return record(call, Json(nullptr)); });
  // The folder picker answers the folder a test chose, else as if the user cancelled it.
  operations.emplace("plugin:dialog|open", [this](const PageCall& call) {
    std::optional<std::string> folder;
    {
      std::lock_guard lock(mutex_);
      // Copied, not consumed: the same answer serves every later picker until it is set again.
      folder = folder_answer_;
    }
    return record(call, folder ? Json(*folder) : Json(nullptr));
  });
  operations.emplace("plugin:global-shortcut|register", [this](const PageCall& call) {
    // A missing or non-integer handler gives channel 0 instead of an error.
    const long long channel = call.args.is_object() && call.args.contains("handler") && call.args.at("handler").is_number_integer()
                                  ? call.args.at("handler").get<long long>()
                                  : 0;
    {
      std::lock_guard lock(mutex_);
      for (const auto& shortcut : shortcuts_of(call.args)) {
        // Registering again replaces the owner: "Ctrl+K" from window "a" on channel 3, then from
        // window "b" on channel 5, leaves one entry, "b" with 5. The text is compared exactly, so
        // "ctrl+k" would be a separate entry.
        std::erase_if(shortcuts_, [&](const auto& entry) { return entry.first == shortcut; });
        shortcuts_.emplace_back(shortcut, ShortcutOwner{call.window, channel});
      }
    }
    return record(call, Json(nullptr));
  });
  operations.emplace("plugin:global-shortcut|unregister", [this](const PageCall& call) {
    {
      std::lock_guard lock(mutex_);
      for (const auto& shortcut : shortcuts_of(call.args)) {
        // Matches on the shortcut's text alone; the calling window is not compared with the owner.
        std::erase_if(shortcuts_, [&](const auto& entry) { return entry.first == shortcut; });
      }
    }
    return record(call, Json(nullptr));
  });
  operations.emplace("plugin:global-shortcut|is_registered", [this](const PageCall& call) {
    const bool named = call.args.is_object() && call.args.contains("shortcut") && call.args.at("shortcut").is_string();
    const std::string shortcut = named ? call.args.at("shortcut").get<std::string>() : std::string();
    // `shortcut_owner` and `record` each take the lock in turn, so none may be held here.
    return record(call, Json(shortcut_owner(shortcut).has_value()));
  });
}

void RecordedShellOperations::set_folder_answer(std::optional<std::string> folder) {
  std::lock_guard lock(mutex_);
  folder_answer_ = std::move(folder);
}

// Builds the whole list under the lock, so the result is a snapshot in the order the calls were
// recorded.
Json RecordedShellOperations::calls_json() const {
  std::lock_guard lock(mutex_);
  Json list = Json::array();
  for (const auto& call : calls_) list.push_back({{"window", call.window}, {"operation", call.operation}, {"args", call.args}});
  return list;
}

// Returns a copy, which stays valid after the lock is released even if the shortcut is then
// replaced or removed.
std::optional<RecordedShellOperations::ShortcutOwner> RecordedShellOperations::shortcut_owner(
    const std::string& shortcut) const {
  std::lock_guard lock(mutex_);
  const auto found = std::ranges::find_if(shortcuts_, [&](const auto& entry) { return entry.first == shortcut; });
  if (found == shortcuts_.end()) return std::nullopt;
  return found->second;
}

}  // namespace kiv
