#pragma once

// The page's folder picker: a native folder chooser, modal to the calling window.
#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "app/command_registry.hpp"

namespace kiv::gtk {

// The chosen folder, or null when the user cancelled. Runs a nested main loop while the
// chooser is open, so it is called on the main thread only.
CommandResult pick_folder(GtkWindow* parent, const Json& args);

}  // namespace kiv::gtk
