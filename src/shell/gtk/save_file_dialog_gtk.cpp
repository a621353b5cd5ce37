#include "shell/gtk/save_file_dialog_gtk.hpp"

#include <memory>

#include "shell/gtk/main_thread.hpp"

namespace kiv::gtk {
namespace {

// What the dialog's response handler needs: where to put the choice and whom to wake.
struct PendingAnswer {
  std::shared_ptr<SaveFileDialog::Answer> answer;
  MainThreadCompletion complete;
};

// The chosen file as a local path, or as its URI when it has none (a remote location),
// which the export then refuses as an invalid path.
std::optional<std::string> chosen_file(GtkFileChooser* chooser) {
  gchar* chosen = gtk_file_chooser_get_filename(chooser);
  if (chosen == nullptr) chosen = gtk_file_chooser_get_uri(chooser);
  if (chosen == nullptr) return std::nullopt;
  std::string text(chosen);
  g_free(chosen);
  return text;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingAnswer> pending(static_cast<PendingAnswer*>(data));
  // Every answer but an accepted file counts as a cancel.
  if (response == GTK_RESPONSE_ACCEPT) pending->answer->chosen = chosen_file(GTK_FILE_CHOOSER(dialog));
  pending->complete({});
  g_object_unref(dialog);
}

GtkFileChooserNative* build_dialog(const SaveDialogRequest& request, GtkWindow* parent) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request.title.c_str(), parent,
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, request.filter_name.c_str());
  for (const auto& extension : request.extensions) gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
  gtk_file_chooser_add_filter(chooser, filter);
  if (request.start_folder) gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());
  gtk_file_chooser_set_current_name(chooser, request.file_name.c_str());
  return dialog;
}

}  // namespace

std::optional<SaveFileDialog::Answer> GtkSaveFileDialog::ask(const SaveDialogRequest& request) {
  auto answer = std::make_shared<Answer>();
  // The request is copied: a worker released at shut-down no longer holds its own.
  const auto shown = run_on_main_until_complete([this, request, answer](MainThreadCompletion complete) {
    GtkFileChooserNative* dialog = build_dialog(request, gtk_application_get_active_window(gtk_app_));
    auto* pending = new PendingAnswer{answer, std::move(complete)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  if (!shown) return std::nullopt;
  return *answer;
}

}  // namespace kiv::gtk
