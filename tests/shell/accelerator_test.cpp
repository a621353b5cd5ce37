/*
 * Compares shortcut strings with their GTK form: names are accepted in lower case too and
 * rewritten, so "ctrl+alt+f12" gives "<Control><Alt>F12", while an unknown modifier, a missing
 * key, F25 or empty text gives no accelerator.
 */
#include <gtest/gtest.h>

#include "shell/gtk/global_shortcuts.hpp"

namespace kiv::gtk {
namespace {

TEST(GlobalShortcuts, TranslatesShortcutsIntoGtkAccelerators) {
  const struct {
    std::string shortcut;
    std::optional<std::string> accelerator;
  } cases[] = {
      {"CommandOrControl+Shift+K", "<Control><Shift>K"},
      {"Alt+Space", "<Alt>space"},
      {"ctrl+alt+f12", "<Control><Alt>F12"},
      {"Super+Enter", "<Super>Return"},
      {"Shift+1", "<Shift>1"},
      {"Hyper+K", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"Ctrl+F25", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(to_gtk_accelerator(c.shortcut), c.accelerator) << c.shortcut;
}

}  // namespace
}  // namespace kiv::gtk
