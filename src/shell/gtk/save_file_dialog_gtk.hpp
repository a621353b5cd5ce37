#pragma once

// The save dialog of the desktop program: a native GTK file chooser shown on the main
// thread while the calling worker waits for the user's answer.
#include <gtk/gtk.h>

#include "store/conversation_export.hpp"

namespace kiv::gtk {

class GtkSaveFileDialog : public SaveFileDialog {
 public:
  // The dialog is kept above the application's active window.
  explicit GtkSaveFileDialog(GtkApplication* gtk_app) : gtk_app_(gtk_app) {}

  // Called from worker threads only. No answer when the shell is closing.
  std::optional<Answer> ask(const SaveDialogRequest& request) override;

 private:
  GtkApplication* gtk_app_;
};

}  // namespace kiv::gtk
