/*
 * Shows a native folder chooser and gives back the chosen path as a JSON string, or null. A
 * request that does not ask for a directory is answered with an error before any dialog is
 * created.
 */
#include "shell/gtk/folder_picker_gtk.hpp"

namespace kiv::gtk {

CommandResult pick_folder(GtkWindow* parent, const Json& args) {
  // Missing or malformed options become an empty object, which then fails the directory check
  // below.
  const Json options = args.is_object() && args.contains("options") && args.at("options").is_object() ? args.at("options") : Json::object();
  const bool directory = options.contains("directory") && options.at("directory").is_boolean() && options.at("directory").get<bool>();
  if (!directory) return command_error("dialog open: only the folder picker (`directory` true) is available");
  const std::string title = options.contains("title") && options.at("title").is_string() ? options.at("title").get<std::string>() : "";
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                             "_Open", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // The result is read as a file name, which only a local folder has.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  Json chosen = nullptr;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    // GTK hands over a newly allocated string, so it is copied and then freed.
    if (gchar* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::string(folder);
      g_free(folder);
    }
  }
  // No window owns a native dialog, so this reference must be dropped here or the dialog leaks.
  g_object_unref(dialog);
  return chosen;
}

}  // namespace kiv::gtk
