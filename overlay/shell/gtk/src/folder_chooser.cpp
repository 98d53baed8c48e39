/*
 * Shows the native folder dialog from the main loop and passes the chosen path, or nothing, to a
 * callback. The callback waits in a heap object that the response handler takes over and frees,
 * together with the reference to the dialog.
 */
#include "gtk_app_impl.hpp"

namespace kvn_shell_gtk {

namespace {
struct FolderChoice {
  std::function<void(std::optional<std::string>)> done;
};

void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<FolderChoice> choice(static_cast<FolderChoice*>(data));
  std::optional<std::string> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    // A choice without a local path gives null and is reported like a cancel.
    if (path) picked = std::string(path);
    g_free(path);
  }
  // Drops the reference from gtk_file_chooser_native_new; the path has been copied by now.
  g_object_unref(dialog);
  choice->done(std::move(picked));
}
}  // namespace

void GtkApp::choose_folder(std::string title, std::optional<std::string> start,
                           std::function<void(std::optional<std::string>)> done) {
  run_on_main([this, title = std::move(title), start = std::move(start), done = std::move(done)]() mutable {
    // Above the overlay, which floats above everything else.
    GtkWindow* parent = nullptr;
    // Without a main window that has a view, the dialog simply has no parent.
    if (auto it = windows_.find("main"); it != windows_.end() && it->second->view())
      parent = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(it->second->view())));
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", "_Cancel");
    if (!dialog) return done(std::nullopt);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // Without a start folder GTK opens on "Recent", where no folder can be chosen: start at home.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start ? start->c_str() : g_get_home_dir());
    // Ownership of the choice passes to the handler, which must therefore run only once per
    // dialog.
    g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response), new FolderChoice{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

}  // namespace kvn_shell_gtk
