#pragma once

// The application menu on GTK: a menu model whose items activate application actions.
#include <gtk/gtk.h>

#include "app/app_menu.hpp"

namespace kiv::gtk {

// The menu as a GMenu; each item activates the action "app.<id>". A separator starts a section.
GMenu* to_gmenu(const MenuModel& model);

// Builds the program's menu into the application's menu bar, its clicks going to
// handle_menu_event.
void install_app_menu(GtkApplication* gtk_app, AppHandle app);

}  // namespace kiv::gtk
