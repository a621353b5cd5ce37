/*
 * Translates the page's shortcut texts into GTK accelerators, binds them through keybinder, and
 * delivers each press to the window and channel that registered it. All three operations look a
 * shortcut up by its accelerator, so different spellings of a modifier reach the same entry in
 * `bindings_`. Keybinder keeps the bare address of a Binding as callback data, so an accelerator
 * has to be unbound before its entry is freed. The operations capture `this`, so the object must
 * outlive the table they are added to.
 */
#include "shell/gtk/global_shortcuts.hpp"

#include <keybinder.h>

#include <algorithm>
#include <vector>

namespace kiv::gtk {
namespace {

// The lambda takes an unsigned char because `tolower` is undefined for negative values, which a
// plain char can hold.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Expects lower-case text. Several spellings share one result: "cmd", "command" and "ctrl" all
// give "<Control>", so they cannot be bound apart.
std::optional<std::string> modifier(const std::string& part) {
  static const std::map<std::string, std::string> modifiers = {
      {"commandorcontrol", "<Control>"}, {"cmdorctrl", "<Control>"}, {"command", "<Control>"}, {"cmd", "<Control>"},
      {"control", "<Control>"},          {"ctrl", "<Control>"},      {"shift", "<Shift>"},      {"alt", "<Alt>"},
      {"option", "<Alt>"},               {"super", "<Super>"},       {"meta", "<Super>"},
  };
  const auto found = modifiers.find(part);
  if (found == modifiers.end()) return std::nullopt;
  return found->second;
}

// Expects lower-case text and returns the key name GTK uses, such as "Return" for "enter"; an
// unknown name gives none.
std::optional<std::string> key(const std::string& part) {
  if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) return part;
  static const std::map<std::string, std::string> keys = {
      {"space", "space"}, {"enter", "Return"}, {"return", "Return"}, {"escape", "Escape"}, {"esc", "Escape"},
      {"tab", "Tab"},     {"backspace", "BackSpace"}, {"delete", "Delete"}, {"up", "Up"}, {"down", "Down"},
      {"left", "Left"},   {"right", "Right"},  {"home", "Home"},     {"end", "End"},
  };
  if (const auto found = keys.find(part); found != keys.end()) return found->second;
  // A lone "f" has already been returned as a letter, so at least one character follows here. "f5"
  // gives "F5", while "f0" and "f25" are refused.
  if (part.size() >= 2 && part[0] == 'f') {
    const std::string digits = part.substr(1);
    if (std::all_of(digits.begin(), digits.end(), ::isdigit) && std::stoi(digits) >= 1 && std::stoi(digits) <= 24) {
      return "F" + digits;
    }
  }
  return std::nullopt;
}

// Items that are not strings are dropped, and anything but an array reads as an empty list.
std::vector<std::string> texts_at(const Json& args, const char* key) {
  std::vector<std::string> out;
  if (!args.is_object() || !args.contains(key) || !args.at(key).is_array()) return out;
  for (const auto& item : args.at(key)) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

// Each part before the last must be a modifier and the last must be a key: "Ctrl+Shift+Space"
// becomes "<Control><Shift>space", while "A+B" is refused at "A".
std::optional<std::string> to_gtk_accelerator(std::string_view shortcut) {
  std::string modifiers;
  std::optional<std::string> final_key;
  std::size_t start = 0;
  // A trailing plus, as in "Ctrl+", leaves `start` equal to the size; the loop still runs once for
  // the empty last part, which `key` refuses.
  while (start <= shortcut.size()) {
    const auto plus = shortcut.find('+', start);
    const std::string part = lower(shortcut.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    const bool last = plus == std::string_view::npos;
    if (last) {
      final_key = key(part);
      // A single letter or digit is taken again from the original text, because `part` was
      // lowered: "Ctrl+K" gives "<Control>K" and "Ctrl+k" gives "<Control>k", two different
      // entries in `bindings_`.
      if (final_key && final_key->size() == 1) final_key = std::string(shortcut.substr(start));
    } else if (const auto mod = modifier(part)) {
      modifiers += *mod;
    } else {
      return std::nullopt;
    }
    if (last) break;
    start = plus + 1;
  }
  if (!final_key) return std::nullopt;
  return modifiers + *final_key;
}

GlobalShortcuts::GlobalShortcuts(Delivery deliver) : deliver_(std::move(deliver)) {}

// Runs before the members are destroyed, so keybinder lets go of the Binding addresses while they
// are still valid.
GlobalShortcuts::~GlobalShortcuts() {
  for (const auto& [accelerator, binding] : bindings_) keybinder_unbind_all(accelerator.c_str());
}

void GlobalShortcuts::add_operations(ShellOperations& operations) {
  operations.emplace("plugin:global-shortcut|register", [this](const PageCall& call) { return register_shortcuts(call); });
  operations.emplace("plugin:global-shortcut|unregister",
                     [this](const PageCall& call) { return unregister_shortcuts(call); });
  operations.emplace("plugin:global-shortcut|is_registered", [this](const PageCall& call) { return is_registered(call); });
}

CommandResult GlobalShortcuts::register_shortcuts(const PageCall& call) {
  // Keybinder is started at the first registration and only once; a run in which no page registers
  // a shortcut does not start it.
  if (!initialised_) {
    keybinder_init();
    initialised_ = true;
  }
  if (!keybinder_supported()) return command_error("global shortcuts are not supported on this display");
  const long long channel = call.args.is_object() && call.args.contains("handler") && call.args.at("handler").is_number_integer()
                                ? call.args.at("handler").get<long long>()
                                : 0;
  for (const auto& shortcut : texts_at(call.args, "shortcuts")) {
    const auto accelerator = to_gtk_accelerator(shortcut);
    if (!accelerator) return command_error("invalid shortcut: " + shortcut);
    // Compares accelerators across all windows, not texts: after "Ctrl+K", "Control+K" is refused
    // too, since both give "<Control>K".
    if (bindings_.contains(*accelerator)) return command_error("shortcut already registered: " + shortcut);
    // Allocated on the heap so that its address, given to keybinder below, stays the same when the
    // pointer moves into the map.
    auto binding = std::make_unique<Binding>(Binding{shortcut, call.window, channel, this});
    const bool bound = keybinder_bind(
        accelerator->c_str(),
        [](const char*, void* data) {
          // A C callback cannot capture, so the owner, window and channel all come from the
          // Binding passed as data.
          auto* pressed = static_cast<Binding*>(data);
          pressed->owner->deliver_(pressed->label, pressed->channel, Json{{"shortcut", pressed->shortcut}, {"state", "Pressed"}});
        },
        binding.get());
    if (!bound) return command_error("failed to register shortcut: " + shortcut);
    // Entered only after the bind succeeded, so the map does not list a shortcut that keybinder
    // refused.
    bindings_.emplace(*accelerator, std::move(binding));
  }
  return Json(nullptr);
}

CommandResult GlobalShortcuts::unregister_shortcuts(const PageCall& call) {
  for (const auto& shortcut : texts_at(call.args, "shortcuts")) {
    const auto accelerator = to_gtk_accelerator(shortcut);
    // Unknown or untranslatable shortcuts are passed over, so unregistering twice succeeds.
    if (!accelerator || !bindings_.contains(*accelerator)) continue;
    // Must come before the erase, which frees the Binding that keybinder's callback would read.
    keybinder_unbind_all(accelerator->c_str());
    bindings_.erase(*accelerator);
  }
  return Json(nullptr);
}

// Answers from this object's own bindings, so a shortcut held by another program reads as not
// registered.
CommandResult GlobalShortcuts::is_registered(const PageCall& call) const {
  const std::string shortcut = call.args.is_object() && call.args.contains("shortcut") && call.args.at("shortcut").is_string()
                                   ? call.args.at("shortcut").get<std::string>()
                                   : std::string();
  // A text that does not translate gives no accelerator and so answers false, not an error.
  const auto accelerator = to_gtk_accelerator(shortcut);
  return Json(accelerator && bindings_.contains(*accelerator));
}

}  // namespace kiv::gtk
